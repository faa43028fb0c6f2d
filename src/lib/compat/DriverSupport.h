// Phases shared by the driver operations: reading a whole source file, sealing with the master
// key and then the user's key of the current year, opening both layers, writing a target, and
// the checks on names and paths that drivers make before any file is touched.
//
// Each phase creates its objects, binds them to the driver's utility object, uses them and
// destroys them before it returns. Blocks handed out belong to the driver and go back through
// the utility object's MyDisposeptr.
#ifndef VELTAMOR_APP_DRIVERS_DRIVERSUPPORT_H
#define VELTAMOR_APP_DRIVERS_DRIVERSUPPORT_H

#include <cstdint>
#include <memory>

#include "compat/TypUtilsUnix.h"

namespace veltamor_driver {

// A memory block of the driver's utility object, handed back when it goes out of scope.
class Block {
public:
    explicit Block(TypUtils &utils) : utils_(utils) {}
    ~Block() { Release(); }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    void Release() { utils_.MyDisposeptr(&data, length); length = 0; }
    // Gives the block away (to a caller of an in-memory driver).
    unsigned char *Take() { unsigned char *d = data; data = nullptr; length = 0; return d; }
    bool empty() const { return data == nullptr; }
    // Releases this block and takes over `other`'s.
    void Replace(Block &other) {
        Release();
        data = other.data;
        length = other.length;
        other.data = nullptr;
        other.length = 0;
    }

    unsigned char *data = nullptr;
    uint32_t length = 0;

private:
    TypUtils &utils_;
};

// Creates the driver's utility object (null when it cannot be had) bound with InitCreate.
std::unique_ptr<TypUtilsUnix> NewUtils();
// The utility object of an opening driver: bound, given the key folder path, and the
// driver's banner printed when `banner` is not null.
std::unique_ptr<TypUtilsUnix> NewOpeningUtils(const char *keyFolderPath, const char *banner);

// An empty text for a null one.
inline const char *OrEmpty(const char *s) { return s == nullptr ? "" : s; }
// `path` followed by `suffix`, in a block of the process heap (release it with free()), or
// null when none can be had.
char *NewSuffixedPath(const char *path, const char *suffix);

// Longest key folder path with room left for "Clefs/", a 40-byte key name, "." and a year.
constexpr size_t kMaxKeyFolderPath = 255 - 6 - 40 - 1 - 4;

// True when `keyFolderPath` leaves room for every key file path under it.
bool KeyFolderPathFits(const char *keyFolderPath);
// True when `user` can name a key file: not empty, no "/", not "." or "..".
bool UserNameIsSafe(const char *user);
// True when "<keyFolderPath>Clefs/<user>.<year>" and the master key path fit a file path.
bool SealingKeyPathsFit(const char *keyFolderPath, const char *user, const char *yearText);
// True when `path` followed by `suffixLength` more characters fits a file path.
bool PathFits(const char *path, size_t suffixLength);

// Reads the whole file at `path` into `out` (mode 0: the file must be writable, as for every
// source). Codes: kMemErr when the reference or block cannot be had, kOtherErr when the file
// is missing, else the file operations' codes. With `lengthFormat` set, prints the measured
// length with it. With `room`, the block is that many bytes longer than the file (its
// length counts them), for what the caller appends.
int32_t ReadWholeFile(TypUtilsUnix &utils, const char *path, Block &out,
                      const char *lengthFormat, uint32_t room = 0);

// Closes a target opened for writing, after writes that gave `result`. Closing writes out what
// the stream still holds, so a failed close (a full disk) fails the writing too. A target that
// could not be written whole is removed. Returns `result`, or the close's code after success.
int32_t CloseTarget(TypFileRef &target, int32_t result);

// Key comments of the two layers, as GetKeyComment writes them.
struct KeyComments {
    char master[256] = {};
    char user[256] = {};
};

// How a sealing driver reports its layers.
struct SealReport {
    bool verbose = false;
    // Prints "VELTAMOR ERR - Crypt (Master) failed \n\r" when the master layer fails.
    bool reportMasterFailure = false;
};

// Seals `data` with the master key of `yearText` (inner layer) and then the user's key (outer
// layer) under `keyFolderPath`. A missing key file is kFNFErr; the user layer is not tried
// after a master failure. Hands out the outer block; the inner block is released here. When
// `releaseData` is given (it owns `data`), it is released as soon as the master layer is done.
int32_t SealLayers(TypUtilsUnix &utils, const char *keyFolderPath, const char *user,
                   const char *yearText, const unsigned char *data, uint32_t length,
                   Block *releaseData, Block &outer, KeyComments &comments,
                   const SealReport &report);

// Opens the outer layer of `sealed` and then the inner one into `opened`. The key files are
// found under the utility object's key folder path from the blocks' own headers. When
// `releaseSealed` is given (it owns `sealed`), it is released as soon as the outer layer is
// open. The sealed block's outer header is left in local order (UnCrypt converts it).
int32_t OpenLayers(TypUtilsUnix &utils, unsigned char *sealed, uint32_t sealedLength,
                   Block *releaseSealed, Block &opened, bool verbose);

// Armours `outer` (released afterwards) into `armoured`.
int32_t EncodeArmour(TypUtilsUnix &utils, Block &outer, Block &armoured);
// Decodes the first armour found in `text[0, length)` into `sealed`.
int32_t DecodeArmour(TypUtilsUnix &utils, const unsigned char *text, uint32_t length,
                     Block &sealed);
// The head of a sealed text: the master key comment, the user key comment and a line end.
void MakeHead(TypUtils &utils, const KeyComments &comments, char (&head)[768]);

}  // namespace veltamor_driver

#endif
