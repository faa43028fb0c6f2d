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
#include "crypto/KeySlice.h"
#include "platform/Files.h"
#include "platform/SecureBuffer.h"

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
// Key bytes are copied this many at a time.
constexpr size_t kCopyPiece = 1 << 20;
constexpr int kNotAFile = -2;

// Opens a key file: kMissing when it cannot be opened, kNotAFile when it is not a regular file
// (a FIFO is never waited on, a folder has no header to read). For a sealing the file is
// opened for reading and writing and never through a link, so that the header rewrite lands in
// the file whose position was read.
int OpenKeyFile(const std::string &path, bool forSealing) {
    const int access = forSealing ? O_RDWR | O_NOFOLLOW : O_RDONLY;
    const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno == ELOOP ? kNotAFile : kMissing;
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

// What a sealing checks of the key file open at `fd` before it takes `count` bytes from it:
// a whole header (kOtherErr), version 1 and the name and year its file name states
// (kBadKeyHeader: a block sealed otherwise could never be opened), a position inside the key
// and the key inside the file (CheckRange), and room before the key's or slice's end
// (kOffsetOutOfRangeErr).
int32_t CheckForSealingAt(int fd, const std::string &path, uint64_t count, TypKeyHeader *header) {
    int32_t status = ReadHeaderFrom(fd, header);
    if (status != kNoErr) return status;
    std::string fileName;
    if (header->version != kVersion || !KeyFileNameFromHeader(*header, &fileName) ||
        fileName != BaseNameOf(path)) {
        return kBadKeyHeader;
    }
    status = CheckRange(fd, *header, static_cast<uint32_t>(header->position), count);
    if (status != kNoErr) return status;
    return FitsForSealing(*header, count) ? kNoErr : kOffsetOutOfRangeErr;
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
    return ReadFrom(&position_, into, count);
}

int32_t KeyStream::ReadAhead(uint64_t skip, unsigned char *into, size_t count) const {
    if (keyLength_ <= 0) return ReadFrom(nullptr, into, count);
    auto at = static_cast<uint32_t>((position_ + skip) % static_cast<uint64_t>(keyLength_));
    return ReadFrom(&at, into, count);
}

int32_t KeyStream::ReadFrom(uint32_t *position, unsigned char *into, size_t count) const {
    if (count == 0) return kNoErr;
    // A key of no bytes has no stream to give.
    if (keyLength_ == 0) return kOffsetOutOfRangeErr;
    if (fd_ < 0 || keyLength_ < 0) return kOtherErr;
    const int fd = fd_;
    return ReadRing(
        keyLength_, position, into, count, [fd](uint32_t at, unsigned char *to, size_t run) {
            return ReadAt(fd, to, run, kKeyHeaderSize + uint64_t{at}) ? kNoErr : kOtherErr;
        });
}

void KeyStream::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

int32_t ReadKeyHeader(const std::string &path, TypKeyHeader *header) {
    UniqueFd fd(OpenKeyFile(path, false));
    if (fd.get() < 0) return kOtherErr;
    return ReadHeaderFrom(fd.get(), header);
}

int32_t CheckForSealing(const std::string &path, uint64_t count, TypKeyHeader *header) {
    UniqueFd fd(OpenKeyFile(path, true));
    if (fd.get() < 0) return kOtherErr;
    return CheckForSealingAt(fd.get(), path, count, header);
}

namespace {

// Opens the key file at `path` for a sealing and takes its lock: the lock is held until the
// returned descriptor is unlocked or closed. Negative when it cannot be had.
int LockForSealing(const std::string &path) {
    UniqueFd fd(OpenKeyFile(path, true));
    if (fd.get() < 0) return kMissing;
    int locked;
    do {
        locked = ::flock(fd.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? fd.release() : kMissing;
}

// Writes `header` (local order) over the locked key file's own and syncs it.
int32_t RewriteHeader(int fd, const TypKeyHeader &header) {
    unsigned char stored[kKeyHeaderSize];
    HeaderToStored(header, stored);
    return WriteAt(fd, stored, sizeof stored, 0) && ::fdatasync(fd) == 0 ? kNoErr : kOtherErr;
}

}  // namespace

int32_t ReserveForSealing(const std::string &path, uint64_t count, KeyUse *use) {
    UniqueFd fd(LockForSealing(path));
    if (fd.get() < 0) return kOtherErr;
    TypKeyHeader header;
    int32_t status = CheckForSealingAt(fd.get(), path, count, &header);
    const auto first = static_cast<uint32_t>(header.position);
    if (status == kNoErr) {
        TypKeyHeader advanced = header;
        advanced.position = AdvancePosition(first, count, header.keyLength);
        advanced.counter = NextCounter(header.counter);
        // The advanced position must be on the disk before any reserved byte is used.
        status = RewriteHeader(fd.get(), advanced);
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

int32_t SplitIntoSlices(const std::string &path, const std::vector<std::string> &targets,
                        std::vector<Slice> *slices) {
    slices->clear();
    const size_t parts = targets.size();
    if (parts == 0 || parts > UINT16_MAX) return kOtherErr;
    for (const std::string &target : targets) {
        if (PathExists(target)) return kOtherErr;
    }
    SecureBuffer piece = SecureBuffer::Allocate(kCopyPiece);
    if (!piece.ok()) return kMemErr;

    UniqueFd fd(LockForSealing(path));
    if (fd.get() < 0) return kOtherErr;
    TypKeyHeader header;
    int32_t status = CheckForSealingAt(fd.get(), path, 0, &header);
    const uint64_t start = static_cast<uint64_t>(header.position);
    const uint64_t end = status == kNoErr ? SealingEnd(header) : 0;
    if (status == kNoErr && end - start < parts) status = kOffsetOutOfRangeErr;
    if (status == kNoErr) {
        // Every byte left goes to the slices: the key file itself seals no more.
        TypKeyHeader usedUp = header;
        usedUp.position = static_cast<int32_t>(end);
        status = RewriteHeader(fd.get(), usedUp);
    }
    (void)::flock(fd.get(), LOCK_UN);
    if (status != kNoErr) return status;

    const uint64_t keyBytes = static_cast<uint64_t>(header.keyLength);
    for (size_t i = 0; i < parts && status == kNoErr; ++i) {
        Slice slice;
        slice.start = static_cast<uint32_t>(start + (end - start) * i / parts);
        slice.end = static_cast<uint32_t>(start + (end - start) * (i + 1) / parts);
        slice.part = static_cast<uint16_t>(i + 1);
        slice.parts = static_cast<uint16_t>(parts);
        TypKeyHeader own = header;
        own.position = static_cast<int32_t>(slice.start);
        SetSlice(&own, slice);
        unsigned char stored[kKeyHeaderSize];
        HeaderToStored(own, stored);

        AtomicOutput out;
        AtomicOutput::Options options;
        options.neverReplace = true;
        status = out.Create(targets[i], options);
        if (status == kNoErr) status = out.Write(stored, sizeof stored);
        for (uint64_t done = 0; status == kNoErr && done < keyBytes;) {
            const size_t run =
                static_cast<size_t>(std::min<uint64_t>(piece.size(), keyBytes - done));
            status =
                ReadAt(fd.get(), piece.data(), run, kKeyHeaderSize + done) ? kNoErr : kOtherErr;
            if (status == kNoErr) status = out.Write(piece.data(), run);
            done += run;
        }
        if (status == kNoErr) status = out.Commit();
        if (status == kNoErr) slices->push_back(slice);
    }
    return status;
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
    UniqueFd fd(OpenKeyFile(path, false));
    if (fd.get() == kMissing) {
        use->systemError = errno;
        return KeyNotFoundErr;
    }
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
