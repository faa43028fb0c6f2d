// The prefixed C API of include/veltamor.h: the core's sealing, opening, key making and
// containers, and the in-memory jobs the drivers share, behind guards that turn any exception
// into a result code. Every sealing carries a tag.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/MemoryJobs.h"
#include "core/Container.h"
#include "core/Core.h"
#include "crypto/KeyNames.h"
#include "platform/VeltamorCodes.h"
#include "text/Markers.h"
#include "veltamor.h"

using veltamor_driver::Guarded;
using veltamor_driver::OrEmpty;

namespace {

// The C names give the values of the library's own codes.
constexpr struct {
    // The C enumerator that the public header exposes, paired in each row with the library
    // constant it must equal.
    veltamor_code c;
    int32_t code;
} kSameCodes[] = {
    {VELTAMOR_OK, kNoErr},
    {VELTAMOR_E_OTHER, kOtherErr},
    {VELTAMOR_E_FILE_CLOSED, kFileClosed},
    {VELTAMOR_E_CRC, kCRCErr},
    {VELTAMOR_E_PB, kPbErr},
    {VELTAMOR_E_FRAME_TOO_SHORT, kFrameTooShort},
    {VELTAMOR_E_KEY_NOT_FOUND, KeyNotFoundErr},
    {VELTAMOR_E_BAD_KEY_HEADER, kBadKeyHeader},
    {VELTAMOR_E_MEMORY, kMemErr},
    {VELTAMOR_E_OFFSET_OUT_OF_RANGE, kOffsetOutOfRangeErr},
    {VELTAMOR_E_FRAME_TOO_LONG, kFrameTooLong},
    {VELTAMOR_E_ATTACHMENT_TOO_BIG, kAttachmentToBig},
    {VELTAMOR_E_HDL_NIL, kHdlNil},
    {VELTAMOR_E_NOT_SEALED_ATTACHMENT, kNonVeltamoredAttachement},
    {VELTAMOR_E_ENCAPSULATION_FAILED, kEncapsulationFailed},
    {VELTAMOR_E_ALREADY_IN_TRANSIT, kDEJATRANSITE},
    {VELTAMOR_E_FILE_CANT_BE_CREATED, kErrFileCantBeCreated},
    {VELTAMOR_E_LZO_COMPRESS, kErrLZOCompress},
    {VELTAMOR_E_LZO_INIT, kErrLZOInit},
    {VELTAMOR_E_FORMAT_UNAVAILABLE, kFormatNonDisponible},
    {VELTAMOR_E_KEY_FILE_MISSING, kFNFErr},
};

// Runs at compile time over every row and returns false at the first pair that differs. A changed
// value on either side then stops the build, so a caller can never get a C name that means some
// other library code.
constexpr bool CodesAgree() {
    for (const auto &same : kSameCodes) {
        if (static_cast<int32_t>(same.c) != same.code) return false;
    }
    return true;
}
static_assert(CodesAgree(), "a C result code differs from the library's");

// The prefix before "Clefs/" of a key folder ("" for the current one).
std::string KeyFolderPrefix(const char *keyFolder) {
    // OrEmpty turns a null folder into the empty string, so a null key folder gives the prefix of
    // the current folder.
    return veltamor::keys::KeyFolderPrefix(OrEmpty(keyFolder));
}

// The block of `length` bytes of `bytes` handed out, when the caller asked for it.
bool HandOut(const unsigned char *bytes, uint64_t length, char **block) {
    // A null destination means the caller does not want this part, and that counts as success so
    // the other parts can still be handed out. Otherwise the result is false only when no copy
    // came back.
    if (block == nullptr) return true;
    *block = veltamor_driver::NulTerminatedCopy(bytes, length);
    return *block != nullptr;
}

// The length handed out, when the caller asked for it.
template <typename Length>
void HandOutLength(uint64_t length, Length *out) {
    // The 64-bit length is narrowed to the caller's type with a plain cast. For the authenticated
    // flag the value passed in is 0 or 1.
    if (out != nullptr) *out = static_cast<Length>(length);
}

}  // namespace

extern "C" const char *veltamor_code_name(int32_t code) {
    return VeltamorCodeName(code);
}

extern "C" const char *veltamor_code_meaning(int32_t code) {
    // A value that is no result code has no meaning of its own either.
    return std::strcmp(VeltamorCodeName(code), "unknown") == 0 ? "unknown"
                                                               : VeltamorCodeMeaning(code);
}

