// The kernels on 16-byte SSSE3 vectors. Only the functions here are compiled for SSSE3; they
// run only when the processor has it.
#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstdint>

#include "text/ArmourKernelTables.h"

#define VELTAMOR_SSSE3 __attribute__((target("ssse3")))

namespace veltamor::armour::detail {
namespace {

VELTAMOR_SSSE3 inline __m128i Table(const Table16 &table) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(table.data()));
}

VELTAMOR_SSSE3 inline __m128i Load(const unsigned char *at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
}

VELTAMOR_SSSE3 inline void Store(unsigned char *at, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(at), v);
}

VELTAMOR_SSSE3 inline void Store8(unsigned char *at, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(at), v);
}

// Sixteen 6-bit values to their characters (see kCharChain).
struct CharMap {
    VELTAMOR_SSSE3 CharMap()
        : t0(Table(kCharChain[0])),
          t1(Table(kCharChain[1])),
          t2(Table(kCharChain[2])),
          t3(Table(kCharChain[3])) {}

    VELTAMOR_SSSE3 __m128i operator()(__m128i v) const {
        const __m128i c0 = _mm_shuffle_epi8(t0, v);
        const __m128i c1 = _mm_shuffle_epi8(t1, _mm_sub_epi8(v, _mm_set1_epi8(16)));
        const __m128i c2 = _mm_shuffle_epi8(t2, _mm_sub_epi8(v, _mm_set1_epi8(32)));
        const __m128i c3 = _mm_shuffle_epi8(t3, _mm_sub_epi8(v, _mm_set1_epi8(48)));
        return _mm_xor_si128(_mm_xor_si128(c0, c1), _mm_xor_si128(c2, c3));
    }

    __m128i t0, t1, t2, t3;
};

// The four 6-bit fields of the 24-bit number in each 32-bit lane (bytes V, V >> 8, V >> 16,
// any), least significant field in the lowest byte.
VELTAMOR_SSSE3 inline __m128i SplitFields(__m128i v) {
    // Field 1 (bits 6..11) and field 3 (bits 18..23) move up to bytes 1 and 3 with one 16-bit
    // multiply (by 4 in the low half, by 64 in the high half); field 0 stays where it is and
    // field 2 (bits 12..17, across the halves) moves up four bits with a 32-bit shift.
    const __m128i odd =
        _mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi32(0x00FC0FC0)), _mm_set1_epi32(0x00400004));
    const __m128i f0 = _mm_and_si128(v, _mm_set1_epi32(0x0000003F));
    const __m128i f2 = _mm_and_si128(_mm_slli_epi32(v, 4), _mm_set1_epi32(0x003F0000));
    return _mm_or_si128(odd, _mm_or_si128(f0, f2));
}

VELTAMOR_SSSE3 void EncodeSsse3(const unsigned char *in, size_t groups, unsigned char *out) {
    const CharMap chars;
    // Bytes b0 b1 b2 of each group to a 32-bit lane b2 b1 b0 (the number V).
    const __m128i spread = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    // A step reads 16 bytes for its 4 groups (12 bytes): it runs while 6 groups remain.
    for (; groups >= 6; groups -= 4, in += 12, out += 16) {
        const __m128i v = _mm_shuffle_epi8(Load(in), spread);
        Store(out, chars(SplitFields(v)));
    }
    kScalarKernels.encode(in, groups, out);
}

// Sixteen bytes: their values (anything for a byte outside the alphabet) and, in the result,
// a bit for every byte in it.
struct ValueMap {
    VELTAMOR_SSSE3 ValueMap()
        : lowBits(Table(kLowNibbleBits)),
          highBits(Table(kHighNibbleBits)),
          offset(Table(kValueOffset)),
          punctuation(Table(kPunctuationOffset)) {}

