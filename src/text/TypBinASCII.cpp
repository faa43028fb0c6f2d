// Binary-to-text armour.
//
// Encoding lays the text out straight into its one output block: the body characters are
// produced a chunk at a time in a small buffer and copied out in runs that end at the line
// breaks (a first line of 60 characters, then lines of 61).
//
// Decoding finds the end marker and counts the alphabet characters after the start marker
// in one pass (the count bounds the length field before anything is reserved), reads the
// length field and the checksum field, then collects and decodes the data a chunk at a time
// straight into the output block.
#include "text/TypBinASCII.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/TypUtils.h"
#include "text/ByteLanes.h"

constexpr char kSafe[65] = "0123456789ABCDEFGHIJKLMNPQRSTUVXYZabcdefhijklmpqrstuvwxyz$*+-()!";

namespace {

constexpr char kStartMarker[] = "#BINASCII1#";
constexpr char kEndMarker[] = "#ENDBINASCII1#";
constexpr uint64_t kStartLength = sizeof kStartMarker - 1;
constexpr uint64_t kEndLength = sizeof kEndMarker - 1;
// Length field and checksum field: 8 hexadecimal characters each.
constexpr uint64_t kFieldLength = 8;
// Characters of the first body line; every further line holds one more.
constexpr uint64_t kFirstLine = 60;
constexpr uint64_t kLaterLine = kFirstLine + 1;
// Marks a byte that is not in the alphabet.
constexpr unsigned char kNotSafe = 255;

using ValueTable = std::array<unsigned char, 256>;

constexpr ValueTable MakeValueTable() {
    ValueTable table{};
    for (auto &v : table) v = kNotSafe;
    for (unsigned v = 0; v < 64; ++v) {
        table[static_cast<unsigned char>(kSafe[v])] = static_cast<unsigned char>(v);
    }
    return table;
}

constexpr ValueTable kValues = MakeValueTable();

// The exclusive-or of all bytes. It does not depend on their order, so the bytes are folded
// a machine word at a time. The check value is 0xFFFFFFFF exclusive-or this.
unsigned char XorOfBytes(const unsigned char *data, uint64_t length) {
    uint64_t words = 0;
    uint64_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        words ^= w;
    }
    unsigned char folded = 0;
    for (; i < length; ++i) folded ^= data[i];
    for (int shift = 0; shift < 64; shift += 8) {
        folded ^= static_cast<unsigned char>(words >> shift);
    }
    return folded;
}

constexpr uint32_t kCheckStart = 0xFFFFFFFFu;

// Copies body characters into the output, putting the line end in front of every character
// that would make a line longer than it may be.
class LineWriter {
public:
    LineWriter(TypUtils &utils, unsigned char *at, const unsigned char *eol, uint32_t eolLength)
        : utils_(utils), at_(at), eol_(eol), eolLength_(eolLength) {}

    void Put(const unsigned char *chars, uint64_t count) {
        while (count > 0) {
            if (room_ == 0) {
                Raw(eol_, eolLength_);
                room_ = kLaterLine;
            }
            const uint64_t run = std::min(room_, count);
            Raw(chars, run);
            chars += run;
            count -= run;
            room_ -= run;
        }
    }

    void Raw(const unsigned char *bytes, uint64_t count) {
        utils_.MyBlockMove(bytes, at_, static_cast<uint32_t>(count));
        at_ += count;
    }

private:
    TypUtils &utils_;
    unsigned char *at_;
    const unsigned char *eol_;
    uint32_t eolLength_;
    uint64_t room_ = kFirstLine;
};

inline void EncodeGroup(unsigned char b0, unsigned char b1, unsigned char b2, unsigned char *out) {
    const uint32_t v = (uint32_t{b0} << 16) | (uint32_t{b1} << 8) | b2;
    out[0] = static_cast<unsigned char>(kSafe[v & 63]);
    out[1] = static_cast<unsigned char>(kSafe[(v >> 6) & 63]);
    out[2] = static_cast<unsigned char>(kSafe[(v >> 12) & 63]);
    out[3] = static_cast<unsigned char>(kSafe[v >> 18]);
}

// Value of four collected 6-bit values, least significant first.
inline uint32_t GroupValue(const unsigned char *x) {
    return uint32_t{x[0]} | (uint32_t{x[1]} << 6) | (uint32_t{x[2]} << 12) |
           (uint32_t{x[3]} << 18);
}

inline void PutGroup(uint32_t v, unsigned char *out) {
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
}

