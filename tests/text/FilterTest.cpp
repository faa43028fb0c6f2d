#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "compat/TypUtilsUnix.h"
#include "platform/AllocFault.h"
#include "support/CrLfUtils.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::CrLfUtils;

class FilterTest : public ::testing::Test {
  protected:
    void SetUp() override { utils.InitCreate(nullptr); }

    // Runs one filter over a copy of `in` in a block of its own.
    static Bytes Filter(TypUtils &u, const Bytes &in, bool opening) {
        uint32_t length = static_cast<uint32_t>(in.size());
        unsigned char *block = u.MyNewPtr(length);
        if (length) std::memcpy(block, in.data(), length);
        EXPECT_EQ(
            opening ? u.FiltrerTexteInverse(&block, &length) : u.FiltrerTexte(&block, &length),
            kNoErr);
        Bytes out(block, block + length);
        u.MyDisposeptr(&block, length);
        return out;
    }
    static Bytes Seal(TypUtils &u, const Bytes &in) { return Filter(u, in, false); }
    static Bytes Open(TypUtils &u, const Bytes &in) { return Filter(u, in, true); }
    TypUtilsUnix utils;
};

// The complete tables, both ways: every byte value that is not listed passes unchanged.
TEST_F(FilterTest, SealingTable) {
    const std::pair<int, int> listed[] = {
        {0x0A, 0x0D}, {0x8C, 0xCE}, {0x92, 0x27}, {0x9C, 0xCF}, {0xB0, 0xA1}, {0xE0, 0x88},
        {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F}, {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91},
        {0xEE, 0x94}, {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F}};
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    Bytes expected = all;
    for (const auto &p : listed) expected[p.first] = static_cast<unsigned char>(p.second);
    EXPECT_EQ(Seal(utils, all), expected);
}

TEST_F(FilterTest, OpeningTable) {
    const std::pair<int, int> listed[] = {{0x88, 0xE0}, {0x89, 0xE2}, {0x8D, 0xE7}, {0x8E, 0xE9},
                                          {0x8F, 0xE8}, {0x90, 0xEA}, {0x91, 0xEB}, {0x94, 0xEE},
                                          {0x95, 0xEF}, {0x99, 0xF4}, {0x9D, 0xF9}, {0x9F, 0xFB},
                                          {0xA1, 0xB0}, {0xCE, 0x8C}, {0xCF, 0x9C}, {0x0D, 0x0A}};
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
    Bytes expected = all;
    for (const auto &p : listed) expected[p.first] = static_cast<unsigned char>(p.second);
    EXPECT_EQ(Open(utils, all), expected);
}

TEST_F(FilterTest, WorkedExamples) {
    const struct {
        Bytes local, sealed, reopened;
    } cases[] = {
        {{0xE9, 0x74, 0xE9, 0x0A}, {0x8E, 0x74, 0x8E, 0x0D}, {0xE9, 0x74, 0xE9, 0x0A}},  // été
        {{'a', 0x0D, 0x0A, 'b'}, {'a', 0x0D, 0x0D, 'b'}, {'a', 0x0A, 0x0A, 'b'}},        // CR LF
        {{0x92}, {0x27}, {0x27}},  // ’ comes back as an apostrophe
        {{0x88}, {0x88}, {0xE0}},  // already a sealed value: opened as à
        {{0xCE}, {0xCE}, {0x8C}},
        {{0xC9}, {0xC9}, {0xC9}},  // É is outside the tables
        {{}, {}, {}},
    };
    for (const auto &c : cases) {
        const Bytes sealed = Seal(utils, c.local);
        EXPECT_EQ(sealed, c.sealed);
        EXPECT_EQ(Open(utils, sealed), c.reopened);
    }
    EXPECT_EQ(Open(utils, {0x9E}), Bytes{0x9E});  // Mac OS Roman û is not the sealed û
}

TEST_F(FilterTest, TwoCharacterLineEndGrowsTheText) {
    CrLfUtils crlf;
    crlf.InitCreate(nullptr);
    EXPECT_EQ(Open(crlf, {'a', 0x0D, 0x8E, 0x0D}), (Bytes{'a', '\r', '\n', 0xE9, '\r', '\n'}));
}

TEST_F(FilterTest, OpeningWithoutMemoryLeavesTheBlockAsItWas) {
    const Bytes sealed = {0x8E, 0x0D, 'x'};
    uint32_t length = 3;
    unsigned char *block = utils.MyNewPtr(length);
    std::memcpy(block, sealed.data(), 3);
    unsigned char *const before = block;
    veltamor_fault::FailAllocationAt(1);
    EXPECT_EQ(utils.FiltrerTexteInverse(&block, &length), kMemErr);
    veltamor_fault::FailAllocationAt(0);
    EXPECT_EQ(block, before);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(Bytes(block, block + 3), sealed);
    utils.MyDisposeptr(&block, length);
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

// Long texts filter as their bytes do one by one, in both directions and with both kinds of
// line end (the filters work on sixteen bytes at a time).
TEST_F(FilterTest, LongTextFiltersAsItsBytesDoOneByOne) {
    const Bytes text = MixedText();
    const struct {
        const char *what;
        bool crlf, opening;
    } cases[] = {{"seal", false, false}, {"open LF", false, true}, {"open CR LF", true, true}};
    for (const auto &c : cases) {
        std::unique_ptr<TypUtils> utils(c.crlf ? new CrLfUtils : new TypUtilsUnix);
        std::array<Bytes, 256> alone;
        for (unsigned b = 0; b < 256; ++b) {
            alone[b] = Filter(*utils, {static_cast<unsigned char>(b)}, c.opening);
        }
        Bytes expected;
        for (const unsigned char ch : text) {
            expected.insert(expected.end(), alone[ch].begin(), alone[ch].end());
        }
        EXPECT_TRUE(Filter(*utils, text, c.opening) == expected) << c.what;
    }
}

TEST_F(FilterTest, LineEndText) {
    EXPECT_STREQ(utils.GetEOLCar(), "\n");
}

}  // namespace
