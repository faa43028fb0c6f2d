/*
 * Runs the streaming passes behind sealing and opening. A SealingJob is filled with its message,
 * given its buffers and key reservations, then Run pushes the message through the inner layer
 * (master key), the outer layer (user key), an optional tag sink, a fingerprint sink and, for a
 * sealed text, the armour, into the output sink. An OpeningJob chains the same steps the other
 * way: armour decoder, fingerprint, outer layer, inner layer, message sink. It keeps each step's
 * status apart so that result can report the first one that failed.
 */
#include "core/Jobs.h"

#include <algorithm>
#include <cstring>

#include "crypto/BlockTag.h"
#include "crypto/KeyHeader.h"
#include "text/Markers.h"

namespace veltamor::core {

// The comment is formatted into a fixed buffer with "\n" line ends; the returned string runs up to
// the buffer's first NUL.
std::string KeyComment(const TypKeyHeader &header) {
    char comment[keys::kKeyCommentCapacity];
    keys::FormatKeyComment(header, "\n", comment, sizeof comment);
    return comment;
}

// The master key's comment comes first, then the user key's, then one more line end.
std::string SealedTextHead(const keys::KeyUse &master, const keys::KeyUse &user) {
    return KeyComment(master.keyHeader) + KeyComment(user.keyHeader) + "\n";
}

// ---- Sealing ----

int32_t SealingJob::AddRecipientBlock(const char *to, const char *cc, const char *bcc,
                                      bool toSealedText) {
    // The buffer is sized from the recipients themselves; when it cannot be allocated, nothing is
    // added to the message.
    recipients_ = SecureBuffer::Allocate(static_cast<size_t>(text::DestBlockLength(to, cc, bcc)));
    if (!recipients_.ok()) return kMemErr;
    text::WriteDestBlock(recipients_.data(), to, cc, bcc);
    message_.AddBytes(recipients_.data(), recipients_.size(), toSealedText);
    return kNoErr;
}

uint64_t SealingJob::armouredLength() const {
    return armour::ArmouredLength(outerLength(), 1);
}

// All three buffers are allocated before any is checked, so one kMemErr covers any of them; Run
// checks them again.
int32_t SealingJob::PrepareBuffers() {
    piece_ = SecureBuffer::Allocate(kPieceSize);
    scratch_ = SecureBuffer::Allocate(kPieceSize);
    armour_ = SecureBuffer::Allocate(ArmourSink::BufferSize());
    return piece_.ok() && scratch_.ok() && armour_.ok() ? kNoErr : kMemErr;
}

// Reserves as many master key bytes as the message has bytes.
int32_t SealingJob::ReserveMaster(const std::string &path) {
    return keys::ReserveForSealing(path, message_.length(), &master_);
}

uint64_t SealingJob::userKeyBytes() const {
    // For example, an inner block of 1000 bytes takes 1000 user key bytes, or 1000 plus
    // kTagKeySize when tagged.
    return innerLength() + (tagged_ ? keys::kTagKeySize : 0);
}

int32_t SealingJob::ReserveUser(const std::string &path) {
    return keys::ReserveForSealing(path, userKeyBytes(), &user_);
}

int32_t SealingJob::Run(ByteSink &out, bool armoured, const std::string &head) {
    // The head goes out first, unchanged and outside the armour, which is told its size.
    if (!piece_.ok() || !scratch_.ok() || !armour_.ok()) return kMemErr;
    if (armoured) {
        std::string headBytes = head;
        const int32_t status =
            out.Take(reinterpret_cast<unsigned char *>(headBytes.data()), headBytes.size());
        if (status != kNoErr) return status;
    }
    ArmourSink armour(outerLength(), armour_.data(), out, armoured ? head.size() : 0);
    // The fingerprint is taken over the outer block as it leaves the layers, before any armour.
    FingerprintSink sealed(armoured ? static_cast<ByteSink &>(armour) : out);
    // The tag's key: the user key's bytes after the inner block's.
    unsigned char tagKey[keys::kTagKeySize];
    // The tag key is read ahead from the user key, just past the inner block's bytes, and is wiped
    // once the TagSink holds it, whether or not that succeeded.
    int32_t status =
        tagged_ ? user_.stream.ReadAhead(innerLength(), tagKey, sizeof tagKey) : kNoErr;
    std::unique_ptr<TagSink> tag;
    if (status == kNoErr && tagged_) {
        tag.reset(new (std::nothrow) TagSink(tagKey, sealed));
        if (!tag) status = kMemErr;
    }
    Wipe(tagKey, sizeof tagKey);
    ByteSink &block = tag ? static_cast<ByteSink &>(*tag) : sealed;
    SealLayerSink outer(user_, scratch_.data(), block, tagged_);
    // Both layers share one scratch buffer; the inner layer hands its output to the outer layer.
    SealLayerSink inner(master_, scratch_.data(), outer);

    // The outer layer starts before the inner one, whose start already writes into it.
    if (status == kNoErr) status = outer.Start();
    if (status == kNoErr) status = inner.Start();
    // Reads until a piece comes back empty or a step fails; progress counts message bytes against
    // the message's whole length.
    for (uint64_t done = 0; status == kNoErr;) {
        size_t got = 0;
        status = message_.Read(piece_.data(), kPieceSize, &got);
        if (status != kNoErr || got == 0) break;
        status = inner.Take(piece_.data(), got);
        done += got;
        if (progress_) progress_(done, message_.length());
    }
    if (status == kNoErr && tag) {
        // The tag goes into the header's record, which went out with a tag of zeros.
        unsigned char before[kKeyHeaderSize], after[kKeyHeaderSize];
        std::memcpy(before, user_.blockHeader, sizeof before);
        keys::PutTagRecord(before);
        std::memcpy(after, before, sizeof after);
        tag->Final(after + keys::kTagOffset);
        status = sealed.Rewrite(keys::kTagRecordOffset, before + keys::kTagRecordOffset,
                                after + keys::kTagRecordOffset, keys::kTagRecordSize);
    }
    if (status == kNoErr && armoured) status = armour.Finish();
    // The fingerprint is only stored when every step succeeded.
    if (status == kNoErr) fingerprint_ = sealed.Hex();
    return status;
}

// ---- Opening ----

// Where a sealed input is read from, a piece at a time.
class OpeningJob::Input {
  public:
    virtual ~Input() = default;
    virtual int32_t Read(unsigned char *into, size_t room, size_t *got) = 0;
    // Bytes the input holds in all.
    virtual uint64_t size() const = 0;
};

int32_t OpeningJob::PrepareBuffers() {
    piece_ = SecureBuffer::Allocate(kPieceSize);
    scratch_ = SecureBuffer::Allocate(kPieceSize);
    return piece_.ok() && scratch_.ok() ? kNoErr : kMemErr;
}

// readError_ keeps the file's system error only when reading failed.
void OpeningJob::Run(InputFile &in, bool armoured, ByteSink &message) {
    class FromFile : public Input {
      public:
        explicit FromFile(InputFile &file) : file_(file) {}
        int32_t Read(unsigned char *into, size_t room, size_t *got) override {
            return file_.Read(into, room, got);
        }
        uint64_t size() const override { return file_.size(); }

      private:
        InputFile &file_;
    } input(in);
    RunFrom(input, armoured, message);
    readError_ = readStatus_ != kNoErr ? in.error() : 0;
}

void OpeningJob::Run(const unsigned char *bytes, uint64_t length, bool armoured,
                     ByteSink &message) {
    class FromMemory : public Input {
      public:
        FromMemory(const unsigned char *bytes, uint64_t length)
            : at_(bytes), left_(length), length_(length) {}
        uint64_t size() const override { return length_; }
        // Hands out at most `room` bytes per call: for example, 10000 bytes read with a room of
        // 4096 give 4096, 4096, 1808, then 0, which ends RunFrom's loop.
        int32_t Read(unsigned char *into, size_t room, size_t *got) override {
            *got = static_cast<size_t>(std::min<uint64_t>(room, left_));
            if (*got == 0) return kNoErr;
            std::memcpy(into, at_, *got);
            at_ += *got;
            left_ -= *got;
            return kNoErr;
        }

      private:
        const unsigned char *at_;
        uint64_t left_;
        uint64_t length_;
    } input(bytes, length);
    RunFrom(input, armoured, message);
}

void OpeningJob::RunFrom(Input &input, bool armoured, ByteSink &message) {
    if (!piece_.ok() || !scratch_.ok()) {
        readStatus_ = kMemErr;
        return;
    }
    // The chain is decoder, then fingerprint, then outer layer, then inner layer, then message;
    // the inner layer is linked to the outer one.
    OpenLayerSink inner(keyFolder_, maxKeyPath_, scratch_.data(), message);
    OpenLayerSink outer(keyFolder_, maxKeyPath_, scratch_.data(), inner);
    outer.SetRole(OpenLayerSink::Role::kOuter);
    inner.SetRole(OpenLayerSink::Role::kInner, &outer);
    FingerprintSink block(outer);
    armour::Decoder decoder(block);
    // A tag covers the whole outer block: its length is the armour's length field, or the
    // whole input.
    outer.CheckTag([&]() -> uint64_t { return armoured ? decoder.length() : input.size(); },
                   requireTag_);
    uint64_t done = 0;
    for (bool more = true; more;) {
        size_t got = 0;
        readStatus_ = input.Read(piece_.data(), kPieceSize, &got);
        if (readStatus_ != kNoErr || got == 0) break;
        done += got;
        if (progress_) progress_(done, input.size());
        // Without armour the input is the outer block itself; once a layer fails, the rest
        // of it is not needed. An armour is read to its end marker whatever the layers find:
        // a damaged armour is what an opening reports first.
        more =
            armoured ? decoder.Feed(piece_.data(), got) : block.Take(piece_.data(), got) == kNoErr;
    }
    // A read failure stops before any Finish, and an armour failure stops before the layers.
    if (readStatus_ != kNoErr) return;
    if (armoured) {
        armourStatus_ = decoder.Finish();
        armourFound_ = decoder.started();
        armouredLength_ = decoder.length();
        if (armourStatus_ != kNoErr) return;
    }
    // The outer layer's key path, system error, header and payload are recorded even when it
    // failed, so a failure can name its key file and block length.
    outerStatus_ = outer.Finish();
    outerTagged_ = outer.tagged();
    // Authenticated only when the block carried a tag and the outer layer finished without error.
    authenticated_ = outerTagged_ && outerStatus_ == kNoErr;
    outerKey_ = outer.headerRead() ? outer.key().path : "";
    outerKeyError_ = outer.key().systemError;
    if (outer.headerRead()) outerHeader_ = outer.blockHeader();
    innerLength_ = outer.payload();
    if (outerStatus_ != kNoErr) return;
    innerStatus_ = inner.Finish();
    innerKey_ = inner.headerRead() ? inner.key().path : "";
    innerKeyError_ = inner.key().systemError;
    if (inner.headerRead()) innerHeader_ = inner.blockHeader();
    messageLength_ = inner.payload();
    if (innerStatus_ != kNoErr) return;
    // The message sink's own status is taken last, and the fingerprint only on full success.
    messageStatus_ = inner.nextStatus();
    fingerprint_ = block.Hex();
}

int32_t OpeningJob::result() const {
    // Statuses are checked in chain order, so the earliest failing step is the one reported.
    for (const int32_t status :
         {readStatus_, armourStatus_, outerStatus_, innerStatus_, messageStatus_}) {
        if (status != kNoErr) return status;
    }
    return kNoErr;
}

}  // namespace veltamor::core
