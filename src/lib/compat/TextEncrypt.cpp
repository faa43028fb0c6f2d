// Sealing a text file: converted to the sealed character set, the recipient block appended,
// sealed with the master key and then the user's key of the current year, armoured, and
// written after the two key comment lines and an empty line. Streams through the core; the
// documented order of failures and lines is kept.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/DriverSupport.h"
#include "crypto/KeyHeader.h"
#include "text/Markers.h"
#include "veltamor.h"

namespace {

int32_t SealText(const char *source, const char *target, const char *user,
                 const char *keyFolderPath, const char *to, const char *cc, const char *bcc,
                 bool verbose) {
    using namespace veltamor;
    const std::string year = veltamor_driver::YearText();
    // Names and paths that cannot be served are refused before any key file is touched.
    if (source == nullptr || target == nullptr || target[0] == '\0' ||
        !veltamor_driver::PathFits(source, 0) || !veltamor_driver::PathFits(target, 0) ||
        !veltamor_driver::UserNameIsSafe(user) ||
        !veltamor_driver::SealingKeyPathsFit(keyFolderPath, user, year.c_str())) {
        return kOtherErr;
    }
    if (verbose) {
        std::printf("Len EOL=%d\n", 1);
        std::printf("Year-1900: %s\n", year.c_str());
    }

    // Read phase: the body, then the recipient block as it is.
    InputFile in;
    int32_t result = veltamor_driver::OpenSource(source, &in);
    if (result == kNoErr && verbose)
        std::printf("Source Length: %d\n", static_cast<int>(in.size()));
    core::SealingJob job;
    job.message().AddFile(in, in.size(), true);
    if (result == kNoErr) result = job.AddRecipientBlock(to, cc, bcc, false);
    // A sealed file larger than any reader takes is not made.
    if (result == kNoErr &&
        job.armouredLength() + 2 * keys::kKeyCommentCapacity > core::kMaxSealedFile) {
        result = kFrameTooLong;
    }

    // Key phase; the target is made before any key byte is used.
    const std::string targetPath = target;
    veltamor_driver::Target out;
    if (result == kNoErr) {
        result =
            veltamor_driver::SealKeyPhase(job, keyFolderPath, user, year, {verbose, false}, [&] {
                veltamor_driver::MakeTarget(targetPath, true, &out);
                return out.created;
            });
    }
    std::string head;
    if (result == kNoErr) {
        head = core::SealedTextHead(job.master(), job.user());
        core::OutputSink file(out.out);
        result = job.Run(file, true, head);
    }
    if (verbose) std::printf("End of encoding process\n");

    // Write phase: the sealed text is committed only after success; a failure takes the old
    // target away.
    if (verbose) {
        std::printf("Target File: %s\n", targetPath.c_str());
        std::printf("Target File Length: %d\n",
                    result == kNoErr ? static_cast<int>(head.size() + job.armouredLength()) : 0);
    }
    return veltamor_driver::FinishTextTarget(out, targetPath, result);
}

}  // namespace

extern "C" int32_t crypter3(const char *source, const char *target, const char *user,
                            const char *keyFolderPath, const char *to, const char *cc,
                            const char *bcc, int32_t verbose) {
    using veltamor_driver::OrEmpty;
    if (keyFolderPath == nullptr) keyFolderPath = "";
    if (verbose) {
        std::printf("Veltamor Shell - version 1.01 - DORVAN\n");
        std::printf("Source filename: %s\n", OrEmpty(source));
        std::printf("Username       : %s\n", OrEmpty(user));
        std::printf("keyFolderPath       : %s\n", keyFolderPath);
        std::printf("fieldto       : %s\n", OrEmpty(to));
        std::printf("fieldcc       : %s\n", OrEmpty(cc));
        std::printf("fieldbcc       : %s\n", OrEmpty(bcc));
    }
    try {
        return SealText(source, target, user, keyFolderPath, OrEmpty(to), OrEmpty(cc), OrEmpty(bcc),
                        verbose != 0);
    } catch (...) {
        return kMemErr;
    }
}

extern "C" int32_t crypter2(const char *source, const char *user, const char *keyFolderPath,
                            const char *to, const char *cc, const char *bcc, int32_t verbose) {
    if (source == nullptr) return kOtherErr;
    char *target = veltamor_driver::NewSuffixedPath(source, ".vlt");
    if (target == nullptr) return kMemErr;
    const int32_t result = crypter3(source, target, user, keyFolderPath, to, cc, bcc, verbose);
    std::free(target);
    return result;
}

extern "C" int32_t crypter(const char *source, const char *user, const char *to, const char *cc,
                           const char *bcc) {
    return crypter2(source, user, "", to, cc, bcc, 0);
}
