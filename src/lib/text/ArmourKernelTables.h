// Inside the armour kernels: the tables every version shares, built at compile time from the
// alphabet, and the versions' entry points.
//
// The vector versions map characters and values with 16-entry byte look-ups (pshufb), so the
// tables are cut to that shape; the static_asserts at the end replay those look-ups for every
// byte and every value, so a wrong table does not compile.
#ifndef VELTAMOR_TEXT_ARMOURKERNELTABLES_H
#define VELTAMOR_TEXT_ARMOURKERNELTABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "text/Armour.h"

namespace veltamor::armour::detail {

// The alphabet: character v stands for the 6-bit value v.
inline constexpr const char (&kAlphabet)[65] = kSafe;

// kValueOf[c]: the value of byte c, or kNotInAlphabet.
constexpr unsigned char kNotInAlphabet = 0xFF;

using Table16 = std::array<unsigned char, 16>;

constexpr std::array<unsigned char, 256> MakeValueOf() {
    std::array<unsigned char, 256> table{};
    for (auto &t : table) t = kNotInAlphabet;
    for (int v = 0; v < 64; ++v) table[static_cast<unsigned char>(kAlphabet[v])] = v;
    return table;
}
inline constexpr std::array<unsigned char, 256> kValueOf = MakeValueOf();

// Which bytes are alphabet characters: byte c is one when
// kLowNibbleBits[c & 15] & kHighNibbleBits[c >> 4] is not zero. Bit h of kLowNibbleBits[l]
// says that byte 16 * h + l is a character; all characters lie in 0x20..0x7F.
constexpr Table16 MakeLowNibbleBits() {
    Table16 table{};
    for (int c = 0; c < 128; ++c) {
        if (kValueOf[c] != kNotInAlphabet)
            table[c & 15] |= static_cast<unsigned char>(1 << (c >> 4));
    }
    return table;
}
inline constexpr Table16 kLowNibbleBits = MakeLowNibbleBits();
inline constexpr Table16 kHighNibbleBits = {1, 2, 4, 8, 16, 32, 64, 128, 0, 0, 0, 0, 0, 0, 0, 0};

// A character's value is c + kValueOffset[(c >> 4) | (c & 8)] + the punctuation term (mod 256).
// Letters and digits come in runs whose offset changes only where a letter is left out (O, W,
// g, n and o); the runs split at bit 3 of the byte, so the high nibble and bit 3 pick the
// offset. The punctuation characters (0x20..0x2F) have offset 0 here and take their whole
// difference from kPunctuationOffset[c & 15].
constexpr Table16 MakeValueOffset() {
    Table16 table{};
    for (int c = 0x30; c < 0x80; ++c) {
        if (kValueOf[c] != kNotInAlphabet) {
            table[(c >> 4) | (c & 8)] = static_cast<unsigned char>(kValueOf[c] - c);
        }
    }
    return table;
}
inline constexpr Table16 kValueOffset = MakeValueOffset();

constexpr Table16 MakePunctuationOffset() {
    Table16 table{};
    for (int c = 0x20; c < 0x30; ++c) {
        if (kValueOf[c] != kNotInAlphabet)
            table[c & 15] = static_cast<unsigned char>(kValueOf[c] - c);
    }
    return table;
}
inline constexpr Table16 kPunctuationOffset = MakePunctuationOffset();

// Value to character: the character of v is the exclusive-or of kCharChain[k][v & 15] over the
// k with v >= 16 * k (the look-up with index v - 16 * k gives 0 where that index wraps below 0).
// kCharChain[0] holds characters 0..15 and kCharChain[k] the exclusive-or of the characters
// 16 * k + l and 16 * (k - 1) + l.
constexpr std::array<Table16, 4> MakeCharChain() {
    std::array<Table16, 4> chain{};
    for (int k = 0; k < 4; ++k) {
        for (int l = 0; l < 16; ++l) {
            const int prev = k == 0 ? 0 : kAlphabet[16 * (k - 1) + l];
            chain[k][l] = static_cast<unsigned char>(kAlphabet[16 * k + l] ^ prev);
        }
    }
    return chain;
}
inline constexpr std::array<Table16, 4> kCharChain = MakeCharChain();

// Compaction of eight lanes: byte j of kKeepLanes[m] is the lane of the j-th set bit of the
// keep mask m (bytes past the last are 0x80, which a byte shuffle turns into 0), and
// kKeepCount[m] the number of set bits.
constexpr std::array<uint64_t, 256> MakeKeepLanes() {
    std::array<uint64_t, 256> table{};
    for (int m = 0; m < 256; ++m) {
        uint64_t lanes = 0;
        int j = 0;
        for (int lane = 0; lane < 8; ++lane) {
            if (m & (1 << lane)) lanes |= static_cast<uint64_t>(lane) << (8 * j++);
        }
        for (; j < 8; ++j) lanes |= uint64_t{0x80} << (8 * j);
        table[m] = lanes;
    }
    return table;
}
inline constexpr std::array<uint64_t, 256> kKeepLanes = MakeKeepLanes();

constexpr std::array<unsigned char, 256> MakeKeepCount() {
    std::array<unsigned char, 256> table{};
    for (int m = 0; m < 256; ++m) {
        for (int lane = 0; lane < 8; ++lane) table[m] += (m >> lane) & 1;
    }
    return table;
}
inline constexpr std::array<unsigned char, 256> kKeepCount = MakeKeepCount();

// Replays of the vector look-ups, one byte or value at a time (a byte shuffle gives 0 for an
// index with bit 7 set, else table[index & 15]).
constexpr unsigned char Shuffle(const Table16 &table, unsigned index) {
    return (index & 0x80) ? 0 : table[index & 15];
}

constexpr bool ValueLookUpsHold() {
    for (unsigned c = 0; c < 256; ++c) {
        const bool in = (Shuffle(kLowNibbleBits, c) & Shuffle(kHighNibbleBits, c >> 4)) != 0;
        if (in != (kValueOf[c] != kNotInAlphabet)) return false;
        // The punctuation index: c - 0x20 plus 0x70 with saturation lands in 0x70..0x7F only
        // for c in 0x20..0x2F.
        const unsigned moved = (c - 0x20) & 0xFF;
        const unsigned punct = moved + 0x70 > 0xFF ? 0xFF : moved + 0x70;
        const unsigned value =
            (c + Shuffle(kValueOffset, (c >> 4) | (c & 8)) + Shuffle(kPunctuationOffset, punct)) &
            0xFF;
        if (in && value != kValueOf[c]) return false;
    }
    return true;
}
static_assert(ValueLookUpsHold(), "the character tables do not give the alphabet's values");

constexpr bool CharLookUpsHold() {
    for (unsigned v = 0; v < 64; ++v) {
        unsigned c = 0;
        for (unsigned k = 0; k < 4; ++k) c ^= Shuffle(kCharChain[k], (v - 16 * k) & 0xFF);
        if (c != static_cast<unsigned char>(kAlphabet[v])) return false;
    }
    return true;
}
static_assert(CharLookUpsHold(), "the value tables do not give the alphabet's characters");

// One version of the kernels.
struct KernelSet {
    void (*encode)(const unsigned char *in, size_t groups, unsigned char *out);
    size_t (*collect)(const unsigned char *text, size_t n, unsigned char *values);
    void (*decode)(const unsigned char *values, size_t groups, unsigned char *out);
    unsigned char (*xorFold)(const unsigned char *data, size_t n);
};

extern const KernelSet kScalarKernels;
#if defined(__x86_64__) || defined(__i386__)
extern const KernelSet kSsse3Kernels;
extern const KernelSet kAvx2Kernels;
#endif

}  // namespace veltamor::armour::detail

#endif
