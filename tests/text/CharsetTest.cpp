// Text in a charset to and from local text: kinds of characters, line ends, pieces cut
// anywhere, and the characters the sealed character set carries exactly.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "text/Charset.h"
#include "text/Filter.h"

namespace {

using veltamor::text::CharacterChange;
using veltamor::text::CharsetMode;
using Kind = veltamor::text::CharsetProblem::Kind;
namespace text = veltamor::text;

// Result of one ToLocal run; problem, changes and replaced are read from the converter even when a
// step fails.
struct Converted {
    bool ok = false;
    std::string local;
    text::CharsetProblem problem;
    std::vector<CharacterChange> changes;
    uint64_t replaced = 0;
};

// Converts `in` to local text in pieces of `piece` bytes (0: one piece).
Converted ToLocal(const std::string &in, CharsetMode mode, size_t piece = 0,
                  const std::string &charset = "UTF-8") {
    // Returns at once when Start refuses the charset, leaving ok false and the converter's problem
    // as the only output.
    Converted c;
    text::ToLocalText converter;
    if (!converter.Start(charset, mode)) {
        c.problem = converter.problem();
        return c;
    }
    // Piece 0 becomes one more than the input size, so the loop below runs once for a non-empty
    // input (8 bytes, pieces of 9) and not at all for an empty one.
    if (piece == 0) piece = in.size() + 1;
    // One buffer serves every Convert call and Finish, sized for a whole piece plus kMaxHeld more
    // bytes.
    std::vector<unsigned char> out(piece + text::ToLocalText::kMaxHeld);
    c.ok = true;
    // The loop stops at the first failed Convert. Finish is then skipped, but the problem is still
    // copied out below.
    for (size_t at = 0; c.ok && at < in.size(); at += piece) {
        const std::string part = in.substr(at, piece);
        size_t written = 0;
        c.ok = converter.Convert(reinterpret_cast<const unsigned char *>(part.data()), part.size(),
                                 out.data(), &written);
        // Whatever was written is kept even when Convert fails, though callers check only problem
        // in that case.
        c.local.append(out.begin(), out.begin() + written);
    }
    size_t written = 0;
    if (c.ok) c.ok = converter.Finish(out.data(), &written);
    c.local.append(out.begin(), out.begin() + written);
    c.problem = converter.problem();
    c.changes = converter.changes();
    c.replaced = converter.replaced();
    return c;
}

// Gathers every byte handed to it into text and always answers kNoErr, so only the converter can
// report a failure.
class StringSink : public veltamor::ByteSink {
  public:
    int32_t Take(unsigned char *bytes, size_t count) override {
        text.append(bytes, bytes + count);
        return kNoErr;
    }
    std::string text;
};

// Converts local text to `charset` in pieces of `piece` bytes.
std::string FromLocal(const std::string &local, const std::string &charset, bool crlf, size_t piece,
                      uint64_t *unwritable = nullptr) {
    // EXPECT failures do not stop the run, so a failing Start or Put still returns whatever
    // reached the sink.
    text::FromLocalText converter;
    EXPECT_TRUE(converter.Start(charset, crlf));
    StringSink sink;
    for (size_t at = 0; at < local.size(); at += piece) {
        const std::string part = local.substr(at, piece);
        EXPECT_EQ(
            converter.Put(reinterpret_cast<const unsigned char *>(part.data()), part.size(), sink),
            kNoErr);
    }
    EXPECT_EQ(converter.Finish(sink), kNoErr);
    if (unwritable != nullptr) *unwritable = converter.unwritable();
    return sink.text;
}

// One table row. line, column and character are checked only when ok is false, and local only when
// it is true.
struct Case {
    const char *name;
    std::string in;  // UTF-8
    CharsetMode mode;
    bool ok;
    std::string local;  // ok: the local text
    Kind kind;          // otherwise: where and what
    uint64_t line;
    uint64_t column;
    uint32_t character;
};

// Lets gtest name a failing row by its name instead of printing its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

const Case kCases[] = {
    {"Ascii", "Bonjour\n", CharsetMode::kNotice, true, "Bonjour\n", Kind::kNone, 0, 0, 0},
    {"Empty", "", CharsetMode::kStrict, true, "", Kind::kNone, 0, 0, 0},
    {"French", "\xC3\xA9t\xC3\xA9 \xC5\x93uf \xE2\x82\xAC", CharsetMode::kStrict, true,
     "\xE9t\xE9 \x9Cuf \x80", Kind::kNone, 0, 0, 0},
    {"CrLfAndCr", "a\r\nb\rc\n\r\nd", CharsetMode::kNotice, true, "a\nb\nc\n\nd", Kind::kNone, 0, 0,
     0},
    {"ByteOrderMarkDropped", "\xEF\xBB\xBFok", CharsetMode::kStrict, true, "ok", Kind::kNone, 0, 0,
     0},
    {"Apostrophe", "l\xE2\x80\x99\xC3\xA9t\xC3\xA9", CharsetMode::kNotice, true, "l\x92\xE9t\xE9",
     Kind::kNone, 0, 0, 0},
    {"ApostropheStrict", "ok\r\nl\xE2\x80\x99\xC3\xA9t\xC3\xA9", CharsetMode::kStrict, false, "",
     Kind::kChanged, 2, 2, 0x2019},
    {"Emoji", "a\nb\xC3\xA9 \xF0\x9F\x98\x80", CharsetMode::kNotice, false, "", Kind::kNotCarried,
     2, 4, 0x1F600},
    {"Cyrillic", "\xD0\x96", CharsetMode::kStrict, false, "", Kind::kNotCarried, 1, 1, 0x416},
    {"EmojiReplaced", "a\xF0\x9F\x98\x80\xD0\x96z", CharsetMode::kReplace, true, "a??z",
     Kind::kNone, 0, 0, 0},
    {"NotUtf8", "ab\xE9", CharsetMode::kNotice, false, "", Kind::kInvalid, 1, 3, 0xE9},
    {"NotUtf8Replaced", "ab\xE9z", CharsetMode::kReplace, true, "ab?z", Kind::kNone, 0, 0, 0},
    {"CutShort", "ab\xE2\x80", CharsetMode::kNotice, false, "", Kind::kInvalid, 1, 3, 0xE2},
};

class CharsetCases : public ::testing::TestWithParam<Case> {};

TEST_P(CharsetCases, ConvertsInAnyPieces) {
    const Case &c = GetParam();
    // Pieces of 1, 2, 3 and 5 bytes split multi-byte sequences and CR LF pairs, so each row must
    // give the same result however its input is cut.
    for (size_t piece : {0, 1, 2, 3, 5}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Converted got = ToLocal(c.in, c.mode, piece);
        EXPECT_EQ(got.ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(got.local, c.local);
        } else {
            EXPECT_EQ(got.problem.kind, c.kind);
            EXPECT_EQ(got.problem.line, c.line);
            EXPECT_EQ(got.problem.column, c.column);
            EXPECT_EQ(got.problem.character, c.character);
        }
    }
}

// Each instance is named after its row's name.
INSTANTIATE_TEST_SUITE_P(Table, CharsetCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The characters that have a Windows-1252 byte the format changes, and what they open as.
TEST(Charset, ChangedByTheFormat) {
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x02C6, 0x00E0},  // ˆ  -> à
        {0x2030, 0x00E2},  // ‰  -> â
        {0x017D, 0x00E9},  // Ž  -> é
        {0x2018, 0x00EB},  // ‘  -> ë
        {0x2019, 0x0027},  // ’  -> '
        {0x201D, 0x00EE},  // ”  -> î
        {0x2022, 0x00EF},  // •  -> ï
        {0x2122, 0x00F4},  // ™  -> ô
        {0x0178, 0x00FB},  // Ÿ  -> û
        {0x00A1, 0x00B0},  // ¡  -> °
        {0x00CE, 0x0152},  // Î  -> Œ
        {0x00CF, 0x0153},  // Ï  -> œ
    };
    std::vector<std::pair<uint32_t, uint32_t>> changed;
    std::string all;
    // Collects, in byte order, each byte that has a character, is not CR and opens as another
    // byte. CR is left out because it is handled as a line end, as the CrLfAndCr row shows.
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const uint32_t c = text::LocalCharacter(byte);
        if (c == text::kNoCharacter || b == '\r' || text::OpenedAs(byte) == byte) continue;
        changed.push_back({c, text::LocalCharacter(text::OpenedAs(byte))});
        // Each character goes in twice, so every change below must count 2.
        all += text::Utf8Of(c) + text::Utf8Of(c);
    }
    EXPECT_EQ(changed, expected);

    // Noticed, each twice, in the order of their local bytes; refused when strict.
    const Converted noticed = ToLocal(all, CharsetMode::kNotice);
    ASSERT_TRUE(noticed.ok);
    ASSERT_EQ(noticed.changes.size(), expected.size());
    for (const CharacterChange &change : noticed.changes) {
        EXPECT_EQ(change.count, 2u);
        // change.from is a character; LocalByteOf turns it back into its byte so the opened
        // character can be compared with change.to.
        EXPECT_EQ(text::LocalCharacter(
                      text::OpenedAs(static_cast<unsigned char>(text::LocalByteOf(change.from)))),
                  change.to);
    }
    // The same text is refused when the mode is strict.
    EXPECT_FALSE(ToLocal(all, CharsetMode::kStrict).ok);
}

