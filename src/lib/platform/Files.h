// Files as the system reads and writes them.
//
// Sources are opened read-only and must be regular files (a FIFO is never opened in a way that
// could block, a folder is refused).
//
// Every file the system writes is made as a new file beside its target, written, synced and
// then renamed over the target (AtomicOutput): a reader sees the old file or the whole new one,
// never half of it, and a failure leaves the old file as it was. The new file is created with
// O_CREAT | O_EXCL | O_NOFOLLOW, so nothing is ever written through a link. A target that is a
// link, a folder, a FIFO, a device or a socket is refused, never followed or removed.
//
// The new file is named "<target name>.partial-<pid>-<6 random characters>" in the target's
// folder. A process killed while writing leaves at most that file; the next output made for the
// same target removes such files whose process is gone.
#ifndef VELTAMOR_PLATFORM_FILES_H
#define VELTAMOR_PLATFORM_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/VeltamorCodes.h"

namespace veltamor {

// A file descriptor closed when it goes out of scope, unless released.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd &&other) noexcept : fd_(other.release()) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_;
};

// What stands at a path that is to be written.
enum class TargetKind {
    kAbsent,   // nothing: a new file can go there
    kRegular,  // a regular file, which the output may replace
    kRefused,  // a link (dangling or not), a folder, a FIFO, a device or a socket
};

// Looks at `path` without following a link. A path that cannot be looked at for another
// reason than its absence (a folder without search permission) counts as refused.
TargetKind KindOfTarget(const char *path);
inline TargetKind KindOfTarget(const std::string &path) {
    return KindOfTarget(path.c_str());
}

// True when something stands at `path` (a link is followed).
bool PathExists(const std::string &path);

// Removes a regular file or a link (the link itself, never what it points to) at `path`;
// leaves anything else. True when something was removed.
bool RemoveFileOrLink(const char *path);
inline bool RemoveFileOrLink(const std::string &path) {
    return RemoveFileOrLink(path.c_str());
}

// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string &path);
// The part of a path after its last "/".
std::string BaseNameOf(const std::string &path);

// True when the effective user may write `path` (as the system would decide for an open for
// writing; nothing is opened).
bool MayWrite(const std::string &path);

// Reads from `fd` until `count` bytes are in or the file ends (*got: the bytes read); retries
// interrupted reads. 0, or the system's error.
int ReadAll(int fd, unsigned char *into, size_t count, size_t *got);
// Writes all `count` bytes to `fd` (*put: the bytes written); retries interrupted writes. 0, or
// the system's error (EIO for a write that takes nothing).
int WriteAll(int fd, const unsigned char *bytes, size_t count, size_t *put);
// Copies everything `from` holds to `to`, through a buffer that is wiped when it goes (the
// bytes may be plain text). 0, or the system's error.
int CopyAll(int from, int to);

// A regular file opened read-only, read front to back.
class InputFile {
  public:
    InputFile() = default;
    ~InputFile() { Close(); }
    InputFile(InputFile &&other) noexcept;
    InputFile &operator=(InputFile &&other) noexcept;
    InputFile(const InputFile &) = delete;
    InputFile &operator=(const InputFile &) = delete;

    // kNoErr, or kOtherErr with the system's error (error()) when the file is missing,
    // unreadable, a folder (EISDIR) or not a regular file (EINVAL).
    int32_t Open(const std::string &path);
    // Reads up to `count` bytes; *got is 0 only at the end of the file. kOtherErr on failure.
    int32_t Read(unsigned char *into, size_t count, size_t *got);
    // Reads exactly `count` bytes; kOtherErr when the file ends before.
    int32_t ReadFull(unsigned char *into, size_t count);
    // Moves the reading position to `offset` bytes from the start. kOtherErr on failure.
    int32_t Seek(uint64_t offset);
    void Close();

    bool is_open() const { return fd_ >= 0; }
    // The file's descriptor, for a reader that reads it itself; the file keeps it.
    int fd() const { return fd_; }
    // Size of the file when it was opened.
    uint64_t size() const { return size_; }
    // errno of the last failure.
    int error() const { return error_; }

  private:
    int fd_ = -1;
    uint64_t size_ = 0;
    int error_ = 0;
};

// A new file that replaces its target only once it is whole.
class AtomicOutput {
  public:
    struct Options {
        // Permissions of the new file: 0600 for anything holding plain text or key bytes.
        // With `followUmask`, 0666 less the process's umask (sealed files).
        bool followUmask = false;
        // When set, an existing target is never replaced: Commit fails instead (EEXIST).
        bool neverReplace = false;
    };

    AtomicOutput() = default;
    ~AtomicOutput() { Abandon(); }
    AtomicOutput(const AtomicOutput &) = delete;
    AtomicOutput &operator=(const AtomicOutput &) = delete;

    // Makes the new file for `target`. kOtherErr (with error()) when the target is refused
    // (ELOOP for a link, EISDIR, EINVAL for others), exists under neverReplace (EEXIST), or
    // the new file cannot be made in its folder.
    int32_t Create(const std::string &target, const Options &options);
    // Appends bytes. kOtherErr (with error(), e.g. ENOSPC) on failure.
    int32_t Write(const unsigned char *bytes, size_t count);
    // Writes bytes again at `offset`, inside what was written. kOtherErr on failure.
    int32_t Rewrite(uint64_t offset, const unsigned char *bytes, size_t count);
    // Syncs the new file, renames it over the target and syncs the folder. On failure the new
    // file is removed and the target is left as it was.
    int32_t Commit();
    // Removes the new file (nothing happens to the target). Done by the destructor too.
    void Abandon();

    bool is_open() const { return fd_ >= 0; }
    // The new file's descriptor, for a writer that writes it itself (Write then no longer
    // counts every byte); the output keeps it.
    int fd() const { return fd_; }
    int error() const { return error_; }
    const std::string &target() const { return target_; }
    const std::string &partialPath() const { return partial_; }
    // Bytes written so far.
    uint64_t written() const { return written_; }

  private:
    int32_t Fail(int error);

    int fd_ = -1;
    bool neverReplace_ = false;
    std::string target_;
    std::string partial_;
    uint64_t written_ = 0;
    int error_ = 0;
};

// The beginning of the name of every partial file made for a target named `baseName`.
std::string PartialPrefix(const std::string &baseName);

}  // namespace veltamor

#endif
