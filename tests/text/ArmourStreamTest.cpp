// The armour as a stream: text cut into pieces of any size encodes and decodes exactly as the
// whole text does, markers included wherever the cuts fall.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "text/Armour.h"
#include "text/Search.h"

namespace {

using testsupport::Bytes;
using testsupport::PatternBytes;
using veltamor::armour::Decoder;
using veltamor::armour::Encoder;

// Piece sizes that cut texts everywhere: single bytes, odd sizes, a line and a bit, large.
const size_t kPieceSizes[] = {1, 2, 3, 7, 13, 62, 4099, 1 << 20};

// Encodes `data` handing it over in pieces of `piece` bytes.
std::string EncodeInPieces(const Bytes &data, size_t piece, const char *lineEnd = "\n") {
    // The total length is given before any byte; armouredLength is compared with the assembled
    // text at the end.
    Encoder encoder(data.size(), lineEnd);
    std::string text;
    std::vector<unsigned char> out;
    // With <= a final Put of zero bytes runs whenever the length is a multiple of piece, empty
    // data included. Otherwise the loop ends after the short last piece.
    for (size_t at = 0; at <= data.size(); at += piece) {
        const size_t count = std::min(piece, data.size() - at);
        // The output room is sized for each Put from its byte count and the line-end length.
        out.resize(Encoder::MaxPut(count, std::string(lineEnd).size()));
        const size_t n = encoder.Put(data.data() + at, count, out.data());
        // Only the n bytes the Put reports are kept; the rest of the buffer is scratch.
        text.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
        if (count == 0) break;
    }
    // Finish writes at most kMaxFinish bytes.
    out.resize(Encoder::kMaxFinish);
    const size_t n = encoder.Finish(out.data());
    text.append(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
    // The fill spaces are appended here from encoder.fill(), not by Finish.
    text.append(encoder.fill(), ' ');
    EXPECT_EQ(text.size(), encoder.armouredLength());
    return text;
}

struct Decoded {
    int32_t code;
    Bytes bytes;
};

Decoded DecodeInPieces(const std::string &text, size_t piece) {
    testsupport::CollectingSink sink;
    Decoder decoder(sink);
    // The text is fed as raw bytes, piece by piece.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t at = 0; at < text.size(); at += piece) {
        // Feed answering false stops the feeding, but Finish is still called for the result code.
        if (!decoder.Feed(bytes + at, std::min(piece, text.size() - at))) break;
    }
    return {decoder.Finish(), sink.got};
}

TEST(ArmourStream, PiecesEncodeAsTheWholeDoes) {
    // Lengths 0 to 3 cover the empty and partial groups; 44, 45 and 46 straddle a group boundary;
    // the large ones span many lines and pieces.
    for (const size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{44}, size_t{45},
                                size_t{46}, size_t{1000}, size_t{70000}}) {
        // The length doubles as the pattern seed, so each length gets different bytes.
        const Bytes data = PatternBytes(length, static_cast<uint32_t>(length));
        for (const char *lineEnd : {"\n", "\r\n"}) {
            // A piece one byte larger than the data hands everything to a single Put, which is the
            // reference.
            const std::string whole = EncodeInPieces(data, data.size() + 1, lineEnd);
            for (const size_t piece : kPieceSizes) {
                EXPECT_EQ(EncodeInPieces(data, piece, lineEnd), whole)
                    << "length " << length << " piece " << piece;
            }
        }
    }
    // Fed a byte at a time, "abc" must still give the worked-example text, with count 3 and check
    // value 9F.
    EXPECT_EQ(EncodeInPieces({'a', 'b', 'c'}, 1),
              "#BINASCII1#\n00000003b9MPFFFFFF9F\n#ENDBINASCII1#\n");
}

