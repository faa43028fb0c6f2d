// The armour decoded as a stream: whatever the text and wherever it is cut into pieces, the
// stream gives what the whole text gives (the same result and the same bytes), and never more
// bytes than its length field says.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "text/Armour.h"

namespace {

// Decodes `text` cut into pieces of `piece` bytes.
int32_t Decode(const uint8_t *text, size_t size, size_t piece, fuzzsupport::Collect &sink,
               uint64_t *length) {
    veltamor::armour::Decoder decoder(sink);
    for (size_t at = 0; at < size; at += piece) {
        if (!decoder.Feed(text + at, std::min(piece, size - at))) break;
    }
    const int32_t result = decoder.Finish();
    *length = decoder.length();
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses the pieces; the rest is the text.
    const size_t piece = 1 + data[0] % 97;
    const uint8_t *text = data + 1;
    const size_t length = size - 1;
    fuzzsupport::Collect whole, pieces;
    uint64_t wholeLength = 0, piecesLength = 0;
    const int32_t wholeResult = Decode(text, length, length + 1, whole, &wholeLength);
    const int32_t piecesResult = Decode(text, length, piece, pieces, &piecesLength);
    fuzzsupport::Require(wholeResult == piecesResult, "pieces give the whole text's result");
    fuzzsupport::Require(whole.got == pieces.got, "pieces give the whole text's bytes");
    fuzzsupport::Require(whole.got.size() <= wholeLength, "no more bytes than the length field");
    if (wholeResult == kNoErr || wholeResult == kCRCErr) {
        fuzzsupport::Require(whole.got.size() == wholeLength, "every byte of the length field");
    }
    return 0;
}
