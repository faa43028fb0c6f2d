// Conversion between local text and the sealed character set.
#include "text/Filter.h"

#include <array>
#include <cstring>

#include "text/ByteLanes.h"

namespace veltamor::text {

namespace {

using ByteTable = std::array<unsigned char, 256>;

struct Pair {
    unsigned char from;
    unsigned char to;
};

// Local byte -> sealed byte. Every other byte, CR included, is left unchanged.
constexpr Pair kSealPairs[] = {
    {0x0A, 0x0D}, {0x8C, 0xCE}, {0x92, 0x27}, {0x9C, 0xCF}, {0xB0, 0xA1}, {0xE0, 0x88},
    {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F}, {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91},
    {0xEE, 0x94}, {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F},
};

// Sealed byte -> local byte; CR is handled apart (it becomes the line end text).
constexpr Pair kOpenPairs[] = {
    {0x88, 0xE0}, {0x89, 0xE2}, {0x8D, 0xE7}, {0x8E, 0xE9}, {0x8F, 0xE8},
    {0x90, 0xEA}, {0x91, 0xEB}, {0x94, 0xEE}, {0x95, 0xEF}, {0x99, 0xF4},
    {0x9D, 0xF9}, {0x9F, 0xFB}, {0xA1, 0xB0}, {0xCE, 0x8C}, {0xCF, 0x9C},
};

template <size_t N>
constexpr ByteTable MakeTable(const Pair (&pairs)[N]) {
    ByteTable table{};
    for (unsigned i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
    for (const Pair &p : pairs) table[p.from] = p.to;
    return table;
}

constexpr ByteTable kSealTable = MakeTable(kSealPairs);
constexpr ByteTable kOpenTable = MakeTable(kOpenPairs);

// True when the table leaves every byte below 0x80 but `low` as it is.
constexpr bool OnlyHighBytesAnd(const ByteTable &table, unsigned char low) {
    for (unsigned i = 0; i < 0x80; ++i) {
        if (i != low && table[i] != i) return false;
    }
    return true;
}
static_assert(OnlyHighBytesAnd(kSealTable, 0x0A), "sealing changes LF and high bytes only");
static_assert(OnlyHighBytesAnd(kOpenTable, 0x0D), "opening changes CR and high bytes only");

// out[i] = table[in[i]] for n bytes (in and out may be the same block), where the table
// leaves every byte below 0x80 but `low` as it is. Most of a text is such bytes: sixteen bytes
// are copied at once and only those that may change go through the table.
void MapText(const ByteTable &table, unsigned char low, const unsigned char *in, unsigned char *out,
             size_t n) {
    size_t i = 0;
#if defined(VELTAMOR_BYTE_LANES)
    using veltamor_lanes::Lanes;
    using veltamor_lanes::SignedLanes;
    for (; i + veltamor_lanes::kWidth <= n; i += veltamor_lanes::kWidth) {
        const Lanes c = veltamor_lanes::Load(in + i);
        veltamor_lanes::Store(out + i, c);
        const Lanes changed = (Lanes)((SignedLanes)c < 0) | (Lanes)(c == low);
        const Lanes tops = changed & 0x80;  // bit 8k + 7 of a half for a lane k to change
        for (int half = 0; half < 2; ++half) {
            // The lowest lane to change is mapped, or lane 7 when none is: mapping a byte
            // that stays costs less than a branch that is guessed wrong every few blocks.
            uint64_t word = veltamor_lanes::Half(tops, half);
            do {
                const size_t k = i + 8 * half + __builtin_ctzll(word | uint64_t{1} << 63) / 8;
                out[k] = table[in[k]];
                word &= word - 1;
            } while (word != 0);
        }
    }
#endif
    for (; i < n; ++i) out[i] = table[in[i]];
}

}  // namespace

void SealCharacters(unsigned char *bytes, size_t count) {
    MapText(kSealTable, 0x0A, bytes, bytes, count);
}

void OpenCharacters(const unsigned char *in, unsigned char *out, size_t count,
                    unsigned char lineEnd) {
    ByteTable table = kOpenTable;
    table[kSealedLineEnd] = lineEnd;
    MapText(table, kSealedLineEnd, in, out, count);
}

uint64_t CountSealedLineEnds(const unsigned char *bytes, size_t count) {
    uint64_t crs = 0;
    for (size_t i = 0; i < count; ++i) crs += (bytes[i] == kSealedLineEnd);
    return crs;
}

size_t OpenCharactersWithLineEnd(const unsigned char *in, size_t count, unsigned char *out,
                                 const char *lineEnd, size_t lineEndLength) {
    if (lineEndLength == 1) {
        OpenCharacters(in, out, count, static_cast<unsigned char>(lineEnd[0]));
        return count;
    }
    size_t o = 0;
    for (size_t i = 0; i < count; ++i) {
        if (in[i] == kSealedLineEnd) {
            std::memcpy(out + o, lineEnd, lineEndLength);
            o += lineEndLength;
        } else {
            out[o++] = kOpenTable[in[i]];
        }
    }
    return o;
}

}  // namespace veltamor::text
