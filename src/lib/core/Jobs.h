// One sealing or one opening, in steps that a caller takes in the order it needs.
//
// A sealing: add the message's parts; make the output; prepare the buffers (before any key
// byte is reserved, so that a lack of memory spends nothing); reserve the master key's bytes
// and then the user key's; run. An opening: prepare the buffers; run the input through; read
// what each stage found.
#ifndef VELTAMOR_CORE_JOBS_H
#define VELTAMOR_CORE_JOBS_H

#include <cstdint>
#include <functional>
#include <string>

#include "core/Stream.h"

namespace veltamor::core {

// Told after every piece: the bytes read so far of the input, and of how many in all.
using Progress = std::function<void(uint64_t done, uint64_t total)>;

// Largest sealed file: every reader of sealed files handles files of up to 2147483647 bytes.
constexpr uint64_t kMaxSealedFile = INT32_MAX;

// The key comments of the two layers and the line end, as a sealed text begins.
std::string SealedTextHead(const keys::KeyUse &master, const keys::KeyUse &user);
// The key comment of a key file's header, as the sealed text's head shows it.
std::string KeyComment(const TypKeyHeader &header);

class SealingJob {
  public:
    MessageReader &message() { return message_; }
    // Adds the recipient block "#DESTBEGIN#to,cc,bcc#DESTEND#" (null fields count as empty) as
    // the message's next part, held by the job. kMemErr when it cannot be held.
    int32_t AddRecipientBlock(const char *to, const char *cc, const char *bcc, bool toSealedText);
    uint64_t innerLength() const { return message_.length() + kKeyHeaderSize; }
    // Seals with a tag (crypto/BlockTag.h): the user key gives kTagKeySize more bytes, after
    // the payload's. Set before the user key is reserved.
    void SetTagged(bool tagged) { tagged_ = tagged; }
    bool tagged() const { return tagged_; }
    // Key bytes the user key gives: the inner block's, and the tag's.
    uint64_t userKeyBytes() const;
    uint64_t outerLength() const { return message_.length() + 2 * kKeyHeaderSize; }
    // Length of a sealed text: its head (at most) and the armour of the outer block.
    uint64_t armouredLength() const;

    // Working memory, reserved before any key byte is: kMemErr when it cannot be had.
    int32_t PrepareBuffers();
    // The key ranges: the master key seals the message, the user key the inner block.
    int32_t ReserveMaster(const std::string &path);
    int32_t ReserveUser(const std::string &path);
    keys::KeyUse &master() { return master_; }
    keys::KeyUse &user() { return user_; }

    // Streams the outer block to `out`: as it is, or armoured after `head`.
    int32_t Run(ByteSink &out, bool armoured, const std::string &head);
    void SetProgress(Progress progress) { progress_ = std::move(progress); }
    // The outer block's fingerprint (FingerprintSink), after a Run that held.
    const std::string &fingerprint() const { return fingerprint_; }

  private:
    std::string fingerprint_;
    Progress progress_;
    bool tagged_ = false;
    MessageReader message_;
    SecureBuffer recipients_;
    keys::KeyUse master_;
    keys::KeyUse user_;
    SecureBuffer piece_;
    SecureBuffer scratch_;
    SecureBuffer armour_;
};

class OpeningJob {
  public:
    // Key files are looked up under `keyFolder` (a prefix before "Clefs/"); key paths longer
    // than `maxKeyPath` are not (0: no limit).
    OpeningJob(const std::string &keyFolder, size_t maxKeyPath)
        : keyFolder_(keyFolder), maxKeyPath_(maxKeyPath) {}

    int32_t PrepareBuffers();
    // With `require`, a block without a tag is refused (kCRCErr at the outer layer).
    void RequireTag(bool require) { requireTag_ = require; }
    void SetProgress(Progress progress) { progress_ = std::move(progress); }
    // Runs a sealed input through both layers into `message`: a file (read to its end, or to
    // the armour's end marker) or bytes in memory; armoured (a sealed text) or not.
    void Run(InputFile &in, bool armoured, ByteSink &message);
    void Run(const unsigned char *bytes, uint64_t length, bool armoured, ByteSink &message);

    // The first failure, in the order of the stages: reading the input, the armour, the outer
    // layer, the inner layer, the message's sink. kNoErr when every stage held.
    int32_t result() const;
    int32_t readStatus() const { return readStatus_; }
    int32_t armourStatus() const { return armourStatus_; }
    int32_t outerStatus() const { return outerStatus_; }
    int32_t innerStatus() const { return innerStatus_; }
    int32_t messageStatus() const { return messageStatus_; }
    // Whether the input held an armour's start marker at all.
    bool armourFound() const { return armourFound_; }
    // Byte count of the armour's length field (0 before it is read).
    uint64_t armouredLength() const { return armouredLength_; }
    // Bytes of the inner block and of the message that came out of each layer.
    uint64_t innerLength() const { return innerLength_; }
    uint64_t messageLength() const { return messageLength_; }
    // The key files each layer found or looked for ("" when its header was never read).
    const std::string &outerKeyPath() const { return outerKey_; }
    const std::string &innerKeyPath() const { return innerKey_; }
    // The system's error when a layer's key file could not be opened.
    int outerKeyError() const { return outerKeyError_; }
    int innerKeyError() const { return innerKeyError_; }
    // The block headers of each layer (local order), once read.
    const TypKeyHeader &outerHeader() const { return outerHeader_; }
    const TypKeyHeader &innerHeader() const { return innerHeader_; }
    // The outer block's fingerprint (FingerprintSink), once every stage held.
    const std::string &fingerprint() const { return fingerprint_; }
    // Whether the outer block carried a tag; once every stage held, that it held.
    bool authenticated() const { return authenticated_; }
    // Whether the outer block's header, once read, carried a tag record.
    bool outerTagged() const { return outerTagged_; }
    // The system's error when reading the input failed.
    int readError() const { return readError_; }

    class Input;

  private:
    void RunFrom(Input &input, bool armoured, ByteSink &message);

    std::string keyFolder_;
    size_t maxKeyPath_;
    SecureBuffer piece_;
    SecureBuffer scratch_;
    int32_t readStatus_ = kNoErr;
    int readError_ = 0;
    int32_t armourStatus_ = kNoErr;
    int32_t outerStatus_ = kNoErr;
    int32_t innerStatus_ = kNoErr;
    int32_t messageStatus_ = kNoErr;
    uint64_t armouredLength_ = 0;
    bool armourFound_ = false;
    uint64_t innerLength_ = 0;
    uint64_t messageLength_ = 0;
    std::string outerKey_;
    std::string innerKey_;
    int outerKeyError_ = 0;
    int innerKeyError_ = 0;
    TypKeyHeader outerHeader_{};
    TypKeyHeader innerHeader_{};
    std::string fingerprint_;
    bool requireTag_ = false;
    Progress progress_;
    bool authenticated_ = false;
    bool outerTagged_ = false;
};

}  // namespace veltamor::core

#endif
