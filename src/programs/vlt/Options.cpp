// Command options through the system's getopt_long: every option has a long name, most a
// one-letter name too, and every command knows --help.
#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "vlt/Vlt.h"

namespace vlt {

namespace {

// --help is appended to every command's options, so commands never declare it themselves.
const OptionSpec kHelpOption = {"help", 'h', nullptr, "show this help and exit"};

// getopt_long's answer for the long-only option at `index`: past every byte value.
constexpr int kLongOnlyBase = 256;

// For example, {"keys", 'k', "DIR"} gives "-k, --keys DIR". An option with no short name starts
// with four spaces so its "--" lines up with the others.
std::string OptionLabel(const OptionSpec &o) {
    std::string label = o.shortName != 0 ? std::string("-") + o.shortName + ", " : "    ";
    label += std::string("--") + o.longName;
    if (o.valueName != nullptr) label += std::string(" ") + o.valueName;
    return label;
}

// The short form is preferred, as in "-k DIR"; a long-only option shows as, for example, "--json".
std::string RequiredLabel(const OptionSpec &o) {
    std::string label =
        o.shortName != 0 ? std::string("-") + o.shortName : std::string("--") + o.longName;
    if (o.valueName != nullptr) label += std::string(" ") + o.valueName;
    return label;
}

// Only the command's own options are searched, so "help" is never found here; nullptr means no
// match.
const OptionSpec *FindOption(const Command &command, const std::string &longName) {
    for (const OptionSpec &o : command.options) {
        if (longName == o.longName) return &o;
    }
    return nullptr;
}

}  // namespace

// A flag is stored as "", so Value returns "" for a flag that was given and `otherwise` for one
// that was not.
std::string Arguments::Value(const std::string &longName, const std::string &otherwise) const {
    const auto it = values.find(longName);
    return it == values.end() ? otherwise : it->second;
}

std::string CommandHelp(const Command &command) {
    std::string usage = std::string("usage: vlt ") + command.name;
    for (const OptionSpec &o : command.options) {
        bool required = false;
        // Options not named in command.required are shown in brackets on the usage line.
        for (const char *r : command.required) required |= std::strcmp(r, o.longName) == 0;
        usage += required ? " " + RequiredLabel(o) : " [" + RequiredLabel(o) + "]";
    }
    if (command.operandsUsage[0] != '\0') usage += std::string(" ") + command.operandsUsage;
    std::string text = usage + "\n\n" + command.summary + "\n\nOptions:\n";
    std::vector<OptionSpec> all = command.options;
    all.push_back(kHelpOption);
    for (const OptionSpec &o : all) {
        std::string label = OptionLabel(o);
        // Labels are padded to 24 characters so the help texts line up; a longer label pushes its
        // text to the right.
        if (label.size() < 24) label.resize(24, ' ');
        text += "  " + label + " " + o.help + "\n";
    }
    return text;
}

int UsageError(const Command &command, const std::string &what) {
    std::fprintf(stderr, "vlt %s: %s (see 'vlt %s --help')\n", command.name, what.c_str(),
                 command.name);
    return kUsageStatus;
}

// Returns -1 when the command should go on, 0 after --help has been printed, and kUsageStatus
// after a usage error.
int ParseArguments(const Command &command, int argc, char **argv, Arguments &args) {
    std::vector<OptionSpec> all = command.options;
    all.push_back(kHelpOption);

    // Leading ":" : a missing value is answered with ':' instead of a message.
    std::string shortOptions = ":";
    std::vector<option> longOptions;
    for (size_t i = 0; i < all.size(); ++i) {
        const OptionSpec &o = all[i];
        // An option without a short name answers 256 plus its index, so it cannot clash with any
        // byte value. For example, the option at index 2 answers 258.
        const int value = o.shortName != 0 ? o.shortName : kLongOnlyBase + static_cast<int>(i);
        if (o.shortName != 0) {
            shortOptions += o.shortName;
            if (o.valueName != nullptr) shortOptions += ':';
        }
        longOptions.push_back(
            {o.longName, o.valueName != nullptr ? required_argument : no_argument, nullptr, value});
    }
    // getopt_long needs an all-zero entry to find the end of the table.
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // opterr = 0 stops getopt from printing its own messages. optind = 1 restarts the scan at
    // argv[1].
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
        if (c == -1) break;
        if (c == ':') {
            return UsageError(command,
                              std::string("option ") + argv[optind - 1] + " needs a value");
        }
        const OptionSpec *found = nullptr;
        // getopt_long's answer is mapped back to its spec, either by short name or by 256 plus
        // index.
        for (size_t i = 0; i < all.size() && found == nullptr; ++i) {
            if (c == all[i].shortName || c == kLongOnlyBase + static_cast<int>(i)) found = &all[i];
        }
        if (c == '?' || found == nullptr) {
            // optopt is set for an unknown short option. An unknown long option leaves it 0, so
            // its text is shown from argv instead.
            const std::string shown = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                                  : std::string(argv[optind - 1]);
            return UsageError(command, "unknown option " + shown);
        }
        // --help prints and returns at once, so later options and the checks for required options
        // and operands are skipped.
        if (std::strcmp(found->longName, kHelpOption.longName) == 0) {
            std::fputs(CommandHelp(command).c_str(), stdout);
            return 0;
        }
        // A repeated option keeps its last value.
        args.values[found->longName] = found->valueName != nullptr ? optarg : "";
    }
    // getopt_long moves operands behind the options, so every operand lands here, including
    // operands written between options.
    for (int i = optind; i < argc; ++i) args.operands.emplace_back(argv[i]);

    for (const char *r : command.required) {
        if (!args.Has(r)) {
            const OptionSpec *o = FindOption(command, r);
            return UsageError(command, "missing " + (o ? RequiredLabel(*o) : std::string(r)));
        }
    }
    if (!command.takesOperands && !args.operands.empty()) {
        return UsageError(command, "unexpected argument '" + args.operands.front() + "'");
    }
    // "[FILE...]": operands that may be left out.
    // -s, --source stands for the first operand of the commands that have it.
    if (command.takesOperands && args.operands.empty() && command.operandsUsage[0] != '[' &&
        !args.Has("source")) {
        return UsageError(command, std::string("missing ") + command.operandsUsage);
    }
    return -1;
}

}  // namespace vlt
