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

    // Whatever fails from here on, even by throwing, ends in the write phase below.
    veltamor_driver::Target out;
    uint64_t sealedLength = 0;
    const int32_t result = veltamor_driver::Guarded([&] {
        // Read phase: the body, then the recipient block as it is.
        InputFile in;
        int32_t status = veltamor_driver::OpenSource(source, &in, verbose);
        core::SealingJob job;
        job.message().AddFile(in, in.size(), true);
        if (status == kNoErr) status = job.AddRecipientBlock(to, cc, bcc, false);
        // A sealed file larger than any reader takes is not made.
        if (status == kNoErr &&
            job.armouredLength() + 2 * keys::kKeyCommentCapacity > core::kMaxSealedFile) {
            status = kFrameTooLong;
        }

        // Key phase; the target is made before any key byte is used.
        if (status == kNoErr) {
            status = veltamor_driver::SealKeyPhase(
                job, keyFolderPath, user, year, {verbose, false}, [&] {
                    veltamor_driver::MakeTarget(target, true, &out);
                    return out.created;
                });
        }
        if (status == kNoErr) {
            const std::string head = core::SealedTextHead(job.master(), job.user());
            core::OutputSink file(out.out);
            status = job.Run(file, true, head);
            sealedLength = head.size() + job.armouredLength();
        }
        return status;
    });
    if (verbose) std::printf("End of encoding process\n");

    // Write phase: the sealed text is committed only after success; a failure takes the old
    // target away.
    if (verbose) {
        std::printf("Target File: %s\n", target);
        std::printf("Target File Length: %d\n",
                    result == kNoErr ? static_cast<int>(sealedLength) : 0);
    }
    return veltamor_driver::FinishTextTarget(out, target, result);
}

}  // namespace

extern "C" int32_t crypter3(const char *source, const char *target, const char *user,
                            const char *keyFolderPath, const char *to, const char *cc,
                            const char *bcc, int32_t verbose) {
    using veltamor_driver::OrEmpty;
    return veltamor_driver::Guarded([&] {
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
        return SealText(source, target, user, keyFolderPath, OrEmpty(to), OrEmpty(cc), OrEmpty(bcc),
                        verbose != 0);
    });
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
