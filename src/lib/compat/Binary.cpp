// Sealing and opening arbitrary files and buffers with the same two layers as text, without
// any text step: a sealed binary file is exactly the outer encrypted block (n + 448 bytes).
// Streams through the core; a failure never touches a file at the target.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/MemoryJobs.h"
#include "compat/TypUtilsUnix.h"
#include "text/Markers.h"
#include "veltamor.h"

using veltamor_driver::OrEmpty;

namespace {

// Checks every path and the user name before opening anything. It then measures the sealed size,
// runs the key phase, and only then streams the job into the target.
int32_t SealFile(const char *source, const char *target, const char *user,
                 const char *keyFolderPath, bool verbose) {
    using namespace veltamor;
    // The year text is computed once, so the length check and both key file names use the same
    // year.
    const std::string year = veltamor_driver::YearText();
    if (verbose) std::printf("Year-1900: %s\n", year.c_str());
    if (source == nullptr || target == nullptr || target[0] == '\0' ||
        !veltamor_driver::PathFits(source, 0) || !veltamor_driver::PathFits(target, 0) ||
        !veltamor_driver::UserNameIsSafe(user) ||
        !veltamor_driver::SealingKeyPathsFit(keyFolderPath, user, year.c_str())) {
        return kOtherErr;
    }
    InputFile in;
    int32_t result = veltamor_driver::OpenSource(source, &in, verbose, "Source length");
    core::SealingJob job;
    job.message().AddFile(in, in.size(), false);
    // The sealed length is known before any key is touched, so a file that is too big is refused
    // without spending key bytes.
    if (result == kNoErr && job.outerLength() > core::kMaxSealedFile) result = kFrameTooLong;

    veltamor_driver::Target out;
    if (result == kNoErr) {
        result =
            veltamor_driver::SealKeyPhase(job, keyFolderPath, user, year, {verbose, false}, [&] {
                // The target is created inside the master layer, after the master key file is
                // found and before any reservation. A nonzero creation status stops the key phase
                // there.
                veltamor_driver::MakeTarget(target, true, &out);
                return out.created;
            });
    }
    if (verbose) std::printf("End of encoding process\n");
    if (result != kNoErr) return result;
    if (verbose) {
        std::printf("TargetFile: %s\n", target);
        std::printf("TargetFile Len: %d\n", static_cast<int>(job.outerLength()));
    }
    core::OutputSink file(out.out);
    result = job.Run(file, false, "");
    // Only a job that ran to the end is committed to the target path.
    return result == kNoErr ? out.out.Commit() : result;
}

// The caller has already refused source names of four characters or fewer.
int32_t OpenFile(const char *source, const char *keyFolderPath, bool verbose) {
    using namespace veltamor;
    if (verbose) std::printf("VELTAMOR DECRYPTAGE - v1.02 - DORVAN\n");
    InputFile in;
    int32_t result = veltamor_driver::OpenSource(source, &in, verbose);

    // The target is the source name without its last four characters.
    const std::string target(source, std::strlen(source) - 4);
    veltamor_driver::Target out;
    core::OpeningJob job(keyFolderPath, veltamor_driver::kMaxPath);
    uint64_t written = 0;
    if (result == kNoErr) result = job.PrepareBuffers();
    if (result == kNoErr) {
        veltamor_driver::MakeTarget(target, false, &out);
        core::NullSink discard;
        core::OutputSink file(out.out);
        // If the target could not be created, the opening still runs into a discarding sink. A
        // layer failure, checked first below, is then reported instead of the creation error.
        core::CountingSink counted(out.created == kNoErr ? static_cast<ByteSink &>(file) : discard);
        // The recipient block, if any, is cut.
        core::CutSink body(text::kDestBegin, counted);
        // The result of Run is not used here. Each stage's status is read from the job afterwards,
        // in the order below.
        job.Run(in, false, body);
        result = veltamor_driver::LayersOpened(job, verbose);
        if (result == kNoErr) result = out.created;
        if (result == kNoErr) result = job.messageStatus();
        if (result == kNoErr) result = body.Finish();
        // This counts the bytes that passed the cut, whether they went to the file or were
        // discarded.
        written = counted.counted();
    }
    if (verbose) {
        std::printf("TargetFile: %s\n", target.c_str());
        std::printf("TargetFile Lenght: %d\n", result == kNoErr ? static_cast<int>(written) : 0);
    }
    // A failed opening leaves a file at the target alone: it is most often the user's own.
    return result == kNoErr ? out.out.Commit() : result;
}

}  // namespace

