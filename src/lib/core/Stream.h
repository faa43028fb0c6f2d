// The stages sealed data streams through, a fixed-size piece at a time.
//
// Sealing:  message parts -> [sealed character set] -> inner layer (master key) ->
//           outer layer (user key) -> [armour] -> output
// Opening:  input -> [armour] -> outer layer -> inner layer -> [local text] ->
//           [cut at the recipient block] -> output
//
// Every stage is a ByteSink that changes the bytes it is handed in place where it can and
// passes them on; none holds more than a piece. Key bytes and plain text pass only through
// buffers that are wiped when released.
#ifndef VELTAMOR_CORE_STREAM_H
#define VELTAMOR_CORE_STREAM_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "crypto/KeyFile.h"
#include "platform/ByteSink.h"
#include "platform/Files.h"
#include "platform/SecureBuffer.h"
#include "text/Armour.h"
#include "text/Charset.h"
#include "text/Search.h"

namespace veltamor::core {

// Bytes read, converted and sealed per step.
constexpr size_t kPieceSize = 256 * 1024;

// ---- Sinks at the end of a stream ----

// Writes into an output file.
class OutputSink : public ByteSink {
  public:
    explicit OutputSink(AtomicOutput &out) : out_(out) {}
    int32_t Take(unsigned char *bytes, size_t count) override { return out_.Write(bytes, count); }
    int32_t Rewrite(uint64_t offset, const unsigned char *, const unsigned char *bytes,
                    size_t count) override {
        return out_.Rewrite(offset, bytes, count);
    }

  private:
    AtomicOutput &out_;
};

// Writes into a block reserved beforehand; bytes beyond its capacity are refused (kMemErr).
class BlockSink : public ByteSink {
  public:
    BlockSink(unsigned char *block, uint64_t capacity)
        : block_(block), at_(block), left_(capacity) {}
    int32_t Take(unsigned char *bytes, size_t count) override;
    int32_t Rewrite(uint64_t offset, const unsigned char *before, const unsigned char *bytes,
                    size_t count) override;
    uint64_t written() const { return written_; }

  private:
    unsigned char *block_;
    unsigned char *at_;
    uint64_t left_;
    uint64_t written_ = 0;
};

// Forgets what it is handed (a stream run only for what it tells).
class NullSink : public ByteSink {
  public:
    int32_t Take(unsigned char *, size_t) override { return kNoErr; }
    int32_t Rewrite(uint64_t, const unsigned char *, const unsigned char *, size_t) override {
        return kNoErr;
    }
};

// Counts what passes on to the next sink.
class CountingSink : public ByteSink {
  public:
    explicit CountingSink(ByteSink &next) : next_(next) {}
    int32_t Take(unsigned char *bytes, size_t count) override {
        counted_ += count;
        return next_.Take(bytes, count);
    }
    int32_t Rewrite(uint64_t offset, const unsigned char *before, const unsigned char *bytes,
                    size_t count) override {
        return next_.Rewrite(offset, before, bytes, count);
    }
    uint64_t counted() const { return counted_; }

  private:
    ByteSink &next_;
    uint64_t counted_ = 0;
};

// ---- Text stages ----

// Sealed character set back to local text with "\n" line ends, in place.
class LocalTextSink : public ByteSink {
  public:
    explicit LocalTextSink(ByteSink &next) : next_(next) {}
    int32_t Take(unsigned char *bytes, size_t count) override;

  private:
    ByteSink &next_;
};

// Local text converted to another charset (text::FromLocalText, started) on its way.
class CharsetSink : public ByteSink {
  public:
    CharsetSink(text::FromLocalText &converter, ByteSink &next)
        : converter_(converter), next_(next) {}
    int32_t Take(unsigned char *bytes, size_t count) override {
        return converter_.Put(bytes, count, next_);
    }
    int32_t Finish() { return converter_.Finish(next_); }

  private:
    text::FromLocalText &converter_;
    ByteSink &next_;
};

// Passes on what comes before the first occurrence of a marker, nothing from it on; with
// `rest`, keeps the marker and what follows it there, its first `restLimit` bytes.
class CutSink : public ByteSink {
  public:
    CutSink(const char *marker, ByteSink &next, std::string *rest = nullptr, size_t restLimit = 0)
        : marker_(marker), search_(marker), next_(next), rest_(rest), restLimit_(restLimit) {}
    int32_t Take(unsigned char *bytes, size_t count) override;
    // At the end of the stream: passes on the bytes held back.
    int32_t Finish();

