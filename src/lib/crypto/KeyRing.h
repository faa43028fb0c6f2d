// The key as a ring: byte i of the key stream from position p is key byte (p + i) mod the key
// length. The rules here serve every reader of key files, whatever it reads them through.
#ifndef VELTAMOR_CRYPTO_KEYRING_H
#define VELTAMOR_CRYPTO_KEYRING_H

#include <cstddef>
#include <cstdint>

#include "platform/VeltamorCodes.h"

namespace veltamor::keys {

// True when a key of `keyLength` bytes cannot give `count` stream bytes from `from`. Positions
// are compared as unsigned: a negative position read from a header is always too great.
inline bool StartsOutsideKey(int32_t keyLength, uint32_t from, uint64_t count) {
    return keyLength < 0 || from > static_cast<uint32_t>(keyLength) ||
           (keyLength == 0 && count != 0);
}

// The position after `count` stream bytes from `from` (which lies inside the key).
inline int32_t AdvancePosition(uint32_t from, uint64_t count, int32_t keyLength) {
    if (count == 0) return static_cast<int32_t>(from);
    return static_cast<int32_t>((uint64_t{from} + count) % static_cast<uint64_t>(keyLength));
}

// The counter after one more sealing: it never goes negative, it starts again at 0.
inline int32_t NextCounter(int32_t counter) {
    const int64_t next = static_cast<int64_t>(counter) + 1;
    return next < 0 || next > INT32_MAX ? 0 : static_cast<int32_t>(next);
}

// Reads `count` stream bytes from *position into `into`, one read per stretch up to the key's
// end, through readAt(key byte offset, destination, length) -> result code. *position (inside
// the key) is left after the last byte read. Stops at the first failed read.
template <typename ReadAt>
int32_t ReadRing(int32_t keyLength, uint32_t *position, unsigned char *into, size_t count,
                 ReadAt &&readAt) {
    uint32_t at = *position;
    const auto length = static_cast<uint32_t>(keyLength);
    while (count > 0) {
        if (at == length) at = 0;
        const size_t toEnd = length - at;
        const size_t run = count < toEnd ? count : toEnd;
        const int32_t status = readAt(at, into, run);
        if (status != kNoErr) return status;
        into += run;
        count -= run;
        at += static_cast<uint32_t>(run);
        if (at == length) at = 0;
    }
    *position = at;
    return kNoErr;
}

// destination[i] ^= source[i], eight bytes at a time.
void XorInto(unsigned char *destination, const unsigned char *source, size_t count);

}  // namespace veltamor::keys

#endif
