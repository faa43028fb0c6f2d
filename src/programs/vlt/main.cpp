// vlt: makes keys, seals and opens e-mail bodies and files, packs attachments into containers,
// tells what a file is and lists the key ranges its ledger recorded.
//
//   vlt COMMAND [OPTIONS] [FILE...]
//   vlt --help | --version | COMMAND --help
//
// On failure vlt prints one line on standard error that names the file, the step that failed
// and the result code, and exits with the result code's low byte (251 for KeyNotFoundErr, -5).
// A command line that cannot be understood exits with 2.
#include <cstdio>
#include <cstring>

#include "platform/Process.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

// Options used by several commands are defined once here, so each table that lists one gives it
// the same long name, letter and help. kSealedOutput and kOpenedOutput share the long name
// "output" and the letter 'o' and differ only in their help.
const OptionSpec kKeys = {"keys", 'k', "KEYDIR",
                          "key folder holding Clefs/ (default: the current folder)"};
const OptionSpec kVerbose = {"verbose", 'v', nullptr, "tell on standard error what was done"};
const OptionSpec kUser = {"user", 'u', "USER", "seal with the keys of this user"};
const OptionSpec kSealedOutput = {"output", 'o', "TARGET",
                                  "sealed file to write (one input; \"-\": standard output)"};
const OptionSpec kOpenedOutput = {"output", 'o', "TARGET",
                                  "opened file to write (one input; \"-\": standard output)"};
const OptionSpec kForce = {"force", 0, nullptr, "replace a file already at the output"};
const OptionSpec kQuiet = {"quiet", 'q', nullptr,
                           "draw no progress bar (drawn on a terminal for work over a second)"};
const OptionSpec kRequireAuth = {"require-auth", 0, nullptr,
                                 "refuse a sealed file without a tag (also: require-auth = yes "
                                 "in KEYDIR/Clefs/policy)"};

}  // namespace

