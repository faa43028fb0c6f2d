// How far a key file may seal.
//
// A sealing takes key bytes from the key file's stored position on and must end strictly
// before the key's end: position + bytes < end. The position therefore never returns to 0,
// and "used = position" holds for every key file only this system has sealed with; no key
// byte is handed out twice from one key file.
//
// A slice is a copy of a key file limited to a range of its key bytes, so that several
// copies of one key (a laptop and a desktop, several mail gateways) seal side by side without
// sharing a byte. Its start is the position it was made with; its range is recorded in the
// first reserved words of its header, which every reader carries unchanged and none
// interprets:
//
//   offset 100  "VSLC"                 record magic
//   offset 104  start   (32-bit, big-endian)  first key byte of the slice
//   offset 108  end     (32-bit, big-endian)  one past its last key byte
//   offset 112  part    (16-bit, big-endian)  1 to parts
//   offset 114  parts   (16-bit, big-endian)
//
// A sealed block copies its key file's reserved words, so a block sealed from a slice carries
// the record too; openers ignore it and open such a block with the whole key file.
#ifndef VELTAMOR_CRYPTO_KEYSLICE_H
#define VELTAMOR_CRYPTO_KEYSLICE_H

#include <cstdint>

#include "crypto/TypKeyHeader.h"

namespace veltamor::keys {

struct Slice {
    uint32_t start = 0;
    uint32_t end = 0;
    uint16_t part = 0;
    uint16_t parts = 0;
};

// The slice a header records, when it records one that lies inside its key.
bool SliceOf(const TypKeyHeader &header, Slice *slice);
// Records `slice` in the header's reserved words.
void SetSlice(TypKeyHeader *header, const Slice &slice);

// Where a sealing must end before: the slice's end, or the key's end.
uint32_t SealingEnd(const TypKeyHeader &header);
// Whether `count` key bytes from the stored position end strictly before SealingEnd.
bool FitsForSealing(const TypKeyHeader &header, uint64_t count);
// Most key bytes one sealing may still take (0 when none).
uint64_t SealingRoom(const TypKeyHeader &header);

// Fewest key bytes any sealing takes from a key: none from a master key (an empty message),
// a key header's worth from a user key (the inner block).
uint64_t SmallestSealing(const TypKeyHeader &header);
// True when not even the smallest sealing fits.
bool IsExhausted(const TypKeyHeader &header);

}  // namespace veltamor::keys

#endif
