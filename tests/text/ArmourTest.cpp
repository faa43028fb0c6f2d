/*
 * Tests TypBinASCII, the armour reached through a utility object: exact worked texts, the line
 * layout and fill spaces, the count and check-value fields, decoding after mail has rewrapped,
 * quoted or padded the text, refusal of damaged texts, allocation failures and round trips. The
 * Armour helper builds a utility object, plain or CRLF, and binds the armour to it. Its Encode and
 * Decode wrap BinToASCII and ASCIIToBin and free each block through the same utility object.
 * Lines, Parse and BodySize rebuild the layout from the text so it can be checked against the line
 * rule. Replace, Rewrap, Quote and Noisy alter encoded texts before decoding.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compat/TypBinASCII.h"
#include "compat/TypUtilsUnix.h"
#include "platform/AllocFault.h"
#include "support/CrLfUtils.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::CrLfUtils;
using testsupport::PatternBytes;
using testsupport::ToBytes;

struct Decoded {
    int32_t code;
    bool handedOut;
    Bytes bytes;
};

// One driver's worth of objects: the utility object and an armour bound to it.
class Armour {
  public:
    // CrLfUtils makes the armour end its lines with "\r\n"; TypUtilsUnix gives "\n".
    explicit Armour(bool crlf = false)
        : utils_(crlf ? std::make_unique<CrLfUtils>() : std::make_unique<TypUtilsUnix>()) {
        // The utility object is initialised before the armour is bound to it. utils_ is declared
        // first, so it is also destroyed after armour_.
        utils_->InitCreate(nullptr);
        armour_.InitCreate(utils_.get());
    }
    ~Armour() { armour_.Kill(); }

    std::string Encode(const Bytes &data) {
        unsigned char *out = nullptr;
        uint32_t outLength = 0;
        EXPECT_EQ(
            armour_.BinToASCII(data.data(), static_cast<uint32_t>(data.size()), &out, &outLength),
            kNoErr);
        std::string text(reinterpret_cast<const char *>(out), outLength);
        // The block goes back through the same utility object, with its length.
        utils_->MyDisposeptr(&out, outLength);
        return text;
    }

    // Decodes. The three bytes past the data are read too (the block must hold L + 3 bytes)
    // and handed back in *beyond.
    Decoded Decode(const std::string &text, std::string *beyond = nullptr) {
        unsigned char stale = 0;
        // A sentinel pointer: if ASCIIToBin returns without setting out, the test reports it.
        unsigned char *out = &stale;  // the decoder must set it
        uint32_t outLength = 0;
        const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
        const int32_t code =
            armour_.ASCIIToBin(bytes, static_cast<uint32_t>(text.size()), &out, &outLength);
        // handedOut records whether a block was returned, which failures must not do.
        Decoded d{code, out != nullptr, {}};
        if (out == &stale) {
            ADD_FAILURE() << "output block pointer left as it was";
        } else if (out != nullptr) {
            d.bytes.assign(out, out + outLength);
            const std::string tail(reinterpret_cast<const char *>(out) + outLength, 3);
            if (beyond != nullptr) *beyond = tail;
            // The free uses outLength + 3, the block's full size.
            utils_->MyDisposeptr(&out, outLength + 3);
        }
        return d;
    }

    TypBinASCII &armour() { return armour_; }
    TypUtils &utils() { return *utils_; }

  private:
    std::unique_ptr<TypUtils> utils_;
    TypBinASCII armour_;
};

Bytes Abc() {
    return ToBytes("abc");
}

// ---- The worked examples ------------------------------------------------------------------

struct Vector {
    const char *name;
    Bytes data;
    bool crlf;
    std::string text;
};

std::vector<Vector> Vectors() {
    return {
        {"abc", Abc(), false, "#BINASCII1#\n00000003b9MPFFFFFF9F\n#ENDBINASCII1#\n"},
        {"byteFF", {0xFF}, false, "#BINASCII1#\n0000000100r!FFFFFF00\n#ENDBINASCII1#\n"},
        {"empty", {}, false, "#BINASCII1#\n00000000FFFFFFFF\n#ENDBINASCII1#\n"},
        {"abcCrLf", Abc(), true, "#BINASCII1#\r\n00000003b9MPFFFFFF9F\r\n#ENDBINASCII1#\r\n"},
    };
}

TEST(Armour, WorkedExamplesEncodeToTheByte) {
    for (const Vector &v : Vectors()) {
        Armour a(v.crlf);
        EXPECT_EQ(a.Encode(v.data), v.text) << v.name;
    }
}

TEST(Armour, WorkedExamplesDecode) {
    for (const Vector &v : Vectors()) {
        Armour a(v.crlf);
        const Decoded d = a.Decode(v.text);
        EXPECT_EQ(d.code, kNoErr) << v.name;
        EXPECT_EQ(d.bytes, v.data) << v.name;
    }
}

TEST(Armour, DecodedBlockHasThreeBytesBeyondTheData) {
    Armour a;
    std::string tail;
    const Decoded d = a.Decode(Vectors()[0].text, &tail);
    ASSERT_EQ(d.code, kNoErr);
    EXPECT_EQ(tail, "   ");  // no group reaches them: they keep the block's spaces
}

// ---- Layout -------------------------------------------------------------------------------

// Splits `text` at every occurrence of `eol`.
std::vector<std::string> Lines(const std::string &text, const std::string &eol) {
    std::vector<std::string> lines;
    size_t at = 0;
    // Each eol ends a line. The piece after the last eol is also kept, so a text ending in eol
    // gives a last element that is empty or holds the fill spaces.
    for (size_t next; (next = text.find(eol, at)) != std::string::npos; at = next + eol.size()) {
        lines.push_back(text.substr(at, next - at));
    }
    lines.push_back(text.substr(at));
    return lines;
}

struct Layout {
    std::vector<size_t> bodyLines;  // length of each body line
    size_t fill = 0;                // spaces after the last line end
};

// Parses an armoured text, failing the test where it strays from the layout.
Layout Parse(const std::string &text, const std::string &eol) {
    Layout layout;
    const std::vector<std::string> lines = Lines(text, eol);
    // At least start marker, one body line, end marker and the fill line.
    EXPECT_GE(lines.size(), 4u);
    if (lines.size() < 4) return layout;
    EXPECT_EQ(lines.front(), "#BINASCII1#");
    EXPECT_EQ(lines[lines.size() - 2], "#ENDBINASCII1#");
    const std::string &fill = lines.back();
    EXPECT_EQ(fill.find_first_not_of(' '), std::string::npos);
    layout.fill = fill.size();
    for (size_t i = 1; i + 2 < lines.size(); ++i) {
        // Body lines may hold only kSafe characters.
        EXPECT_EQ(lines[i].find_first_not_of(kSafe), std::string::npos) << lines[i];
        layout.bodyLines.push_back(lines[i].size());
    }
    return layout;
}

// Body size S for L input bytes.
size_t BodySize(size_t l) {
    // Four characters per started group plus the 8-digit count and the 8-digit check field: three
    // bytes give 4 + 16 = 20, as in "00000003b9MPFFFFFF9F".
    return 4 * ((l + 2) / 3) + 16;
}

TEST(Armour, SixtyCharacterBodyIsOneLineWithOneFillSpace) {
    Armour a;
    // 33 bytes give S = 44 + 16 = 60.
    const std::string text = a.Encode(PatternBytes(33, 1));
    // 11 + 1 + 60 + 1 + 14 + 1 = 88 for markers, body and line ends, plus one fill space.
    EXPECT_EQ(text.size(), 89u);
    const Layout layout = Parse(text, "\n");
    EXPECT_EQ(layout.bodyLines, (std::vector<size_t>{60}));
    EXPECT_EQ(layout.fill, 1u);
    EXPECT_EQ(text.substr(text.size() - 2), "\n ");
}

TEST(Armour, LinesAfterTheFirstHoldSixtyOne) {
    Armour a;
    // 86 bytes give S = 4 * 29 + 16 = 132 = 60 + 61 + 11; the text is 27 + 132 + 3 = 162 with no
    // fill.
    const std::string text = a.Encode(PatternBytes(86, 2));
    EXPECT_EQ(text.size(), 162u);
    const Layout layout = Parse(text, "\n");
    EXPECT_EQ(layout.bodyLines, (std::vector<size_t>{60, 61, 11}));
    EXPECT_EQ(layout.fill, 0u);
}

TEST(Armour, FillSpacesMakeUpTheReservedLength) {
    struct Case {
        size_t s;
        size_t fill;
    };
    // Fill = S / 60 + 1 minus the number of body lines. For S = 3720 the lines are 60 then sixty
    // of 61, so 61 lines, and 3720 / 60 + 1 - 61 = 2.
    const Case cases[] = {{16, 0},  {56, 0},  {60, 1},   {64, 0},   {116, 0}, {120, 1},
                          {180, 1}, {240, 1}, {300, 1},  {304, 1},  {308, 0}, {360, 1},
                          {364, 1}, {368, 0}, {3716, 1}, {3720, 2}, {3724, 1}};
    Armour a;
    for (const Case &c : cases) {
        // The largest multiple of 3 whose BodySize is s; the ASSERT checks the case table.
        const size_t l = (c.s - 16) / 4 * 3;
        ASSERT_EQ(BodySize(l), c.s);
        const std::string text = a.Encode(PatternBytes(l, 3));
        // The reserved length: both markers and three line ends make 28, plus S, plus one line end
        // per 60 body characters.
        EXPECT_EQ(text.size(), 28 + c.s + c.s / 60) << "S = " << c.s;
        EXPECT_EQ(Parse(text, "\n").fill, c.fill) << "S = " << c.s;
    }
}

TEST(Armour, EveryLengthFollowsTheLineRule) {
    for (const bool crlf : {false, true}) {
        Armour a(crlf);
        const std::string eol = crlf ? "\r\n" : "\n";
        for (size_t l = 0; l <= 400; ++l) {
            const std::string text = a.Encode(PatternBytes(l, 4));
            const Layout layout = Parse(text, eol);
            const size_t s = BodySize(l);
            ASSERT_FALSE(layout.bodyLines.empty());
            size_t total = 0;
            for (size_t i = 0; i < layout.bodyLines.size(); ++i) {
                const size_t n = layout.bodyLines[i];
                const size_t full = i == 0 ? 60 : 61;
                const bool last = i + 1 == layout.bodyLines.size();
                EXPECT_TRUE(last ? (n >= 1 && n <= full) : n == full)
                    << "L = " << l << ", line " << i << " holds " << n;
                total += n;
            }
            EXPECT_EQ(total, s) << "L = " << l;
            // 25 marker characters, the three fixed line ends, the body, and one reserved line end
            // per 60 characters, fill included.
            EXPECT_EQ(text.size(), 25 + 3 * eol.size() + s + s / 60 * eol.size()) << "L = " << l;
        }
    }
}

// ---- Fields -------------------------------------------------------------------------------

std::string Body(const std::string &text) {
    std::string body;
    for (const std::string &line : Lines(text, "\n")) {
        // Marker lines hold '#'. The fill line does not, so it is joined too and cut off at its
        // first space below.
        if (line.find('#') == std::string::npos) body += line;
    }
    return body.substr(0, body.find(' '));
}

TEST(Armour, FieldsAreTheCountAndTheCheckValue) {
    Armour a;
    const Bytes data = {0x01, 0x10, 0x80, 0xFE, 0x33};  // exclusive-or 0x5C
    const std::string body = Body(a.Encode(data));
    EXPECT_EQ(body.substr(0, 8), "00000005");
    // 0xFF ^ 0x5C = 0xA3.
    EXPECT_EQ(body.substr(body.size() - 8), "FFFFFFA3");
}

TEST(Armour, ExchangingTwoBytesKeepsTheChecksumField) {
    Armour a;
    Bytes data = PatternBytes(1000, 5);
    const std::string before = Body(a.Encode(data));
    std::swap(data[3], data[997]);
    ASSERT_NE(data[3], data[997]);
    const std::string after = Body(a.Encode(data));
    EXPECT_NE(before, after);
    // XOR ignores order, so the check field stays the same while the body changes.
    EXPECT_EQ(before.substr(before.size() - 8), after.substr(after.size() - 8));
}

// ---- Decoding what mail did to the text ---------------------------------------------------

std::string Replace(const std::string &text, const std::string &from, const std::string &to) {
    std::string out;
    size_t at = 0;
    for (size_t next; (next = text.find(from, at)) != std::string::npos; at = next + from.size()) {
        out.append(text, at, next - at).append(to);
    }
    return out.append(text, at);
}

std::string Rewrap(const std::string &text, size_t width) {
    // All line ends are removed and the text is cut into lines of width characters, the last one
    // shorter.
    std::string flat = Replace(text, "\n", "");
    std::string out;
    for (size_t at = 0; at < flat.size(); at += width) out += flat.substr(at, width) + "\n";
    return out;
}

std::string Quote(const std::string &text) {
    std::string out;
    // A text ending in "\n" gives an empty last element from Lines, so one extra "> " line is
    // added.
    for (const std::string &line : Lines(text, "\n")) out += "> " + line + "\n";
    return out;
}

TEST(Armour, DecodingIgnoresWhatMailDoes) {
    const Bytes data = PatternBytes(700, 6);
    Armour a;
    const std::string plain = a.Encode(data);
    const std::string other = a.Encode(PatternBytes(50, 7));
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"crlf", Replace(plain, "\n", "\r\n")},
        {"rewrapped", Rewrap(plain, 37)},
        {"quoted", Quote(plain)},
        {"quoted twice, crlf", Replace(Quote(Quote(plain)), "\n", "\r\n")},
        {"surrounded",
         "Key Master.124 at 123\nKey Anna.124 at 9\n\n" + plain + "\n-- \nAnna Zed\n"},
        {"followed by a second armour", plain + other},
        {"tabs and spaces", Replace(plain, "\n", " \t\n  ")},
    };
    for (const Case &c : cases) {
        const Decoded d = a.Decode(c.text);
        EXPECT_EQ(d.code, kNoErr) << c.name;
        EXPECT_EQ(d.bytes, data) << c.name;
    }
}

// Puts a byte that is not in the alphabet after every `every`-th body character, cycling
// through all such byte values so that each of them lands at every place in a run.
std::string Noisy(const std::string &text, size_t every) {
    std::string noise;
    for (int b = 0; b < 256; ++b) {
        // strchr finds the terminating NUL for b == 0, so NUL is added explicitly.
        if (b == 0 || std::strchr(kSafe, b) == nullptr) noise += static_cast<char>(b);
    }
    // 11 is the length of the start marker; noise goes only between the markers.
    const size_t begin = text.find("#BINASCII1#") + 11;
    const size_t end = text.find("#ENDBINASCII1#");
    std::string out = text.substr(0, begin);
    for (size_t i = begin, next = 0; i < end; ++i) {
        out += text[i];
        // Position 0, the line end right after the start marker, gets noise too; next cycles
        // through the noise bytes across positions.
        if ((i - begin) % every == 0) out += noise[next++ % noise.size()];
    }
    return out + text.substr(end);
}

TEST(Armour, EveryByteOutsideTheAlphabetIsSkipped) {
    Armour a;
    const Bytes data = PatternBytes(5000, 10);
    const std::string plain = a.Encode(data);
    // Dense noise, and lone bytes in long runs of alphabet characters.
    for (const size_t every : {1, 2, 13, 17}) {
        const Decoded d = a.Decode(Noisy(plain, every));
        EXPECT_EQ(d.code, kNoErr) << every;
        EXPECT_EQ(d.bytes, data) << every;
    }
}

TEST(Armour, MarkerIsFoundWhereverItFallsInALongText) {
    // Long texts are searched a piece at a time (pieces of 64 KiB): an end marker that
    // straddles two pieces must still be found.
    Armour a;
    const Bytes data = PatternBytes(40000, 11);
    const std::string plain = a.Encode(data);
    const size_t marker = plain.find("#ENDBINASCII1#");
    // The prefix length at - marker must be positive for every at in the loop.
    ASSERT_LT(marker, 65536u - 16);
    // The prefix moves the end marker's start from 16 bytes before the 65536 boundary to one byte
    // past it.
    for (size_t at = 65536 - 16; at <= 65536 + 1; ++at) {
        const Decoded d = a.Decode(std::string(at - marker, '>') + plain);
        EXPECT_EQ(d.code, kNoErr) << at;
        EXPECT_EQ(d.bytes, data) << at;
    }
}

// ---- Failures -----------------------------------------------------------------------------

TEST(Armour, UndecodableTextsHandOutNothing) {
    struct Case {
        const char *name;
        std::string text;
    };
    const Case cases[] = {
        {"empty text", ""},
        {"no end marker", "#BINASCII1#\n00000003b9MPFFFFFF9F\n"},
        {"no start marker", "\n00000003b9MPFFFFFF9F\n#ENDBINASCII1#\n"},
        {"end marker first", "#ENDBINASCII1#\n00000003b9MPFFFFFF9F\n#BINASCII1#\n"},
        {"end marker inside the start marker", "#BINASCII1#ENDBINASCII1#"},
        {"fifteen alphabet characters", "#BINASCII1#\n00000000FFFFFFF\n#ENDBINASCII1#\n"},
        {"count beyond the data", "#BINASCII1#\n0000000A12345678FFFFFFFF\n#ENDBINASCII1#\n"},
        {"lower-case count digit", "#BINASCII1#\n0000000ab9MPFFFFFF9F\n#ENDBINASCII1#\n"},
    };
    Armour a;
    for (const Case &c : cases) {
        const Decoded d = a.Decode(c.text);
        EXPECT_EQ(d.code, kPbErr) << c.name;
        EXPECT_FALSE(d.handedOut) << c.name;
    }
}

TEST(Armour, WrongCheckValueStillHandsTheBytesBack) {
    Armour a;
    // "b" -> "c" raises the lowest six bits of the group's last byte by one.
    const Decoded d = a.Decode("#BINASCII1#\n00000003c9MPFFFFFF9F\n#ENDBINASCII1#\n");
    EXPECT_EQ(d.code, kCRCErr);
    ASSERT_TRUE(d.handedOut);
    // The last byte 'c' becomes 'd' while the check value still belongs to "abc".
    EXPECT_EQ(d.bytes, ToBytes("abd"));
}

TEST(Armour, SmallerCountCutsTheData) {
    Armour a;
    // The check value is taken over the two bytes kept: 0xFF ^ 'a' ^ 'b' = 0xFC.
    const Decoded right = a.Decode("#BINASCII1#\n00000002b9MPFFFFFFFC\n#ENDBINASCII1#\n");
    EXPECT_EQ(right.code, kNoErr);
    EXPECT_EQ(right.bytes, ToBytes("ab"));
    const Decoded stale = a.Decode("#BINASCII1#\n00000002b9MPFFFFFF9F\n#ENDBINASCII1#\n");
    EXPECT_EQ(stale.code, kCRCErr);
    // The block is handed back even though the check fails.
    EXPECT_EQ(stale.bytes, ToBytes("ab"));
}

TEST(Armour, TooLongInputIsRefusedBeforeAnythingIsReserved) {
    // 3221225457 bytes still give a body that fits 32 bits, but not the whole text.
    const uint32_t lengths[] = {0xFFFFFFFFu, 3221225457u};
    Armour a;
    const unsigned char byte = 0;
    for (const uint32_t length : lengths) {
        // Allocation failure is switched off here, so a zero AllocationCount shows that no
        // reservation was even tried.
        veltamor_fault::FailAllocationAt(0);
        unsigned char *out = nullptr;
        uint32_t outLength = 0;
        EXPECT_EQ(a.armour().BinToASCII(&byte, length, &out, &outLength), kMemErr) << length;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(veltamor_fault::AllocationCount(), 0u);
    }
}

TEST(Armour, FailedReservationGivesMemErrAndNothing) {
    Armour a;
    const Bytes data = PatternBytes(300, 8);
    const std::string text = a.Encode(data);
    using Call = std::function<int32_t(unsigned char **, uint32_t *)>;
    const Call calls[] = {
        [&](unsigned char **out, uint32_t *n) {
            return a.armour().BinToASCII(data.data(), static_cast<uint32_t>(data.size()), out, n);
        },
        [&](unsigned char **out, uint32_t *n) {
            return a.armour().ASCIIToBin(reinterpret_cast<const unsigned char *>(text.data()),
                                         static_cast<uint32_t>(text.size()), out, n);
        },
    };
    for (const Call &call : calls) {
        // Fail each reservation in turn until the call needs no more of them.
        for (uint64_t k = 1;; ++k) {
            veltamor_fault::FailAllocationAt(k);
            unsigned char *out = nullptr;
            uint32_t n = 0;
            const int32_t code = call(&out, &n);
            // If the call made fewer than k reservations, none failed and it ran to the end.
            const bool reached = veltamor_fault::AllocationCount() >= k;
            // Failure injection is switched off before the success path frees the block.
            veltamor_fault::FailAllocationAt(0);
            if (!reached) {
                EXPECT_EQ(code, kNoErr);
                a.utils().MyDisposeptr(&out, n);
                break;
            }
            EXPECT_EQ(code, kMemErr) << "reservation " << k;
            EXPECT_EQ(out, nullptr) << "reservation " << k;
        }
    }
}

// ---- Round trips --------------------------------------------------------------------------

TEST(Armour, RoundTripsOverManyLengths) {
    for (const bool crlf : {false, true}) {
        Armour a(crlf);
        // Every length to 200 covers all line and group positions; above that, steps of 37.
        for (size_t l = 0; l <= 3000; l += (l < 200 ? 1 : 37)) {
            const Bytes data = PatternBytes(l, static_cast<uint32_t>(l));
            const Decoded d = a.Decode(a.Encode(data));
            ASSERT_EQ(d.code, kNoErr) << "L = " << l;
            ASSERT_EQ(d.bytes, data) << "L = " << l;
        }
    }
}

TEST(Armour, RoundTripsSeveralMebibytes) {
    Armour a;
    const Bytes data = PatternBytes((5u << 20) + 1, 9);
    // More than 5 MiB, so the decode crosses many 64 KiB search pieces, and with CRLF line ends.
    const Decoded d = a.Decode(Replace(a.Encode(data), "\n", "\r\n"));
    EXPECT_EQ(d.code, kNoErr);
    // EXPECT_TRUE avoids printing megabytes of both vectors on failure.
    EXPECT_TRUE(d.bytes == data);
}

}  // namespace
