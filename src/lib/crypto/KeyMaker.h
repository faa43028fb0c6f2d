// Making key files.
//
// A new key file is "<keyFolderPath>Clefs/<name>.<year - 1900>": a key header in standard
// order (version kVersion, the name, the full year, the key length, position 0, counter 0,
// the identifier if one is given, reserved words zero) followed by keyLength key bytes from
// the system's random source. The file is written with owner-only access as a new file beside
// its place, synced and renamed there only when whole; an existing file is never replaced and
// a failure leaves nothing behind.
#ifndef VELTAMOR_CRYPTO_KEYMAKER_H
#define VELTAMOR_CRYPTO_KEYMAKER_H

#include <cstdint>

#include "platform/VeltamorCodes.h"

// Longest key a key file can hold: the whole file must stay within 2147483647 bytes.
constexpr uint32_t kMaxMadeKeyLength = INT32_MAX - kKeyHeaderSize;

// Makes one key file. `keyFolderPath` is a plain prefix (empty, null, or ending with "/");
// the folder "Clefs/" below it is created (owner-only) when missing. `name` is 1 to
// kLenMaxName bytes, without "/", and neither "." nor "..". `year` is the full year, at least
// 1900. `keyLength` is 1 to kMaxMadeKeyLength. `identifier` holds `idLength` bytes (0 to
// kLenMaxID; may be null when idLength is 0). When `madePath` is not null (256 bytes) it
// receives the path of the new file, or an empty text on failure.
// Returns kNoErr, or kOtherErr for a refused argument, a path longer than 255 characters, an
// existing file, or a failure of the system; kMemErr when no memory can be had.
int32_t MakeKeyFile(const char *keyFolderPath, const char *name, int32_t year, uint32_t keyLength,
                    const unsigned char *identifier, int32_t idLength, char *madePath);

#endif
