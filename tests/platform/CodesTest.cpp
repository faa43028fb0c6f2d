/*
 * Checks that codes sharing a value keep sharing it, that the low byte of each code is the exit
 * status a shell gets, and that VeltamorCodeName gives every code from 0 down to -16 a name and
 * answers "unknown" for -99.
 */
#include <gtest/gtest.h>

#include "platform/VeltamorCodes.h"

TEST(Codes, SharedValuesStayShared) {
    EXPECT_EQ(kPbErr, kFrameTooShort);
    EXPECT_EQ(kHdlNil, kNonVeltamoredAttachement);
    EXPECT_EQ(kEncapsulationFailed, kDEJATRANSITE);
    EXPECT_EQ(kFNFErr, -43);
    // The exit status a shell sees is the low byte.
    EXPECT_EQ(kOtherErr & 0xFF, 255);
    EXPECT_EQ(KeyNotFoundErr & 0xFF, 251);
    EXPECT_EQ(kMemErr & 0xFF, 249);
    // Two's complement: -43 & 0xFF is 256 - 43 = 213.
    EXPECT_EQ(kFNFErr & 0xFF, 213);
}

TEST(Codes, EveryCodeHasAName) {
    for (int32_t code = 0; code >= -16; --code) {
        EXPECT_STRNE(VeltamorCodeName(code), "unknown") << code;
    }
    EXPECT_STREQ(VeltamorCodeName(KeyNotFoundErr), "KeyNotFoundErr");
    EXPECT_STREQ(VeltamorCodeName(kFNFErr), "kFNFErr");
    // A value shared by two codes is named by both names, joined by "/".
    EXPECT_STREQ(VeltamorCodeName(-4), "kPbErr/kFrameTooShort");
    EXPECT_STREQ(VeltamorCodeName(-99), "unknown");
}
