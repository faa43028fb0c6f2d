/*
 * Wraps LZO1X-1 for the container. Library setup is checked once, packing is one call, and
 * unpacking is a single try whose "too small" answer lets the caller retry with a larger block.
 */
#include "container/Lzo.h"

#include <algorithm>

namespace veltamor::container::lzo {

bool Ready() {
    // lzo_init only checks the build against the library; its answer never changes.
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

int32_t Compress(const unsigned char *data, size_t length, unsigned char *packed,
                 size_t *packedLength, void *work) {
    if (!Ready()) return kErrLZOInit;
    // With no data, the library is still given a real address rather than whatever data points at.
    static const unsigned char kNothing = 0;
    lzo_uint outLength = 0;
    const int rc = lzo1x_1_compress(length > 0 ? data : &kNothing, static_cast<lzo_uint>(length),
                                    packed, &outLength, work);
    if (rc != LZO_E_OK) return kErrLZOCompress;
    *packedLength = static_cast<size_t>(outLength);
    return kNoErr;
}

uint32_t FirstUnpackCapacity(uint64_t packedLength) {
    // Mail text packs to a little more than half: twice the packed length holds it.
    constexpr uint64_t kFirstCapacity = 64u << 10;
    // Packed 10000 bytes asks for max(65536, 20000) = 65536. Packed 100000 asks for 200000.
    // Capping the packed length first keeps the doubling from overflowing.
    const uint64_t wanted =
        std::max<uint64_t>(kFirstCapacity, std::min<uint64_t>(packedLength, kMaxUnpacked) * 2);
    return static_cast<uint32_t>(std::min<uint64_t>(wanted, kMaxUnpacked));
}

Try UnpackInto(const unsigned char *packed, size_t packedLength, unsigned char *out,
               size_t capacity, size_t *unpackedLength) {
    // In and out length for the library: it never writes past this many bytes.
    lzo_uint length = std::min<size_t>(capacity, kMaxUnpacked);
    // The safe decompressor needs no work area.
    const int rc =
        lzo1x_decompress_safe(packed, static_cast<lzo_uint>(packedLength), out, &length, nullptr);
    // An overrun is the only result that tells the caller to retry larger. Anything else is
    // damaged data.
    if (rc == LZO_E_OUTPUT_OVERRUN) return Try::kTooSmall;
    if (rc != LZO_E_OK) return Try::kBroken;
    *unpackedLength = static_cast<size_t>(length);
    return Try::kDone;
}

}  // namespace veltamor::container::lzo