namespace veltamor_driver {

// Seals length bytes into one block that the caller receives through out. The size is fixed before
// the key phase, and the block is allocated inside it.
int32_t SealBytes(const unsigned char *data, uint64_t length, const char *user,
                  const char *keyFolderPath, bool verbose, bool tagged, unsigned char **out,
                  uint64_t *outLength) {
    using namespace veltamor;
    const std::string year = YearText();
    if ((data == nullptr && length != 0) || !UserNameIsSafe(user) ||
        !SealingKeyPathsFit(keyFolderPath, user, year.c_str())) {
        return kOtherErr;
    }
    // Each of the two layers adds a key header, so length plus two headers must fit in 32 bits.
    if (length > UINT32_MAX - 2 * kKeyHeaderSize) return kMemErr;
    TypUtilsUnix utils;
    (void)utils.InitCreate(nullptr);
    core::SealingJob job;
    job.SetTagged(tagged);
    job.message().AddBytes(data, length, false);
    // The cap above keeps this length within 32 bits.
    const auto sealedLength = static_cast<uint32_t>(job.outerLength());
    // The block is the caller's from the start: the caller's guard takes it back on failure.
    int32_t result = SealKeyPhase(job, keyFolderPath, user, year, {verbose, true}, [&] {
        *out = utils.MyNewPtr(sealedLength);
        return *out == nullptr ? kMemErr : kNoErr;
    });
    core::BlockSink sink(*out, sealedLength);
    if (result == kNoErr) result = job.Run(sink, false, "");
    // outLength is left untouched on failure.
    if (result == kNoErr) *outLength = sealedLength;
    return result;
}

int32_t OpenBytes(const unsigned char *data, uint64_t length, const char *keyFolderPath,
                  bool verbose, unsigned char **out, uint64_t *outLength, bool *authenticated,
                  unsigned char *callersHeader) {
    using namespace veltamor;
    if (verbose) std::printf("VELTAMOR DECRYPTAGE - v1.01 - DORVAN\n");
    TypUtilsUnix utils;
    (void)utils.InitCreate(nullptr);
    // The output can be at most the input less the two key headers. An input of two headers or
    // less gets a zero-length block.
    const uint64_t openedLength = length > 2 * kKeyHeaderSize ? length - 2 * kKeyHeaderSize : 0;
    if (openedLength > UINT32_MAX) return kMemErr;
    // The block is the caller's from the start: the caller's guard takes it back on failure.
    *out = utils.MyNewPtr(static_cast<uint32_t>(openedLength));
    core::OpeningJob job(keyFolderPath, kMaxPath);
    if (*out == nullptr || job.PrepareBuffers() != kNoErr) return kMemErr;
    core::BlockSink sink(*out, openedLength);
    job.Run(data, length, false, sink);
    // This rewrites the first key header of the caller's own input in place, after the job has
    // read it.
    if (callersHeader != nullptr) ConvertCallersHeader(callersHeader, length);
    (void)LayersOpened(job, verbose);
    // The result comes from the job itself. LayersOpened is called only for its verbose lines.
    const int32_t result = job.result();
    if (result == kNoErr) *outLength = sink.written();
    // A failed opening always reports not authenticated.
    if (authenticated != nullptr) *authenticated = result == kNoErr && job.authenticated();
    return result;
}

}  // namespace veltamor_driver

namespace {

// Buffers sealed through this entry are untagged, unlike seal_binary.
int32_t SealBuffer(unsigned char *data, unsigned long length, unsigned char **out,
                   unsigned long *outLength, const char *user, const char *keyFolderPath,
                   bool verbose) {
    if (out == nullptr || outLength == nullptr) return kOtherErr;
    uint64_t sealedLength = 0;
    const int32_t result = veltamor_driver::SealBytes(data, length, user, keyFolderPath, verbose,
                                                      false, out, &sealedLength);
    if (result == kNoErr) *outLength = static_cast<unsigned long>(sealedLength);
    return result;
}

// The caller's input is passed as the header to rewrite, so its leading key header is changed in
// place. No authentication flag is asked for.
int32_t OpenBuffer(unsigned char *data, unsigned long length, unsigned char **out,
                   unsigned long *outLength, const char *keyFolderPath, bool verbose) {
    uint64_t openedLength = 0;
    const int32_t result = veltamor_driver::OpenBytes(data, length, keyFolderPath, verbose, out,
                                                      &openedLength, nullptr, data);
    if (result == kNoErr) *outLength = static_cast<unsigned long>(openedLength);
    return result;
}

}  // namespace

// The verbose lines are printed before any check, with null names shown as empty.
extern "C" int32_t crypterbinaire2(const char *source, const char *target, const char *user,
                                   const char *keyFolderPath, long verbose) {
    return veltamor_driver::Guarded([&] {
        if (verbose) {
            std::printf("Veltamor Shell - version 1.01 - DORVAN\n");
            std::printf("Source filename: %s\n", OrEmpty(source));
            std::printf("Username       : %s\n", OrEmpty(user));
        }
        return SealFile(source, target, user, OrEmpty(keyFolderPath), verbose != 0);
    });
}

// The target is the source name with ".vlb" appended. The source is checked for null here because
// NewSuffixedPath measures it.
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
    const int32_t result = veltamor_driver::Guarded(
        [&] {
            return SealBuffer(data, length, out, outLength, user, OrEmpty(keyFolderPath),
                              verbose != 0);
        },
        out, outLength);
    // This line is printed whether or not the sealing succeeded.
    if (verbose) std::printf("End of encoding process\n");
    return result;
}

extern "C" int32_t decrypterbinaire(const char *source, const char *keyFolderPath, long verbose) {
    return veltamor_driver::Guarded([&] {
        // A null key folder becomes empty before its length is checked.
        keyFolderPath = OrEmpty(keyFolderPath);
        // The target is the source name without its last four characters: a name of four
        // characters or fewer would make the target the source itself, so it is refused.
        if (source == nullptr || std::strlen(source) <= 4 ||
            !veltamor_driver::PathFits(source, 0) ||
            !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
            return kOtherErr;
        }
        return OpenFile(source, keyFolderPath, verbose != 0);
    });
}

extern "C" int32_t decrypterbinaireMem2(unsigned char *data, unsigned long length,
                                        unsigned char **out, unsigned long *outLength,
                                        const char *keyFolderPath, long verbose) {
    return veltamor_driver::Guarded(
        [&] {
            keyFolderPath = OrEmpty(keyFolderPath);
            // data may be null only with length 0.
            if (out == nullptr || outLength == nullptr || (data == nullptr && length != 0) ||
                !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
                return kOtherErr;
            }
            return OpenBuffer(data, length, out, outLength, keyFolderPath, verbose != 0);
        },
        out, outLength);
}