TEST(ArmourStream, PiecesDecodeAsTheWholeDoes) {
    std::vector<std::string> texts;
    for (const size_t length : {size_t{0}, size_t{5}, size_t{1000}, size_t{70000}}) {
        // Each armour also appears embedded after header lines with a "> " prefix and a false
        // start marker after it, and with every line end made "\r\n> ".
        const std::string armour = EncodeInPieces(PatternBytes(length, 3), 4096);
        texts.push_back(armour);
        texts.push_back("From: a\n\n> " + armour + "trailing text #BINASCII1#");
        std::string quoted = armour;
        // The search resumes at at + 3, past the '\n' just inserted at at + 1. Resuming earlier
        // would find that '\n' again and never end.
        for (size_t at = quoted.find('\n'); at != std::string::npos;
             at = quoted.find('\n', at + 3)) {
            quoted.replace(at, 1, "\r\n> ");
        }
        texts.push_back(quoted);
    }
    // Damaged and hostile texts: each piece size must give the same answer as the whole.
    texts.insert(texts.end(),
                 {
                     "",
                     "#BINASCII1#\n00000003b9MPFFFFFF9F\n",
                     "\n00000003b9MPFFFFFF9F\n#ENDBINASCII1#\n",
                     "#ENDBINASCII1#\n00000003b9MPFFFFFF9F\n#BINASCII1#\n",
                     "#BINASCII1#ENDBINASCII1#",
                     "#ENDBINASCII1#BINASCII1#\n00000003b9MPFFFFFF9F\n#ENDBINASCII1#\n",
                     "#BINASCII1#\n00000000FFFFFFF\n#ENDBINASCII1#\n",
                     "#BINASCII1#\n0000000A12345678FFFFFFFF\n#ENDBINASCII1#\n",
                     "#BINASCII1#\n00000003c9MPFFFFFF9F\n#ENDBINASCII1#\n",
                     "#BINASCII1#\n00000002b9MPFFFFFFFC\n#ENDBINASCII1#\n",
                     "#BINASCII1#\n0000000812345678FFFFFFFF\n#ENDBINASCII1#\n",
                     "##BINASCII1##ENDBINASCII1##ENDBINASCII1#\n0000000012345678\n",
                     "#BINASCII1#\n00000003b9MP#ENDBINASC FFFFFF9F\n#ENDBINASCII1#\n",
                 });
    for (const std::string &text : texts) {
        // Again the single-piece decode is the reference for every piece size.
        const Decoded whole = DecodeInPieces(text, text.size() + 1);
        for (const size_t piece : kPieceSizes) {
            const Decoded pieces = DecodeInPieces(text, piece);
            EXPECT_EQ(pieces.code, whole.code) << text.substr(0, 80) << " piece " << piece;
            EXPECT_EQ(pieces.bytes, whole.bytes) << text.substr(0, 80) << " piece " << piece;
        }
    }
    // What the whole texts give, as the armour's rules say.
    EXPECT_EQ(DecodeInPieces(texts[0], 7).code, kNoErr);
    EXPECT_EQ(DecodeInPieces(texts[1], 7).code, kNoErr);
    EXPECT_EQ(DecodeInPieces(texts[2], 7).code, kNoErr);
    // The count claims 8 bytes, but only two groups, six bytes, follow it.
    const Decoded padded =
        DecodeInPieces("#BINASCII1#\n0000000812345678FFFFFFFF\n#ENDBINASCII1#\n", 1);
    ASSERT_EQ(padded.bytes.size(), 8u);  // two groups give six bytes; the two others are spaces
    EXPECT_EQ(padded.bytes[6], ' ');
    EXPECT_EQ(padded.bytes[7], ' ');
    // Marker text that overlaps itself, with the real end marker after the real start marker, is
    // still refused.
    EXPECT_EQ(DecodeInPieces("##BINASCII1##ENDBINASCII1##ENDBINASCII1#\n", 1).code, kPbErr);
}