// Every character the sealed character set carries exactly comes back from UTF-8, through
// local text and the sealed character set, as the same UTF-8, in any pieces.
TEST(Charset, EveryCarriedCharacterRoundTrips) {
    std::string utf8;
    unsigned carried = 0;
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const uint32_t c = text::LocalCharacter(byte);
        // Keeps only bytes that open as themselves. This also drops CR, which opens as LF.
        if (c == text::kNoCharacter || text::OpenedAs(byte) != byte) continue;
        ++carried;
        utf8 += text::Utf8Of(c);
    }
    // 256 bytes less the five Windows-1252 leaves undefined, CR and the twelve it changes.
    EXPECT_EQ(carried, 238u);
    for (size_t piece : {1, 2, 7, 1000}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const Converted local = ToLocal(utf8, CharsetMode::kStrict, piece);
        ASSERT_TRUE(local.ok);
        EXPECT_TRUE(local.changes.empty());
        std::string sealed = local.local;
        auto *bytes = reinterpret_cast<unsigned char *>(sealed.data());
        // Sealing then opening with LF line ends must give back the same bytes for these
        // characters, so FromLocal must turn the sealed text back into the original UTF-8.
        text::SealCharacters(bytes, sealed.size());
        text::OpenCharacters(bytes, bytes, sealed.size(), '\n');
        EXPECT_EQ(FromLocal(sealed, "UTF-8", false, piece), utf8);
    }
}

