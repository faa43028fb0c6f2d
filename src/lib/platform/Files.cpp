/*
 * Reads input files and writes output files on POSIX systems. InputFile opens only regular files
 * and reads them through ReadAll. AtomicOutput writes a partial file named
 * "<base>.partial-<pid>-<tag>" beside the target, and Commit syncs it and renames it onto the
 * target, never onto an existing file when neverReplace is set. Call Create first, then Write and
 * Rewrite, then Commit or Abandon; Create also removes the same target's partial files left by
 * processes that no longer exist.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/SecureBuffer.h"

namespace veltamor {

namespace {

// Longest file name the file systems take.
constexpr size_t kNameMax = 255;
// PartialPrefix cuts base names to 255 - 17 - 9 = 229 bytes, so the base, this 9-byte tag and the
// 17-byte tail together fit kNameMax.
constexpr char kPartialTag[] = ".partial-";
// "<pid>-XXXXXX": at most 10 digits, a dash and 6 characters.
constexpr size_t kPartialTail = 10 + 1 + 6;

// Six characters from the system's random source, for a new file's name.
std::string RandomTag() {
    // There are 62 letters and digits; each random byte picks one by modulo.
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    // GRND_NONBLOCK fails instead of waiting while the source is not ready; a failed or short
    // result falls back to the mix.
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet: the name only has to be new, which O_EXCL checks.
        const unsigned long mix = static_cast<unsigned long>(::getpid()) * 2654435761u ^
                                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&bytes));
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mix >> (5 * i));
    }
    std::string tag;
    for (unsigned char b : bytes) tag += kChars[b % (sizeof kChars - 1)];
    return tag;
}

// Removes the partial files left for `baseName` in `folder` by processes that are gone.
void RemoveStalePartials(const std::string &folder, const std::string &baseName) {
    const std::string prefix = PartialPrefix(baseName);
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    const uid_t me = ::geteuid();
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        char *end = nullptr;
        const long pid = std::strtol(name + prefix.size(), &end, 10);
        // Only names shaped as Create makes them pass: a positive pid, a dash, and six characters.
        if (pid <= 0 || end == nullptr || *end != '-' || std::strlen(end + 1) != 6) continue;
        // Signal 0 only probes for the process: the file stays unless the answer is ESRCH, so
        // EPERM for another user's live process keeps it.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // lstat does not follow links, and only regular files owned by the effective user are
        // unlinked.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me) {
            (void)::unlink(path.c_str());
        }
    }
    ::closedir(dir);
}

int SyncFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename itself has happened.
    return synced == EINVAL || synced == EROFS ? 0 : synced;
}

// Renames `from` to `to` unless `to` exists (EEXIST then). File systems without the atomic
// form get a hard link and an unlink, which also never replaces anything.
int RenameNoReplace(const std::string &from, const std::string &to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL or ENOSYS mean the flag is not supported; any other error, EEXIST included, is
    // returned.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // link also fails with EEXIST when the target exists; once it succeeds the target holds the
    // data, whatever the unlink does.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    (void)::unlink(from.c_str());
    return 0;
}

}  // namespace

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

TargetKind KindOfTarget(const char *path) {
    struct stat st {};
    // Links are not followed, so a link is kRefused; any error other than ENOENT is kRefused too.
    if (::lstat(path, &st) != 0) {
        return errno == ENOENT ? TargetKind::kAbsent : TargetKind::kRefused;
    }
    return S_ISREG(st.st_mode) ? TargetKind::kRegular : TargetKind::kRefused;
}

bool PathExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool RemoveFileOrLink(const char *path) {
    struct stat st {};
    if (::lstat(path, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return false;
    return ::unlink(path) == 0;
}

std::string FolderOf(const std::string &path) {
    // "a/b" gives "a", "b" gives ".", "/b" gives "/", and "a/" gives "a".
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseNameOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    // "a/b" gives "b"; a path ending in '/' gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool MayWrite(const std::string &path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::string PartialPrefix(const std::string &baseName) {
    const size_t room = kNameMax - kPartialTail - (sizeof kPartialTag - 1);
    return baseName.substr(0, room) + kPartialTag;
}

int ReadAll(int fd, unsigned char *into, size_t count, size_t *got) {
    *got = 0;
    // Stops at end of file and returns 0 with *got short; EINTR is retried, and on an error *got
    // keeps the bytes read so far.
    while (*got < count) {
        const ssize_t r = ::read(fd, into + *got, count - *got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) break;
        *got += static_cast<size_t>(r);
    }
    return 0;
}

int WriteAll(int fd, const unsigned char *bytes, size_t count, size_t *put) {
    *put = 0;
    while (*put < count) {
        const ssize_t w = ::write(fd, bytes + *put, count - *put);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        // A write of 0 bytes counts as EIO, so the loop cannot spin forever.
        if (w == 0) return EIO;
        *put += static_cast<size_t>(w);
    }
    return 0;
}

int CopyAll(int from, int to) {
    SecureBuffer piece = SecureBuffer::Allocate(1 << 16);
    if (!piece.ok()) return ENOMEM;
    for (;;) {
        size_t got = 0, put = 0;
        int error = ReadAll(from, piece.data(), piece.size(), &got);
        if (error == 0 && got > 0) error = WriteAll(to, piece.data(), got, &put);
        // ReadAll comes back short only at end of file, so a short piece ends the copy with 0; a
        // file that is an exact multiple of 64 KiB ends on a read of 0 bytes.
        if (error != 0 || got < piece.size()) return error;
    }
}

// ---- InputFile ----

InputFile::InputFile(InputFile &&other) noexcept
    : fd_(other.fd_), size_(other.size_), error_(other.error_) {
    // Setting -1 in the moved-from object keeps its Close from closing the descriptor now owned
    // here.
    other.fd_ = -1;
}

InputFile &InputFile::operator=(InputFile &&other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        size_ = other.size_;
        error_ = other.error_;
        other.fd_ = -1;
    }
    return *this;
}

int32_t InputFile::Open(const std::string &path) {
    Close();
    // Non-blocking, so that a FIFO at the path never waits for a writer; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error_ = errno;
        return kOtherErr;
    }
    struct stat st {};
    int problem = 0;
    // fstat on the open descriptor checks the very file that will be read, not whatever the path
    // names later.
    if (::fstat(fd, &st) != 0) {
        problem = errno;
    } else if (S_ISDIR(st.st_mode)) {
        problem = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
        problem = EINVAL;
    }
    if (problem != 0) {
        error_ = problem;
        ::close(fd);
        return kOtherErr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    // Returns to blocking reads once the file is known to be regular.
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    size_ = static_cast<uint64_t>(st.st_size);
    error_ = 0;
    return kNoErr;
}

int32_t InputFile::Read(unsigned char *into, size_t count, size_t *got) {
    *got = 0;
    if (fd_ < 0) {
        error_ = EBADF;
        return kOtherErr;
    }
    for (;;) {
        // This is a single read: *got may be less than count, and 0 means end of file.
        const ssize_t r = ::read(fd_, into, count);
        if (r >= 0) {
            *got = static_cast<size_t>(r);
            return kNoErr;
        }
        if (errno != EINTR) {
            error_ = errno;
            return kOtherErr;
        }
    }
}

int32_t InputFile::ReadFull(unsigned char *into, size_t count) {
    if (fd_ < 0) {
        error_ = EBADF;
        return kOtherErr;
    }
    size_t got = 0;
    const int error = ReadAll(fd_, into, count, &got);
    if (error != 0 || got < count) {
        // End of file before count bytes is reported as EIO.
        error_ = error != 0 ? error : EIO;
        return kOtherErr;
    }
    return kNoErr;
}

int32_t InputFile::Seek(uint64_t offset) {
    if (fd_ < 0) {
        error_ = EBADF;
        return kOtherErr;
    }
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        error_ = EINVAL;
        return kOtherErr;
    }
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        error_ = errno;
        return kOtherErr;
    }
    return kNoErr;
}

void InputFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---- AtomicOutput ----

int32_t AtomicOutput::Fail(int error) {
    // Every failure returns kOtherErr; the errno-style cause stays in error_.
    error_ = error;
    return kOtherErr;
}

int32_t AtomicOutput::Create(const std::string &target, const Options &options) {
    Abandon();
    target_ = target;
    neverReplace_ = options.neverReplace;
    written_ = 0;
    error_ = 0;
    if (target.empty()) return Fail(ENOENT);
    switch (KindOfTarget(target)) {
        case TargetKind::kAbsent:
            break;
        case TargetKind::kRegular:
            if (options.neverReplace) return Fail(EEXIST);
            break;
        case TargetKind::kRefused: {
            struct stat st {};
            const bool link = ::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            // A link gives ELOOP, a folder EISDIR, and anything else EINVAL; if lstat fails, st
            // stays zeroed and the answer is EINVAL.
            return Fail(link ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        }
    }
    const std::string folder = FolderOf(target);
    const std::string base = BaseNameOf(target);
    if (base.empty()) return Fail(EISDIR);
    RemoveStalePartials(folder, base);

    // 0666 lets the umask decide; 0600 leaves the file to its owner only.
    const mode_t mode = options.followUmask ? 0666 : 0600;
    // The target's own folder part is kept, so "out/data.bin" in process 4321 gives
    // "out/data.bin.partial-4321-" plus six characters.
    const std::string stem = target.substr(0, target.size() - base.size()) + PartialPrefix(base) +
                             std::to_string(::getpid()) + "-";
    // A taken name is retried with a new tag up to 16 times; any other error stops at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string path = stem + RandomTag();
        // O_EXCL and O_NOFOLLOW mean an existing file or link at the name is never opened.
        const int fd = ::open(
            path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            fd_ = fd;
            // Moved, not copied: nothing can fail between making the new file and knowing it,
            // so it is always removed again.
            partial_ = std::move(path);
            return kNoErr;
        }
        if (errno != EEXIST) return Fail(errno);
    }
    return Fail(EEXIST);
}

int32_t AtomicOutput::Write(const unsigned char *bytes, size_t count) {
    if (fd_ < 0) return Fail(EBADF);
    size_t put = 0;
    const int error = WriteAll(fd_, bytes, count, &put);
    // written_ grows by the bytes actually written, even when the write fails part way, and it
    // sets Rewrite's bounds.
    written_ += put;
    return error == 0 ? kNoErr : Fail(error);
}

int32_t AtomicOutput::Rewrite(uint64_t offset, const unsigned char *bytes, size_t count) {
    if (fd_ < 0) return Fail(EBADF);
    // The range must lie inside the bytes written, and comparing with written_ - offset cannot
    // overflow. With 100 bytes written, offset 96 takes 4 bytes but not 5.
    if (offset > written_ || count > written_ - offset) return Fail(EINVAL);
    for (size_t put = 0; put < count;) {
        // pwrite leaves the file offset alone, so the next Write still appends at the end.
        const ssize_t w = ::pwrite(fd_, bytes + put, count - put, static_cast<off_t>(offset + put));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Fail(w < 0 ? errno : EIO);
        put += static_cast<size_t>(w);
    }
    return kNoErr;
}

int32_t AtomicOutput::Commit() {
    if (fd_ < 0) return Fail(EBADF);
    // Everything that allocates comes before the rename: once the target is replaced, nothing
    // may fail (or throw) any more.
    const std::string folder = FolderOf(target_);
    int error = 0;
    // The data reach the disk before the rename makes the target name point at them.
    if (::fsync(fd_) != 0) error = errno;
    if (::close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    // A target that has become a link, folder or other refused kind since Create stops the commit.
    if (error == 0 && KindOfTarget(target_) == TargetKind::kRefused) error = ELOOP;
    if (error == 0) {
        if (neverReplace_) {
            error = RenameNoReplace(partial_, target_);
        } else if (::rename(partial_.c_str(), target_.c_str()) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        (void)::unlink(partial_.c_str());
        partial_.clear();
        return Fail(error);
    }
    partial_.clear();
    // The rename has happened: the folder's sync makes it last through a crash, as far as the
    // file system allows.
    (void)SyncFolder(folder);
    return kNoErr;
}

void AtomicOutput::Abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // After Commit partial_ is empty, so the committed target is never unlinked here.
    if (!partial_.empty()) (void)::unlink(partial_.c_str());
    partial_.clear();
}

}  // namespace veltamor
