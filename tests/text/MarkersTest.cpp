/*
 * Exercises TypUtilsUnix's helpers for message blocks and raw byte fields. These cover adding and
 * cutting a recipient block framed by #DESTBEGIN# and #DESTEND#, reading a tagged value, forward
 * and backward substring search, eight-digit hex fields, and copies that move a position. Made
 * runs one call that allocates a block, copies the block into a string and frees it with the
 * length the call reported, so the tests compare plain text. Allocation failure is switched on
 * with FailAllocationAt(1) just before a call and off with FailAllocationAt(0) right after, so
 * later allocations in the test succeed.
 */
#include <gtest/gtest.h>

#include <string>

#include "compat/TypUtilsUnix.h"
#include "platform/AllocFault.h"

namespace {

// U and L turn a string into the pointer and length the helpers take.
const unsigned char *U(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}
int32_t L(const std::string &s) {
    return static_cast<int32_t>(s.size());
}

class MarkersTest : public ::testing::Test {
  protected:
    void SetUp() override { utils.InitCreate(nullptr); }

    // Runs one block-making operation and hands its block back as text.
    template <typename Op>
    std::string Made(Op op) {
        unsigned char *out = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(op(&out, &length), kNoErr);
        std::string text(reinterpret_cast<char *>(out), length);
        utils.MyDisposeptr(&out, length);
        return text;
    }
    TypUtilsUnix utils;
};

TEST_F(MarkersTest, RecipientBlockIsAddedAndCut) {
    const std::string body = "Bonjour";
    const std::string sealed = Made([&](unsigned char **o, uint32_t *n) {
        // The result has 35 bytes: the 7-byte body, the 11-byte begin tag, "to1,cc1," and the
        // 9-byte end tag. The empty third field adds nothing.
        return utils.AddDestToMessage(U(body), 7, o, n, "to1", "cc1", "");
    });
    EXPECT_EQ(sealed, "Bonjour#DESTBEGIN#to1,cc1,#DESTEND#");
    EXPECT_EQ(sealed.size(), 35u);
    EXPECT_EQ(Made([&](unsigned char **o, uint32_t *n) {
                  return utils.RemoveParamFromMessage(U(sealed), 35, o, n);
              }),
              "Bonjour");
    EXPECT_EQ(Made([&](unsigned char **o, uint32_t *n) {
                  return utils.GetAllParamFromMessage(U(sealed), 35, o, n);
              }),
              "#DESTBEGIN#to1,cc1,#DESTEND#");
}

TEST_F(MarkersTest, CutWithoutAndWithSeveralRecipientBlocks) {
    const std::string plain = "no block here";
    EXPECT_EQ(Made([&](unsigned char **o, uint32_t *n) {
                  return utils.RemoveParamFromMessage(U(plain), 13, o, n);
              }),
              plain);
    // With no block, the cut gives back the whole text and the block getter an empty one.
    EXPECT_EQ(Made([&](unsigned char **o, uint32_t *n) {
                  return utils.GetAllParamFromMessage(U(plain), 13, o, n);
              }),
              "");
    // Two begin tags and no end tag: everything from the first begin tag onward is cut.
    const std::string twice = "a#DESTBEGIN#b#DESTBEGIN#c";
    EXPECT_EQ(Made([&](unsigned char **o, uint32_t *n) {
                  return utils.RemoveParamFromMessage(U(twice), L(twice), o, n);
              }),
              "a");
}

TEST_F(MarkersTest, ParameterTextIsAppendedUnchanged) {
    const std::string body = "x";
    EXPECT_EQ(Made([&](unsigned char **o, uint32_t *n) {
                  return utils.AddParamToMessage(U(body), 1, o, n, "#PBEGIN#v#PEND#");
              }),
              "x#PBEGIN#v#PEND#");
}

TEST_F(MarkersTest, BlockMakersAnswerMemErrWithoutABlock) {
    const std::string body = "Bonjour";
    for (int which = 0; which < 4; ++which) {
        // out starts pointing at a non-null address, so the check below shows that each call sets
        // it to nullptr on failure.
        unsigned char *out = reinterpret_cast<unsigned char *>(&utils);
        uint32_t length = 0;
        veltamor_fault::FailAllocationAt(1);
        int32_t r = kNoErr;
        switch (which) {
            case 0:
                r = utils.AddDestToMessage(U(body), 7, &out, &length, "a", "b", "c");
                break;
            case 1:
                r = utils.AddParamToMessage(U(body), 7, &out, &length, "p");
                break;
            case 2:
                r = utils.RemoveParamFromMessage(U(body), 7, &out, &length);
                break;
            case 3:
                r = utils.GetAllParamFromMessage(U(body), 7, &out, &length);
                break;
        }
        veltamor_fault::FailAllocationAt(0);
        EXPECT_EQ(r, kMemErr) << which;
        EXPECT_EQ(out, nullptr) << which;
    }
}

TEST_F(MarkersTest, Parameters) {
    const std::string message = "Bonjour#DESTBEGIN#to1,cc1,#DESTEND#";
    char value[250];
    // The value is read between name+"BEGIN#" and name+"END#". value holds 250 bytes.
    utils.GetParam(U(message), L(message), "#DEST", value);
    EXPECT_STREQ(value, "to1,cc1,");
    EXPECT_EQ(utils.ExistParam(U(message), L(message), "#DEST"), 1);
    EXPECT_EQ(utils.ExistParam(U(message), L(message), "#X"), 0);

    // With the end tag before the begin tag, no value is read, yet ExistParam still answers 1.
    const std::string reversed = "NEND#xNBEGIN#";
    utils.GetParam(U(reversed), L(reversed), "N", value);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(utils.ExistParam(U(reversed), L(reversed), "N"), 1);

    // A 249-byte value fits value with its terminator; a 250-byte one gives an empty result.
    for (const size_t size : {249u, 250u}) {
        const std::string v(size, 'v');
        const std::string m = "PBEGIN#" + v + "PEND#";
        utils.GetParam(U(m), L(m), "P", value);
        EXPECT_EQ(std::string(value), size == 249 ? v : "") << size;
    }
    // A name too long for a tag finds nothing rather than overflowing.
    utils.GetParam(U(message), L(message), std::string(200, 'n').c_str(), value);
    EXPECT_STREQ(value, "");
}

TEST_F(MarkersTest, Search) {
    const std::string text = "abcabc\xE9z";
    const struct {
        const char *pattern;
        int32_t first, last;
    } cases[] = {{"abc", 0, 3}, {"bc", 1, 4},   {"\xE9z", 6, 6},
                 {"", 0, 8},    {"zz", -1, -1}, {"abcabc\xE9zz", -1, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(utils.FindSubString(U(text), L(text), c.pattern), c.first) << c.pattern;
        EXPECT_EQ(utils.FindSubStringFromEnd(U(text), L(text), c.pattern), c.last) << c.pattern;
    }
}

TEST_F(MarkersTest, SearchThroughTextFullOfTheFirstByte) {
    // Many false starts: the search must still find the first occurrence, or none.
    for (const size_t fill : {size_t{10}, size_t{100000}}) {
        // Every filler byte matches the pattern's first byte, so the search must move on from each
        // partial match and still report the match at fill.
        const std::string text = std::string(fill, '#') + "#DESTBEGIN#x#DESTBEGIN#";
        EXPECT_EQ(utils.FindSubString(U(text), L(text), "#DESTBEGIN#"), static_cast<int32_t>(fill));
        const std::string none = std::string(fill, '#') + "#DESTBEGI";
        EXPECT_EQ(utils.FindSubString(U(none), L(none), "#DESTBEGIN#"), -1);
    }
}

TEST_F(MarkersTest, HexadecimalFields) {
    const struct {
        uint32_t value;
        const char *text;
    } cases[] = {{3, "00000003"}, {0xFFFFFF9Fu, "FFFFFF9F"}, {42, "0000002A"}, {0, "00000000"}};
    for (const auto &c : cases) {
        unsigned char field[9] = {};
        unsigned char *at = field;
        // Writes eight uppercase, zero-padded hex digits and moves at past them.
        // PopHexaFromAddress reads eight back and also moves on by eight.
        utils.PushLongHexaAtAddress(c.value, &at);
        EXPECT_EQ(at, field + 8);
        EXPECT_STREQ(reinterpret_cast<char *>(field), c.text);
        const unsigned char *from = field;
        EXPECT_EQ(utils.PopHexaFromAddress(&from), c.value);
        EXPECT_EQ(from, field + 8);
    }
    const struct {
        const char *text;
        uint32_t value;
    } odd[] = {{"0000002a", 74}, {"0000000G", 16}, {"0000000a", 42}, {"0000000 ", 0xFFFFFFF0u}};
    for (const auto &c : odd) {
        const unsigned char *from = reinterpret_cast<const unsigned char *>(c.text);
        EXPECT_EQ(utils.PopHexaFromAddress(&from), c.value) << c.text;
    }
}

TEST_F(MarkersTest, MovingPositionCopies) {
    const std::string source = "abcdef";
    unsigned char destination[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
    int32_t position = 2;
    // With a last argument of 0 only position moves; 1 also copies the bytes at position.
    utils.MyAppendToPtr(U(source), 3, destination, &position, 0);  // measure only
    EXPECT_EQ(position, 5);
    EXPECT_EQ(destination[2], '-');
    position = 2;
    utils.MyAppendToPtr(U(source), 3, destination, &position, 1);
    EXPECT_EQ(position, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(destination), 5), "--abc");

    unsigned char out[6] = {};
    position = 1;
    // A null destination only skips the bytes, moving position from 1 to 3.
    utils.MyExtractFromPtr(U(source), 6, nullptr, 2, &position);  // skip
    EXPECT_EQ(position, 3);
    utils.MyExtractFromPtr(U(source), 6, out, 3, &position);
    EXPECT_EQ(position, 6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 3), "def");
    // Asking for bytes beyond the source length copies nothing and leaves position unchanged.
    utils.MyExtractFromPtr(U(source), 6, out, 1, &position);  // past the end: nothing
    EXPECT_EQ(position, 6);
    position = 0;
    utils.MyExtractFromPtr(U(source), 6, out, -1, &position);  // negative: nothing
    EXPECT_EQ(position, 0);
}

}  // namespace
