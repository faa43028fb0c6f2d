// What the C drivers share: their checks on names and paths, and the documented sequence of
// a sealing's key phase over the core's sealing job.
//
// The drivers stream through the core: sources are read read-only (a source without write
// permission is still refused, as the drivers always did), outputs are new files renamed
// over their target once whole, and a target that is a link, a folder, a FIFO or a device is
// refused with kOtherErr, nothing written through it.
#ifndef VELTAMOR_COMPAT_DRIVERSUPPORT_H
#define VELTAMOR_COMPAT_DRIVERSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <type_traits>

#include "core/Jobs.h"
#include "platform/Files.h"
#include "platform/SecureBuffer.h"

namespace veltamor_driver {

// ---- No exception leaves a driver ----

// An out-parameter in its failure state: a block null, a length 0 (a null out-parameter is
// left alone).
template <typename Byte>
void Clear(Byte **block) {
    if (block != nullptr) *block = nullptr;
}
// A length or a flag in its failure state: 0.
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
void Clear(Number *value) {
    if (value != nullptr) *value = 0;
}
// The same after a failure: a block the driver handed out already is wiped (it may hold plain
// text) and released.
template <typename Byte>
void Withdraw(Byte **block) {
    if (block != nullptr) veltamor::WipeAndFree(*block);
    Clear(block);
}
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
void Withdraw(Number *value) {
    Clear(value);
}

// Runs the body of a C driver. Its out-parameters `outs` (blocks and lengths) start in their
// failure state and are put back in it when the body fails. What the body throws becomes a
// result code: std::bad_alloc kMemErr, anything else kOtherErr. The drivers that only hand on
// to another driver run no C++ code of their own and need no guard.
template <typename Body, typename... Outs>
int32_t Guarded(Body &&body, Outs... outs) noexcept {
    (Clear(outs), ...);
    int32_t result;
    try {
        result = body();
    } catch (const std::bad_alloc &) {
        result = kMemErr;
    } catch (...) {
        result = kOtherErr;
    }
    if (result != kNoErr) (Withdraw(outs), ...);
    return result;
}

// An empty text for a null one.
inline const char *OrEmpty(const char *s) {
    return s == nullptr ? "" : s;
}
// `path` followed by `suffix`, in a block of the process heap (release it with free()), or
// null when none can be had.
char *NewSuffixedPath(const char *path, const char *suffix);

// Longest path a driver handles (key files, sources, targets).
constexpr size_t kMaxPath = 255;

// True when `path` followed by `suffixLength` more characters fits a file path.
bool PathFits(const char *path, size_t suffixLength);
// True when the key folder path fits the utility object (the key paths under it are checked
// when they are known).
bool KeyFolderPathFits(const char *keyFolderPath);
// True when `user` can name a key file: not empty, no "/", not "." or "..".
bool UserNameIsSafe(const char *user);
// True when "<keyFolderPath>Clefs/<user>.<year>" and the master key path fit a file path.
bool SealingKeyPathsFit(const char *keyFolderPath, const char *user, const char *yearText);
// The year text of the key files that sealing uses now ("126" in 2026).
std::string YearText();

// Opens a driver's source: it must exist and be writable (the drivers have always refused a
// source they could not write); it is read read-only. kOtherErr otherwise. Once it is open, a
// verbose driver prints its length: "<lengthLabel>: <bytes>".
int32_t OpenSource(const char *path, veltamor::InputFile *source, bool verbose = false,
                   const char *lengthLabel = "Source Length");

// A target being written: made at the start, committed at the end.
struct Target {
    veltamor::AtomicOutput out;
    int32_t created = kOtherErr;  // the result of making it
};
// Makes the new file for `path` (sealed files follow the umask, others are the owner's).
void MakeTarget(const std::string &path, bool sealed, Target *target);
// The end of a text driver's write phase: commits after success; after a failure removes the
// new file and the old target at `path` when it is a regular file (anything else there was
// refused and stays). Allocates nothing and throws nothing but in the commit, which is
// guarded: the old target goes whatever failed.
int32_t FinishTextTarget(Target &target, const char *path, int32_t result);

// How a sealing driver reports its layers.
struct SealReport {
    bool verbose = false;
    // Prints "VELTAMOR ERR - Crypt (Master) failed \n\r" when the master layer fails.
    bool reportMasterFailure = false;
};

// The key phase of a sealing driver, in the documented order: the master key file must exist
// (kFNFErr); `prepare` makes the output (its failure ends the sealing before any key byte is
// used); the working memory is reserved; the master key's bytes are reserved; the user's key
// must exist (kFNFErr: the master key's bytes are spent) and its bytes are reserved. The
// verbose lines follow each step.
int32_t SealKeyPhase(veltamor::core::SealingJob &job, const char *keyFolderPath, const char *user,
                     const std::string &yearText, const SealReport &report,
                     const std::function<int32_t()> &prepare);

// What an opening found in its stages before the message's sink: the first failure of reading,
// the armour and both layers (kNoErr when all held). With `verbose`, prints first the lines of
// the layers that opened: "UnCrypt datalen2: <inner block length>" and then
// "UnCrypt datalen: <message length>".
int32_t LayersOpened(const veltamor::core::OpeningJob &job, bool verbose);

// Converts the outer header of a caller's sealed block to local order in place, as the
// opening of an in-memory block always has (with the caps key lookup puts on its lengths).
void ConvertCallersHeader(unsigned char *data, uint64_t length);

}  // namespace veltamor_driver

#endif