    VELTAMOR_SSSE3 unsigned operator()(__m128i c, __m128i *values) const {
        const __m128i high = _mm_and_si128(_mm_srli_epi16(c, 4), _mm_set1_epi8(0x0F));
        const __m128i bits =
            _mm_and_si128(_mm_shuffle_epi8(lowBits, c), _mm_shuffle_epi8(highBits, high));
        const __m128i out = _mm_cmpeq_epi8(bits, _mm_setzero_si128());
        const __m128i run = _mm_or_si128(high, _mm_and_si128(c, _mm_set1_epi8(8)));
        const __m128i punct =
            _mm_adds_epu8(_mm_sub_epi8(c, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x70));
        *values = _mm_add_epi8(_mm_add_epi8(c, _mm_shuffle_epi8(offset, run)),
                               _mm_shuffle_epi8(punctuation, punct));
        return ~static_cast<unsigned>(_mm_movemask_epi8(out)) & 0xFFFF;
    }

    __m128i lowBits, highBits, offset, punctuation;
};

// Stores the lanes of `values` whose bit is set in `keep`, in order, at `out`; 16 bytes are
// written in any case. Returns how many it kept.
VELTAMOR_SSSE3 inline size_t Compact(__m128i values, unsigned keep, unsigned char *out) {
    const unsigned low = keep & 0xFF, high = keep >> 8;
    const __m128i lanes = _mm_add_epi8(_mm_set_epi64x(static_cast<long long>(kKeepLanes[high]),
                                                      static_cast<long long>(kKeepLanes[low])),
                                       _mm_set_epi64x(0x0808080808080808LL, 0));
    const __m128i packed = _mm_shuffle_epi8(values, lanes);
    Store8(out, packed);
    Store8(out + kKeepCount[low], _mm_unpackhi_epi64(packed, packed));
    return kKeepCount[low] + kKeepCount[high];
}

VELTAMOR_SSSE3 size_t CollectSsse3(const unsigned char *text, size_t n, unsigned char *values) {
    const ValueMap map;
    size_t kept = 0, i = 0;
    // A block's stores end at most 16 bytes past `kept`, which is never past i.
    for (; i + 16 <= n; i += 16) {
        __m128i v;
        const unsigned keep = map(Load(text + i), &v);
        if (keep == 0xFFFF) {
            Store(values + kept, v);
            kept += 16;
        } else {
            kept += Compact(v, keep, values + kept);
        }
    }
    return kept + kScalarKernels.collect(text + i, n - i, values + kept);
}

// Four groups of four values to twelve bytes, in the low 12 bytes.
VELTAMOR_SSSE3 inline __m128i JoinFields(__m128i v) {
    // x0 + 64 x1 and x2 + 64 x3 in 16 bits, then the two in one 32-bit lane: V.
    const __m128i pairs = _mm_maddubs_epi16(v, _mm_set1_epi16(0x4001));
    const __m128i number = _mm_madd_epi16(pairs, _mm_set1_epi32(0x10000001));
    // Bytes V >> 16, V >> 8, V of each lane.
    return _mm_shuffle_epi8(number,
                            _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

VELTAMOR_SSSE3 void DecodeSsse3(const unsigned char *values, size_t groups, unsigned char *out) {
    // A step writes 16 bytes for its 4 groups (12 bytes): it runs while 6 groups remain.
    for (; groups >= 6; groups -= 4, values += 16, out += 12) Store(out, JoinFields(Load(values)));
    kScalarKernels.decode(values, groups, out);
}

VELTAMOR_SSSE3 unsigned char XorFoldSsse3(const unsigned char *data, size_t n) {
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        a = _mm_xor_si128(a, Load(data + i));
        b = _mm_xor_si128(b, Load(data + i + 16));
        c = _mm_xor_si128(c, Load(data + i + 32));
        d = _mm_xor_si128(d, Load(data + i + 48));
    }
    for (; i + 16 <= n; i += 16) a = _mm_xor_si128(a, Load(data + i));
    alignas(16) unsigned char lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes),
                    _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)));
    return kScalarKernels.xorFold(lanes, sizeof lanes) ^ kScalarKernels.xorFold(data + i, n - i);
}

}  // namespace

const KernelSet kSsse3Kernels = {EncodeSsse3, CollectSsse3, DecodeSsse3, XorFoldSsse3};

}  // namespace veltamor::armour::detail

#endif