// The table is a function-local static, built on the first call and returned by reference after
// that. Its order is both the order the help lists commands in and the order main searches them,
// matching on the exact name. A name with a space, such as "keys split", is only reached through
// the two-word joining in main.
const std::vector<Command> &Commands() {
    static const std::vector<Command> commands = {
        {"keygen",
         "Make a new key file KEYDIR/Clefs/NAME.<YEAR - 1900> of random key bytes.",
         "",
         {{"keys", 'k', "KEYDIR", "key folder (made when missing); the key goes in its Clefs/"},
          {"name", 'n', "NAME", "key name: \"Master\" or a user name"},
          {"length", 'l', "BYTES",
           "key length in bytes; K, M or G multiply by 1024, 1024^2, 1024^3"},
          {"year", 'y', "YEAR", "full year the key serves (default: this year)"}},
         {"keys", "name", "length"},
         false,
         RunKeygen},
        {"seal",
         "Seal text files for USER, each into FILE.vlt (\"-\" or none: standard input to "
         "standard output).",
         "[FILE...]",
         {{"source", 's', "FILE", "a text file to seal (as an argument)"},
          kUser,
          kKeys,
          kSealedOutput,
          kForce,
          kQuiet,
          {"to", 0, "A", "To recipients carried in the sealed message"},
          {"cc", 0, "B", "Cc recipients"},
          {"bcc", 0, "C", "Bcc recipients"},
          {"charset", 0, "NAME", "charset of FILE (default: the locale's, UTF-8 in C)"},
          {"strict", 0, nullptr, "refuse characters that would open changed"},
          {"replace", 0, nullptr, "seal characters it cannot carry as \"?\""},
          kVerbose},
         {"user"},
         true,
         RunSeal},
        {"open",
         "Open sealed text files, each into FILE.txt (\"-\" or none: standard input to "
         "standard output).",
         "[FILE...]",
         {{"source", 's', "FILE", "a sealed text file (as an argument)"},
          kKeys,
          kOpenedOutput,
          kForce,
          kQuiet,
          kRequireAuth,
          {"charset", 0, "NAME", "charset of FILE.txt (default: UTF-8)"},
          {"crlf", 0, nullptr, "end its lines with CR LF (default: LF)"},
          kVerbose},
         {},
         true,
         RunOpen},
        {"seal-binary",
         "Seal any files for USER, each into FILE.vlb (\"-\" or none: standard input to "
         "standard output).",
         "[FILE...]",
         {{"source", 's', "FILE", "a file to seal (as an argument)"},
          kUser,
          kKeys,
          kSealedOutput,
          kForce,
          kQuiet,
          kVerbose},
         {"user"},
         true,
         RunSealBinary},
        {"open-binary",
         "Open sealed files NAME.vlb, each into NAME (\"-\" or none: standard input to "
         "standard output).",
         "[FILE...]",
         {{"source", 's', "FILE", "a sealed file (as an argument)"},
          kKeys,
          kOpenedOutput,
          kForce,
          kQuiet,
          kRequireAuth,
          kVerbose},
         {},
         true,
         RunOpenBinary},
        {"pack",
         "Pack files into an attachment container, each under its base name.",
         "FILE...",
         {{"output", 'o', "BLOCK", "container to write"},
          kForce,
          {"lzo", 0, nullptr, "compress every entry with LZO1X"},
          {"from", 0, "SENDER", "sender text (at most 63 characters)"},
          {"to", 0, "RECIPIENT", "recipient text (at most 9999 characters)"}},
         {"output"},
         true,
         RunPack},
        {"unpack",
         "Write every entry of a container into DIR; never overwrites a file.",
         "BLOCK",
         {{"source", 's', "BLOCK", "container to unpack (as an argument)"},
          {"dir", 'd', "DIR", "folder to write into (default: the current folder)"}},
         {},
         true,
         RunUnpack},
        {"keys",
         "List the key files of KEYDIR/Clefs/: what each has left, its slice, who may read it.",
         "",
         {kKeys, {"json", 0, nullptr, "print JSON, for monitoring"}},
         {},
         false,
         RunKeys},
        {"keys split",
         "Split what a key has left into slices OUTDIR/partN/Clefs/NAME.<YEAR - 1900>, one per "
         "device or gateway; the key file itself seals no more.",
         "",
         {{"keys", 'k', "KEYDIR", "key folder holding Clefs/"},
          {"name", 'n', "NAME", "key name"},
          {"year", 'y', "YEAR", "full year of the key (default: this year)"},
          {"parts", 0, "N", "number of slices, from 2 to 1000"},
          {"output", 'o', "OUTDIR", "folder the slices are written under (made when missing)"}},
         {"keys", "name", "parts", "output"},
         false,
         RunKeysSplit},
        {"mail seal",
         "Seal a whole e-mail message (RFC 5322, any MIME structure) for USER: its text as a "
         "sealed text, every other part in a sealed container (\"-\" or none: standard input; "
         "output: standard output).",
         "[MESSAGE]",
         {{"source", 's', "MESSAGE", "the message (as an argument)"},
          kUser,
          kKeys,
          {"output", 'o', "TARGET", "sealed message to write (default and \"-\": standard output)"},
          kForce,
          {"protect-subject", 0, nullptr,
           "show the Subject as \"...\"; the real one travels sealed"},
          kVerbose},
         {"user"},
         true,
         RunMailSeal},
        {"mail open",
         "Open a sealed e-mail message into the message that was sealed; any other message "
         "passes unchanged; one that does not open passes sealed with exit status 4.",
         "[MESSAGE]",
         {{"source", 's', "MESSAGE", "the message (as an argument)"},
          kKeys,
          {"output", 'o', "TARGET", "opened message to write (default and \"-\": standard output)"},
          kForce,
          kRequireAuth,
          {"strict", 0, nullptr,
           "a sealed message that does not open is a failure: nothing written"},
          kVerbose},
         {},
         true,
         RunMailOpen},
        {"inspect",
         "Tell what each file is and what it holds; writes nothing.",
         "FILE...",
         {},
         {},
         true,
         RunInspect},
        {"ledger",
         "List the key ranges recorded in the ledger of the key folder.",
         "",
         {kKeys, {"csv", 0, nullptr, "write CSV (RFC 4180) with a header line"}},
         {},
         false,
         RunLedger},
    };
    return commands;
}

