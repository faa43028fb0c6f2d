// `vlt seal`, `open`, `seal-binary` and `open-binary`, over the core: sealings check the source,
// both key files (and that each has room left for it) and the target before any key byte is
// used; every failure is one line that names the step.
#include <langinfo.h>

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cstdio>

#include "core/Core.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

using veltamor::Outcome;
using veltamor::Stage;

// The authentication failure (when a tag is required) and the notice after an untagged opening
// both start with these words.
constexpr char kNotAuthenticated[] = "not authenticated: sealed without a tag";

// A key file that is there but cannot be read (its folder or itself closed to the user).
bool KeyUnreadable(const Outcome &o) {
    // ENOENT and ENOTDIR mean the key file is absent. Any other nonzero errno, such as EACCES,
    // means it exists but cannot be read, and 0 means no system error was recorded.
    return o.systemError != 0 && o.systemError != ENOENT && o.systemError != ENOTDIR;
}

}  // namespace

// Picks the exit status. Every kFNFErr is reported as KeyNotFoundErr, whatever its stage. A
// KeyNotFoundErr caused by an unreadable rather than absent file becomes kOtherErr, so the status
// tells absence from refusal.
int32_t StatusCode(const Outcome &o) {
    if (o.code == kFNFErr) return KeyNotFoundErr;
    if (o.code == KeyNotFoundErr && KeyUnreadable(o)) return kOtherErr;
    return o.code;
}

static std::string ByteCount(uint64_t count) {
    return std::to_string(count) + " bytes";
}

// The words for a key file that has not room enough for a sealing.
static std::string NoRoomWords(const veltamor::SealPlan::Key &key) {
    // A room that is not valid means the position lies outside the key and gets its own sentence.
    // Otherwise, with 100 bytes left and 250 needed, this reads "key file K: 100 bytes left, this
    // sealing needs 250; …", and "is exhausted:" replaces the colon when room.exhausted is set.
    const veltamor::KeyRoom room = veltamor::RoomOf(key.header);
    const std::string what = std::string("key file ") + key.path;
    if (!room.valid) return what + ": its position lies outside its key; nothing was sealed";
    return what + (room.exhausted ? " is exhausted: " : ": ") + ByteCount(room.left) +
           " left, this sealing needs " + std::to_string(key.bytes) +
           "; nothing was sealed (key bytes are never used twice)";
}

// The plan is read only for kOffsetOutOfRangeErr, where NoRoomWords needs the failing key's header
// and byte count. Every other message is built from the stage, code, path and errno.
std::string SealingWords(const Outcome &o, const veltamor::SealPlan &plan) {
    switch (o.stage) {
        case Stage::kSource:
            return "cannot open the source file: " + SystemWords(o.systemError);
        case Stage::kUser:
            // A user named "Master" gets its own answer rather than the generic bad-name message.
            if (o.path == "Master") {
                return "the master key never seals the outer layer: name a user's key";
            }
            return "user name cannot name a key file: '" + o.path + "'";
        case Stage::kTooLong:
            return "the sealed file would be larger than 2147483647 bytes, more than any opener "
                   "reads";
        case Stage::kMasterKey:
        case Stage::kUserKey:
            if (o.code == kFNFErr) return "key file not found: " + o.path;
            // ELOOP on a key file is reported as a link.
            if (o.code == kOtherErr && o.systemError == ELOOP) {
                return "key file " + o.path +
                       " is a link: a key file seals only where it is, never through a link";
            }
            // For EACCES or EROFS, the message adds that the key file must be writable, since
            // sealing moves its position on.
            if (o.code == kOtherErr && o.systemError != 0) {
                return "cannot use the key file " + o.path +
                       " for sealing: " + SystemWords(o.systemError) +
                       (o.systemError == EACCES || o.systemError == EROFS
                            ? " (a sealing moves its position on: it must be writable)"
                            : "");
            }
            if (o.code == kOffsetOutOfRangeErr) {
                // The stage decides whether the master key or the user key ran short.
                return NoRoomWords(o.stage == Stage::kMasterKey ? plan.master : plan.user);
            }
            if (o.code == kBadKeyHeader) {
                return "key file " + o.path +
                       ": bad key header (not version 1, or not the name and year of its file)";
            }
            return std::string("key file ") + o.path + ": " + VeltamorCodeMeaning(o.code);
        case Stage::kTarget:
            // An EEXIST target gets the same kExistsWords as pack.
            if (o.systemError == EEXIST) return kExistsWords;
            return "cannot make the sealed file: " + SystemWords(o.systemError);
        case Stage::kWrite:
            return "cannot write the sealed file " + o.path + ": " + SystemWords(o.systemError);
        default:
            return std::string("sealing failed: ") + VeltamorCodeMeaning(o.code);
    }
}

