// Key header operations of TypCrypto: byte order conversion, reading a key file's header,
// the key comment line, the name of the key that sealed a block, and the attachment entry.
//
// Headers read from a key file or a block come from outside: a name or identifier length is
// never trusted to index a buffer. A negative length counts as 0 and a name is shown at most
// kLenMaxName bytes long.
#include <cstring>

#include "crypto/TypCrypto.h"
#include "platform/TypFileRef.h"
#include "platform/TypUtils.h"

namespace {

// Size of the buffer every caller hands to GetKeyComment.
constexpr size_t kCommentCapacity = 256;

const char kCommentStart[] = "$VELTAMOR initial, clef v";
const char kCommentError[] = "Erreur Clef";
const char kAttachmentSignature[] = "DORVAN";

// Number of name bytes worth showing: at most kLenMaxName, none for a negative length, and
// only up to the first NUL.
size_t ShownNameLength(const TypKeyHeader &header) {
    int32_t length = header.nameLength;
    if (length < 0) length = 0;
    if (length > kLenMaxName) length = kLenMaxName;
    const void *nul = std::memchr(header.name, '\0', static_cast<size_t>(length));
    return nul == nullptr ? static_cast<size_t>(length)
                          : static_cast<size_t>(static_cast<const unsigned char *>(nul) -
                                                header.name);
}

// Text built into a fixed buffer: appends never run past its end and the text always ends
// with a NUL.
class BoundedText {
public:
    BoundedText(TypUtils &utils, char *buffer, size_t capacity)
        : utils_(utils), buffer_(buffer), capacity_(capacity) {
        buffer_[0] = '\0';
    }
    void Append(const void *bytes, size_t count) {
        const size_t room = capacity_ - 1 - used_;
        if (count > room) count = room;
        utils_.MyBlockMove(static_cast<const unsigned char *>(bytes),
                           reinterpret_cast<unsigned char *>(buffer_ + used_),
                           static_cast<uint32_t>(count));
        used_ += count;
        buffer_[used_] = '\0';
    }
    void Append(const char *text) { Append(text, std::strlen(text)); }
    void AppendNumber(int32_t value) {
        char digits[12];
        utils_.MyNumToString(value, digits);
        Append(digits);
    }

private:
    TypUtils &utils_;
    char *buffer_;
    size_t capacity_;
    size_t used_ = 0;
};

// The year text of a key name: the full year minus 1900.
int32_t YearText(int32_t year) {
    return static_cast<int32_t>(static_cast<int64_t>(year) - 1900);
}

}  // namespace

int32_t TypCrypto::InitCreate(TypUtils *utils) {
    utils_ = utils;
    return kNoErr;
}

int32_t TypCrypto::Kill() { return kNoErr; }

void TypCrypto::ConvertHeaderForLocalOS(TypKeyHeader *header) {
    if (utils_->ShouldSwapBytes() != 1) return;
    utils_->swaplong(&header->version);
    utils_->swaplong(&header->year);
    utils_->swaplong(&header->idLength);
    utils_->swaplong(&header->nameLength);
    utils_->swaplong(&header->keyLength);
    utils_->swaplong(&header->position);
    utils_->swaplong(&header->counter);
}

void TypCrypto::ConvertHeaderToStandard(TypKeyHeader *header) {
    // A four-byte swap is its own inverse.
    if (utils_->ShouldSwapBytes() == 1) ConvertHeaderForLocalOS(header);
}

void TypCrypto::TakeBlockHeader(const unsigned char *block, TypKeyHeader *header) {
    utils_->MyBlockMove(block, reinterpret_cast<unsigned char *>(header), kKeyHeaderSize);
    ConvertHeaderForLocalOS(header);
}

void TypCrypto::PutBackHeader(const TypKeyHeader &header, unsigned char *block) {
    utils_->MyBlockMove(reinterpret_cast<const unsigned char *>(&header), block, kKeyHeaderSize);
}

int32_t TypCrypto::GetKeyKeyHeader(TypKeyHeader *header, TypFileRef *key) {
    const int32_t opened = key->OpenDF(1);
    if (opened != kNoErr) return opened;
    (void)key->SetFilePos(0);
    const int32_t status = key->Read(reinterpret_cast<unsigned char *>(header), kKeyHeaderSize);
    ConvertHeaderForLocalOS(header);
    (void)key->CloseDF();
    return status;
}

int32_t TypCrypto::GetKeyComment(char *buffer, TypFileRef *key) {
    BoundedText text(*utils_, buffer, kCommentCapacity);
    text.Append(kCommentError);
    text.Append(utils_->GetEOLCar());

    TypKeyHeader header;
    const int32_t status = GetKeyKeyHeader(&header, key);
    if (status != kNoErr) return status;
    if (header.nameLength <= 0) return kNoErr;

    BoundedText comment(*utils_, buffer, kCommentCapacity);
    comment.Append(kCommentStart);
    comment.AppendNumber(header.version);
    comment.Append(" ");
    comment.Append(header.name, ShownNameLength(header));
    comment.Append(".");
    comment.AppendNumber(YearText(header.year));
    comment.Append(" MID ");
    comment.AppendNumber(header.counter);
    comment.Append(utils_->GetEOLCar());
    return kNoErr;
}

int32_t TypCrypto::GetCryptedFor(unsigned char *block, uint32_t length, char *name) {
    if (length < kKeyHeaderSize) return kFrameTooShort;
    TypKeyHeader header;
    TakeBlockHeader(block, &header);
    PutBackHeader(header, block);
    BoundedText text(*utils_, name, kLenMaxName + 1);
    text.Append(header.name, ShownNameLength(header));
    return kNoErr;
}

int32_t TypCrypto::DecrypterPJ(const unsigned char *, uint32_t, unsigned char **out,
                               uint32_t *outLength, char *signature) {
    *out = nullptr;
    *outLength = 0;
    unsigned char *block = utils_->MyNewPtr(20);
    if (block == nullptr) return kMemErr;
    utils_->MyBlockMove(reinterpret_cast<const unsigned char *>(kAttachmentSignature),
                        reinterpret_cast<unsigned char *>(signature),
                        sizeof kAttachmentSignature);
    utils_->MyBlockMove(reinterpret_cast<const unsigned char *>(signature), block,
                        sizeof kAttachmentSignature - 1);
    *out = block;
    *outLength = 10;
    return kNoErr;
}
