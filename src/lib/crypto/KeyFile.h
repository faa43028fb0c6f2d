// Key files as the sealing and opening pipelines use them.
//
// A sealing reserves its key bytes before any of them is used: under an exclusive lock on the
// key file it reads the header, checks the stored position and the key against the file,
// writes the header back with the position moved past the reserved bytes and the counter
// raised, syncs it to the disk and unlocks. The key bytes are read afterwards, without the
// lock: no other sealing can be handed the same range. An opening finds the key file that a
// block header names and reads from the position that header gives; it never writes a key
// file.
//
// Key bytes are read into the caller's buffers, which the caller wipes.
#ifndef VELTAMOR_CRYPTO_KEYFILE_H
#define VELTAMOR_CRYPTO_KEYFILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/KeySlice.h"
#include "crypto/TypKeyHeader.h"
#include "platform/VeltamorCodes.h"

namespace veltamor::keys {

// Key bytes of one key file, read as a ring from a position.
class KeyStream {
  public:
    KeyStream() = default;
    ~KeyStream() { Close(); }
    KeyStream(KeyStream &&other) noexcept;
    KeyStream &operator=(KeyStream &&other) noexcept;
    KeyStream(const KeyStream &) = delete;
    KeyStream &operator=(const KeyStream &) = delete;

    // Takes over `fd` (open for reading) for a key of `keyLength` bytes, from `position`.
    void Attach(int fd, int32_t keyLength, uint32_t position);
    // The next `count` stream bytes. kOtherErr when the file cannot give them.
    int32_t Read(unsigned char *into, size_t count);
    // The `count` stream bytes that come `skip` bytes after the next one, without moving on.
    int32_t ReadAhead(uint64_t skip, unsigned char *into, size_t count) const;
    void Close();

  private:
    // Reads from *position (moved on after the bytes read).
    int32_t ReadFrom(uint32_t *position, unsigned char *into, size_t count) const;

    int fd_ = -1;
    int32_t keyLength_ = 0;
    uint32_t position_ = 0;
};

// One key file's part in a sealing or an opening.
struct KeyUse {
    // Path of the key file.
    std::string path;
    // The system's error when the key file could not be opened (ENOENT for a missing one).
    int systemError = 0;
    // The key file's header in local order: for a sealing, as this sealing left it (advanced
    // position, raised counter); for an opening, as read.
    TypKeyHeader keyHeader{};
    // The 224 bytes the block carries (standard order): for a sealing, the key file's header
    // with the position of the first byte used and the new counter.
    unsigned char blockHeader[kKeyHeaderSize] = {};
    KeyStream stream;
};

// Reads a key file's header (local order) without changing anything. kOtherErr when the file
// cannot be opened for reading or holds fewer than 224 bytes.
int32_t ReadKeyHeader(const std::string &path, TypKeyHeader *header);

// Checks, without changing anything, what ReserveForSealing checks, in this order: the file is
// a regular file itself (not reached through a link) that opens for reading and writing and
// holds a whole header (else kOtherErr); the header is version 1 and names the key its file
// name states (else kBadKeyHeader: a block sealed with it could never be opened); its stored
// position lies inside its key (else kOffsetOutOfRangeErr) and the file holds as many key
// bytes as its header says (else kOtherErr); `count` bytes from the position end strictly
// before the key's or slice's end (else kOffsetOutOfRangeErr). *header receives the header
// once read.
int32_t CheckForSealing(const std::string &path, uint64_t count, TypKeyHeader *header);

// Reserves `count` key bytes of the key file at `path` for one sealing (see above), after the
// checks of CheckForSealing. On success `use` holds the block header and a stream at the first
// reserved byte. On failure the key file is unchanged.
int32_t ReserveForSealing(const std::string &path, uint64_t count, KeyUse *use);

// Splits what is left of the key file at `path` for sealing into one slice per target: each
// target becomes a new key file (owner-only, never replacing a file) holding the whole key,
// with its position at its slice's start and its slice recorded in its header. The slices
// cover the bytes left, in order, without overlap. First, under the key's lock, the key file
// itself is marked used up (its position moved to the end of what it had left) and synced: no
// byte of a slice can be sealed from it, and a failure while the slices are written loses the
// bytes rather than hands them out twice. *slices receives the slices written. Codes as for a
// sealing; kOffsetOutOfRangeErr when fewer bytes are left than slices; kOtherErr when a target
// exists or cannot be written.
int32_t SplitIntoSlices(const std::string &path, const std::vector<std::string> &targets,
                        std::vector<Slice> *slices);

// Finds the key file that the block header `stored` (224 bytes, standard order) names under
// `folderPrefix`, for `count` bytes from the header's position. Codes: kBadKeyHeader for a
// version other than kVersion; KeyNotFoundErr when the name cannot name a key file, the path
// is longer than `maxPath` (0: no limit) or the file cannot be opened for reading;
// kOffsetOutOfRangeErr when the position lies outside the key; kOtherErr when the file holds
// fewer bytes than its header says.
int32_t FindForOpening(const std::string &folderPrefix, const unsigned char *stored, uint64_t count,
                       KeyUse *use, size_t maxPath = 0);

}  // namespace veltamor::keys

#endif
