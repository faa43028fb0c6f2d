#include "crypto/KeyFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "crypto/KeyHeader.h"
#include "crypto/KeyNames.h"
#include "crypto/KeyRing.h"
#include "platform/Files.h"

namespace veltamor::keys {

namespace {

// Reads exactly `count` bytes at `offset`; false on a short read or a failure.
bool ReadAt(int fd, unsigned char *into, size_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t r = ::pread(fd, into, count, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        into += r;
        count -= static_cast<size_t>(r);
        offset += static_cast<uint64_t>(r);
    }
    return true;
}

bool WriteAt(int fd, const unsigned char *bytes, size_t count, uint64_t offset) {
    while (count > 0) {
        const ssize_t w = ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        count -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return true;
}

constexpr int kMissing = -1;
constexpr int kNotAFile = -2;

// Opens a key file for reading: kMissing when it cannot be opened, kNotAFile when it is not a
// regular file (a FIFO is never waited on, a folder has no header to read).
int OpenForReading(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return kMissing;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotAFile;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int32_t ReadHeaderFrom(int fd, TypKeyHeader *header) {
    unsigned char stored[kKeyHeaderSize];
    if (!ReadAt(fd, stored, sizeof stored, 0)) return kOtherErr;
    *header = HeaderFromStored(stored);
    return kNoErr;
}

// Whether the key file open at `fd`, with header `header`, can give `count` stream bytes from
// `from`: the position and key length (kOffsetOutOfRangeErr), then the file's size (kOtherErr).
int32_t CheckRange(int fd, const TypKeyHeader &header, uint32_t from, uint64_t count) {
    if (StartsOutsideKey(header.keyLength, from, count)) return kOffsetOutOfRangeErr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return kOtherErr;
    if (static_cast<int64_t>(st.st_size) <
        static_cast<int64_t>(kKeyHeaderSize) + header.keyLength) {
        return kOtherErr;  // the file holds fewer key bytes than its header says
    }
    return kNoErr;
}

int32_t CheckOpenFile(int fd, uint64_t count, TypKeyHeader *header) {
    const int32_t status = ReadHeaderFrom(fd, header);
    if (status != kNoErr) return status;
    return CheckRange(fd, *header, static_cast<uint32_t>(header->position), count);
}

}  // namespace

KeyStream::KeyStream(KeyStream &&other) noexcept
    : fd_(other.fd_), keyLength_(other.keyLength_), position_(other.position_) {
    other.fd_ = -1;
}

KeyStream &KeyStream::operator=(KeyStream &&other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        keyLength_ = other.keyLength_;
        position_ = other.position_;
        other.fd_ = -1;
    }
    return *this;
}

void KeyStream::Attach(int fd, int32_t keyLength, uint32_t position) {
    Close();
    fd_ = fd;
    keyLength_ = keyLength;
    position_ = position;
}

int32_t KeyStream::Read(unsigned char *into, size_t count) {
    if (count == 0) return kNoErr;
    // A key of no bytes has no stream to give.
    if (keyLength_ == 0) return kOffsetOutOfRangeErr;
    if (fd_ < 0 || keyLength_ < 0) return kOtherErr;
    const int fd = fd_;
    return ReadRing(
        keyLength_, &position_, into, count, [fd](uint32_t at, unsigned char *to, size_t run) {
            return ReadAt(fd, to, run, kKeyHeaderSize + uint64_t{at}) ? kNoErr : kOtherErr;
        });
}

void KeyStream::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int32_t ReadKeyHeader(const std::string &path, TypKeyHeader *header) {
    UniqueFd fd(OpenForReading(path));
    if (fd.get() < 0) return kOtherErr;
    return ReadHeaderFrom(fd.get(), header);
}

int32_t CheckForSealing(const std::string &path, uint64_t count, TypKeyHeader *header) {
    UniqueFd fd(OpenForReading(path));
    if (fd.get() < 0) return kOtherErr;
    return CheckOpenFile(fd.get(), count, header);
}

int32_t ReserveForSealing(const std::string &path, uint64_t count, KeyUse *use) {
    UniqueFd fd(OpenForReading(path));
    if (fd.get() < 0) return kOtherErr;
    int locked;
    do {
        locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return kOtherErr;

    TypKeyHeader header;
    int32_t status = CheckOpenFile(fd.get(), count, &header);
    const auto first = static_cast<uint32_t>(header.position);
    if (status == kNoErr) {
        TypKeyHeader advanced = header;
        advanced.position = AdvancePosition(first, count, header.keyLength);
        advanced.counter = NextCounter(header.counter);
        unsigned char stored[kKeyHeaderSize];
        HeaderToStored(advanced, stored);
        // The advanced position must be on the disk before any reserved byte is used.
        const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (writer < 0) {
            status = kOtherErr;
        } else {
            if (!WriteAt(writer, stored, sizeof stored, 0) || ::fdatasync(writer) != 0) {
                status = kOtherErr;
            }
            if (::close(writer) != 0) status = kOtherErr;
        }
        if (status == kNoErr) {
            TypKeyHeader forBlock = advanced;
            forBlock.position = header.position;
            HeaderToStored(forBlock, use->blockHeader);
            use->keyHeader = advanced;
            use->path = path;
        }
    }
    (void)::flock(fd.get(), LOCK_UN);
    if (status != kNoErr) return status;
    use->stream.Attach(fd.release(), header.keyLength, first);
    return kNoErr;
}

int32_t FindForOpening(const std::string &folderPrefix, const unsigned char *stored, uint64_t count,
                       KeyUse *use, size_t maxPath) {
    const TypKeyHeader block = HeaderFromStored(stored);
    if (block.version != kVersion) return kBadKeyHeader;
    std::string fileName;
    if (!KeyFileNameFromHeader(block, &fileName)) return KeyNotFoundErr;
    const std::string path = folderPrefix + kKeyFolder + fileName;
    use->path = path;
    if (maxPath != 0 && path.size() > maxPath) return KeyNotFoundErr;
    UniqueFd fd(OpenForReading(path));
    if (fd.get() == kMissing) return KeyNotFoundErr;
    if (fd.get() < 0) return kOtherErr;

    TypKeyHeader header;
    int32_t status = ReadHeaderFrom(fd.get(), &header);
    const auto from = static_cast<uint32_t>(block.position);
    if (status == kNoErr) status = CheckRange(fd.get(), header, from, count);
    use->keyHeader = header;
    std::copy(stored, stored + kKeyHeaderSize, use->blockHeader);
    if (status != kNoErr) return status;
    use->stream.Attach(fd.release(), header.keyLength, from);
    return kNoErr;
}

}  // namespace veltamor::keys
