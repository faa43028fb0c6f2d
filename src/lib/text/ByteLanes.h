// Sixteen bytes at a time in a vector register, for the hot loops of the text subsystem
// (the armour's scans, the text filter). GCC and Clang provide the vector types on every
// target; VELTAMOR_BYTE_LANES is defined then, and every use keeps a byte-wise loop beside
// it for other compilers and for the bytes left over at the end of a run.
#ifndef VELTAMOR_TEXT_BYTELANES_H
#define VELTAMOR_TEXT_BYTELANES_H

#if defined(__GNUC__)
#define VELTAMOR_BYTE_LANES 1

#include <cstdint>
#include <cstring>

namespace veltamor_lanes {

using Lanes = unsigned char __attribute__((vector_size(16)));
using SignedLanes = signed char __attribute__((vector_size(16)));
constexpr uint64_t kWidth = sizeof(Lanes);

inline Lanes Load(const unsigned char *at) {
    Lanes c;
    std::memcpy(&c, at, sizeof c);
    return c;
}

inline void Store(unsigned char *at, Lanes c) {
    std::memcpy(at, &c, sizeof c);
}

// 0xFF in the lanes whose byte lies in [lo, hi], else 0. The range is moved to the bottom of
// the signed byte range so that one signed comparison decides.
inline Lanes InRange(Lanes c, unsigned char lo, unsigned char hi) {
    const SignedLanes moved = (SignedLanes)(c + static_cast<unsigned char>(0x80 - lo));
    return (Lanes)(moved <= static_cast<signed char>(hi - lo - 0x80));
}

// The first (half 0) or last (half 1) eight lanes as one word, lane k of the half in bits 8k
// to 8k + 7 on every host.
inline uint64_t Half(Lanes lanes, int half) {
    uint64_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char *>(&lanes) + 8 * half, sizeof word);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

inline bool AllSet(Lanes mask) {
    return (Half(mask, 0) & Half(mask, 1)) == ~uint64_t{0};
}

}  // namespace veltamor_lanes

#endif
#endif