  private:
    void Keep(const unsigned char *bytes, size_t count);

    const char *marker_;
    text::StreamSearch search_;
    ByteSink &next_;
    std::string *rest_;
    size_t restLimit_;
    uint64_t fed_ = 0;
};

// Armours the outer block on its way to the next sink; its length is known beforehand.
class ArmourSink : public ByteSink {
  public:
    // Bytes of the buffer the armour is laid out in.
    static size_t BufferSize();
    // `buffer` holds BufferSize() bytes; the next sink took `startOffset` bytes before the
    // armour.
    ArmourSink(uint64_t blockLength, unsigned char *buffer, ByteSink &next,
               uint64_t startOffset = 0)
        : encoder_(blockLength, "\n"), buffer_(buffer), next_(next), startOffset_(startOffset) {}
    int32_t Take(unsigned char *bytes, size_t count) override;
    // Before Finish: whole groups of three bytes already armoured, laid out again.
    int32_t Rewrite(uint64_t offset, const unsigned char *before, const unsigned char *bytes,
                    size_t count) override;
    // After the whole block: the checksum field, the end marker and the fill.
    int32_t Finish();

  private:
    armour::Encoder encoder_;
    unsigned char *buffer_;
    ByteSink &next_;
    uint64_t startOffset_;
};

// Passes the outer block on unchanged and makes its fingerprint: a BLAKE2b digest of its first
// kSpan bytes (its key header and the start of its payload) and of its length. Sealing and
// opening one message give the same fingerprint; two messages sealed with the same key bytes
// give two, unless they begin alike for 4 KiB and are as long.
class FingerprintSink : public ByteSink {
  public:
    static constexpr size_t kSpan = kKeyHeaderSize + 4096;
    explicit FingerprintSink(ByteSink &next) : next_(next) {}
    int32_t Take(unsigned char *bytes, size_t count) override;
    int32_t Rewrite(uint64_t offset, const unsigned char *before, const unsigned char *bytes,
                    size_t count) override;
    // 32 hexadecimal digits, once the whole block went through.
    std::string Hex() const;

  private:
    ByteSink &next_;
    unsigned char head_[kSpan] = {};
    size_t held_ = 0;
    uint64_t total_ = 0;
};

// Passes the outer block on unchanged and computes its Poly1305 one-time tag (see
// crypto/BlockTag.h): the block's header goes through with its tag bytes zeroed.
class TagSink : public ByteSink {
  public:
    // `key`: the 32 key bytes of the tag (copied into the state; the caller wipes its copy).
    TagSink(const unsigned char *key, ByteSink &next);
    ~TagSink() override;
    TagSink(const TagSink &) = delete;
    TagSink &operator=(const TagSink &) = delete;
    int32_t Take(unsigned char *bytes, size_t count) override;
    // After the whole block: the tag (keys::kTagSize bytes).
    void Final(unsigned char *tag);

  private:
    alignas(16) unsigned char state_[256];
    ByteSink &next_;
};

// ---- The layers ----

// Seals one layer: takes the bytes of the block inside it and passes on the layer's own key
// header first, then those bytes combined with its key stream.
class SealLayerSink : public ByteSink {
  public:
    // `key` holds the reserved range; `scratch` (kPieceSize bytes) receives key bytes. A tagged
    // layer's header carries the tag record (its tag zero until the end).
    SealLayerSink(keys::KeyUse &key, unsigned char *scratch, ByteSink &next, bool tagged = false)
        : key_(key), scratch_(scratch), next_(next), tagged_(tagged) {}
    // Passes on the key header of the block.
    int32_t Start();
    int32_t Take(unsigned char *bytes, size_t count) override;

