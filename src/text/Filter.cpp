// Conversion between local text (Windows-1252, "\n" line ends) and the sealed character set
// (CR line ends, fifteen French letters and signs under fixed byte values).
#include <array>
#include <cstdio>
#include <cstring>

#include "platform/TypUtils.h"
#include "text/ByteLanes.h"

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
void MapText(const ByteTable &table, unsigned char low, const unsigned char *in,
             unsigned char *out, uint32_t n) {
    uint32_t i = 0;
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
                const uint32_t k = i + 8 * half + __builtin_ctzll(word | uint64_t{1} << 63) / 8;
                out[k] = table[in[k]];
                word &= word - 1;
            } while (word != 0);
        }
    }
#endif
    for (; i < n; ++i) out[i] = table[in[i]];
}

}  // namespace

const char *TypUtils::GetEOLCar() {
    eol_[0] = '\n';
    eol_[1] = '\0';
    return eol_;
}

int32_t TypUtils::FiltrerTexte(unsigned char **block, uint32_t *length) {
    if (block == nullptr || length == nullptr || *block == nullptr) return kNoErr;
    MapText(kSealTable, 0x0A, *block, *block, *length);
    return kNoErr;
}

int32_t TypUtils::FiltrerTexteInverse(unsigned char **block, uint32_t *length) {
    if (block == nullptr || length == nullptr) return kNoErr;
    const unsigned char *in = *block;
    const uint32_t n = (in == nullptr) ? 0 : *length;

    char eol[16];
    std::snprintf(eol, sizeof eol, "%s", GetEOLCar());
    const size_t m = std::strlen(eol);

    // Count the CRs only when a line end is not one byte long: then the text grows.
    uint64_t newLength = n;
    if (m != 1) {
        uint64_t crs = 0;
        for (uint32_t i = 0; i < n; ++i) crs += (in[i] == 0x0D);
        newLength = n + (static_cast<uint64_t>(m) - 1) * crs;
        if (newLength > UINT32_MAX) return kMemErr;
    }
    // The new block is reserved before anything is changed: without it the caller's block
    // stays as it was.
    unsigned char *out = MyNewPtr(static_cast<uint32_t>(newLength));
    if (out == nullptr) return kMemErr;

    if (m == 1) {
        ByteTable table = kOpenTable;
        table[0x0D] = static_cast<unsigned char>(eol[0]);
        MapText(table, 0x0D, in, out, n);
    } else {
        uint32_t o = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (in[i] == 0x0D) {
                std::memcpy(out + o, eol, m);
                o += static_cast<uint32_t>(m);
            } else {
                out[o++] = kOpenTable[in[i]];
            }
        }
    }
    MyDisposeptr(block, n);
    *block = out;
    *length = static_cast<uint32_t>(newLength);
    return kNoErr;
}
