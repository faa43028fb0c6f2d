#include "vltuncrypt/OptionParser.h"

#include <cstring>

namespace vltopt {

void OptionParser::ReportIllegal(char letter) {
    const char *program = (argc_ > 0 && argv_[0] != nullptr) ? argv_[0] : "";
    std::fprintf(errors_, "\n%s: illegal option -- %c", program, letter);
}

int32_t OptionParser::getopt(const char **value) {
    *value = nullptr;
    if (optind_ >= argc_) return -1;
    const char *argument = argv_[optind_];
    if (argument[0] != '-') {
        *value = argument;
        ++optind_;
        return -1;
    }
    const int32_t length = static_cast<int32_t>(std::strlen(argument));
    if (offset_ >= length) {
        ++optind_;
        offset_ = 0;
        return 0;
    }
    char letter;
    if (argument[offset_] == '-') {
        letter = argument[offset_ + 1];
        offset_ += 2;
    } else {
        letter = argument[offset_];
        offset_ += 1;
    }
    if (letter == '\0') {
        ++optind_;
        offset_ = 0;
        return 0;
    }
    // The option string is searched for the letter as it is: ":" is found there too, and
    // then stands for an option without a value.
    const char *found = std::strchr(options_, letter);
    if (found == nullptr) {
        ReportIllegal(letter);
        return '?';
    }
    if (found[1] == ':') {
        const char *rest = argument + offset_;
        if (rest[0] == '\0') {
            ++optind_;
            if (optind_ >= argc_) {  // nothing follows: refused, never read past the vector
                ReportIllegal(letter);
                return '?';
            }
            rest = argv_[optind_];
        }
        *value = rest;
        if (rest[0] != '-') {
            ++optind_;
            offset_ = 0;
            return letter;
        }
        ReportIllegal(letter);
        return '?';
    }
    if (offset_ >= length) {
        ++optind_;
        offset_ = 0;
    }
    return letter;
}

}  // namespace vltopt
