// The settings a key folder gives every vlt run that uses it: "<KEYDIR>/Clefs/policy", lines of
// "name = value", "#" starting a comment. A missing file is no setting; a setting vlt does not
// know, or a value it cannot read, is named on standard error and left aside.
#include <fstream>

#include "core/Core.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

std::string Trimmed(const std::string &text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool ReadYesNo(const std::string &value, bool *setting) {
    if (value == "yes" || value == "true" || value == "1") {
        *setting = true;
        return true;
    }
    if (value == "no" || value == "false" || value == "0") {
        *setting = false;
        return true;
    }
    return false;
}

}  // namespace

std::string PolicyPath(const std::string &keyFolder) {
    return (keyFolder.empty() || keyFolder.back() == '/' ? keyFolder : keyFolder + "/") + "Clefs/" +
           kPolicyFileName;
}

Policy ReadPolicy(const std::string &keyFolder) {
    Policy policy;
    const std::string path = PolicyPath(keyFolder);
    std::ifstream in(path);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string content = Trimmed(line.substr(0, line.find('#')));
        if (content.empty()) continue;
        const size_t equals = content.find('=');
        const std::string name = Trimmed(content.substr(0, equals));
        const std::string value =
            equals == std::string::npos ? "" : Trimmed(content.substr(equals + 1));
        const std::string where = "line " + std::to_string(number) + ": ";
        if (name == "require-auth") {
            if (!ReadYesNo(value, &policy.requireAuth)) {
                Warn(path, where + "require-auth takes yes or no, not '" + Printable(value) +
                               "'; left aside");
            }
        } else {
            Warn(path, where + "unknown setting '" + Printable(name) + "'; left aside");
        }
    }
    return policy;
}

}  // namespace vlt
