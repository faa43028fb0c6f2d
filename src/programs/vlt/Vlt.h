// The pieces of the vlt command line: its commands, their option tables, the one-line failure
// reports, and the file and key helpers that the commands share.
//
// A command returns the process exit status: 0 on success, kUsageStatus for a mistake on the
// command line, and otherwise the low byte of the result code that its failure report names.
#ifndef VELTAMOR_APP_VLT_VLT_H
#define VELTAMOR_APP_VLT_VLT_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Core.h"

namespace veltamor {
class Ledger;
}

namespace vlt {

// Exit status of a command line that cannot be understood.
constexpr int kUsageStatus = 2;
// Exit status of a text that cannot be sealed as it is (a character the sealed character set
// does not carry, bytes that are no text of the charset), refused before any key byte is used.
constexpr int kCharsetStatus = 3;
// Exit status of `vlt mail open` for a sealed message that does not open and passes sealed.
constexpr int kLeftSealedStatus = 4;
// What every command says of a file at its output that it does not replace.
constexpr char kExistsWords[] = "a file is already there: not replaced (--force replaces it)";

// ---- Options (Options.cpp) ----

// One option of a command: a long name, an optional one-letter name, and whether it takes a
// value (named `valueName` in the help).
struct OptionSpec {
    const char *longName;
    char shortName;         // 0: long form only
    const char *valueName;  // null: a flag
    const char *help;
};

struct Command;

// What a command line held: option values and flags by long name, and the other arguments.
struct Arguments {
    std::map<std::string, std::string> values;
    std::vector<std::string> operands;

    bool Has(const std::string &longName) const { return values.count(longName) != 0; }
    // The option's value, or `otherwise` when it was not given.
    std::string Value(const std::string &longName, const std::string &otherwise = "") const;
};

// A subcommand: its name, what it does, its option table and its work.
struct Command {
    const char *name;
    const char *summary;
    const char *operandsUsage;  // e.g. "FILE...", or "" when it takes none
    std::vector<OptionSpec> options;
    std::vector<const char *> required;  // long names that must be given
    bool takesOperands;
    int (*run)(const Command &command, const Arguments &args);
};

// The commands, in the order the help lists them.
const std::vector<Command> &Commands();

// Parses the arguments after the command name. Prints the command's help and answers 0 for
// --help; reports a mistake on standard error and answers kUsageStatus. Answers -1 when the
// command is to run with `args`.
int ParseArguments(const Command &command, int argc, char **argv, Arguments &args);
// The command's help text: its usage line and options.
std::string CommandHelp(const Command &command);
// Reports a mistake on the command line of `command` and answers kUsageStatus.
int UsageError(const Command &command, const std::string &what);

// ---- Reports (Report.cpp) ----

// "vlt: FILE: STEP (Name, code)" on standard error; answers the exit status for `code`.
int Fail(const std::string &file, const std::string &step, int32_t code);
// "vlt: FILE: warning: TEXT" on standard error.
void Warn(const std::string &file, const std::string &text);
// The exit status for a result code: its low byte.
int StatusOf(int32_t code);
// `text` with every control character shown as "?", for names read from files.
std::string Printable(const std::string &text);
// The system's words for errno `error`.
std::string SystemWords(int error);

// ---- Files (Files.cpp) ----

// True when something (a link included) stands at `path`.
bool Exists(const std::string &path);
bool EndsWith(const std::string &text, const std::string &tail);

// ---- Keys (Keys.cpp) ----

// The key name a header gives: "<name>.<year - 1900>" ("?" for bytes that do not print).
std::string KeyNameOf(const TypKeyHeader &header);
// A full year from 1900 to 9999.
bool ParseYear(const std::string &text, int32_t &year);
// Warns, once per file or folder in a run, of key files (and their folders) that are not the
// user's own or that group or others may read or write, with the command that mends it.
void WarnOfUnsafeKeys(const std::vector<std::string> &keyPaths);

// ---- Settings of a key folder (Policy.cpp) ----

constexpr char kPolicyFileName[] = "policy";
struct Policy {
    bool requireAuth = false;  // "require-auth = yes": refuse to open blocks without a tag
};
// "<keyFolder>/Clefs/policy".
std::string PolicyPath(const std::string &keyFolder);
// The settings of "<keyFolder>/Clefs/policy" (none when it is missing).
Policy ReadPolicy(const std::string &keyFolder);

// ---- The ledger of key ranges (RangeBook.cpp) ----

// The key folder's ledger for one run of vlt: opened once; when it cannot be, vlt says so once
// and goes on without it. The master key is recorded but never checked (every user seals from
// his own copy of it).
class RangeBook {
  public:
    explicit RangeBook(const std::string &keyFolder);
    ~RangeBook();
    // The records that used bytes the user key file `key` says are unused. Asked before the
    // key file's position is read again for Conflict, so that sealings that run at the same
    // time from the same key file are not taken for a copy.
    std::vector<int64_t> UsedAhead(const TypKeyHeader &key);
    // Why a sealing from `key` must not go on: a record seen before that used bytes the key
    // file still says are unused (a copy of the key, a key folder restored from a backup); ""
    // when there is none.
    std::string Conflict(const std::vector<int64_t> &seenBefore, const TypKeyHeader &key);
    void RecordSealing(const std::string &target, const veltamor::SealPlan &used);
    // Records an opening, warning loudly when its user key range overlaps another message's.
    void RecordOpening(const std::string &source, const veltamor::OpenedLayers &layers);

