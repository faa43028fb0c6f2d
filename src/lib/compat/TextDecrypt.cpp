// Opening a sealed text file: the armour, the outer (user key) and inner (master key) layers,
// local text, the body cut before its recipient block, written to the source path with ".txt"
// appended. Streams through the core; the documented order of failures and lines is kept.
#include <cstdio>
#include <cstring>

#include "compat/DriverSupport.h"
#include "text/Markers.h"
#include "veltamor.h"

namespace {

int32_t OpenText(const char *source, const char *keyFolderPath, bool verbose) {
    using namespace veltamor;
    if (verbose) std::printf("VELTAMOR DECRYPTAGE - v1.01 - DORVAN\n");

    // Named in place: naming the target takes no memory, so that a failure can always take
    // the old one away.
    char targetPath[veltamor_driver::kMaxPath + 1];
    std::snprintf(targetPath, sizeof targetPath, "%s.txt", source);
    veltamor_driver::Target target;
    bool opened = false;
    uint64_t bodyLength = 0;
    // Whatever fails from here on, even by throwing, ends in the write phase below.
    const int32_t result = veltamor_driver::Guarded([&] {
        // Read phase: the source must exist and be writable; it is read read-only.
        InputFile in;
        int32_t status = veltamor_driver::OpenSource(source, &in, verbose);
        core::OpeningJob job(keyFolderPath, veltamor_driver::kMaxPath);
        if (status == kNoErr) status = job.PrepareBuffers();
        if (status != kNoErr) return status;
        // The body goes to a new file beside the target, renamed over it only when whole.
        // Without one the stream still runs, to find what fails first.
        veltamor_driver::MakeTarget(targetPath, false, &target);
        core::NullSink discard;
        core::OutputSink file(target.out);
        core::CutSink body(text::kDestBegin,
                           target.created == kNoErr ? static_cast<ByteSink &>(file) : discard);
        core::LocalTextSink local(body);
        job.Run(in, true, local);
        status = veltamor_driver::LayersOpened(job, verbose);
        opened = status == kNoErr;
        bodyLength = job.messageLength();
        if (status == kNoErr) status = target.created;
        if (status == kNoErr) status = job.messageStatus();
        if (status == kNoErr) status = body.Finish();
        return status;
    });

    // Write phase: the body is committed only after success; a failure takes the old target
    // away (a regular file only: a link or anything else there is refused, never followed).
    if (verbose) {
        std::printf("Target File: %s\n", targetPath);
        std::printf("Target File Length: %d\n", opened ? static_cast<int>(bodyLength) : 0);
    }
    return veltamor_driver::FinishTextTarget(target, targetPath, result);
}

}  // namespace

extern "C" int32_t decrypter2(const char *source, const char *keyFolderPath, int32_t verbose) {
    return veltamor_driver::Guarded([&] {
        if (keyFolderPath == nullptr) keyFolderPath = "";
        // Paths that cannot be served are refused before any file is touched; an empty source
        // path would make the target ".txt", a file that no source names.
        if (source == nullptr || source[0] == '\0' || !veltamor_driver::PathFits(source, 4) ||
            !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
            return kOtherErr;
        }
        return OpenText(source, keyFolderPath, verbose != 0);
    });
}

extern "C" int32_t decrypter(const char *source) {
    return decrypter2(source, "", 0);
}
