/*
 * Shared helpers for the drivers: they build and measure paths, open sources, and create targets
 * that replace a file only on Commit. They also run the sealing key phase and reduce an opening
 * job's stage statuses to one code. SealKeyPhase handles the master layer first. That layer's path
 * is printed and tested, then the caller's prepare step runs, then the job's buffers are prepared
 * and the user key is checked, and only then are master key bytes reserved. The user layer
 * follows, so a failure at any earlier step spends no key bytes.
 */
#include "compat/DriverSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/KeyHeader.h"
#include "crypto/KeyNames.h"
#include "platform/Clock.h"

namespace veltamor_driver {

namespace keys = veltamor::keys;

// The result is allocated with malloc, so the caller must free it. Both arguments must be
// non-null.
char *NewSuffixedPath(const char *path, const char *suffix) {
    const size_t n = std::strlen(path);
    const size_t m = std::strlen(suffix);
    auto *joined = static_cast<char *>(std::malloc(n + m + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, path, n);
    std::memcpy(joined + n, suffix, m + 1);
    return joined;
}

bool PathFits(const char *path, size_t suffixLength) {
    // suffixLength reserves room for a suffix added later. The bound counts characters, without
    // the terminating NUL.
    return path != nullptr && std::strlen(path) + suffixLength <= kMaxPath;
}

bool KeyFolderPathFits(const char *keyFolderPath) {
    return PathFits(keyFolderPath, 0);
}

bool UserNameIsSafe(const char *user) {
    return keys::IsSealingUserName(user);
}

bool SealingKeyPathsFit(const char *keyFolderPath, const char *user, const char *yearText) {
    if (keyFolderPath == nullptr || user == nullptr) return false;
    // One check covers both key paths by counting the longer of the user name and the master name.
    // It adds the folder, the key folder name, one more character and the year text.
    const size_t longestName = std::max(std::strlen(user), sizeof keys::kMasterName - 1);
    return std::strlen(keyFolderPath) + (sizeof keys::kKeyFolder - 1) + longestName + 1 +
               std::strlen(yearText) <=
           kMaxPath;
}

std::string YearText() {
    // The year is counted from 1900, not given as the calendar year.
    return std::to_string(veltamor::LocalYearSince1900());
}

int32_t OpenSource(const char *path, veltamor::InputFile *source, bool verbose,
                   const char *lengthLabel) {
    // Any failure to open is reported as kOtherErr. A source that MayWrite refuses is closed again
    // before returning.
    if (source->Open(path) != kNoErr) return kOtherErr;
    if (!veltamor::MayWrite(path)) {
        source->Close();
        return kOtherErr;
    }
    if (verbose) std::printf("%s: %d\n", lengthLabel, static_cast<int>(source->size()));
    return kNoErr;
}

void MakeTarget(const std::string &path, bool sealed, Target *target) {
    veltamor::AtomicOutput::Options options;
    // Sealed targets follow the umask, and opened targets do not.
    options.followUmask = sealed;
    target->created = target->out.Create(path, options);
}

int32_t FinishTextTarget(Target &target, const char *path, int32_t result) {
    // Commit runs under Guarded so that an exception becomes a code. On any failure, only a
    // regular file at the path is removed, never a link or another kind of entry.
    if (result == kNoErr) result = Guarded([&] { return target.out.Commit(); });
    if (result != kNoErr) {
        target.out.Abandon();
        if (veltamor::KindOfTarget(path) == veltamor::TargetKind::kRegular) {
            (void)veltamor::RemoveFileOrLink(path);
        }
    }
    return result;
}

namespace {

// One layer's lines and steps: the key path line, the existence test, the reservation and,
// after it, the length and key comment lines.
int32_t SealLayer(const std::string &path, bool master, uint64_t blockLength,
                  veltamor::core::SealingJob &job, const SealReport &report,
                  const std::function<int32_t()> &beforeReserving) {
    if (report.verbose) std::printf(master ? "Master Key: %s\n" : "User Key: %s\n", path.c_str());
    // A missing key file is reported as kFNFErr before the callback or any reservation runs.
    if (!veltamor::PathExists(path)) return kFNFErr;
    int32_t status = beforeReserving ? beforeReserving() : kNoErr;
    if (status != kNoErr) return status;
    status = master ? job.ReserveMaster(path) : job.ReserveUser(path);
    if (status != kNoErr) {
        // The failure line is printed only for the master layer, and only when the caller asked
        // for it.
        if (master && report.verbose && report.reportMasterFailure) {
            std::printf("VELTAMOR ERR - Crypt (Master) failed \n\r");
        }
        return status;
    }
    if (report.verbose) {
        std::printf(master ? "Crypt datalen2: %d\n" : "Crypt datalen: %d\n",
                    static_cast<int>(blockLength));
        const veltamor::keys::KeyUse &key = master ? job.master() : job.user();
        std::printf("GetKeyComment: %s\n", veltamor::core::KeyComment(key.keyHeader).c_str());
    }
    return kNoErr;
}

}  // namespace

int32_t SealKeyPhase(veltamor::core::SealingJob &job, const char *keyFolderPath, const char *user,
                     const std::string &yearText, const SealReport &report,
                     const std::function<int32_t()> &prepare) {
    const std::string prefix = keyFolderPath;
    const std::string userPath = keys::KeyFilePath(prefix, user, yearText);
    int32_t status =
        SealLayer(keys::KeyFilePath(prefix, keys::kMasterName, yearText), true, job.innerLength(),
                  job, report, [&] {
                      int32_t prepared = prepare ? prepare() : kNoErr;
                      if (prepared == kNoErr) prepared = job.PrepareBuffers();
                      // A user key that is there but cannot take this sealing (too little left, a
                      // bad header, a link) fails it before the master key's bytes are spent.
                      TypKeyHeader header;
                      if (prepared == kNoErr && veltamor::PathExists(userPath)) {
                          prepared = keys::CheckForSealing(userPath, job.userKeyBytes(), &header);
                      }
                      return prepared;
                  });
    if (status == kNoErr) {
        // The user layer has no step before reserving, because its key was already checked inside
        // the master layer.
        status = SealLayer(userPath, false, job.outerLength(), job, report, nullptr);
    }
    return status;
}

int32_t LayersOpened(const veltamor::core::OpeningJob &job, bool verbose) {
    // The outer layer counts as opened when reading, armour and the outer layer all succeeded.
    const bool outerOpened =
        job.readStatus() == kNoErr && job.armourStatus() == kNoErr && job.outerStatus() == kNoErr;
    if (verbose && outerOpened) {
        std::printf("UnCrypt datalen2: %d\n", static_cast<int>(job.innerLength()));
        if (job.innerStatus() == kNoErr) {
            std::printf("UnCrypt datalen: %d\n", static_cast<int>(job.messageLength()));
        }
    }
    // Stages are checked in order, so the first failed stage is the code returned.
    for (const int32_t stage :
         {job.readStatus(), job.armourStatus(), job.outerStatus(), job.innerStatus()}) {
        if (stage != kNoErr) return stage;
    }
    return kNoErr;
}

void ConvertCallersHeader(unsigned char *data, uint64_t length) {
    if (length < kKeyHeaderSize) return;
    TypKeyHeader header = keys::HeaderFromStored(data);
    // Only headers of the current version get their id and name lengths capped. Others are written
    // back as read.
    if (header.version == kVersion) {
        header.idLength = std::min(header.idLength, kLenMaxID);
        header.nameLength = std::min(header.nameLength, keys::kMaxLookupNameBytes);
    }
    std::memcpy(data, &header, sizeof header);
}

}  // namespace veltamor_driver