extern "C" const char *veltamor_version(void) {
    return VELTAMOR_VERSION_STRING;
}

// A null key_folder means the current folder, and a null name is refused before any key is made. A
// year of 0 means SealingYear(), and any other year is passed on as given.
extern "C" int32_t veltamor_make_key_file(const char *key_folder, const char *name, int32_t year,
                                          uint32_t key_length) {
    return Guarded([&] {
        if (name == nullptr) return kOtherErr;
        return veltamor::MakeKey(OrEmpty(key_folder), name,
                                 year == 0 ? veltamor::SealingYear() : year, key_length)
            .code;
    });
}

extern "C" int32_t veltamor_seal_text(const char *text, size_t length, const char *user,
                                      const char *key_folder, const char *to, const char *cc,
                                      const char *bcc, const char *params, char **sealed,
                                      size_t *sealed_length) {
    return Guarded(
        [&] {
            // Only sealed is required. A null text is accepted only with length 0 and is then
            // sealed as the empty string.
            if (sealed == nullptr || (text == nullptr && length != 0)) return kOtherErr;
            // request.keyFolderPath points into this string, so it must stay in scope until
            // SealText returns.
            const std::string prefix = KeyFolderPrefix(key_folder);
            veltamor_driver::TextToSeal request;
            request.text = reinterpret_cast<const unsigned char *>(text == nullptr ? "" : text);
            request.length = length;
            request.user = user;
            request.keyFolderPath = prefix.c_str();
            request.to = OrEmpty(to);
            request.cc = OrEmpty(cc);
            request.bcc = OrEmpty(bcc);
            request.params = OrEmpty(params);
            // Text sealed through this API is always tagged. crypterbinaireMem2, by contrast,
            // seals its bytes untagged.
            request.tagged = true;
            request.refuseUnopenable = true;
            uint64_t got = 0;
            const int32_t status = veltamor_driver::SealText(request, sealed, &got);
            // The length is written only on success. sealed_length may be null, and then no length
            // is reported.
            if (status == kNoErr) HandOutLength(got, sealed_length);
            return status;
        },
        sealed, sealed_length);
}

extern "C" int32_t veltamor_open_text(const char *sealed, size_t length, const char *key_folder,
                                      char **text, size_t *text_length, char **recipients,
                                      char **params, int *authenticated) {
    return Guarded(
        [&] {
            const std::string prefix = KeyFolderPrefix(key_folder);
            // The fit test runs on the derived prefix, because that is the path the opening will
            // use.
            if (text == nullptr || (sealed == nullptr && length != 0) ||
                !veltamor_driver::KeyFolderPathFits(prefix.c_str())) {
                return kOtherErr;
            }
            veltamor_driver::OpenedText opened;
            const int32_t status = veltamor_driver::OpenText(
                reinterpret_cast<const unsigned char *>(sealed == nullptr ? "" : sealed), length,
                prefix.c_str(), &opened);
            if (status != kNoErr) return status;
            // The message: the body, then the recipient block (up to its end tag), then the
            // parameters.
            const unsigned char *message = opened.message.data();
            // The opened message holds the body, then the recipients, then the parameters. For
            // example, with length 100 and body 60, block starts at 40. If the end tag begins 10
            // bytes into it and is 6 bytes long, block becomes 16 and the parameters get the last
            // 24 bytes.
            const size_t body = opened.bodyLength;
            size_t block = static_cast<size_t>(opened.length) - body;
            const char *endTag = veltamor::text::kDestEnd;
            const size_t endTagLength = std::strlen(endTag);
            const unsigned char *end =
                std::search(message + body, message + body + block, endTag, endTag + endTagLength);
            // When the end tag is not found, everything after the body counts as recipients and
            // the parameters come back empty.
            if (end != message + body + block) {
                block = static_cast<size_t>(end - (message + body)) + endTagLength;
            }
            // Each part is copied on its own, and any failed copy makes the whole call report
            // kMemErr.
            if (!HandOut(message, body, text) || !HandOut(message + body, block, recipients) ||
                !HandOut(message + body + block, opened.length - body - block, params)) {
                return kMemErr;
            }
            // Only the body length is reported. Recipients and parameters come back without a
            // length.
            HandOutLength(body, text_length);
            HandOutLength(opened.authenticated ? 1 : 0, authenticated);
            return kNoErr;
        },
        text, text_length, recipients, params, authenticated);
}

