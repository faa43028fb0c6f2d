// Whole-file reads and writes with the system's own words for what went wrong. Every write is
// a new file renamed over its place once whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Files.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

bool Write(const std::string &path, const unsigned char *bytes, size_t length, bool replace,
           std::string &why) {
    veltamor::AtomicOutput out;
    veltamor::AtomicOutput::Options options;
    options.neverReplace = !replace;
    if (out.Create(path, options) == kNoErr && out.Write(bytes, length) == kNoErr &&
        out.Commit() == kNoErr) {
        return true;
    }
    why = SystemWords(out.error() != 0 ? out.error() : EIO);
    return false;
}

}  // namespace

bool ReadAll(const std::string &path, Bytes &out, std::string &why) {
    veltamor::InputFile in;
    if (in.Open(path) != kNoErr) {
        why = SystemWords(in.error());
        return false;
    }
    out.resize(static_cast<size_t>(in.size()));
    if (in.ReadFull(out.data(), out.size()) != kNoErr) {
        why = SystemWords(in.error());
        return false;
    }
    return true;
}

bool FolderTakesNewFile(const std::string &path, std::string &why) {
    if (::access(veltamor::FolderOf(path).c_str(), W_OK | X_OK) != 0) {
        why = SystemWords(errno);
        return false;
    }
    return true;
}

bool WriteNewFile(const std::string &path, const unsigned char *bytes, size_t length,
                  std::string &why) {
    return Write(path, bytes, length, false, why);
}

bool ReplaceFile(const std::string &path, const unsigned char *bytes, size_t length,
                 std::string &why) {
    return Write(path, bytes, length, true, why);
}

std::string BaseName(const std::string &path) { return veltamor::BaseNameOf(path); }

bool Exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace vlt
