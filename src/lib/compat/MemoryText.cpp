// Sealing and opening e-mail body text held in memory. The sealed text is exactly what the
// file drivers write and read, so either side may be a file or memory. Each driver holds the
// blocks its contract hands back and no more than one more of that size.
#include <cstdlib>
#include <cstring>

#include "compat/MemoryJobs.h"
#include "compat/TypUtilsUnix.h"
#include "crypto/KeyHeader.h"
#include "text/Markers.h"
#include "veltamor.h"

using veltamor_driver::OrEmpty;

namespace veltamor_driver {

char *NulTerminatedCopy(const unsigned char *bytes, uint64_t length) {
    if (length >= UINT32_MAX) return nullptr;
    TypUtilsUnix utils;
    (void)utils.InitCreate(nullptr);
    unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(length + 1));
    if (block == nullptr) return nullptr;
    utils.MyBlockMove(bytes, block, static_cast<uint32_t>(length));
    block[length] = '\0';
    return reinterpret_cast<char *>(block);
}

int32_t SealText(const TextToSeal &request, char **result, uint64_t *resultLength) {
    using namespace veltamor;
    TypUtilsUnix utils;
    (void)utils.InitCreate(nullptr);
    const std::string year = YearText();
    if (request.text == nullptr || !UserNameIsSafe(request.user) ||
        !SealingKeyPathsFit(request.keyFolderPath, request.user, year.c_str())) {
        return kOtherErr;
    }
    // The message is the text, the recipient block and the parameters, all of it converted.
    core::SealingJob job;
    job.SetTagged(request.tagged);
    job.message().AddBytes(request.text, request.length, true);
    if (job.AddRecipientBlock(request.to, request.cc, request.bcc, true) != kNoErr) return kMemErr;
    job.message().AddBytes(reinterpret_cast<const unsigned char *>(request.params),
                           std::strlen(request.params), true);
    // The sealed text's block, reserved at its size (the head at its longest) before any key
    // byte is used, and cut to the exact size at the end.
    const uint64_t capacity = 2 * keys::kKeyCommentCapacity + job.armouredLength() + 1;
    if (request.refuseUnopenable && capacity - 1 > core::kMaxSealedFile) return kFrameTooLong;
    if (capacity >= UINT32_MAX) return kMemErr;
    // The block is the caller's from the start: the caller's guard takes it back on failure.
    int32_t status = SealKeyPhase(job, request.keyFolderPath, request.user, year, {}, [&] {
        *result = reinterpret_cast<char *>(utils.MyNewPtr(static_cast<uint32_t>(capacity)));
        return *result == nullptr ? kMemErr : kNoErr;
    });
    auto *sealed = reinterpret_cast<unsigned char *>(*result);
    core::BlockSink sink(sealed, capacity - 1);
    if (status == kNoErr)
        status = job.Run(sink, true, core::SealedTextHead(job.master(), job.user()));
    if (status != kNoErr) return status;
    sealed[sink.written()] = '\0';
    if (void *exact = std::realloc(sealed, sink.written() + 1))
        *result = static_cast<char *>(exact);
    if (resultLength != nullptr) *resultLength = sink.written();
    return kNoErr;
}

int32_t OpenText(const unsigned char *bytes, uint64_t length, const char *keyFolderPath,
                 OpenedText *opened) {
    using namespace veltamor;
    if (length > SIZE_MAX) return kMemErr;
    // The byte count is checked against the text before the message's block is reserved.
    uint64_t sealedLength = 0;
    int32_t status = armour::MeasureArmour(bytes, static_cast<size_t>(length), &sealedLength);
    if (status != kNoErr) return status;
    const uint64_t messageLength =
        sealedLength > 2 * kKeyHeaderSize ? sealedLength - 2 * kKeyHeaderSize : 0;
    opened->message = SecureBuffer::Allocate(messageLength);
    core::OpeningJob job(keyFolderPath, kMaxPath);
    if (!opened->message.ok() || job.PrepareBuffers() != kNoErr) return kMemErr;
    core::BlockSink collect(opened->message.data(), messageLength);
    core::LocalTextSink local(collect);
    job.Run(bytes, length, true, local);
    status = job.result();
    if (status != kNoErr) return status;
    opened->length = collect.written();
    opened->bodyLength =
        text::MessageBodyLength(opened->message.data(), static_cast<size_t>(opened->length));
    opened->authenticated = job.authenticated();
    return kNoErr;
}

}  // namespace veltamor_driver

namespace {

int32_t OpenMemory(const char *text, char **result, const char *keyFolderPath, char **params) {
    using veltamor_driver::NulTerminatedCopy;
    veltamor_driver::OpenedText opened;
    const int32_t status = veltamor_driver::OpenText(reinterpret_cast<const unsigned char *>(text),
                                                     std::strlen(text), keyFolderPath, &opened);
    if (status != kNoErr) return status;
    // The parameter block and the body are handed out together or not at all: on failure the
    // driver's guard takes back the one that could be had.
    const unsigned char *message = opened.message.data();
    *params = NulTerminatedCopy(message + opened.bodyLength, opened.length - opened.bodyLength);
    *result = NulTerminatedCopy(message, opened.bodyLength);
    return *params != nullptr && *result != nullptr ? kNoErr : kMemErr;
}

}  // namespace

extern "C" int32_t crypterMem3(const char *text, char **result, const char *user,
                               const char *keyFolderPath, const char *to, const char *cc,
                               const char *bcc, const char *params) {
    return veltamor_driver::Guarded(
        [&] {
            if (result == nullptr) return kOtherErr;
            veltamor_driver::TextToSeal request;
            request.text = reinterpret_cast<const unsigned char *>(text);
            request.length = text == nullptr ? 0 : std::strlen(text);
            request.user = user;
            request.keyFolderPath = OrEmpty(keyFolderPath);
            request.to = OrEmpty(to);
            request.cc = OrEmpty(cc);
            request.bcc = OrEmpty(bcc);
            request.params = OrEmpty(params);
            return veltamor_driver::SealText(request, result, nullptr);
        },
        result);
}

extern "C" int32_t crypterMem2(const char *text, char **result, const char *user,
                               const char *keyFolderPath, const char *to, const char *cc,
                               const char *bcc) {
    return crypterMem3(text, result, user, keyFolderPath, to, cc, bcc, "");
}

extern "C" int32_t crypterMem(const char *text, char **result, const char *user, const char *to,
                              const char *cc, const char *bcc) {
    return crypterMem2(text, result, user, "", to, cc, bcc);
}

extern "C" int32_t decrypterMem3(const char *text, char **result, const char *keyFolderPath,
                                 char **params) {
    return veltamor_driver::Guarded(
        [&] {
            keyFolderPath = OrEmpty(keyFolderPath);
            if (text == nullptr || result == nullptr || params == nullptr ||
                !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
                return kOtherErr;
            }
            return OpenMemory(text, result, keyFolderPath, params);
        },
        result, params);
}

extern "C" int32_t decrypterMem2(const char *text, char **result, const char *keyFolderPath) {
    char *params = nullptr;
    const int32_t status = decrypterMem3(text, result, keyFolderPath, &params);
    std::free(params);
    return status;
}

extern "C" int32_t decrypterMem(const char *text, char **result) {
    return decrypterMem2(text, result, "");
}
