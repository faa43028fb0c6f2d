// Stored integers are big-endian ("standard order") in key files, sealed blocks and containers.
#ifndef VELTAMOR_PLATFORM_BYTEORDER_H
#define VELTAMOR_PLATFORM_BYTEORDER_H

#include <cstdint>

namespace veltamor {

// The first byte is the most significant, so the bytes 00 00 01 02 give 258.
inline uint32_t LoadBigEndian32(const unsigned char *at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

// The inverse of LoadBigEndian32: 258 is stored as 00 00 01 02.
inline void StoreBigEndian32(uint32_t value, unsigned char *at) {
    at[0] = static_cast<unsigned char>(value >> 24);
    at[1] = static_cast<unsigned char>(value >> 16);
    at[2] = static_cast<unsigned char>(value >> 8);
    at[3] = static_cast<unsigned char>(value);
}

// The same bits read as signed: FF FF FF FF gives -1, and a negative value stored by
// StoreBigEndianSigned32 reads back unchanged.
inline int32_t LoadBigEndianSigned32(const unsigned char *at) {
    return static_cast<int32_t>(LoadBigEndian32(at));
}

inline void StoreBigEndianSigned32(int32_t value, unsigned char *at) {
    StoreBigEndian32(static_cast<uint32_t>(value), at);
}

}  // namespace veltamor

#endif
