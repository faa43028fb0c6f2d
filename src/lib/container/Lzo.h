// LZO1X-1 as the container's format 2 uses it: one lzo1x_1_compress of a whole entry, and
// unpacking with lzo1x_decompress_safe into at most kMaxUnpacked bytes.
#ifndef VELTAMOR_CONTAINER_LZO_H
#define VELTAMOR_CONTAINER_LZO_H

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "container/Format.h"

namespace veltamor::container::lzo {

// Bytes of the work area one compression uses; each packer has its own.
constexpr size_t kCompressWork = LZO1X_1_MEM_COMPRESS;

// Most bytes that `length` bytes pack to.
constexpr uint64_t PackedCapacity(uint64_t length) {
    return length + length / 16 + 64 + 3;
}

// Packs `length` bytes of `data` into `packed` (room for PackedCapacity(length) bytes) with
// the work area `work` (kCompressWork bytes); *packedLength receives the packed length.
// kErrLZOInit, or kErrLZOCompress.
int32_t Compress(const unsigned char *data, size_t length, unsigned char *packed,
                 size_t *packedLength, void *work);

// The first size of the block an entry of `packedLength` packed bytes is unpacked into: twice
// the packed length (at least 64 KiB, at most kMaxUnpacked), so that an entry does not reserve
// and fill kMaxUnpacked bytes. An entry that needs more is unpacked again into a block twice
// as large, up to kMaxUnpacked.
uint32_t FirstUnpackCapacity(uint64_t packedLength);

// One try at unpacking into `capacity` bytes at `out` (only kMaxUnpacked of them are used).
enum class Try { kDone, kTooSmall, kBroken };
Try UnpackInto(const unsigned char *packed, size_t packedLength, unsigned char *out,
               size_t capacity, size_t *unpackedLength);

// True once the library is ready (the first call sets it up).
bool Ready();

// Unpacks an entry into the work block of the caller: `block(capacity, &size)` answers a block
// of at least `capacity` bytes (the one it gave before, when large enough) and sets size to its
// size, or null when memory cannot be had. On success *unpacked points into that block.
// kErrLZOInit, kMemErr, or kErrLZOCompress for bytes that do not unpack within kMaxUnpacked.
template <typename WorkBlock>
int32_t Unpack(const unsigned char *packed, size_t packedLength, WorkBlock &&block,
               const unsigned char **unpacked, size_t *unpackedLength) {
    if (!Ready()) return kErrLZOInit;
    uint64_t capacity = FirstUnpackCapacity(packedLength);
    for (;;) {
        size_t size = 0;
        unsigned char *out = block(capacity, &size);
        if (out == nullptr) return kMemErr;
        const Try result = UnpackInto(packed, packedLength, out, size, unpackedLength);
        if (result == Try::kTooSmall && size < static_cast<size_t>(kMaxUnpacked)) {
            capacity = std::min<uint64_t>(2 * uint64_t{size}, kMaxUnpacked);
            continue;
        }
        if (result != Try::kDone) return kErrLZOCompress;
        *unpacked = out;
        return kNoErr;
    }
}

}  // namespace veltamor::container::lzo

#endif
