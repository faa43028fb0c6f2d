// Failure reports and warnings: one line on standard error each.
#include <cstdio>
#include <cstring>

#include "core/Core.h"
#include "vlt/Vlt.h"

namespace vlt {

// Keeps the low 8 bits of the code's 32-bit pattern as the exit status. For example, -1 becomes
// 0xFFFFFFFF and then 255, while 256 becomes 0.
int StatusOf(int32_t code) {
    return static_cast<int>(static_cast<uint32_t>(code) & 0xFF);
}

// Prints one line naming the file, the step, and the code's name and number. It returns
// StatusOf(code), so callers can return that value directly as the exit status.
int Fail(const std::string &file, const std::string &step, int32_t code) {
    std::fprintf(stderr, "vlt: %s: %s (%s, %d)\n", file.c_str(), step.c_str(),
                 VeltamorCodeName(code), static_cast<int>(code));
    return StatusOf(code);
}

void Warn(const std::string &file, const std::string &text) {
    std::fprintf(stderr, "vlt: %s: warning: %s\n", file.c_str(), text.c_str());
}

std::string Printable(const std::string &text) {
    std::string shown = text;
    for (char &c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        // Only control bytes and DEL become '?'. Bytes from 0x80 upward are left alone, so UTF-8
        // text passes through unchanged.
        if (byte < 0x20 || byte == 0x7F) c = '?';
    }
    return shown;
}

std::string SystemWords(int error) {
    return std::strerror(error);
}

}  // namespace vlt