TEST(Charset, FromLocalLineEndsAndCharsets) {
    // Holds é, t, é, LF, then the bytes that the French and Apostrophe rows give for € and ’, then
    // LF.
    const std::string local = "\xE9t\xE9\n\x80\x92\n";
    for (size_t piece : {1, 2, 100}) {
        EXPECT_EQ(FromLocal(local, "UTF-8", false, piece),
                  "\xC3\xA9t\xC3\xA9\n\xE2\x82\xAC\xE2\x80\x99\n");
        EXPECT_EQ(FromLocal(local, "UTF-8", true, piece),
                  "\xC3\xA9t\xC3\xA9\r\n\xE2\x82\xAC\xE2\x80\x99\r\n");
        uint64_t unwritable = 0;
        // Latin-1 has neither of the last two characters, so each becomes ? and counts once as
        // unwritable.
        EXPECT_EQ(FromLocal(local, "ISO-8859-1", false, piece, &unwritable), "\xE9t\xE9\n??\n");
        EXPECT_EQ(unwritable, 2u);
    }
    // A byte Windows-1252 leaves undefined.
    uint64_t unwritable = 0;
    EXPECT_EQ(FromLocal("a\x81", "UTF-8", false, 1, &unwritable), "a?");
    EXPECT_EQ(unwritable, 1u);
}

TEST(Charset, OtherCharsetsAndUnknownOnes) {
    // Latin-1 bytes pass through unchanged while CR LF becomes LF, even one byte at a time.
    const Converted latin1 = ToLocal("\xE9t\xE9\r\n", CharsetMode::kStrict, 1, "ISO-8859-1");
    ASSERT_TRUE(latin1.ok);
    EXPECT_EQ(latin1.local, "\xE9t\xE9\n");
    // The explicit length of 10 keeps the embedded zero bytes. The leading FF FE byte order mark
    // does not reach the local text.
    const Converted utf16 =
        ToLocal(std::string("\xFF\xFE\xE9\0a\0\r\0\n\0", 10), CharsetMode::kStrict, 1, "UTF-16");
    ASSERT_TRUE(utf16.ok);
    EXPECT_EQ(utf16.local,
              "\xE9"
              "a\n");
    // A charset whose two-byte characters may end with an ASCII byte: 表 is 0x95 0x5C (and a
    // lone 0x5C is ¥).
    for (size_t piece : {1, 2, 100}) {
        // The pair 0x95 0x5C becomes a single ?, counted once in replaced, and only the lone
        // backslash after it opens as 0xA5, even in one-byte pieces.
        const Converted sjis = ToLocal("a\x95\x5C\\b", CharsetMode::kReplace, piece, "SHIFT_JIS");
        ASSERT_TRUE(sjis.ok);
        EXPECT_EQ(sjis.local,
                  "a?\xA5"
                  "b");
        EXPECT_EQ(sjis.replaced, 1u);
    }
    // Start fails here, so ok stays false and the problem kind is kUnknownCharset.
    const Converted unknown = ToLocal("a", CharsetMode::kNotice, 0, "NO-SUCH-CHARSET");
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.problem.kind, Kind::kUnknownCharset);
    text::FromLocalText from;
    EXPECT_FALSE(from.Start("NO-SUCH-CHARSET", false));
}

}  // namespace
