// Key header operations of TypCrypto: byte order conversion, reading a key file's header,
// the key comment line, the name of the key that sealed a block, and the attachment entry.
//
// Headers read from a key file or a block come from outside: a name or identifier length is
// never trusted to index a buffer. A negative length counts as 0 and a name is shown at most
// kLenMaxName bytes long.
#include <cstdio>
#include <cstring>

#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypUtils.h"
#include "crypto/KeyHeader.h"

namespace {

const char kAttachmentSignature[] = "DORVAN";

}  // namespace

int32_t TypCrypto::InitCreate(TypUtils *utils) {
    utils_ = utils;
    return kNoErr;
}

int32_t TypCrypto::Kill() {
    return kNoErr;
}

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
    char eol[8];
    std::snprintf(eol, sizeof eol, "%s", utils_->GetEOLCar());
    veltamor::keys::FormatKeyCommentError(eol, buffer, veltamor::keys::kKeyCommentCapacity);
    TypKeyHeader header;
    const int32_t status = GetKeyKeyHeader(&header, key);
    if (status != kNoErr) return status;
    veltamor::keys::FormatKeyComment(header, eol, buffer, veltamor::keys::kKeyCommentCapacity);
    return kNoErr;
}

int32_t TypCrypto::GetCryptedFor(unsigned char *block, uint32_t length, char *name) {
    if (length < kKeyHeaderSize) return kFrameTooShort;
    TypKeyHeader header;
    TakeBlockHeader(block, &header);
    PutBackHeader(header, block);
    const size_t shown = veltamor::keys::ShownNameLength(header);
    utils_->MyBlockMove(header.name, reinterpret_cast<unsigned char *>(name),
                        static_cast<uint32_t>(shown));
    name[shown] = '\0';
    return kNoErr;
}

int32_t TypCrypto::DecrypterPJ(const unsigned char *, uint32_t, unsigned char **out,
                               uint32_t *outLength, char *signature) {
    *out = nullptr;
    *outLength = 0;
    unsigned char *block = utils_->MyNewPtr(20);
    if (block == nullptr) return kMemErr;
    utils_->MyBlockMove(reinterpret_cast<const unsigned char *>(kAttachmentSignature),
                        reinterpret_cast<unsigned char *>(signature), sizeof kAttachmentSignature);
    utils_->MyBlockMove(reinterpret_cast<const unsigned char *>(signature), block,
                        sizeof kAttachmentSignature - 1);
    *out = block;
    *outLength = 10;
    return kNoErr;
}
