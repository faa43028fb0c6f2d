// Sealing and opening arbitrary files and buffers with the same two layers as text, without
// any text step: a sealed binary file is exactly the outer encrypted block (n + 448 bytes).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/DriverSupport.h"
#include "compat/TypFileRef.h"
#include "veltamor.h"

using veltamor_driver::Block;

using veltamor_driver::OrEmpty;

namespace {

// Writes `length` bytes to a new file at `path`, replacing an existing one. A file that could
// not be written whole is not left behind.
int32_t WriteTarget(TypUtilsUnix &utils, const char *path, const unsigned char *bytes,
                    uint32_t length, const char *pathFormat, const char *lengthFormat) {
    std::unique_ptr<TypFileRefUnix> target(new (std::nothrow) TypFileRefUnix);
    if (!target || target->InitCreate(&utils) != kNoErr) return kOtherErr;
    int32_t result = target->SetPath(path);
    if (result == kNoErr) {
        (void)target->Delete();
        if (pathFormat != nullptr) std::printf(pathFormat, target->path);
        if (lengthFormat != nullptr) std::printf(lengthFormat, static_cast<int>(length));
        result = target->OpenDF(2);
        if (result == kNoErr) {
            result = veltamor_driver::CloseTarget(*target, target->Write(bytes, length));
        }
    }
    (void)target->Kill();
    return result;
}

}  // namespace

extern "C" int32_t crypterbinaire2(const char *source, const char *target, const char *user,
                                   const char *keyFolderPath, long verbose) {
    keyFolderPath = OrEmpty(keyFolderPath);
    if (verbose) {
        std::printf("Veltamor Shell - version 1.01 - DORVAN\n");
        std::printf("Source filename: %s\n", OrEmpty(source));
        std::printf("Username       : %s\n", OrEmpty(user));
    }
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewUtils();
    if (!utils) return kOtherErr;
    char year[12];
    utils->GetYearAsText(year);
    if (verbose) std::printf("Year-1900: %s\n", year);
    if (source == nullptr || target == nullptr || target[0] == '\0' ||
        !veltamor_driver::PathFits(source, 0) || !veltamor_driver::PathFits(target, 0) ||
        !veltamor_driver::UserNameIsSafe(user) ||
        !veltamor_driver::SealingKeyPathsFit(keyFolderPath, user, year)) {
        return kOtherErr;
    }

    Block plain(*utils), outer(*utils);
    veltamor_driver::KeyComments comments;
    int32_t result = veltamor_driver::ReadWholeFile(*utils, source, plain,
                                                    verbose ? "Source length: %d\n" : nullptr);
    if (result == kNoErr) {
        result = veltamor_driver::SealLayers(*utils, keyFolderPath, user, year, plain.data,
                                             plain.length, &plain, outer, comments,
                                             {verbose != 0, false});
    }
    plain.Release();
    if (verbose) std::printf("End of encoding process\n");
    if (result == kNoErr) {
        result = WriteTarget(*utils, target, outer.data, outer.length,
                             verbose ? "TargetFile: %s\n" : nullptr,
                             verbose ? "TargetFile Len: %d\n" : nullptr);
    }
    return result;
}

extern "C" int32_t crypterbinaire(const char *source, const char *user, const char *keyFolderPath,
                                  long verbose) {
    if (source == nullptr) return kOtherErr;
    char *target = veltamor_driver::NewSuffixedPath(source, ".vlb");
    if (target == nullptr) return kMemErr;
    const int32_t result = crypterbinaire2(source, target, user, keyFolderPath, verbose);
    std::free(target);
    return result;
}

