// How far a key file may seal: strictly before its key's end, or its slice's; the slice record
// in the reserved words; and the documented cipher class keeping to both, never through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "crypto/CipherFixture.h"
#include "crypto/KeySlice.h"

namespace {

using cipherfixture::CipherTest;
using testsupport::Bytes;
using testsupport::KeyFields;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteKeyFile;
using veltamor::keys::Slice;

// Zeroes the header, then sets the version, the name with its strlen length, the key length and
// the position, which is all the sealing limits read.
TypKeyHeader Header(const char *name, int32_t keyLength, int32_t position) {
    TypKeyHeader header{};
    header.version = kVersion;
    header.nameLength = static_cast<int32_t>(std::strlen(name));
    std::memcpy(header.name, name, std::strlen(name));
    header.keyLength = keyLength;
    header.position = position;
    return header;
}

TEST(KeySlice, SealingsEndStrictlyBeforeTheKeysOrSlicesEnd) {
    const struct {
        const char *what;
        const char *name;
        int32_t keyLength, position;
        bool slice;
        uint32_t sliceStart, sliceEnd;
        uint64_t room;
        bool exhausted;
    } cases[] = {
        {"fresh key", "dupont", 1000, 0, false, 0, 0, 999, false},
        {"user key with less than a header left", "dupont", 1000, 800, false, 0, 0, 199, true},
        {"user key with a header and a byte left", "dupont", 1000, 775, false, 0, 0, 224, false},
        {"master key at its last byte still seals nothing", "Master", 1000, 999, false, 0, 0, 0,
         false},
        {"master key at its end", "Master", 1000, 1000, false, 0, 0, 0, true},
        {"position past the key", "Master", 1000, 1001, false, 0, 0, 0, true},
        {"negative position", "Master", 1000, -1, false, 0, 0, 0, true},
        {"slice", "Master", 1000, 300, true, 300, 600, 299, false},
        {"slice used up", "Master", 1000, 600, true, 300, 600, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TypKeyHeader header = Header(c.name, c.keyLength, c.position);
        if (c.slice) veltamor::keys::SetSlice(&header, {c.sliceStart, c.sliceEnd, 2, 3});
        EXPECT_EQ(veltamor::keys::SealingRoom(header), c.room);
        EXPECT_EQ(veltamor::keys::IsExhausted(header), c.exhausted);
        // An exhausted key can still fit its remaining room, as the user key at 800 fits 199, and
        // room + 1 never fits.
        EXPECT_EQ(veltamor::keys::FitsForSealing(header, c.room), !c.exhausted || c.room > 0);
        EXPECT_FALSE(veltamor::keys::FitsForSealing(header, c.room + 1));
    }
}

TEST(KeySlice, TheRecordLivesInTheFirstReservedWordsAndIsBelievedOnlyInsideTheKey) {
    TypKeyHeader header = Header("dupont", 1000, 10);
    std::memset(header.reserved, 0xAB, sizeof header.reserved);
    veltamor::keys::SetSlice(&header, {10, 500, 1, 2});
    const auto *words = reinterpret_cast<const unsigned char *>(header.reserved);
    // "VSLC", then big-endian words for start 10 and end 500 (0x01F4), then 16-bit part 1 and
    // parts 2. It fills only the first 16 reserved bytes, so the 0xAB fill after it survives.
    const unsigned char record[16] = {'V', 'S', 'L', 'C', 0, 0, 0, 10, 0, 0, 1, 0xF4, 0, 1, 0, 2};
    EXPECT_EQ(std::memcmp(words, record, sizeof record), 0);
    for (size_t i = sizeof record; i < sizeof header.reserved; ++i) EXPECT_EQ(words[i], 0xAB);
    Slice slice;
    ASSERT_TRUE(veltamor::keys::SliceOf(header, &slice));
    EXPECT_EQ(slice.start, 10u);
    EXPECT_EQ(slice.end, 500u);
    EXPECT_EQ(slice.part, 1);
    EXPECT_EQ(slice.parts, 2);
    // A record that reaches past the key, or runs backwards, limits nothing.
    for (const Slice bad : {Slice{10, 1001, 1, 2}, Slice{500, 10, 1, 2}}) {
        veltamor::keys::SetSlice(&header, bad);
        EXPECT_FALSE(veltamor::keys::SliceOf(header, &slice));
        // An invalid record is ignored, and the sealing end falls back to the key length of 1000.
        EXPECT_EQ(veltamor::keys::SealingEnd(header), 1000u);
    }
}

TEST_F(CipherTest, TheDocumentedCipherKeepsToTheSliceAndNeverSealsThroughALink) {
    KeyFields fields;
    fields.position = 100;
    WriteKeyFile(KeyPath(), fields, PatternBytes(1000, 1));
    // The slice [100, 200) lives in the key file's reserved words.
    Bytes file = ReadFile(KeyPath());
    const unsigned char record[16] = {'V', 'S', 'L', 'C', 0, 0, 0, 100, 0, 0, 0, 200, 0, 1, 0, 2};
    // Byte 100 of the file is where the reserved words start, the same offset that TypKeyHeader's
    // reserved field has in the header.
    std::memcpy(file.data() + 100, record, sizeof record);
    testsupport::WriteFile(KeyPath(), file);

    // From position 100, 100 bytes would end at the slice end of 200, so the sealing is refused
    // and the file is unchanged; 99 bytes fit and leave the position at 199.
    EXPECT_EQ(Seal(PatternBytes(100, 2), KeyPath()).status, kOffsetOutOfRangeErr);
    EXPECT_EQ(ReadFile(KeyPath()), file);
    ASSERT_EQ(Seal(PatternBytes(99, 2), KeyPath()).status, kNoErr);
    EXPECT_EQ(testsupport::BigEndianAt(ReadFile(KeyPath()), cipherfixture::kPositionAt), 199);

    // Through a link, the header rewrite could land anywhere: refused, the file untouched.
    const std::string real = dir / "real-key";
    testsupport::WriteFile(real, file);
    ASSERT_EQ(std::remove(KeyPath().c_str()), 0);
    // The key path now is a link to a copy of the same file, so the refusal comes from the link,
    // not from the slice.
    ASSERT_EQ(::symlink(real.c_str(), KeyPath().c_str()), 0);
    EXPECT_EQ(Seal(PatternBytes(10, 3), KeyPath()).status, kOtherErr);
    EXPECT_EQ(ReadFile(real), file);
}

}  // namespace