// The target is used only in the kTarget and kWrite messages. The outer flag decides whether layer
// messages say "outer" or "inner".
std::string OpeningWords(const Outcome &o, const std::string &target) {
    const bool outer = o.stage == Stage::kOuterLayer;
    switch (o.stage) {
        case Stage::kSource:
            return "cannot open the sealed file: " + SystemWords(o.systemError);
        case Stage::kArmour:
            // Three cases are told apart: no armour found at all, a check value mismatch
            // (kCRCErr), and any other armour damage.
            if (!o.armourFound) return "no armour found: not a sealed text";
            if (o.code == kCRCErr) {
                return "armour check value does not match: the text was changed on its way";
            }
            return "damaged armour";
        case Stage::kOuterLayer:
        case Stage::kInnerLayer:
            if (o.code == kFrameTooShort) {
                return std::string(outer ? "outer" : "inner") +
                       " sealed block too short: " + ByteCount(o.length);
            }
            if (o.code == kBadKeyHeader) {
                return std::string("bad key header in the ") +
                       (outer ? "outer layer: not version 1, or not a user's key"
                              : "inner layer: not version 1, or not the master key of the "
                                "outer key's year");
            }
            // An unreadable key file reports its errno. An empty path means the key's name held a
            // "/", so no path could be formed to show.
            if (o.code == KeyNotFoundErr) {
                if (KeyUnreadable(o)) {
                    return "cannot read the key file " + Printable(o.path) + ": " +
                           SystemWords(o.systemError);
                }
                return "key file not found: " +
                       (o.path.empty() ? std::string("its name holds a \"/\"") : Printable(o.path));
            }
            return std::string(VeltamorCodeMeaning(o.code)) + ": " + Printable(o.path);
        case Stage::kAuthentication:
            // tagMissing separates an untagged file that was required to carry a tag from a tag
            // that is present but does not hold.
            if (o.tagMissing) {
                return std::string(kNotAuthenticated) +
                       ", and a tag is required (--require-auth or the key folder's policy)";
            }
            return "the tag does not hold: the sealed file was changed after it was sealed";
        case Stage::kTarget:
            if (o.systemError == EEXIST) return target + ": " + kExistsWords;
            return "cannot make the opened file " + target + ": " + SystemWords(o.systemError);
        case Stage::kWrite:
            return "cannot write the opened file " + target + ": " + SystemWords(o.systemError);
        default:
            return VeltamorCodeMeaning(o.code);
    }
}

namespace {

// The charset of text files here: the locale's (LC_CTYPE), UTF-8 when it says nothing useful.
std::string LocaleCharset() {
    // The current LC_CTYPE is copied into a string before setlocale is called again, because that
    // call may overwrite the returned text. The environment's locale is then set just long enough
    // to read CODESET, and the saved locale is restored afterwards, so the process locale is left
    // unchanged.
    const char *current = std::setlocale(LC_CTYPE, nullptr);
    const std::string before = current != nullptr ? current : "C";
    std::string charset;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        const char *codeset = nl_langinfo(CODESET);
        if (codeset != nullptr) charset = codeset;
    }
    std::setlocale(LC_CTYPE, before.c_str());
    // The C and POSIX locales name ASCII: mail is UTF-8 there.
    if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII" ||
        charset == "US-ASCII") {
        // An empty codeset or any of the ASCII names falls back to UTF-8.
        return "UTF-8";
    }
    return charset;
}

// "’ (U+2019)".
std::string CharacterWords(uint32_t character) {
    return veltamor::text::Utf8Of(character) + " (" + veltamor::text::CodePointName(character) +
           ")";
}