extern "C" int32_t crypterbinaireMem2(unsigned char *data, unsigned long length,
                                      unsigned char **out, unsigned long *outLength,
                                      const char *user, const char *keyFolderPath, long verbose) {
    int32_t result = kOtherErr;
    if (out != nullptr) *out = nullptr;
    if (outLength != nullptr) *outLength = 0;
    keyFolderPath = OrEmpty(keyFolderPath);
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewUtils();
    if (utils) {
        char year[12];
        utils->GetYearAsText(year);
        if (out == nullptr || outLength == nullptr || (data == nullptr && length != 0) ||
            !veltamor_driver::UserNameIsSafe(user) ||
            !veltamor_driver::SealingKeyPathsFit(keyFolderPath, user, year)) {
            result = kOtherErr;
        } else if (length > UINT32_MAX) {
            result = kMemErr;
        } else {
            Block outer(*utils);
            veltamor_driver::KeyComments comments;
            result = veltamor_driver::SealLayers(*utils, keyFolderPath, user, year, data,
                                                 static_cast<uint32_t>(length), nullptr, outer, comments,
                                                 {verbose != 0, true});
            if (result == kNoErr) {
                *outLength = outer.length;
                *out = outer.Take();
            }
        }
    }
    if (verbose) std::printf("End of encoding process\n");
    return result;
}

extern "C" int32_t decrypterbinaire(const char *source, const char *keyFolderPath, long verbose) {
    keyFolderPath = OrEmpty(keyFolderPath);
    // The target is the source name without its last four characters: a name of four
    // characters or fewer would make the target the source itself, so it is refused.
    if (source == nullptr || std::strlen(source) <= 4 || !veltamor_driver::PathFits(source, 0) ||
        !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
        return kOtherErr;
    }
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewOpeningUtils(
        keyFolderPath, verbose ? "VELTAMOR DECRYPTAGE - v1.02 - DORVAN\n" : nullptr);
    if (!utils) return kOtherErr;

    Block sealed(*utils), opened(*utils);
    int32_t result = veltamor_driver::ReadWholeFile(*utils, source, sealed,
                                                    verbose ? "Source Length: %d\n" : nullptr);
    if (result == kNoErr) {
        result = veltamor_driver::OpenLayers(*utils, sealed.data, sealed.length, &sealed, opened,
                                             verbose != 0);
    }

    char target[TypFileRefUnix::kMaxPath + 1];
    std::snprintf(target, sizeof target, "%.*s", static_cast<int>(std::strlen(source) - 4), source);
    if (result != kNoErr) {
        // A failed opening leaves a file at the target path alone: it is most often the
        // user's own plain file.
        if (verbose) {
            std::printf("TargetFile: %s\n", target);
            std::printf("TargetFile Lenght: %d\n", 0);
        }
        return result;
    }
    // The recipient block, if any, is cut: the bytes before it are written from where they
    // lie.
    return WriteTarget(*utils, target, opened.data,
                       utils->MessageBodyLength(opened.data, opened.length),
                       verbose ? "TargetFile: %s\n" : nullptr,
                       verbose ? "TargetFile Lenght: %d\n" : nullptr);
}

extern "C" int32_t decrypterbinaireMem2(unsigned char *data, unsigned long length,
                                        unsigned char **out, unsigned long *outLength,
                                        const char *keyFolderPath, long verbose) {
    if (out != nullptr) *out = nullptr;
    if (outLength != nullptr) *outLength = 0;
    keyFolderPath = OrEmpty(keyFolderPath);
    if (out == nullptr || outLength == nullptr || (data == nullptr && length != 0) ||
        !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
        return kOtherErr;
    }
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewOpeningUtils(
        keyFolderPath, verbose ? "VELTAMOR DECRYPTAGE - v1.01 - DORVAN\n" : nullptr);
    if (!utils) return kOtherErr;
    if (length > UINT32_MAX) return kMemErr;

    Block opened(*utils);
    const int32_t result = veltamor_driver::OpenLayers(
        *utils, data, static_cast<uint32_t>(length), nullptr, opened, verbose != 0);
    if (result == kNoErr) {
        *outLength = opened.length;
        *out = opened.Take();
    }
    return result;
}
