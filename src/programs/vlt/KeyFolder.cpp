// `vlt keys` (what each key file of a folder has left, and who may read it), `vlt keys split`
// (slices of a key for several devices or gateways), and the warnings about key files that
// others may read or write.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "core/Core.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

// Only the permission bits are kept, so the file type drops out: a regular file's st_mode of
// 0100644 prints as "0644". Four octal digits plus the terminator fit in the 8 bytes, because
// 07777 is the largest value left.
std::string Octal(uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// What is wrong with who may use the file or folder at `path` (empty when nothing): it must
// belong to the user running vlt and be closed to group and others, as ssh asks of private
// keys. Each problem comes with the command that mends it.
std::vector<std::string> AccessProblems(const std::string &path, bool folder) {
    std::vector<std::string> problems;
    struct stat st {};
    // A path that cannot be examined, such as a missing one, yields no problems at all. lstat does
    // not follow a symbolic link, so the owner and mode of a link are those of the link itself,
    // not of its target.
    if (::lstat(path.c_str(), &st) != 0) return problems;
    // The file is compared with the effective user id, so under setuid it is the effective user
    // who must own the file.
    if (st.st_uid != ::geteuid()) {
        problems.push_back("owned by user " + std::to_string(st.st_uid) + ", not by you: chown " +
                           std::to_string(::geteuid()) + " " + path);
    }
    // Any read, write or execute bit for group or others counts. For example, 0640 & 077 = 040 is
    // reported, while 0600 & 077 = 0 is not.
    if ((st.st_mode & 077) != 0) {
        problems.push_back(std::string("readable or writable by group or others (mode ") +
                           Octal(st.st_mode) + "): chmod " + (folder ? "700 " : "600 ") + path);
    }
    return problems;
}

// The result is the text before the last '/': "keys/mail.2024" gives "keys", "/mail" keeps the
// root as "/", and a bare name gives ".".
std::string FolderOf(const std::string &path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// Quotes and backslashes are escaped, and so are control bytes and DEL. Bytes from 0x80 up are
// copied as they are.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A key's name without its year.
std::string NameOf(const TypKeyHeader &header) {
    // The name is cut at its last '.'. When there is no '.', rfind gives npos and substr keeps the
    // whole name.
    const std::string keyName = veltamor::KeyNameOf(header);
    return keyName.substr(0, keyName.rfind('.'));
}

// The state of a key in one word.
std::string StateWord(const veltamor::KeyFileInfo &key) {
    // The checks run in order and the first failing one names the state. The room fields are only
    // looked at once the file is regular and its header was read and names itself.
    if (!key.regular) return "not a file";
    if (!key.headerRead) return "not a key";
    if (!key.namesItself) return "bad header";
    if (!key.room.valid) return "bad position";
    return key.room.exhausted ? "exhausted" : "ok";
}

// A slice shows as part/parts, for example "2/5" for the second of five slices. A whole key shows
// as "-".
std::string SliceWords(const veltamor::KeyRoom &room) {
    if (!room.slice) return "-";
    return std::to_string(room.part) + "/" + std::to_string(room.parts);
}

// The JSON is written straight to standard output as a single object: the folder's problems, then
// one entry per key file, each on its own line. Each key file is looked at again with lstat to
// list its problems.
void PrintJson(const std::vector<veltamor::KeyFileInfo> &keys,
               const std::vector<std::string> &folderProblems) {
    std::printf("{\"folder_problems\":[");
    for (size_t i = 0; i < folderProblems.size(); ++i) {
        std::printf("%s%s", i ? "," : "", JsonString(folderProblems[i]).c_str());
    }
    std::printf("],\"keys\":[");
    for (size_t i = 0; i < keys.size(); ++i) {
        const veltamor::KeyFileInfo &k = keys[i];
        // This is the same test PrintTable uses. Files that fail it get only file, state, mode and
        // problems, with no header or room fields.
        const bool key = k.headerRead && k.namesItself;
        // Every entry but the first is preceded by a comma, and each starts on a new line.
        std::printf("%s\n{\"file\":%s,\"state\":%s", i ? "," : "", JsonString(k.fileName).c_str(),
                    JsonString(StateWord(k)).c_str());
        if (key) {
            std::printf(",\"name\":%s,\"year\":%" PRId32 ",\"key_length\":%" PRId32
                        ",\"position\":%" PRId32 ",\"counter\":%" PRId32 ",\"used\":%" PRIu64
                        ",\"left\":%" PRIu64 ",\"exhausted\":%s",
                        JsonString(NameOf(k.header)).c_str(), k.header.year, k.header.keyLength,
                        k.header.position, k.header.counter, k.room.used, k.room.left,
                        k.room.exhausted ? "true" : "false");
            // Key entries always carry "slice": an object with part, parts, start and end for a
            // slice, or null for a whole key.
            if (k.room.slice) {
                std::printf(",\"slice\":{\"part\":%u,\"parts\":%u,\"start\":%" PRIu32
                            ",\"end\":%" PRIu32 "}",
                            k.room.part, k.room.parts, k.room.sliceStart, k.room.sliceEnd);
            } else {
                std::printf(",\"slice\":null");
            }
        }
        // The problems are checked as a file (folder = false), so any chmod advice given is 600.
        std::printf(",\"mode\":\"%s\",\"problems\":[", Octal(k.mode).c_str());
        const std::vector<std::string> problems = AccessProblems(k.path, false);
        for (size_t p = 0; p < problems.size(); ++p) {
            std::printf("%s%s", p ? "," : "", JsonString(problems[p]).c_str());
        }
        std::printf("]}");
    }
    std::printf("\n]}\n");
}

// Columns have minimum widths only, so a file name longer than 24 characters widens its own row
// instead of being cut.
void PrintTable(const std::vector<veltamor::KeyFileInfo> &keys) {
    std::printf("%-24s %5s %12s %12s %12s %6s %-10s %s\n", "KEY", "YEAR", "LENGTH", "USED", "LEFT",
                "SLICE", "STATE", "MODE");
    for (const veltamor::KeyFileInfo &k : keys) {
        const std::string state = StateWord(k);
        // A file that could not be read as a key gets "-" in every number column and shows only
        // its state and mode.
        if (!k.headerRead || !k.namesItself) {
            std::printf("%-24s %5s %12s %12s %12s %6s %-10s %s\n", Printable(k.fileName).c_str(),
                        "-", "-", "-", "-", "-", state.c_str(), Octal(k.mode).c_str());
            continue;
        }
        std::printf("%-24s %5" PRId32 " %12" PRId32 " %12" PRIu64 " %12" PRIu64 " %6s %-10s %s\n",
                    Printable(k.fileName).c_str(), k.header.year, k.header.keyLength, k.room.used,
                    k.room.left, SliceWords(k.room).c_str(), state.c_str(), Octal(k.mode).c_str());
    }
}

// On its own, strtoul accepts leading spaces, '+' and '-' (a negative wraps round), so the first
// character must be a digit. Any trailing text fails the *end test, and an overflowing value comes
// back as ULONG_MAX, which fails the range test. For example, with low 2 and high 1000: "12" gives
// 12, while "1", "12x" and " 3" are rejected.
bool ParseNumber(const std::string &text, unsigned long low, unsigned long high,
                 unsigned long *value) {
    char *end = nullptr;
    const unsigned long parsed = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || parsed < low ||
        parsed > high) {
        return false;
    }
    *value = parsed;
    return true;
}

}  // namespace

