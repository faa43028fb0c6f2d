// File references over file descriptors.
#include "compat/TypFileRef.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"

// ---- Portable base: empty defaults. ----

int32_t TypFileRef::InitCreate(TypUtils *utils) {
    utils_ = utils;
    return kNoErr;
}
int32_t TypFileRef::Kill() {
    return kNoErr;
}
int32_t TypFileRef::OpenDF(int32_t) {
    return kNoErr;
}
int32_t TypFileRef::GetLength(int32_t *length) {
    if (length != nullptr) *length = 0;
    return kNoErr;
}
int32_t TypFileRef::SetFilePos(uint32_t) {
    return kNoErr;
}
int32_t TypFileRef::Read(unsigned char *, uint32_t) {
    return kNoErr;
}
int32_t TypFileRef::Write(const unsigned char *, uint32_t) {
    return kNoErr;
}
int32_t TypFileRef::CloseDF() {
    return kNoErr;
}
int32_t TypFileRef::Exists() {
    return kNoErr;
}
int32_t TypFileRef::Delete() {
    return kNoErr;
}
int32_t TypFileRef::IsOpend() {
    return kNoErr;
}
int32_t TypFileRef::LockExclusive() {
    return kNoErr;
}
int32_t TypFileRef::Unlock() {
    return kNoErr;
}
int32_t TypFileRef::Sync() {
    return kNoErr;
}

// ---- Over file descriptors. ----

namespace {

constexpr int16_t kStatusOk = 0;
constexpr int16_t kStatusFailed = -1;

// The open flags of an OpenDF mode, as fopen gives them for "r+b", "rb" and "w+b"; -1 for any
// other mode.
int OpenFlags(int32_t mode) {
    switch (mode) {
        case 0:
            return O_RDWR;
        case 1:
            return O_RDONLY;
        case 2:
            return O_RDWR | O_CREAT | O_TRUNC;
        default:
            return -1;
    }
}

// Whether the file at `path` opens with `flags` (it is closed at once).
bool Opens(const char *path, int flags) {
    const int fd = ::open(path, flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

TypFileRefUnix::~TypFileRefUnix() {
    if (open_ != 0 && fd_ >= 0) ::close(fd_);
    if (lockFd_ >= 0) ::close(lockFd_);
}

int32_t TypFileRefUnix::InitCreate(TypUtils *utils) {
    open_ = 0;
    utils_ = utils;
    return kNoErr;
}

int32_t TypFileRefUnix::SetPath(const char *text) {
    return SetPathParts(text, "");
}

int32_t TypFileRefUnix::SetPathParts(const char *a, const char *b, const char *c, const char *d) {
    path[0] = '\0';
    const char *parts[] = {a, b, c, d};
    size_t used = 0;
    for (const char *part : parts) {
        if (part == nullptr) return kOtherErr;
        const size_t n = std::strlen(part);
        if (n > kMaxPath - used) {
            path[0] = '\0';
            return kOtherErr;
        }
        std::memcpy(path + used, part, n);
        used += n;
    }
    path[used] = '\0';
    return kNoErr;
}

int32_t TypFileRefUnix::OpenDF(int32_t mode) {
    if (open_ == 1) return MacOStoPrivateError(kStatusOk);
    const int flags = OpenFlags(mode);
    if (flags < 0) return MacOStoPrivateError(kStatusFailed);
    fd_ = ::open(path, flags | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd_ < 0) return MacOStoPrivateError(kStatusFailed);
    open_ = 1;
    return MacOStoPrivateError(kStatusOk);
}

int32_t TypFileRefUnix::GetLength(int32_t *length) {
    if (open_ != 1 || length == nullptr) return MacOStoPrivateError(kStatusFailed);
    // The position is left at the end, as a measuring seek leaves it.
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return MacOStoPrivateError(kStatusFailed);
    // Lengths are 32-bit: a larger file is refused rather than reported wrapped.
    if (end > INT32_MAX) return MacOStoPrivateError(kStatusFailed);
    *length = static_cast<int32_t>(end);
    return MacOStoPrivateError(kStatusOk);
}

int32_t TypFileRefUnix::SetFilePos(uint32_t offset) {
    if (open_ != 1) return MacOStoPrivateError(kStatusFailed);
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
    return MacOStoPrivateError(at >= 0 ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::Read(unsigned char *buffer, uint32_t count) {
    if (count == 0) return MacOStoPrivateError(kStatusOk);
    if (open_ != 1 || buffer == nullptr) return MacOStoPrivateError(kStatusFailed);
    size_t got = 0;
    const int error = veltamor::ReadAll(fd_, buffer, count, &got);
    return MacOStoPrivateError(error == 0 && got == count ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::Write(const unsigned char *buffer, uint32_t count) {
    if (count == 0) return MacOStoPrivateError(kStatusOk);
    if (open_ != 1 || buffer == nullptr) return MacOStoPrivateError(kStatusFailed);
    size_t put = 0;
    const int error = veltamor::WriteAll(fd_, buffer, count, &put);
    return MacOStoPrivateError(error == 0 && put == count ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::CloseDF() {
    int16_t status = kStatusOk;
    if (open_ == 1 && fd_ >= 0) status = ::close(fd_) == 0 ? kStatusOk : kStatusFailed;
    fd_ = -1;
    open_ = 0;
    return MacOStoPrivateError(status);
}

int32_t TypFileRefUnix::Exists() {
    return MacOStoPrivateError(Opens(path, O_RDONLY) ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::Delete() {
    // Only a file, or a link, is ever removed: a device or a pipe at a target path is written
    // through, and removing it (as root) would take it from the whole system.
    struct stat st {};
    if (::lstat(path, &st) != 0) return MacOStoPrivateError(kStatusOk);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return MacOStoPrivateError(kStatusFailed);
    if (!Opens(path, O_RDWR)) return MacOStoPrivateError(kStatusOk);
    return MacOStoPrivateError(std::remove(path) == 0 ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::IsOpend() {
    return open_ == 1 ? kNoErr : kFileClosed;
}

int32_t TypFileRefUnix::LockExclusive() {
    if (lockFd_ >= 0) return kNoErr;
    // Only a key file that is itself a regular file is locked for sealing: through a link, the
    // header rewrite could land in a file the link was turned to.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return MacOStoPrivateError(kStatusFailed);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return MacOStoPrivateError(kStatusFailed);
    }
    int status;
    do {
        status = ::flock(fd, LOCK_EX);
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        ::close(fd);
        return MacOStoPrivateError(kStatusFailed);
    }
    lockFd_ = fd;
    return kNoErr;
}

int32_t TypFileRefUnix::Unlock() {
    if (lockFd_ < 0) return kNoErr;
    ::flock(lockFd_, LOCK_UN);
    ::close(lockFd_);
    lockFd_ = -1;
    return kNoErr;
}

int32_t TypFileRefUnix::Sync() {
    if (open_ != 1 || fd_ < 0) return MacOStoPrivateError(kStatusFailed);
    // Every write went to the file already. The data alone is synced: a key header is rewritten
    // in place, so no size or block map changes and the file system has no journal to commit
    // (which would also flush other files).
    return MacOStoPrivateError(::fdatasync(fd_) == 0 ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::MacOStoPrivateError(int16_t status) {
    switch (status) {
        case 0:
            return kNoErr;
        case -43:
            return kFNFErr;
        default:
            return kOtherErr;
    }
}
