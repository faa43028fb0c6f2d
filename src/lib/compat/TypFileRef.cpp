// File references over stdio streams.
#include "compat/TypFileRef.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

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

// ---- stdio implementation. ----

namespace {

constexpr int16_t kStatusOk = 0;
constexpr int16_t kStatusFailed = -1;

const char *StdioMode(int32_t mode) {
    switch (mode) {
        case 0:
            return "r+b";
        case 1:
            return "rb";
        case 2:
            return "w+b";
        default:
            return nullptr;
    }
}

}  // namespace

TypFileRefUnix::~TypFileRefUnix() {
    if (open_ != 0 && stream_ != nullptr) std::fclose(stream_);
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
    const char *stdioMode = StdioMode(mode);
    if (stdioMode == nullptr) return MacOStoPrivateError(kStatusFailed);
    stream_ = std::fopen(path, stdioMode);
    if (stream_ == nullptr) return MacOStoPrivateError(kStatusFailed);
    open_ = 1;
    return MacOStoPrivateError(kStatusOk);
}

int32_t TypFileRefUnix::GetLength(int32_t *length) {
    if (open_ != 1 || length == nullptr) return MacOStoPrivateError(kStatusFailed);
    (void)std::fseek(stream_, 0, SEEK_END);
    const off_t end = ftello(stream_);
    if (end < 0) return MacOStoPrivateError(kStatusFailed);
    // Lengths are 32-bit: a larger file is refused rather than reported wrapped.
    if (end > INT32_MAX) return MacOStoPrivateError(kStatusFailed);
    *length = static_cast<int32_t>(end);
    return MacOStoPrivateError(kStatusOk);
}

int32_t TypFileRefUnix::SetFilePos(uint32_t offset) {
    if (open_ != 1) return MacOStoPrivateError(kStatusFailed);
    const int status = fseeko(stream_, static_cast<off_t>(offset), SEEK_SET);
    return MacOStoPrivateError(status == 0 ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::Read(unsigned char *buffer, uint32_t count) {
    if (count == 0) return MacOStoPrivateError(kStatusOk);
    if (open_ != 1 || buffer == nullptr) return MacOStoPrivateError(kStatusFailed);
    const size_t got = std::fread(buffer, 1, count, stream_);
    return MacOStoPrivateError(got == count ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::Write(const unsigned char *buffer, uint32_t count) {
    if (count == 0) return MacOStoPrivateError(kStatusOk);
    if (open_ != 1 || buffer == nullptr) return MacOStoPrivateError(kStatusFailed);
    const size_t put = std::fwrite(buffer, 1, count, stream_);
    return MacOStoPrivateError(put == count ? kStatusOk : kStatusFailed);
}

int32_t TypFileRefUnix::CloseDF() {
    int16_t status = kStatusOk;
    if (open_ == 1 && stream_ != nullptr) {
        status = std::fclose(stream_) == 0 ? kStatusOk : kStatusFailed;
    }
    stream_ = nullptr;
    open_ = 0;
    return MacOStoPrivateError(status);
}

int32_t TypFileRefUnix::Exists() {
    std::FILE *probe = std::fopen(path, "rb");
    if (probe == nullptr) return MacOStoPrivateError(kStatusFailed);
    std::fclose(probe);
    return MacOStoPrivateError(kStatusOk);
}

int32_t TypFileRefUnix::Delete() {
    // Only a file, or a link, is ever removed: a device or a pipe at a target path is written
    // through, and removing it (as root) would take it from the whole system.
    struct stat st {};
    if (::lstat(path, &st) != 0) return MacOStoPrivateError(kStatusOk);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return MacOStoPrivateError(kStatusFailed);
    std::FILE *probe = std::fopen(path, "r+b");
    if (probe == nullptr) return MacOStoPrivateError(kStatusOk);
    std::fclose(probe);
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
    if (open_ != 1 || stream_ == nullptr) return MacOStoPrivateError(kStatusFailed);
    if (std::fflush(stream_) != 0) return MacOStoPrivateError(kStatusFailed);
    // The data alone: a key header is rewritten in place, so no size or block map changes and
    // the file system has no journal to commit (which would also flush other files).
    return MacOStoPrivateError(::fdatasync(fileno(stream_)) == 0 ? kStatusOk : kStatusFailed);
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