TEST(ArmourStream, ARefusingSinkDoesNotStopTheArmourCheck) {
    class Refuse : public veltamor::ByteSink {
      public:
        // Refuses every block it is handed.
        int32_t Take(unsigned char *, size_t) override { return kOtherErr; }
    } sink;
    const std::string text = EncodeInPieces(PatternBytes(500, 1), 64);
    Decoder decoder(sink);
    decoder.Feed(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    // The sink's error does not change the decoder's own verdict on the armour.
    EXPECT_EQ(decoder.Finish(), kNoErr);
    // The sink's error is kept apart in sinkStatus.
    EXPECT_EQ(decoder.sinkStatus(), kOtherErr);
    // The count is still read from the text: 500 bytes.
    EXPECT_EQ(decoder.length(), 500u);
}

TEST(ArmourStream, MeasuringChecksTheCountAgainstTheText) {
    const std::string good = EncodeInPieces(PatternBytes(100, 1), 64);
    uint64_t length = 0;
    EXPECT_EQ(veltamor::armour::MeasureArmour(reinterpret_cast<const unsigned char *>(good.data()),
                                              good.size(), &length),
              kNoErr);
    // MeasureArmour reports the count field, here 100.
    EXPECT_EQ(length, 100u);
    // The count field claims far more bytes than the two groups that follow it can hold, so it is
    // refused.
    const std::string claims = "#BINASCII1#\nFFFFFFFF12345678FFFFFFFF\n#ENDBINASCII1#\n";
    EXPECT_EQ(veltamor::armour::MeasureArmour(
                  reinterpret_cast<const unsigned char *>(claims.data()), claims.size(), &length),
              kPbErr);
}

// ---- The stream search under the decoder ----

// Feeds `stream` in pieces; answers the bytes passed on (released and passed, in order) and
// the offset found, or -1.
std::pair<std::string, int64_t> SearchInPieces(const std::string &stream, const char *pattern,
                                               size_t piece) {
    // The search holds back bytes that could be the start of the pattern until later input settles
    // it.
    veltamor::text::StreamSearch search(pattern);
    std::string passed;
    // Held-back bytes that proved not to start the pattern come out here; the search holds at most
    // kMaxPattern of them.
    unsigned char released[veltamor::text::StreamSearch::kMaxPattern];
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t count = std::min(piece, stream.size() - at);
        size_t releasedCount = 0, passCount = 0;
        const bool found = search.Feed(reinterpret_cast<const unsigned char *>(stream.data()) + at,
                                       count, released, &releasedCount, &passCount);
        // Released bytes come before the current piece's passed bytes, which keeps the stream
        // order.
        passed.append(reinterpret_cast<const char *>(released), releasedCount);
        // passCount counts bytes from the start of this piece that can go straight on.
        passed.append(stream, at, passCount);
        // offset() gives the pattern's position in the whole stream, not in the piece.
        if (found) return {passed, static_cast<int64_t>(search.offset())};
    }
    // At the end of input, Flush hands back whatever was still held back as a possible partial
    // match.
    const size_t rest = search.Flush(released);
    passed.append(reinterpret_cast<const char *>(released), rest);
    return {passed, -1};
}

TEST(ArmourStream, StreamSearchPassesOnExactlyWhatComesBeforeThePattern) {
    const char *pattern = "#DESTBEGIN#";
    // Partial prefixes before a match, a pattern left unfinished at the end and a long run of '#'
    // all test how much the search holds back.
    const std::string streams[] = {
        "",
        "no pattern at all",
        "#DESTBEGIN#",
        "body#DESTBEGIN#to,cc,bcc#DESTEND#",
        "#DEST#DESTBEGI#DESTBEGIN# and #DESTBEGIN#",
        "almost #DESTBEGIN",
        std::string(100, '#') + "#DESTBEGIN#",
    };
    for (const std::string &stream : streams) {
        // std::string::find on the whole stream gives the expected offset and the bytes before it.
        const size_t at = stream.find(pattern);
        const std::string before = at == std::string::npos ? stream : stream.substr(0, at);
        for (const size_t piece : kPieceSizes) {
            const auto [passed, offset] = SearchInPieces(stream, pattern, piece);
            EXPECT_EQ(passed, before) << stream << " piece " << piece;
            EXPECT_EQ(offset, at == std::string::npos ? -1 : static_cast<int64_t>(at))
                << stream << " piece " << piece;
        }
    }
}

}  // namespace
