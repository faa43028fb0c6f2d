/*
 * Checks the Unix utility object: block allocation and disposal, block copying, byte swapping on a
 * little-endian host, signed number text, year text and the key folder prefix. SetUp gives each
 * test its own TypUtilsUnix, initialised by InitCreate(nullptr) before any call. One test also
 * checks that the base TypUtils allocates nothing and finds no key file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/TypUtilsUnix.h"
#include "support/TestSupport.h"

namespace {

class UtilsTest : public ::testing::Test {
  protected:
    // ASSERT inside SetUp stops the test before its body runs if initialisation fails.
    void SetUp() override { ASSERT_EQ(utils.InitCreate(nullptr), kNoErr); }
    TypUtilsUnix utils;
};

TEST_F(UtilsTest, NewBlocksAreFilledWithSpacesAndDisposalNullsThePointer) {
    unsigned char *block = utils.MyNewPtr(5);
    ASSERT_NE(block, nullptr);
    // A new block of 5 bytes must read as five space characters.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(block), 5), "     ");
    utils.MyDisposeptr(&block, 5);
    EXPECT_EQ(block, nullptr);
    utils.MyDisposeptr(nullptr, 0);  // does nothing

    unsigned char *empty = utils.MyNewPtr(0);  // a block of length 0 is still a block
    EXPECT_NE(empty, nullptr);
    utils.MyDisposeptr(&empty, 0);
}

TEST_F(UtilsTest, BlockMoveCopiesSourceToDestination) {
    const unsigned char source[4] = {1, 2, 3, 4};
    unsigned char destination[4] = {};
    utils.MyBlockMove(source, destination, 4);
    EXPECT_EQ(std::memcmp(source, destination, 4), 0);
}

TEST_F(UtilsTest, SwapsReverseStoredBytesOnThisHost) {
    ASSERT_EQ(utils.ShouldSwapBytes(), 1);  // x86 and every supported host are little-endian
    int32_t value;
    const unsigned char stored[4] = {0x01, 0x02, 0x03, 0x04};
    // memcpy puts the bytes in memory order whatever the host's order, so after one swap the first
    // byte must be 0x04 and after a second swap the bytes are back as stored.
    std::memcpy(&value, stored, 4);
    utils.swaplong(&value);
    unsigned char after[4];
    std::memcpy(after, &value, 4);
    EXPECT_EQ(after[0], 0x04);
    EXPECT_EQ(after[3], 0x01);
    utils.swaplong(&value);
    EXPECT_EQ(std::memcmp(&value, stored, 4), 0);

    uint32_t u = 0x11223344u;
    utils.swapUnsignedlong(&u);
    // Each of the four bytes changes place: 0x11223344 becomes 0x44332211.
    EXPECT_EQ(u, 0x44332211u);

    int16_t s;
    const unsigned char stored16[2] = {0x12, 0x34};
    std::memcpy(&s, stored16, 2);
    utils.swapshort(&s);
    unsigned char after16[2];
    std::memcpy(after16, &s, 2);
    EXPECT_EQ(after16[0], 0x34);
    EXPECT_EQ(after16[1], 0x12);
}

TEST_F(UtilsTest, BaseClassIsAnEmptyPlatform) {
    TypUtils base;
    EXPECT_EQ(base.MyNewPtr(10), nullptr);
    // p points at the object base itself, not at an allocated block, so the base disposal is only
    // expected to null it.
    unsigned char *p = reinterpret_cast<unsigned char *>(&base);
    base.MyDisposeptr(&p, 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(base.GetFileRefForKeyName("Master.124"), nullptr);
}

TEST_F(UtilsTest, NumberText) {
    const struct {
        int32_t value;
        const char *text;
    } cases[] = {{-43, "-43"},
                 {0, "0"},
                 {124, "124"},
                 {2147483647, "2147483647"},
                 {-2147483647 - 1, "-2147483648"}};
    for (const auto &c : cases) {
        // Twelve bytes hold the longest case, "-2147483648" (11 characters), plus its NUL.
        char buffer[12];
        utils.MyNumToString(c.value, buffer);
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(UtilsTest, YearTextIsTheYearMinus1900) {
    char year[12];
    utils.GetYearAsText(year);
    EXPECT_EQ(std::string(year), testsupport::CurrentYearText());
    // The year minus 1900 is expected as three characters starting with '1', so it is at least
    // 100.
    EXPECT_EQ(std::strlen(year), 3u);
    EXPECT_EQ(year[0], '1');
}

TEST_F(UtilsTest, KeyFolderPathIsAPlainPrefix) {
    EXPECT_STREQ(utils.KeyFolderPath(), "");
    utils.SetKeyFolderPath("/keys/");
    EXPECT_STREQ(utils.KeyFolderPath(), "/keys/");
    // A 400-character path is cut to kMaxKeyFolderPath characters.
    utils.SetKeyFolderPath(std::string(400, 'k').c_str());  // never copied past the field
    EXPECT_EQ(std::strlen(utils.KeyFolderPath()), TypUtilsUnix::kMaxKeyFolderPath);
    // Calling InitCreate again resets the prefix to the empty string.
    utils.InitCreate(nullptr);
    EXPECT_STREQ(utils.KeyFolderPath(), "");
}

}  // namespace