namespace {

// Writes to standard error when no command was given and to standard output for --help. "%-13s"
// pads each name to 13 columns; the longest names, "seal-binary" and "open-binary" at 11
// characters, still leave a gap before the summary.
void PrintHelp(std::FILE *to) {
    std::fprintf(to,
                 "usage: vlt COMMAND [OPTIONS] [FILE...]\n"
                 "       vlt --help | --version | COMMAND --help\n\n"
                 "Seal and open e-mail bodies and files with pre-shared key files.\n\n"
                 "Commands:\n");
    for (const Command &c : Commands()) std::fprintf(to, "  %-13s %s\n", c.name, c.summary);
    std::fprintf(to,
                 "\nOn failure vlt prints one line on standard error and exits with the low byte\n"
                 "of the result code it names; a command line it cannot read exits with 2.\n");
}

}  // namespace

}  // namespace vlt

// Core dumps are turned off before any argument is looked at; whether that succeeds is ignored and
// the run goes on either way.
int main(int argc, char **argv) {
    (void)veltamor::DisableCoreDumps();
    // With no command word at all, the help goes to standard error and the exit status is
    // kUsageStatus (2), not 0.
    if (argc < 2) {
        vlt::PrintHelp(stderr);
        return vlt::kUsageStatus;
    }
    const std::string first = argv[1];
    // These words are recognised only as the first argument; after a command name, --help is left
    // to ParseArguments.
    if (first == "--help" || first == "-h" || first == "help") {
        vlt::PrintHelp(stdout);
        return 0;
    }
    // VELTAMOR_VERSION is a macro supplied at build time; it is not defined in these files.
    if (first == "--version" || first == "-V") {
        std::printf("vlt (Veltamor) %s\n", VELTAMOR_VERSION);
        return 0;
    }
    // Commands of two words: "keys split", "mail seal", "mail open".
    const bool twoWords = argc > 2 && ((first == "keys" && std::strcmp(argv[2], "split") == 0) ||
                                       (first == "mail" && (std::strcmp(argv[2], "seal") == 0 ||
                                                            std::strcmp(argv[2], "open") == 0)));
    // Joins the two words into the table name. For example, "vlt keys split -k d" gives "keys
    // split", while "vlt keys -k d" stays "keys" and lists keys. "vlt mail" alone, or "vlt mail
    // send", stays "mail", which no command in the table is named.
    const std::string name = twoWords ? first + " " + argv[2] : first;
    // The number of argv entries in front of the command's last word: 1 for "seal", 2 for "mail
    // seal".
    const int skipped = twoWords ? 2 : 1;
    for (const vlt::Command &command : vlt::Commands()) {
        if (name != command.name) continue;
        vlt::Arguments args;
        // The slice handed on starts at the command's last word, and its count is argc minus the
        // words skipped. For "vlt mail open -s m", argc is 5, so ParseArguments sees a count of 3
        // starting at "open".
        const int parsed = vlt::ParseArguments(command, argc - skipped, argv + skipped, args);
        // A result of 0 (help printed) or kUsageStatus (a mistake already reported) ends the
        // process with that status. Only -1 lets the command run.
        if (parsed >= 0) return parsed;
        // The command's own result is the exit status: 0, kUsageStatus, or the low byte of a
        // result code, as Vlt.h describes.
        return command.run(command, args);
    }
    // "mail" reaches this point only when its second word was missing or was neither "seal" nor
    // "open". It gets its own hint instead of the unknown-command line.
    if (first == "mail") {
        std::fprintf(stderr, "vlt mail: give 'seal' or 'open' (see 'vlt --help')\n");
        return vlt::kUsageStatus;
    }
    // The first word is printed exactly as it was typed. "keys" never gets here, because "keys" on
    // its own is a command.
    std::fprintf(stderr, "vlt: unknown command '%s' (see 'vlt --help')\n", first.c_str());
    return vlt::kUsageStatus;
}