// Where a text stopped, and why: one line on standard error; answers the exit status.
int CharsetFailure(const std::string &file, const std::string &charset, const Outcome &o) {
    using Kind = veltamor::text::CharsetProblem::Kind;
    // An unknown charset exits with kUsageStatus, treating it as a bad argument. Every other
    // problem names the line and column of the offending text and exits with kCharsetStatus.
    const veltamor::text::CharsetProblem &p = o.charset;
    if (p.kind == Kind::kUnknownCharset) {
        std::fprintf(stderr, "vlt: %s: unknown charset '%s' (see 'iconv --list')\n", file.c_str(),
                     Printable(charset).c_str());
        return kUsageStatus;
    }
    const std::string where =
        "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ": ";
    std::string what;
    const std::string code = veltamor::text::CodePointName(p.character);
    switch (p.kind) {
        case Kind::kInvalid: {
            char byte[8];
            // For kInvalid, p.character holds the offending byte, printed as at least two hex
            // digits. Using snprintf with sizeof byte keeps the write inside the buffer.
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(p.character));
            what = std::string("byte ") + byte + " is not " + charset +
                   " text (--charset names the file's charset; --replace puts \"?\" in its "
                   "place)";
            break;
        }
        case Kind::kNotCarried:
            what = "character '" + o.name + "' (" + code +
                   ") cannot be sealed (--replace puts \"?\" in its place)";
            break;
        case Kind::kChanged: {
            // For kChanged, the character is mapped to its local byte, and a negative result (no
            // local byte) is clamped to 0. OpenedAs then shows the character an opening would give
            // back.
            const int byte = veltamor::text::LocalByteOf(p.character);
            const uint32_t opened = veltamor::text::LocalCharacter(
                veltamor::text::OpenedAs(static_cast<unsigned char>(byte < 0 ? 0 : byte)));
            what = "character '" + o.name + "' (" + code + ") would open as '" +
                   veltamor::text::Utf8Of(opened) + "' (" + veltamor::text::CodePointName(opened) +
                   "): refused by --strict";
            break;
        }
        default:
            what = "the text cannot be read";
            break;
    }
    std::fprintf(stderr, "vlt: %s: %s%s\n", file.c_str(), where.c_str(), what.c_str());
    return kCharsetStatus;
}

// The notices of a sealing from a charset: one line per character the format changes, and one
// for the characters replaced.
void ReportChanges(const std::string &file, const veltamor::SealPlan &plan) {
    // Each CharacterChange gives one notice with its count. For example, a count of 3 prints "3 ×
    // <from> sealed as <to>".
    for (const veltamor::text::CharacterChange &c : plan.changedCharacters) {
        std::fprintf(stderr, "vlt: %s: notice: %" PRIu64 " \u00D7 %s sealed as %s\n", file.c_str(),
                     c.count, CharacterWords(c.from).c_str(), CharacterWords(c.to).c_str());
    }
    // The replacements are summed up in one notice that points at the first one. An invalid byte
    // is described in words, since it is no character.
    if (plan.replacedCharacters > 0) {
        const veltamor::text::CharsetProblem &first = plan.firstReplaced;
        const std::string firstWords = first.kind == veltamor::text::CharsetProblem::Kind::kInvalid
                                           ? "a byte that is no character"
                                           : "'" + CharacterWords(first.character) + "'";
        std::fprintf(stderr,
                     "vlt: %s: notice: %" PRIu64
                     " %s replaced by \"?\" (the first: %s, line %" PRIu64 ", column %" PRIu64
                     ")\n",
                     file.c_str(), plan.replacedCharacters,
                     plan.replacedCharacters == 1 ? "character" : "characters", firstWords.c_str(),
                     first.line, first.column);
    }
}

// Used only under --verbose. It shows the byte count, the starting position and the counter taken
// from the key header.
void ReportKey(const char *label, const veltamor::SealPlan::Key &key) {
    std::fprintf(stderr, "vlt: %s key %s: %s from position %" PRId32 ", counter %" PRId32 "\n",
                 label, key.path.c_str(), ByteCount(key.bytes).c_str(), key.header.position,
                 key.header.counter);
}

}  // namespace

bool LedgerConflict(const Outcome &o) {
    // Recognises the failure PlanWithLedger builds for a ledger conflict. Any kOffsetOutOfRangeErr
    // at kUserKey with a non-empty name is treated as one, and its name is printed as the whole
    // message.
    return o.code == kOffsetOutOfRangeErr && o.stage == Stage::kUserKey && !o.name.empty();
}

