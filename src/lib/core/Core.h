// The core of Veltamor: sealing and opening files as streams, for the programs.
//
// Sealing reads the source once, a piece at a time (text in a charset twice: first to check
// and measure it): converts text to the sealed character set, seals it with the master key of
// the current year and then with the user's key, armours it (sealed text) and writes it.
// Opening runs the other way. Memory stays the same whatever the size of the file. Outputs are
// new files renamed over their target once whole and synced: a failure leaves no output and
// never touches a file that was there before; a target that is a link, a folder, a FIFO or a
// device is refused. Sources are read read-only.
//
// Before any key byte is used, a sealing checks the source, both key files, the size of what
// it will write and the target, and reserves the memory it needs. Key bytes are reserved
// under a lock on each key file, the advanced header synced before any of them is used.
//
// No operation throws; every failure is an Outcome that names the step and the file.
#ifndef VELTAMOR_CORE_CORE_H
#define VELTAMOR_CORE_CORE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crypto/TypKeyHeader.h"
#include "platform/VeltamorCodes.h"
#include "text/Charset.h"

namespace veltamor {

// The step at which an operation failed.
enum class Stage {
    kNone,
    kSource,          // the source file: missing, unreadable, not a regular file (systemError)
    kUser,            // the user name cannot name a key file
    kTooLong,         // the sealed file would be larger than any reader takes (kFrameTooLong);
                      // containers: the container would be (kFrameTooLong, path: the target), or a
                      // file is larger than an entry holds (kAttachmentToBig, length: the limit)
    kMasterKey,       // sealing: the master key file (path)
    kUserKey,         // sealing: the user's key file (path)
    kTarget,          // the output cannot be made: refused target, folder (systemError)
    kMemory,          // working memory (kMemErr)
    kArmour,          // opening: no armour, a damaged one, or a wrong check value
    kAuthentication,  // opening: the block's tag does not hold, or the block has none and one
                      // was required (kCRCErr)
    kOuterLayer,      // opening: the outer layer (path: its key file; length: the block's bytes)
    kInnerLayer,      // opening: the inner layer
    kWrite,           // writing or committing the output (systemError)
    // Containers (core/Container.h):
    kRequest,    // a sender, recipient or file count beyond what a container holds
    kName,       // a file or entry name that cannot name a file in a folder (name)
    kDuplicate,  // two files or entries of one name (name)
    kContainer,  // not a container (kNonVeltamoredAttachement), or a damaged one (kPbErr)
    kEntry,      // an entry that does not pack or unpack (kErrLZOCompress, kErrLZOInit)
    kExists,     // unpacking: a file already stands at an entry's target (path)
    // Text in a charset (text/Charset.h), before any key byte is used: an unknown charset, or
    // a character the request refuses (charset: where and which; name: it in UTF-8).
    kCharset,
};

struct Outcome {
    int32_t code = kNoErr;
    Stage stage = Stage::kNone;
    std::string path;          // the file concerned: source, key file or target
    int systemError = 0;       // the system's error, when it refused
    uint64_t length = 0;       // kOuterLayer/kInnerLayer: the bytes of the sealed block; kTooLong
                               // for a file to pack: the most bytes its entry may hold
    bool armourFound = false;  // kArmour: whether a start marker was found at all
    bool tagMissing = false;   // kAuthentication: the block carried no tag (one was required)
    std::string name;          // kName, kDuplicate: the name concerned; kCharset: the character
    text::CharsetProblem charset;  // kCharset
    bool ok() const { return code == kNoErr; }
    // A failure at `stage`.
    static Outcome Failure(int32_t code, Stage stage, const std::string &path = "",
                           int systemError = 0) {
        Outcome outcome;
        outcome.code = code;
        outcome.stage = stage;
        outcome.path = path;
        outcome.systemError = systemError;
        return outcome;
    }
};

struct Recipients {
    std::string to;
    std::string cc;
    std::string bcc;
};

struct SealRequest {
    std::string source;
    std::string target;
    std::string user;
    std::string keyFolder;  // the folder holding Clefs/ ("" for the current one)
    bool text = true;       // a sealed text (armoured, with the recipients) or a binary block
    Recipients recipients;  // text only
    // Seals with a tag that any change of the sealed block fails (32 more bytes of the user
    // key); blocks with a tag open everywhere as blocks without one.
    bool authenticate = true;
    // Whether a file already at the target is replaced; if not, it is refused (kOtherErr,
    // stage kTarget, EEXIST) before any key byte is used.
    bool replace = true;
    // Told after every piece sealed: the source's bytes done and in all (for a progress bar).
    std::function<void(uint64_t done, uint64_t total)> progress{};
    // Text only. Empty: the source is local text (Windows-1252, LF line ends) taken as it is.
    // Otherwise the charset the source is in ("UTF-8", "ISO-8859-1", ...): it is converted to
    // local text (CR LF and CR become LF), checked whole before any key byte is used.
    std::string charset{};
    text::CharsetMode charsetMode = text::CharsetMode::kNotice;
    // Text only: local text appended after the recipient block as it is, normally parameters
    // in the marker syntax ("#NAMEBEGIN#value#NAMEEND#"); openings hand it back (OpenRequest).
    std::string parameters{};
};

// What a sealing will use, found without using a key byte.
struct SealPlan {
    uint64_t sourceLength = 0;  // bytes of local text sealed (after a charset's conversion)
    uint64_t sealedLength = 0;  // bytes of the file to write (a sealed text's head included)
    struct Key {
        std::string path;
        // PlanSealing: the key file's header as it stands. Seal: the header the sealed block
        // carries (position: the first key byte used; counter: the key's new counter).
        TypKeyHeader header{};
        uint64_t bytes = 0;  // key bytes the sealing takes from it
    } master, user;
    std::string fingerprint;  // Seal: the sealed block's (see OpenedLayers)
    // A source in a charset: the characters the format changes (what they open as, how
    // often), and those replaced by "?" (CharsetMode::kReplace) with the first of them.
    std::vector<text::CharacterChange> changedCharacters;
    uint64_t replacedCharacters = 0;
    text::CharsetProblem firstReplaced;
};

// Checks what Seal checks before it uses a key byte, and says what it would use.
Outcome PlanSealing(const SealRequest &request, SealPlan *plan);
// Seals the source into the target; *used (when given) receives what it used.
Outcome Seal(const SealRequest &request, SealPlan *used = nullptr);

struct OpenRequest {
    std::string source;
    std::string target;
    std::string keyFolder;  // the folder holding Clefs/ ("" for the current one)
    bool text = true;       // a sealed text, opened into local text without its recipient block;
                            // otherwise a binary block, opened byte for byte
    // Refuses a block that carries no tag (kCRCErr, stage kAuthentication). A block with a tag
    // is always checked: a tag that does not hold is kCRCErr, nothing written.
    bool requireTag = false;
    // Whether a file already at the target is replaced (see SealRequest).
    bool replace = true;
    // Told after every piece read: the source's bytes done and in all.
    std::function<void(uint64_t done, uint64_t total)> progress{};
    // Text only. Empty: local text as it is (Windows-1252, LF). Otherwise the charset the
    // opened text is written in, with CR LF line ends when `crlf` is set.
    std::string charset{};
    bool crlf = false;
    // Text only: keep the recipient block and what follows it (OpenedLayers::parameters).
    bool keepParameters = false;
};

// What an opening found in a sealed file.
struct OpenedLayers {
    struct Layer {
        std::string keyPath;    // the key file that opened it
        TypKeyHeader header{};  // the block's key header (local order): its key and position
        uint64_t bytes = 0;     // key bytes the layer used: its payload
    } outer, inner;
    // The sealed block's fingerprint: 32 hexadecimal digits, the same when the same sealed
    // message is opened again or was sealed here.
    std::string fingerprint;
    // The block carried a tag, and it held.
    bool authenticated = false;
    // Opened into a charset: characters it has no bytes for, written as "?".
    uint64_t unwritable = 0;
    // With keepParameters: the message from its recipient block on, in local text (the block
    // "#DESTBEGIN#to,cc,bcc#DESTEND#" and the parameters after it); its first kMaxParameters
    // bytes.
    std::string parameters;
};

// Most bytes of a sealed text's recipient block and parameters an opening keeps.
constexpr size_t kMaxParameters = 1 << 20;

// Opens the source into the target; *written (when given) receives the bytes written and
// *layers (when given) what the opening found.
//
// The outer layer must be a user's key and the inner one the master key of the same year:
// any other block is refused (kBadKeyHeader, stage kOuterLayer or kInnerLayer), nothing
// written.
Outcome Open(const OpenRequest &request, uint64_t *written = nullptr,
             OpenedLayers *layers = nullptr);

// The year of the key files that sealing uses now (full year, e.g. 2026).
int32_t SealingYear();

// ---- Keys ----

// Longest key file path: key files serve the driver library too, whose paths hold 255 bytes.
constexpr size_t kMaxKeyFilePath = 255;
// Longest key a key file holds (the whole file within 2147483647 bytes).
uint32_t MaxKeyLength();
// "<keyFolder>/Clefs/<name>.<year - 1900>" ("Clefs/..." for an empty key folder).
std::string KeyFilePath(const std::string &keyFolder, const std::string &name, int32_t year);
// A name a new key can have: 1 to 40 bytes, without "/", not "." or "..".
bool IsKeyName(const std::string &name);
// The key name a header gives: its name bytes (up to the first NUL), "." and the year minus
// 1900. The bytes are the header's as they are.
std::string KeyNameOf(const TypKeyHeader &header);
// Makes a new key file of `length` random key bytes at KeyFilePath (its Clefs/ folder made
// when missing, owner-only), written whole beside its place and renamed there; an existing
// file is never replaced. kOtherErr (a refused argument, an existing file, a failure of the
// system) or kMemErr.
Outcome MakeKey(const std::string &keyFolder, const std::string &name, int32_t year,
                uint32_t length);

// What a key file has left for sealing. A sealing takes key bytes from the stored position on
// and ends strictly before the key's end (or its slice's): no key byte is handed out twice.
struct KeyRoom {
    bool valid = false;      // the position lies inside the key (or slice)
    uint64_t used = 0;       // key bytes sealings took: of the key, or of the slice
    uint64_t left = 0;       // most key bytes the next sealing may take
    bool exhausted = false;  // not even the smallest sealing fits
    bool slice = false;      // a slice: key bytes [sliceStart, sliceEnd), part of parts
    uint32_t sliceStart = 0;
    uint32_t sliceEnd = 0;
    unsigned part = 0;
    unsigned parts = 0;
};
KeyRoom RoomOf(const TypKeyHeader &header);

// Splits what the key file of `name` and `year` in `keyFolder` has left into `parts` slices,
// written as "<outFolder>/part<i>/Clefs/<name>.<year - 1900>" (folders made owner-only); *made
// receives their paths. Each is the whole key file, limited to its own range of the bytes
// left; the key file itself is marked used up first. No target may exist beforehand.
// Failures: kOtherErr (stage kTarget: a target exists or cannot be made; kUserKey: the key file
// cannot be used), kBadKeyHeader, kOffsetOutOfRangeErr (fewer bytes left than parts).
Outcome SplitKey(const std::string &keyFolder, const std::string &name, int32_t year,
                 unsigned parts, const std::string &outFolder, std::vector<std::string> *made);

// The files of a key folder's Clefs/.
struct KeyFileInfo {
    std::string path;
    std::string fileName;
    bool regular = false;      // a regular file itself (not a link, a folder, ...)
    bool headerRead = false;   // a whole key header could be read
    bool namesItself = false;  // its header names the key its file name states (version 1)
    TypKeyHeader header{};     // local order
    KeyRoom room;
    uint64_t size = 0;
    uint32_t mode = 0;  // permission bits
    uint32_t owner = 0;
};
// Lists "<keyFolder>/Clefs/" in name order, links not followed.
Outcome ListKeys(const std::string &keyFolder, std::vector<KeyFileInfo> *keys);

// ---- Looking at files without changing them ----

// What a file looks like from its first bytes (and, for a sealed text, a scan for its armour).
struct FileLook {
    enum class Kind {
        kUnknown,
        kContainer,   // an attachment container's signature within its first 72 bytes
        kSealedText,  // an armour start marker somewhere in it
        kKeyHeader,   // a key header (version 1) in its first 224 bytes: a key file or a
                      // sealed binary file
    } kind = Kind::kUnknown;
    uint64_t size = 0;
    TypKeyHeader header{};  // kKeyHeader: the header, local order
};
Outcome LookAt(const std::string &path, FileLook *look);

// The outside of a sealed text: the outer layer's key header and the outer block's length,
// the whole armour decoded and checked on the way (a piece at a time).
Outcome ReadSealedText(const std::string &path, TypKeyHeader *outer, uint64_t *blockLength);
// Whether an outer block's header (local order) carries a tag.
bool HasTag(const TypKeyHeader &outer);

}  // namespace veltamor

#endif