// Decodes `groups` groups of four values at x into 3 x groups bytes at `out`.
void DecodeGroups(const unsigned char *x, uint64_t groups, unsigned char *out) {
    if (groups == 0) return;
    uint64_t g = 0;
#if defined(__GNUC__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // A group at a time in one 32-bit word each way; each store writes one byte more, which
    // the next group overwrites (so the last group is left to the byte-wise code).
    for (; g + 1 < groups; ++g, x += 4, out += 3) {
        uint32_t w;
        std::memcpy(&w, x, sizeof w);
        const uint32_t v = (w & 0x3Fu) | ((w >> 2) & 0xFC0u) | ((w >> 4) & 0x3F000u) |
                           ((w >> 6) & 0xFC0000u);
        const uint32_t bytes = __builtin_bswap32(v << 8);
        std::memcpy(out, &bytes, sizeof bytes);
    }
#endif
    for (; g < groups; ++g, x += 4, out += 3) PutGroup(GroupValue(x), out);
}

// Groups encoded or decoded per chunk: the chunk buffers stay in the first-level cache.
constexpr uint64_t kChunkGroups = 1024;

#if defined(VELTAMOR_BYTE_LANES)
using veltamor_lanes::InRange;
using veltamor_lanes::Lanes;
using veltamor_lanes::SignedLanes;

// 0xFF in every lane whose byte is an alphabet character, else 0: the letters but "O", "W",
// "g", "n" and "o", the digits, and "!", "$", "(", ")", "*", "+", "-".
inline Lanes SafeLanes(Lanes c) {
    const Lanes left = (Lanes)(c == 'O') | (Lanes)(c == 'W') | (Lanes)(c == 'g') |
                       (Lanes)(c == 'n') | (Lanes)(c == 'o');
    const Lanes letter = InRange(c | 0x20, 'a', 'z') & ~left;
    const Lanes sign = (Lanes)(c == '!') | (Lanes)(c == '$') | InRange(c, '(', '+') |
                       (Lanes)(c == '-');
    return letter | InRange(c, '0', '9') | sign;
}

// The 6-bit values of sixteen alphabet characters (every lane must hold one). Each character
// is its code less an offset that grows by a step past every gap of the alphabet: the signs
// come first in code order but last in value, then the digits, the upper-case letters without
// "O" and "W", the lower-case letters without "g", "n" and "o".
inline Lanes ValueLanes(Lanes c) {
    const SignedLanes s = (SignedLanes)c;  // every alphabet character is below 0x80
    auto above = [&](signed char code) { return (Lanes)(s > code); };
    auto times = [](Lanes mask, int step) { return mask & static_cast<unsigned char>(step); };
    return c + 21 + times((Lanes)(s == '!'), 9) + times(above(')'), -5) + above('+') +
           times(above('/'), -63) + times(above('9'), -7) + above('O') + above('W') +
           times(above('`'), -6) + above('g') + times(above('o'), -2);
}
#endif

// The alphabet characters of text[0, count), counted.
uint64_t CountSafe(const unsigned char *text, uint64_t count) {
    uint64_t n = 0;
    uint64_t i = 0;
#if defined(VELTAMOR_BYTE_LANES)
    constexpr uint64_t kWidth = veltamor_lanes::kWidth;
    while (count - i >= kWidth) {
        // Each lane counts up to 255 blocks before it is added up.
        Lanes counts = {};
        const uint64_t blocks = std::min<uint64_t>((count - i) / kWidth, 255);
        for (uint64_t k = 0; k < blocks; ++k, i += kWidth) {
            counts -= SafeLanes(veltamor_lanes::Load(text + i));
        }
        for (uint64_t lane = 0; lane < kWidth; ++lane) n += counts[lane];
    }
#endif
    for (; i < count; ++i) n += kValues[text[i]] != kNotSafe;
    return n;
}

// First offset of `pattern` in the text, or -1. FindSubString takes a signed 32-bit length,
// so a longer text is searched in overlapping windows.
int64_t FindFirst(TypUtils &utils, const unsigned char *text, uint64_t length,
                  const char *pattern) {
    const uint64_t m = std::strlen(pattern);
    constexpr uint64_t kWindow = INT32_MAX - 64;
    for (uint64_t w = 0; w < length; w += kWindow) {
        const uint64_t span = std::min(length - w, kWindow + m - 1);
        const int32_t at = utils.FindSubString(text + w, static_cast<int32_t>(span), pattern);
        if (at >= 0) return static_cast<int64_t>(w + static_cast<uint64_t>(at));
    }
    return -1;
}

// Offset of the first end marker in the text, or -1; adds to *count the alphabet characters
// from offset `from` up to the marker (or to the end of the text). The marker is searched a
// window at a time and each window counted while it is still in the cache, so that the text
// is read from memory once for both.
int64_t FindEndCounting(TypUtils &utils, const unsigned char *text, uint64_t length,
                        uint64_t from, uint64_t *count) {
    constexpr uint64_t kWindow = uint64_t{1} << 16;
    for (uint64_t w = 0; w < length; w += kWindow) {
        // A marker that begins in the window may end in the next one.
        const uint64_t span = std::min(length - w, kWindow + kEndLength - 1);
        const int32_t at = utils.FindSubString(text + w, static_cast<int32_t>(span), kEndMarker);
        const uint64_t stop =
            at >= 0 ? w + static_cast<uint64_t>(at) : std::min(length, w + kWindow);
        const uint64_t first = std::max(w, from);
        if (stop > first) *count += CountSafe(text + first, stop - first);
        if (at >= 0) return static_cast<int64_t>(stop);
    }
    return -1;
}

