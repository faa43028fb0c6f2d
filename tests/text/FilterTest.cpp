#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include "platform/TypUtilsUnix.h"
#include "support/CrLfUtils.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::CrLfUtils;

// The sealed text turned back into local text, as the opening drivers do it.
Bytes Open(TypUtils &utils, const Bytes &sealed) {
    unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(sealed.size()));
    std::memcpy(block, sealed.data(), sealed.size());
    uint32_t length = static_cast<uint32_t>(sealed.size());
    EXPECT_EQ(utils.FiltrerTexteInverse(&block, &length), kNoErr);
    Bytes local(block, block + length);
    utils.MyDisposeptr(&block, length);
    return local;
}

// Plain letters in runs of every length up to 18, each run followed by one byte value (all
// 256 in turn) and now and then a second one: every byte value stands at every place of a
// 16-byte stretch, alone and next to another.
Bytes MixedText() {
    Bytes text;
    for (unsigned k = 0; k < 256 * 19; ++k) {
        for (unsigned i = 0; i < k % 19; ++i) text.push_back(static_cast<unsigned char>('a' + i));
        text.push_back(static_cast<unsigned char>(k));
        if (k % 5 == 0) text.push_back(static_cast<unsigned char>(k * 7 + 3));
    }
    return text;
}

TEST(Filter, LongTextOpensAsItsBytesDoOneByOne) {
    const Bytes text = MixedText();
    for (const bool crlf : {false, true}) {
        std::unique_ptr<TypUtils> utils(crlf ? new CrLfUtils : new TypUtilsUnix);
        std::array<Bytes, 256> alone;
        for (unsigned b = 0; b < 256; ++b) {
            alone[b] = Open(*utils, {static_cast<unsigned char>(b)});
        }
        Bytes expected;
        for (const unsigned char c : text) {
            expected.insert(expected.end(), alone[c].begin(), alone[c].end());
        }
        EXPECT_TRUE(Open(*utils, text) == expected) << (crlf ? "CR LF" : "LF");
    }
}

TEST(Filter, SealedLettersAndCarriageReturnOpen) {
    TypUtilsUnix utils;
    const Bytes letters = {0x0D, 0x88, 0x8E, 0xCE, 0x41};
    EXPECT_EQ(Open(utils, letters), (Bytes{'\n', 0xE0, 0xE9, 0x8C, 0x41}));
}

}  // namespace
