// Small questions about paths, answered with the system's own words for what went wrong.
#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "vlt/Vlt.h"

namespace vlt {

bool FolderTakesNewFile(const std::string &path, std::string &why) {
    if (::access(veltamor::FolderOf(path).c_str(), W_OK | X_OK) != 0) {
        why = SystemWords(errno);
        return false;
    }
    return true;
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
