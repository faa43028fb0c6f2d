// The kernels on 32-byte AVX2 vectors. Only the functions here are compiled for AVX2 (and the
// popcnt instruction, which every AVX2 processor has); they run only when the processor has
// both. The ends of the data too short for a 32-byte step go to the SSSE3 version (every AVX2
// processor has SSSE3). A 256-bit byte shuffle works in each 128-bit half on its own, so the
// 16-byte tables are repeated in both halves.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

#include "text/ArmourKernelTables.h"

#define VELTAMOR_AVX2 __attribute__((target("avx2,popcnt")))

namespace veltamor::armour::detail {
namespace {

VELTAMOR_AVX2 inline __m256i Table(const Table16 &table) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(table.data())));
}

VELTAMOR_AVX2 inline __m256i Load(const unsigned char *at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
}

VELTAMOR_AVX2 inline void Store(unsigned char *at, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), v);
}

// Thirty-two 6-bit values to their characters (see kCharChain).
struct CharMap {
    VELTAMOR_AVX2 CharMap()
        : t0(Table(kCharChain[0])),
          t1(Table(kCharChain[1])),
          t2(Table(kCharChain[2])),
          t3(Table(kCharChain[3])) {}

    VELTAMOR_AVX2 __m256i operator()(__m256i v) const {
        const __m256i c0 = _mm256_shuffle_epi8(t0, v);
        const __m256i c1 = _mm256_shuffle_epi8(t1, _mm256_sub_epi8(v, _mm256_set1_epi8(16)));
        const __m256i c2 = _mm256_shuffle_epi8(t2, _mm256_sub_epi8(v, _mm256_set1_epi8(32)));
        const __m256i c3 = _mm256_shuffle_epi8(t3, _mm256_sub_epi8(v, _mm256_set1_epi8(48)));
        return _mm256_xor_si256(_mm256_xor_si256(c0, c1), _mm256_xor_si256(c2, c3));
    }

    __m256i t0, t1, t2, t3;
};

// The four 6-bit fields of the 24-bit number in each 32-bit lane, least significant field in
// the lowest byte (as in the SSSE3 version).
VELTAMOR_AVX2 inline __m256i SplitFields(__m256i v) {
    const __m256i odd = _mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi32(0x00FC0FC0)),
                                           _mm256_set1_epi32(0x00400004));
    const __m256i f0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0000003F));
    const __m256i f2 = _mm256_and_si256(_mm256_slli_epi32(v, 4), _mm256_set1_epi32(0x003F0000));
    return _mm256_or_si256(odd, _mm256_or_si256(f0, f2));
}

VELTAMOR_AVX2 void EncodeAvx2(const unsigned char *in, size_t groups, unsigned char *out) {
    const CharMap chars;
    const __m256i spread = _mm256_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1, 2,
                                            1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    // A step encodes 8 groups: 12 bytes in each half, read as 16 bytes from in and in + 12.
    // It reads 28 bytes, so it runs while 10 groups remain.
    for (; groups >= 10; groups -= 8, in += 24, out += 32) {
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12)), 1);
        Store(out, chars(SplitFields(_mm256_shuffle_epi8(bytes, spread))));
    }
    kSsse3Kernels.encode(in, groups, out);
}

// Thirty-two bytes: their values (anything for a byte outside the alphabet) and, in the result,
// a bit for every byte in it (as in the SSSE3 version).
struct ValueMap {
    VELTAMOR_AVX2 ValueMap()
        : lowBits(Table(kLowNibbleBits)),
          highBits(Table(kHighNibbleBits)),
          offset(Table(kValueOffset)),
          punctuation(Table(kPunctuationOffset)) {}

    VELTAMOR_AVX2 uint32_t operator()(__m256i c, __m256i *values) const {
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), _mm256_set1_epi8(0x0F));
        const __m256i bits =
            _mm256_and_si256(_mm256_shuffle_epi8(lowBits, c), _mm256_shuffle_epi8(highBits, high));
        const __m256i out = _mm256_cmpeq_epi8(bits, _mm256_setzero_si256());
        const __m256i run = _mm256_or_si256(high, _mm256_and_si256(c, _mm256_set1_epi8(8)));
        const __m256i punct =
            _mm256_adds_epu8(_mm256_sub_epi8(c, _mm256_set1_epi8(0x20)), _mm256_set1_epi8(0x70));
        *values = _mm256_add_epi8(_mm256_add_epi8(c, _mm256_shuffle_epi8(offset, run)),
                                  _mm256_shuffle_epi8(punctuation, punct));
        return ~static_cast<uint32_t>(_mm256_movemask_epi8(out));
    }

    __m256i lowBits, highBits, offset, punctuation;
};