// Unlike seal_text, both output pointers are required here. The data may be null only as far as
// SealBytes allows, which is with length 0.
extern "C" int32_t veltamor_seal_binary(const unsigned char *data, size_t length, const char *user,
                                        const char *key_folder, unsigned char **sealed,
                                        size_t *sealed_length) {
    return Guarded(
        [&] {
            if (sealed == nullptr || sealed_length == nullptr) return kOtherErr;
            const std::string prefix = KeyFolderPrefix(key_folder);
            uint64_t got = 0;
            // The flags are false for verbose and true for tagged, so binary sealed here also
            // carries a tag.
            const int32_t status = veltamor_driver::SealBytes(data, length, user, prefix.c_str(),
                                                              false, true, sealed, &got);
            if (status == kNoErr) HandOutLength(got, sealed_length);
            return status;
        },
        sealed, sealed_length);
}

// data and data_length are required. authenticated is optional and is written only when the
// opening succeeds.
extern "C" int32_t veltamor_open_binary(const unsigned char *sealed, size_t length,
                                        const char *key_folder, unsigned char **data,
                                        size_t *data_length, int *authenticated) {
    return Guarded(
        [&] {
            const std::string prefix = KeyFolderPrefix(key_folder);
            if (data == nullptr || data_length == nullptr || (sealed == nullptr && length != 0) ||
                !veltamor_driver::KeyFolderPathFits(prefix.c_str())) {
                return kOtherErr;
            }
            uint64_t got = 0;
            bool tagHeld = false;
            // The null last argument means the caller's sealed bytes are not rewritten in place.
            // OpenBuffer does ask for that rewrite.
            const int32_t status = veltamor_driver::OpenBytes(sealed, length, prefix.c_str(), false,
                                                              data, &got, &tagHeld, nullptr);
            if (status == kNoErr) {
                HandOutLength(got, data_length);
                HandOutLength(tagHeld ? 1 : 0, authenticated);
            }
            return status;
        },
        data, data_length, authenticated);
}

// source, target and user are required, and a null key_folder means the current folder. Any
// nonzero text selects text mode. The authenticate option is always on.
extern "C" int32_t veltamor_seal_file(const char *source, const char *target, const char *user,
                                      const char *key_folder, int text) {
    return Guarded([&] {
        if (source == nullptr || target == nullptr || user == nullptr) return kOtherErr;
        veltamor::SealRequest request;
        request.source = source;
        request.target = target;
        request.user = user;
        request.keyFolder = OrEmpty(key_folder);
        request.text = text != 0;
        request.authenticate = true;
        return veltamor::Seal(request).code;
    });
}

// A null authenticated is allowed. The flag is written only when the opening succeeds.
extern "C" int32_t veltamor_open_file(const char *source, const char *target,
                                      const char *key_folder, int text, int *authenticated) {
    return Guarded(
        [&] {
            if (source == nullptr || target == nullptr) return kOtherErr;
            veltamor::OpenRequest request;
            request.source = source;
            request.target = target;
            request.keyFolder = OrEmpty(key_folder);
            request.text = text != 0;
            veltamor::OpenedLayers layers;
            const veltamor::Outcome outcome = veltamor::Open(request, nullptr, &layers);
            if (outcome.ok()) HandOutLength(layers.authenticated ? 1 : 0, authenticated);
            return outcome.code;
        },
        authenticated);
}

// files may be null only when count is 0. A single null entry rejects the whole call before
// PackContainer runs, so no partial container is started.
extern "C" int32_t veltamor_pack(const char *const *files, size_t count, const char *target,
                                 int lzo, const char *sender, const char *recipient) {
    return Guarded([&] {
        if ((files == nullptr && count != 0) || target == nullptr) return kOtherErr;
        veltamor::PackRequest request;
        for (size_t i = 0; i < count; ++i) {
            if (files[i] == nullptr) return kOtherErr;
            request.files.emplace_back(files[i]);
        }
        request.target = target;
        request.lzo = lzo != 0;
        request.sender = OrEmpty(sender);
        request.recipient = OrEmpty(recipient);
        return veltamor::PackContainer(request).code;
    });
}

extern "C" int32_t veltamor_unpack(const char *container, const char *folder) {
    return Guarded([&] {
        if (container == nullptr) return kOtherErr;
        // A null folder becomes the empty string before unpacking.
        return veltamor::UnpackContainer({container, OrEmpty(folder)}).code;
    });
}