  private:
    void Record(const char *action, const std::string &fingerprint, const std::string &file,
                const TypKeyHeader &master, uint64_t masterBytes, const TypKeyHeader &user,
                uint64_t userBytes);
    std::unique_ptr<veltamor::Ledger> ledger_;
};

// ---- Sealing and opening (Seal.cpp) ----

// The exit status of a failure: the same cause gives the same status in every command (a key
// file that is not there is KeyNotFoundErr when sealing too; one that cannot be read is
// kOtherErr when opening too).
int32_t StatusCode(const veltamor::Outcome &o);
// The words for a failed sealing; `plan` is what PlanSealing found.
std::string SealingWords(const veltamor::Outcome &o, const veltamor::SealPlan &plan);
// The words for a failed opening of `target`.
std::string OpeningWords(const veltamor::Outcome &o, const std::string &target);
// PlanSealing, then the ledger's check: a sealing from a key file whose unused bytes the
// ledger saw used fails with kOffsetOutOfRangeErr (stage kUserKey), its words in `name`.
veltamor::Outcome PlanWithLedger(RangeBook &book, const veltamor::SealRequest &request,
                                 veltamor::SealPlan *plan);
// Whether a failure is the ledger's refusal of PlanWithLedger (its words in `name`).
bool LedgerConflict(const veltamor::Outcome &o);

// ---- Inputs and outputs of seal and open (Endpoints.cpp) ----

// Where one input of seal, open, seal-binary or open-binary is read and written.
struct Endpoints {
    std::string source;       // the file the core reads (a copy of standard input for "-")
    std::string target;       // the file the core writes (a temporary one for "-")
    std::string shownSource;  // names in messages: the files named, or "-"
    std::string shownTarget;
    bool replace = false;  // --force: a file already at the target is replaced
    bool toStandardOutput = false;
    // After a success: copies the output to standard output when it stands for it. False,
    // after a failure line, when that fails.
    bool Deliver() const;
};
using OneInput = int (*)(const Arguments &args, const Endpoints &files);
// Runs `run` for every input (the operands and -s; standard input when there is none, or
// "-"): its output is -o (one input only), standard output for standard input, else the
// input's name and `suffix` (with no suffix, the input's name without ".vlb", which it must
// end with; with the suffix "-", standard output). The first failure's status, after every
// input was tried.
int ForEachInput(const Command &command, const Arguments &args, const std::string &suffix,
                 OneInput run);

// ---- The progress bar (Progress.cpp) ----

// A progress bar for the work on `file`: drawn on standard error when it is a terminal and
// `quiet` is not set, once the work has taken a second; wiped when it goes.
class ProgressBar {
  public:
    // On standard error, when it is a terminal and `quiet` is not set.
    ProgressBar(const std::string &file, bool quiet);
    // On `out` whatever it is, once the work has taken `quietFor`.
    ProgressBar(const std::string &file, std::FILE *out, std::chrono::milliseconds quietFor);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    // What the core calls after every piece; empty when nothing is to be drawn.
    std::function<void(uint64_t, uint64_t)> Callback();

  private:
    void Show(uint64_t done, uint64_t total);

    std::string file_;
    std::FILE *out_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::milliseconds quietFor_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
};

// ---- Containers (Pack.cpp) ----

// What a container failure's result code means, in words ("damaged or truncated container").
std::string ContainerFailureWords(int32_t code);

// ---- Commands ----
int RunKeygen(const Command &command, const Arguments &args);  // Keys.cpp
int RunSeal(const Command &command, const Arguments &args);    // Seal.cpp
int RunOpen(const Command &command, const Arguments &args);
int RunMailSeal(const Command &command, const Arguments &args);  // Mail.cpp
int RunMailOpen(const Command &command, const Arguments &args);
int RunSealBinary(const Command &command, const Arguments &args);
int RunOpenBinary(const Command &command, const Arguments &args);
int RunPack(const Command &command, const Arguments &args);  // Pack.cpp
int RunUnpack(const Command &command, const Arguments &args);
int RunInspect(const Command &command, const Arguments &args);  // Inspect.cpp
int RunKeys(const Command &command, const Arguments &args);     // KeyFolder.cpp
int RunKeysSplit(const Command &command, const Arguments &args);
int RunLedger(const Command &command, const Arguments &args);  // Ledger.cpp

}  // namespace vlt

#endif
