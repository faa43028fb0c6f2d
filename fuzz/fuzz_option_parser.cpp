// The command line's option parser over arbitrary argument vectors (the input split at NUL
// bytes): it always ends, never reads past the vector, and every value it hands out lies
// inside an argument.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "vltuncrypt/OptionParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words(1, "vltuncrypt");
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty()) words.push_back(current);
    std::vector<const char *> argv;
    for (const std::string &w : words) argv.push_back(w.c_str());

    static std::FILE *sink = std::fopen("/dev/null", "w");
    vltopt::OptionParser parser(static_cast<int>(argv.size()), argv.data(), "s:k:", sink);
    size_t total = 0;
    for (const std::string &w : words) total += w.size() + 1;
    for (size_t calls = 0;; ++calls) {
        fuzzsupport::Require(calls <= 2 * total + 2, "the parser ends");
        const char *value = nullptr;
        const int32_t code = parser.getopt(&value);
        if (value != nullptr) {
            bool inside = false;
            for (const std::string &w : words) {
                inside |= value >= w.c_str() && value <= w.c_str() + w.size();
            }
            fuzzsupport::Require(inside, "values lie inside the arguments");
        }
        if (code == -1 && value == nullptr) break;
    }
    return 0;
}
