// Small questions about paths.
#include <sys/stat.h>

#include "vlt/Vlt.h"

namespace vlt {

// Uses lstat, so a dangling symbolic link counts as existing; any lstat failure reads as absent.
bool Exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The size check keeps the subtraction from wrapping.
bool EndsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace vlt