// Stores the lanes of `values` whose bit is set in `keep`, in order, at `out`; 32 bytes are
// written in any case. Each run of eight lanes is packed by one shuffle and stored as eight
// bytes where the kept lanes before it end. Returns how many it kept.
VELTAMOR_AVX2 inline size_t Compact(__m256i values, uint32_t keep, unsigned char *out) {
    const __m256i lanes =
        _mm256_add_epi8(_mm256_set_epi64x(static_cast<long long>(kKeepLanes[keep >> 24]),
                                          static_cast<long long>(kKeepLanes[(keep >> 16) & 0xFF]),
                                          static_cast<long long>(kKeepLanes[(keep >> 8) & 0xFF]),
                                          static_cast<long long>(kKeepLanes[keep & 0xFF])),
                        _mm256_set_epi64x(0x0808080808080808LL, 0, 0x0808080808080808LL, 0));
    const __m256i packed = _mm256_shuffle_epi8(values, lanes);
    const __m128i low = _mm256_castsi256_si128(packed);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), low);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + __builtin_popcount(keep & 0xFF)),
                     _mm_unpackhi_epi64(low, low));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + __builtin_popcount(keep & 0xFFFF)), high);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + __builtin_popcount(keep & 0xFFFFFF)),
                     _mm_unpackhi_epi64(high, high));
    return static_cast<size_t>(__builtin_popcount(keep));
}

VELTAMOR_AVX2 size_t CollectAvx2(const unsigned char *text, size_t n, unsigned char *values) {
    const ValueMap map;
    size_t kept = 0, i = 0;
    // A block's stores end at most 32 bytes past `kept`, which is never past i.
    for (; i + 32 <= n; i += 32) {
        __m256i v;
        const uint32_t keep = map(Load(text + i), &v);
        if (keep == 0xFFFFFFFFu) {
            Store(values + kept, v);
            kept += 32;
        } else {
            kept += Compact(v, keep, values + kept);
        }
    }
    return kept + kSsse3Kernels.collect(text + i, n - i, values + kept);
}

// Eight groups of four values to 24 bytes, in the low 24 bytes (as in the SSSE3 version, then
// the two halves' 12 bytes brought together).
VELTAMOR_AVX2 inline __m256i JoinFields(__m256i v) {
    const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi16(0x4001));
    const __m256i number = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x10000001));
    const __m256i bytes = _mm256_shuffle_epi8(
        number, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
}

VELTAMOR_AVX2 void DecodeAvx2(const unsigned char *values, size_t groups, unsigned char *out) {
    // A step writes 32 bytes for its 8 groups (24 bytes): it runs while 11 groups remain.
    for (; groups >= 11; groups -= 8, values += 32, out += 24) Store(out, JoinFields(Load(values)));
    kSsse3Kernels.decode(values, groups, out);
}

VELTAMOR_AVX2 unsigned char XorFoldAvx2(const unsigned char *data, size_t n) {
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        a = _mm256_xor_si256(a, Load(data + i));
        b = _mm256_xor_si256(b, Load(data + i + 32));
        c = _mm256_xor_si256(c, Load(data + i + 64));
        d = _mm256_xor_si256(d, Load(data + i + 96));
    }
    for (; i + 32 <= n; i += 32) a = _mm256_xor_si256(a, Load(data + i));
    alignas(32) unsigned char lanes[32];
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes),
                       _mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)));
    return kScalarKernels.xorFold(lanes, sizeof lanes) ^ kScalarKernels.xorFold(data + i, n - i);
}

}  // namespace

const KernelSet kAvx2Kernels = {EncodeAvx2, CollectAvx2, DecodeAvx2, XorFoldAvx2};

}  // namespace veltamor::armour::detail

#endif
