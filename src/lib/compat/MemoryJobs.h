// Sealing and opening in memory, for the in-memory drivers and the prefixed C API alike: one
// sealing and one opening of a text, one of a binary block. Each hands its results out in
// blocks of the process heap (released with free()), the caller's from the moment they are
// made: on failure the caller's guard withdraws them. None checks the paths or names it is
// given beyond what the key phase checks; the callers do.
#ifndef VELTAMOR_COMPAT_MEMORYJOBS_H
#define VELTAMOR_COMPAT_MEMORYJOBS_H

#include <cstddef>
#include <cstdint>

#include "compat/DriverSupport.h"
#include "platform/SecureBuffer.h"

namespace veltamor_driver {

// A copy of `length` bytes of `bytes` followed by a NUL, or null when none can be had.
char *NulTerminatedCopy(const unsigned char *bytes, uint64_t length);

// ---- Text ----

// A text to seal: the body, the recipient block of the three fields and the parameters, all of
// it converted to the sealed character set.
struct TextToSeal {
    const unsigned char *text = nullptr;
    uint64_t length = 0;
    const char *user = "";
    const char *keyFolderPath = "";  // the prefix before "Clefs/"
    const char *to = "";
    const char *cc = "";
    const char *bcc = "";
    const char *params = "";
    bool tagged = false;
    // Refuse (kFrameTooLong) a sealed text longer than any reader takes, before any key byte.
    bool refuseUnopenable = false;
};

// Seals into *sealed: a new NUL-terminated block holding the sealed text (the key comments,
// an empty line and the armour); *sealedLength (when given) receives its length without the
// NUL.
int32_t SealText(const TextToSeal &request, char **sealed, uint64_t *sealedLength);

// What an opening of a sealed text held: the message in local text, its body first.
struct OpenedText {
    veltamor::SecureBuffer message;
    uint64_t length = 0;         // bytes of the message
    size_t bodyLength = 0;       // the body: the bytes before the recipient block
    bool authenticated = false;  // the block carried a tag, and it held
};

// Opens `length` bytes of a sealed text (the key comments before the armour are skipped).
int32_t OpenText(const unsigned char *sealed, uint64_t length, const char *keyFolderPath,
                 OpenedText *opened);

// ---- Binary blocks ----

// Seals `length` bytes into *out, a new block of length + 448 bytes with or without a tag (a
// tag takes 32 more key bytes, no more room), its length in *outLength; the verbose lines are
// the binary drivers'.
int32_t SealBytes(const unsigned char *data, uint64_t length, const char *user,
                  const char *keyFolderPath, bool verbose, bool tagged, unsigned char **out,
                  uint64_t *outLength);

// Opens a sealed block into *out, a new block, its length in *outLength; *authenticated (when
// given) tells whether the block carried a tag that held. `callersHeader` (when given) is the
// caller's own copy of the block, whose outer header is converted to local order in place once
// the block went through (ConvertCallersHeader), as the binary drivers always have.
int32_t OpenBytes(const unsigned char *data, uint64_t length, const char *keyFolderPath,
                  bool verbose, unsigned char **out, uint64_t *outLength, bool *authenticated,
                  unsigned char *callersHeader);

}  // namespace veltamor_driver

#endif