// Plans once, then asks the ledger which records overlap the user key's unused bytes. If any do,
// it plans again to reread the key's position. Only a record that still overlaps afterwards and
// was also in the first list becomes a conflict. For example, if record 7 overlapped at first but
// a sealing that ran meanwhile moved the position past it, there is no conflict.
Outcome PlanWithLedger(RangeBook &book, const veltamor::SealRequest &request,
                       veltamor::SealPlan *plan) {
    Outcome outcome = veltamor::PlanSealing(request, plan);
    if (!outcome.ok()) return outcome;
    // What the ledger saw of the user key's unused bytes, then the key file's position again:
    // a sealing that ran meanwhile from this key file moved it past what it used.
    const std::vector<int64_t> usedAhead = book.UsedAhead(plan->user.header);
    if (!usedAhead.empty()) outcome = veltamor::PlanSealing(request, plan);
    const std::string conflict = outcome.ok() ? book.Conflict(usedAhead, plan->user.header) : "";
    if (!conflict.empty()) {
        // The full conflict text goes in name, which LedgerConflict detects and SealCommand prints
        // unchanged.
        outcome = Outcome::Failure(kOffsetOutOfRangeErr, Stage::kUserKey, plan->user.path);
        outcome.name = "key file " + plan->user.path + ": " + conflict;
    }
    return outcome;
}