// The static set lasts for the whole process, so each folder and each file is checked, and warned
// about, at most once across all calls. Paths found without problems are remembered too and are
// not checked again.
void WarnOfUnsafeKeys(const std::vector<std::string> &keyPaths) {
    static std::set<std::string> warned;
    for (const std::string &path : keyPaths) {
        if (path.empty()) continue;
        for (const bool folder : {true, false}) {
            const std::string checked = folder ? FolderOf(path) : path;
            // insert reports false for a path already checked, so a folder shared by several keys
            // is examined only once.
            if (!warned.insert(checked).second) continue;
            for (const std::string &problem : AccessProblems(checked, folder)) {
                Warn(checked, (folder ? "key folder " : "key file ") + problem);
            }
        }
    }
}

int RunKeys(const Command &, const Arguments &args) {
    const std::string keyDir = args.Value("keys");
    std::vector<veltamor::KeyFileInfo> keys;
    // The policy file is dropped from the list before the outcome is tested, and either way it
    // never appears as a key.
    const veltamor::Outcome listed = veltamor::ListKeys(keyDir, &keys);
    // The key folder's settings live beside the keys.
    keys.erase(std::remove_if(
                   keys.begin(), keys.end(),
                   [](const veltamor::KeyFileInfo &k) { return k.fileName == kPolicyFileName; }),
               keys.end());
    if (!listed.ok()) {
        return Fail(listed.path, "cannot list the key folder: " + SystemWords(listed.systemError),
                    listed.code);
    }
    // For example, keys "/home/u/.vlt" gives "/home/u/.vlt/Clefs". An empty --keys gives "Clefs",
    // relative to the working folder.
    const std::string clefs = (keyDir.empty() ? std::string() : keyDir + "/") + "Clefs";
    const std::vector<std::string> folderProblems = AccessProblems(clefs, true);
    // With --json the problems go inside the document and no warnings are written.
    if (args.Has("json")) {
        PrintJson(keys, folderProblems);
        return 0;
    }
    PrintTable(keys);
    // The warnings follow the table: the folder's first, then each key file's in listing order.
    for (const std::string &problem : folderProblems) Warn(clefs, "key folder " + problem);
    for (const veltamor::KeyFileInfo &k : keys) {
        for (const std::string &problem : AccessProblems(k.path, false)) {
            Warn(k.path, "key file " + problem);
        }
    }
    return 0;
}