// Stores the 6-bit values of the alphabet characters of text[0, count) at `values` (which
// has room for `count`) and gives their number. Blocks of sixteen alphabet characters, the
// usual case inside a line, are translated whole.
uint64_t Collect(const unsigned char *text, uint64_t count, unsigned char *values) {
    uint64_t n = 0;
    uint64_t i = 0;
#if defined(VELTAMOR_BYTE_LANES)
    constexpr uint64_t kWidth = veltamor_lanes::kWidth;
    for (; i + kWidth <= count; i += kWidth) {
        const Lanes c = veltamor_lanes::Load(text + i);
        if (veltamor_lanes::AllSet(SafeLanes(c))) {
            veltamor_lanes::Store(values + n, ValueLanes(c));
            n += kWidth;
        } else {
            for (uint64_t k = 0; k < kWidth; ++k) {
                const unsigned char v = kValues[text[i + k]];
                values[n] = v;
                n += v != kNotSafe;
            }
        }
    }
#endif
    for (; i < count; ++i) {
        const unsigned char v = kValues[text[i]];
        values[n] = v;
        n += v != kNotSafe;
    }
    return n;
}

// Copies the first 8 alphabet characters of text[from, to) to `field` and gives the offset
// just after the last of them. The caller knows that there are at least 8.
uint64_t TakeFieldForward(const unsigned char *text, uint64_t from, unsigned char *field) {
    uint64_t k = 0;
    for (; k < kFieldLength; ++from) {
        if (kValues[text[from]] != kNotSafe) field[k++] = text[from];
    }
    return from;
}

// Copies the last 8 alphabet characters before text[to] to `field`, in text order.
void TakeFieldBackward(const unsigned char *text, uint64_t to, unsigned char *field) {
    uint64_t k = kFieldLength;
    while (k > 0) {
        --to;
        if (kValues[text[to]] != kNotSafe) field[--k] = text[to];
    }
}

// Decodes the data characters of text[0, count) into `block`, `produce` bytes of them: the
// characters are collected a chunk at a time and the chunk's whole groups decoded at once.
// Positions of the first `l` that no group reaches keep what the block holds. Gives the
// exclusive-or of the first `l` bytes of the block, folded in as they are written.
unsigned char DecodeData(const unsigned char *text, uint64_t count, uint64_t produce, uint32_t l,
                         unsigned char *block) {
    uint64_t written = 0;
    uint64_t checked = 0;  // bytes of the first `l` folded in so far
    unsigned char xorSoFar = 0;
    unsigned char values[4 * kChunkGroups];
    uint64_t held = 0;  // values collected and not yet decoded
    for (uint64_t i = 0; written < produce;) {
        const uint64_t take = std::min<uint64_t>(4 * kChunkGroups - held, count - i);
        if (take == 0) break;  // the caller's count guarantees the groups
        held += Collect(text + i, take, values + held);
        i += take;
        const uint64_t whole = std::min(held / 4, (produce - written) / 3);
        DecodeGroups(values, whole, block + written);
        written += 3 * whole;
        const unsigned char *rest = values + 4 * whole;
        held -= 4 * whole;
        if (held >= 4 && written < produce) {
            // The group that holds the last byte to write: only its bytes up to it.
            unsigned char bytes[3];
            PutGroup(GroupValue(rest), bytes);
            std::memcpy(block + written, bytes, produce - written);
            written = produce;
        }
        std::memmove(values, rest, held);
        const uint64_t upTo = std::min<uint64_t>(written, l);
        xorSoFar ^= XorOfBytes(block + checked, upTo - checked);
        checked = upTo;
    }
    return xorSoFar ^ XorOfBytes(block + checked, l - checked);
}

}  // namespace

int32_t TypBinASCII::InitCreate(TypUtils *utils) {
    utils_ = utils;
    return kNoErr;
}

int32_t TypBinASCII::Kill() { return kNoErr; }

