// Whole-file reads and writes with the system's own words for what went wrong.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "vlt/Vlt.h"

namespace vlt {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes `bytes` to `stream` and closes it; on failure removes `path` and gives the words in
// `why`.
bool FinishFile(std::FILE *stream, const std::string &path, const unsigned char *bytes,
                size_t length, std::string &why) {
    errno = 0;
    const bool written = length == 0 || std::fwrite(bytes, 1, length, stream) == length;
    const int writeError = errno;
    if (std::fclose(stream) == 0 && written) return true;
    const int error = written ? errno : writeError;
    why = SystemWords(error != 0 ? error : EIO);
    (void)::unlink(path.c_str());
    return false;
}

std::string FolderOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool ReadAll(const std::string &path, Bytes &out, std::string &why) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        why = SystemWords(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        why = SystemWords(EISDIR);
        return false;
    }
    out.clear();
    unsigned char chunk[1 << 16];
    for (;;) {
        const ssize_t r = ::read(fd.get(), chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            why = SystemWords(errno);
            return false;
        }
        if (r == 0) return true;
        out.insert(out.end(), chunk, chunk + r);
    }
}

bool OpensForUpdate(const std::string &path, std::string &why) {
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        why = SystemWords(errno);
        return false;
    }
    return true;
}

bool FolderTakesNewFile(const std::string &path, std::string &why) {
    if (::access(FolderOf(path).c_str(), W_OK | X_OK) != 0) {
        why = SystemWords(errno);
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string &path, const unsigned char *bytes, size_t length,
                  std::string &why) {
    // "x": the file is made here or not at all (O_EXCL).
    std::FILE *stream = std::fopen(path.c_str(), "wbxe");
    if (stream == nullptr) {
        why = SystemWords(errno);
        return false;
    }
    return FinishFile(stream, path, bytes, length, why);
}

bool ReplaceFile(const std::string &path, const unsigned char *bytes, size_t length,
                 std::string &why) {
    std::string temporary = FolderOf(path) + "/.vlt-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        why = SystemWords(errno);
        return false;
    }
    // mkostemp makes the file for its owner only; a new file gets the usual mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    std::FILE *stream = ::fchmod(fd, 0666 & ~mask) == 0 ? ::fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        why = SystemWords(errno);
        ::close(fd);
        (void)::unlink(temporary.c_str());
        return false;
    }
    if (!FinishFile(stream, temporary, bytes, length, why)) return false;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        why = SystemWords(errno);
        (void)::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string BaseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace vlt