int RunKeysSplit(const Command &command, const Arguments &args) {
    const std::string name = args.Value("name");
    if (!veltamor::IsKeyName(name)) {
        return UsageError(command,
                          "a key name is 1 to 40 characters, without \"/\": '" + name + "'");
    }
    // When --year is absent the sealing year is used. ParseYear only writes on success, so this
    // default stays in place until the check has passed.
    int32_t year = veltamor::SealingYear();
    if (args.Has("year") && !ParseYear(args.Value("year"), year)) {
        return UsageError(command,
                          "a year is a full year from 1900 to 9999: '" + args.Value("year") + "'");
    }
    unsigned long parts = 0;
    // Values outside 2 to 1000 are rejected, such as "1" or "1001". Because of this bound, the
    // cast to unsigned below keeps the value unchanged.
    if (!ParseNumber(args.Value("parts"), 2, 1000, &parts)) {
        return UsageError(command,
                          "the number of parts is from 2 to 1000: '" + args.Value("parts") + "'");
    }
    const std::string keyDir = args.Value("keys");
    // This path is used only to name the key file in the failure messages below.
    const std::string path = veltamor::KeyFilePath(keyDir, name, year);
    std::vector<std::string> made;
    const veltamor::Outcome split = veltamor::SplitKey(
        keyDir, name, year, static_cast<unsigned>(parts), args.Value("output"), &made);
    // Slices that were made are listed even when the split then fails, so a partial result is
    // still reported.
    for (const std::string &file : made) std::printf("made slice %s\n", file.c_str());
    if (split.ok()) return 0;
    // Known core codes get their own words first. Otherwise the stage decides between a
    // slice-writing failure and a general one.
    switch (split.code) {
        case kFNFErr:
            return Fail(path, "key file missing", split.code);
        case kOffsetOutOfRangeErr:
            return Fail(path, "fewer key bytes left than slices: nothing to split", split.code);
        case kBadKeyHeader:
            return Fail(path,
                        "bad key header (not version 1, or not the name and year of its file)",
                        split.code);
        default:
            break;
    }
    if (split.stage == veltamor::Stage::kTarget) {
        return Fail(split.path,
                    split.systemError == EEXIST
                        ? std::string("a key file is already there, never replaced")
                        : "cannot write the slice: " + SystemWords(split.systemError),
                    split.code);
    }
    return Fail(split.path, std::string("cannot split the key: ") + VeltamorCodeMeaning(split.code),
                split.code);
}

}  // namespace vlt