  private:
    keys::KeyUse &key_;
    unsigned char *scratch_;
    ByteSink &next_;
    bool tagged_;
};

// Opens one layer: reads the key header at the head of the block, finds its key file and
// passes on the payload combined with the key stream.
//
// The layers of a sealed message are in a fixed order: the outer one is a user's key, never a
// master key; the inner one is the master key of the outer key's year. A block that names
// other keys is refused (kBadKeyHeader) before any payload byte is passed on: anyone holding
// the master key could otherwise make an opener write out its own user's key stream.
class OpenLayerSink : public ByteSink {
  public:
    enum class Role { kAny, kOuter, kInner };
    // `keyFolder` is the prefix before "Clefs/"; key paths longer than `maxKeyPath` are not
    // looked up (0: no limit). `scratch` holds kPieceSize bytes.
    OpenLayerSink(const std::string &keyFolder, size_t maxKeyPath, unsigned char *scratch,
                  ByteSink &next)
        : keyFolder_(keyFolder), maxKeyPath_(maxKeyPath), scratch_(scratch), next_(next) {}
    // The layer this sink opens; for an inner layer, the sink of the outer one.
    void SetRole(Role role, const OpenLayerSink *outer = nullptr) {
        role_ = role;
        outer_ = outer;
    }
    // An outer layer checks the tag its header carries (crypto/BlockTag.h) against the whole
    // block, whose length `blockLength` gives once the header is read; a mismatch, or a block
    // of another length, is kCRCErr at Finish. With `requireTag`, a block without a tag is
    // kCRCErr as soon as its header is read.
    void CheckTag(std::function<uint64_t()> blockLength, bool requireTag) {
        blockLength_ = std::move(blockLength);
        requireTag_ = requireTag;
    }
    // Whether the block carried a tag (and, after a Finish that held, that the tag held).
    bool tagged() const { return tagged_; }
    int32_t Take(unsigned char *bytes, size_t count) override;
    // At the end of the block: kFrameTooShort when it did not hold a whole header.
    int32_t Finish();

    // The layer's own failure (a key header, a key file); kNoErr while it holds.
    int32_t status() const { return status_; }
    // The failure of the sinks after it, if any.
    int32_t nextStatus() const { return nextStatus_; }
    // The key file found (or looked for) and its header, once the block header was read.
    const keys::KeyUse &key() const { return key_; }
    bool headerRead() const { return headerHeld_ == kKeyHeaderSize; }
    // The block's key header (local order), once read.
    TypKeyHeader blockHeader() const;
    // Payload bytes passed on.
    uint64_t payload() const { return payload_; }

  private:
    std::string keyFolder_;
    size_t maxKeyPath_;
    unsigned char *scratch_;
    ByteSink &next_;
    // Whether the block header's key may open this layer.
    bool KeyFitsRole() const;

    // Starts the tag's computation once the header is read (see CheckTag).
    int32_t StartTag();

    Role role_ = Role::kAny;
    const OpenLayerSink *outer_ = nullptr;
    std::function<uint64_t()> blockLength_;
    bool requireTag_ = false;
    bool tagged_ = false;
    uint64_t expected_ = 0;  // payload bytes of a tagged block
    NullSink tagSink_;
    std::unique_ptr<TagSink> tag_;
    unsigned char header_[kKeyHeaderSize] = {};
    size_t headerHeld_ = 0;
    keys::KeyUse key_;
    int32_t status_ = kNoErr;
    int32_t nextStatus_ = kNoErr;
    uint64_t payload_ = 0;
};

// ---- The message to seal ----

// The parts of a message in order, each a file or bytes in memory, each converted to the
// sealed character set or not.
class MessageReader {
  public:
    void AddFile(InputFile &file, uint64_t length, bool toSealedText);
    void AddBytes(const unsigned char *bytes, uint64_t length, bool toSealedText);
    // A text file in another charset: read through `converter` (started), then converted to
    // the sealed character set; `length` is the converted length, measured before. kMemErr
    // when the working memory cannot be had.
    int32_t AddConvertedFile(InputFile &file, uint64_t length, text::ToLocalText &converter);
    uint64_t length() const { return length_; }
    // Reads the next bytes into `into` (at most `room`), converted; *got is 0 at the end.
    int32_t Read(unsigned char *into, size_t room, size_t *got);

  private:
    struct Part {
        InputFile *file;
        const unsigned char *bytes;
        uint64_t length;
        bool toSealedText;
        text::ToLocalText *converter;
    };
    // The next converted bytes of a converted part into staged_; false when its file cannot
    // be read or converted.
    bool Stage(const Part &part);

    std::vector<Part> parts_;
    SecureBuffer raw_;     // converted parts: bytes read
    SecureBuffer staged_;  // converted parts: bytes converted, not yet read
    size_t stagedAt_ = 0;
    size_t stagedEnd_ = 0;
    bool fileEnded_ = false;
    size_t current_ = 0;
    uint64_t done_ = 0;  // bytes of the current part read
    uint64_t length_ = 0;
};

}  // namespace veltamor::core

#endif