namespace {

// The order is: plan against the ledger, report any planning failure, warn of unsafe keys, seal,
// deliver, and only then record in the ledger and print notices. A failure at any step returns
// early, so nothing is recorded for it.
int SealCommand(const Arguments &args, bool text, const Endpoints &files) {
    veltamor::SealRequest request;
    request.source = files.source;
    request.target = files.target;
    request.replace = files.replace;
    request.user = args.Value("user");
    request.keyFolder = args.Value("keys");
    request.text = text;
    request.recipients = {args.Value("to"), args.Value("cc"), args.Value("bcc")};
    if (text) {
        request.charset = args.Value("charset", LocaleCharset());
        // RunSeal refuses --strict together with --replace. If both reached this point, kReplace
        // would win.
        if (args.Has("strict")) request.charsetMode = veltamor::text::CharsetMode::kStrict;
        if (args.Has("replace")) request.charsetMode = veltamor::text::CharsetMode::kReplace;
    }

    // A ledger that cannot be opened only warns; ranges are then neither checked nor recorded.
    RangeBook book(request.keyFolder);
    veltamor::SealPlan plan;
    Outcome outcome = PlanWithLedger(book, request, &plan);
    if (LedgerConflict(outcome)) return Fail(files.shownSource, outcome.name, kOffsetOutOfRangeErr);
    if (!outcome.ok() && outcome.stage == Stage::kCharset) {
        return CharsetFailure(files.shownSource, request.charset, outcome);
    }
    if (!outcome.ok()) {
        // Failures at the target stage name the target file; all others name the source.
        const std::string &file =
            outcome.stage == Stage::kTarget ? files.shownTarget : files.shownSource;
        return Fail(file, SealingWords(outcome, plan), StatusCode(outcome));
    }
    WarnOfUnsafeKeys({plan.master.path, plan.user.path});

    // Seal may update the plan. The copy keeps the plan as checked, for NoRoomWords to word a
    // failure.
    const veltamor::SealPlan planned = plan;
    {
        // The bar lives in this block, so its destructor wipes the progress line before any
        // failure message or notice is printed.
        ProgressBar bar(files.shownSource, args.Has("quiet"));
        request.progress = bar.Callback();
        outcome = veltamor::Seal(request, &plan);
    }
    if (!outcome.ok() && outcome.stage == Stage::kCharset) {
        return CharsetFailure(files.shownSource, request.charset, outcome);
    }
    if (!outcome.ok()) {
        const bool targetStep = outcome.stage == Stage::kTarget || outcome.stage == Stage::kWrite;
        return Fail(targetStep ? files.shownTarget : files.shownSource,
                    SealingWords(outcome, planned), StatusCode(outcome));
    }
    // A failed delivery exits 1, and the ledger does not record the sealing.
    if (!files.Deliver()) return 1;
    book.RecordSealing(files.shownTarget, plan);
    ReportChanges(files.shownSource, plan);
    if (args.Has("verbose")) {
        std::fprintf(stderr, "vlt: sealed %s (%s) for %s into %s (%s)\n", files.shownSource.c_str(),
                     ByteCount(plan.sourceLength).c_str(), request.user.c_str(),
                     files.shownTarget.c_str(), ByteCount(plan.sealedLength).c_str());
        ReportKey("master", plan.master);
        ReportKey("user", plan.user);
    }
    return 0;
}

// The --require-auth flag can only add the tag requirement on top of the key folder's policy,
// never lift it. The text charset defaults to UTF-8 here, not to the locale's as in sealing.
int OpenCommand(const Arguments &args, bool text, const Endpoints &files) {
    const std::string &target = files.shownTarget;
    veltamor::OpenRequest request;
    request.source = files.source;
    request.target = files.target;
    request.replace = files.replace;
    request.keyFolder = args.Value("keys");
    request.text = text;
    request.requireTag = args.Has("require-auth") || ReadPolicy(request.keyFolder).requireAuth;
    if (text) {
        request.charset = args.Value("charset", "UTF-8");
        request.crlf = args.Has("crlf");
    }
    uint64_t written = 0;
    veltamor::OpenedLayers layers;
    RangeBook book(request.keyFolder);
    Outcome outcome;
    {
        ProgressBar bar(files.shownSource, args.Has("quiet"));
        request.progress = bar.Callback();
        outcome = veltamor::Open(request, &written, &layers);
    }
    if (!outcome.ok() && outcome.stage == Stage::kCharset) {
        return CharsetFailure(files.shownSource, request.charset, outcome);
    }
    if (!outcome.ok()) {
        return Fail(files.shownSource, OpeningWords(outcome, target), StatusCode(outcome));
    }
    // Characters the output charset has no bytes for were written as "?", and one notice counts
    // them.
    if (layers.unwritable > 0) {
        std::fprintf(stderr,
                     "vlt: %s: notice: %" PRIu64 " %s that %s has no bytes for written as \"?\"\n",
                     files.shownSource.c_str(), layers.unwritable,
                     layers.unwritable == 1 ? "character" : "characters", request.charset.c_str());
    }
    if (!files.Deliver()) return 1;
    // Recording checks the outer key range against other messages and warns of reuse; this happens
    // only after a successful delivery.
    book.RecordOpening(files.shownSource, layers);
    WarnOfUnsafeKeys({layers.outer.keyPath, layers.inner.keyPath});
    // An untagged opening still succeeds, with a notice. Only requireTag turns a missing tag into
    // a failure.
    if (!layers.authenticated) {
        std::fprintf(stderr, "vlt: %s: %s\n", files.shownSource.c_str(), kNotAuthenticated);
    }
    if (args.Has("verbose")) {
        std::fprintf(stderr, "vlt: opened %s into %s (%s)\n", files.shownSource.c_str(),
                     target.c_str(), ByteCount(written).c_str());
    }
    return 0;
}

}  // namespace

int RunSeal(const Command &command, const Arguments &args) {
    // The --strict and --replace conflict is checked once, before any input is handled.
    if (args.Has("strict") && args.Has("replace")) {
        return UsageError(command, "--strict and --replace cannot go together");
    }
    return ForEachInput(command, args, ".vlt", [](const Arguments &a, const Endpoints &files) {
        return SealCommand(a, true, files);
    });
}

int RunSealBinary(const Command &command, const Arguments &args) {
    return ForEachInput(command, args, ".vlb", [](const Arguments &a, const Endpoints &files) {
        return SealCommand(a, false, files);
    });
}

int RunOpen(const Command &command, const Arguments &args) {
    return ForEachInput(command, args, ".txt", [](const Arguments &a, const Endpoints &files) {
        return OpenCommand(a, true, files);
    });
}

// An empty suffix leaves the opened file's name to ForEachInput.
int RunOpenBinary(const Command &command, const Arguments &args) {
    // The opened file is the sealed one's name without ".vlb" (or -o).
    return ForEachInput(command, args, "", [](const Arguments &a, const Endpoints &files) {
        return OpenCommand(a, false, files);
    });
}

}  // namespace vlt