int32_t TypBinASCII::BinToASCII(const unsigned char *data, uint32_t length, unsigned char **out,
                                uint32_t *outLength) {
    if (out == nullptr || outLength == nullptr) return kOtherErr;
    *out = nullptr;
    *outLength = 0;
    if (utils_ == nullptr || (data == nullptr && length > 0)) return kOtherErr;
    TypUtils &utils = *utils_;

    unsigned char eol[8];
    const char *eolText = utils.GetEOLCar();
    const uint32_t eolLength = static_cast<uint32_t>(strnlen(eolText, sizeof eol - 1));
    std::memcpy(eol, eolText, eolLength);

    // Body: length field, 4 characters per started group of 3 bytes, checksum field. The
    // reservation counts one line end per 60 body characters; the lines after the first
    // hold 61, and the difference stays as fill spaces at the end.
    const uint64_t groups = (uint64_t{length} + 2) / 3;
    const uint64_t s = 4 * groups + 2 * kFieldLength;
    const uint64_t t = kStartLength + kEndLength + 3 * uint64_t{eolLength} + s +
                       (s / kFirstLine) * eolLength;
    if (s > UINT32_MAX || t > UINT32_MAX) return kMemErr;

    unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(t));
    if (block == nullptr) return kMemErr;

    LineWriter writer(utils, block, eol, eolLength);
    writer.Raw(reinterpret_cast<const unsigned char *>(kStartMarker), kStartLength);
    writer.Raw(eol, eolLength);

    unsigned char chunk[4 * kChunkGroups];
    unsigned char *field = chunk;
    utils.PushLongHexaAtAddress(length, &field);
    writer.Put(chunk, kFieldLength);

    // The check value is folded in chunk by chunk, while the chunk's bytes are at hand.
    unsigned char folded = 0;
    const uint64_t wholeGroups = length / 3;
    for (uint64_t g = 0; g < wholeGroups;) {
        const uint64_t n = std::min(kChunkGroups, wholeGroups - g);
        const unsigned char *in = data + 3 * g;
        for (uint64_t k = 0; k < n; ++k) {
            EncodeGroup(in[3 * k], in[3 * k + 1], in[3 * k + 2], chunk + 4 * k);
        }
        folded ^= XorOfBytes(in, 3 * n);
        writer.Put(chunk, 4 * n);
        g += n;
    }
    const uint32_t rest = length % 3;
    if (rest > 0) {
        const unsigned char *in = data + 3 * wholeGroups;
        EncodeGroup(in[0], rest == 2 ? in[1] : 0, 0, chunk);
        folded ^= XorOfBytes(in, rest);
        writer.Put(chunk, 4);
    }

    field = chunk;
    utils.PushLongHexaAtAddress(kCheckStart ^ folded, &field);
    writer.Put(chunk, kFieldLength);

    writer.Raw(eol, eolLength);
    writer.Raw(reinterpret_cast<const unsigned char *>(kEndMarker), kEndLength);
    writer.Raw(eol, eolLength);
    // What is left of the block keeps the spaces MyNewPtr put there.

    *out = block;
    *outLength = static_cast<uint32_t>(t);
    return kNoErr;
}

int32_t TypBinASCII::ASCIIToBin(const unsigned char *text, uint32_t length, unsigned char **out,
                                uint32_t *outLength) {
    if (out == nullptr || outLength == nullptr) return kOtherErr;
    *out = nullptr;
    *outLength = 0;
    if (utils_ == nullptr) return kOtherErr;
    if (text == nullptr) return kPbErr;
    TypUtils &utils = *utils_;

    const int64_t start = FindFirst(utils, text, length, kStartMarker);
    if (start < 0) return kPbErr;
    const uint64_t from = static_cast<uint64_t>(start) + kStartLength;
    // n bounds everything: the length field may not claim more bytes than the data
    // characters between the fields could hold.
    uint64_t n = 0;
    const int64_t end = FindEndCounting(utils, text, length, from, &n);
    if (end < 0 || end < start + static_cast<int64_t>(kStartLength)) return kPbErr;
    const uint64_t to = static_cast<uint64_t>(end);
    if (n < 2 * kFieldLength) return kPbErr;

    unsigned char field[kFieldLength];
    const uint64_t dataFrom = TakeFieldForward(text, from, field);
    const unsigned char *at = field;
    const uint32_t l = utils.PopHexaFromAddress(&at);
    TakeFieldBackward(text, to, field);
    at = field;
    const uint32_t expected = utils.PopHexaFromAddress(&at);
    if (l > n - 2 * kFieldLength) return kPbErr;

    unsigned char *block = utils.MyNewPtr(l + 3);
    if (block == nullptr) return kMemErr;

    // Whole groups only (a last group of fewer than four characters is ignored), and no more
    // than L + 1 bytes.
    const uint64_t groups = (n - 2 * kFieldLength) / 4;
    const uint64_t produce = std::min(3 * groups, uint64_t{l} + 1);
    const unsigned char folded = DecodeData(text + dataFrom, to - dataFrom, produce, l, block);

    *out = block;
    *outLength = l;
    return (kCheckStart ^ folded) == expected ? kNoErr : kCRCErr;
}
