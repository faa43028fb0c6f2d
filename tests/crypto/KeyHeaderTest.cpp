// Key headers: byte order, reading them from key files, key comments and block names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/CipherFixture.h"

using cipherfixture::CipherTest;
using testsupport::Bytes;
using testsupport::HeaderBytes;
using testsupport::KeyFields;
using testsupport::PatternBytes;
using testsupport::WriteFile;
using testsupport::WriteKeyFile;

namespace {

// Copies stored bytes into the struct without converting them, so the integer fields still hold
// the stored byte order.
TypKeyHeader FromBytes(const Bytes &bytes) {
    TypKeyHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

// Gives the struct's raw bytes; the slices below reach offset 224, so the header is taken to be
// that long.
Bytes ToBytes(const TypKeyHeader &h) {
    const auto *p = reinterpret_cast<const unsigned char *>(&h);
    return Bytes(p, p + sizeof h);
}

// No bounds check: the caller keeps from + count within the vector.
Bytes Slice(const Bytes &b, size_t from, size_t count) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + count));
}

}  // namespace

TEST_F(CipherTest, HeaderReadsInLocalOrderOnEveryHost) {
    KeyFields fields;
    fields.year = 1999;
    fields.name = "user1";
    fields.identifier = "ID";
    fields.keyLength = 77;
    fields.position = 13;
    fields.counter = 123456;
    // The file suffix is the year minus 1900, so 1999 gives "user1.99".
    WriteKeyFile(KeyPath("user1", 1999), fields, PatternBytes(77, 1));
    auto key = Ref(KeyPath("user1", 1999));

    TypKeyHeader h;
    ASSERT_EQ(crypto.GetKeyKeyHeader(&h, key.get()), kNoErr);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.year, 1999);
    EXPECT_EQ(h.idLength, 2);
    EXPECT_EQ(h.nameLength, 5);
    EXPECT_EQ(h.keyLength, 77);
    EXPECT_EQ(h.position, 13);
    EXPECT_EQ(h.counter, 123456);
    EXPECT_EQ(std::memcmp(h.name, "user1", 5), 0);
    // Reading the header leaves the key reference closed.
    EXPECT_EQ(key->IsOpend(), kFileClosed);
}

// First with no key file, then with a 100-byte file that is shorter than a header.
TEST_F(CipherTest, HeaderOfAMissingOrShortKeyFileIsNotRead) {
    TypKeyHeader h;
    EXPECT_EQ(crypto.GetKeyKeyHeader(&h, Ref(KeyPath()).get()), kOtherErr);
    WriteFile(KeyPath(), PatternBytes(100, 2));
    EXPECT_EQ(crypto.GetKeyKeyHeader(&h, Ref(KeyPath()).get()), kOtherErr);
}

// The kept slices 12..44, 48..88 and 100..224 leave the seven 4-byte integers at 0, 4, 8, 44, 88,
// 92 and 96; the fill 0x01020304 and the identifier's first bytes would show any wrongly swapped
// word.
TEST_F(CipherTest, ConversionTurnsOnlyTheSevenIntegers) {
    KeyFields fields;
    fields.identifier = std::string("\x01\x02\x03\x04 identifier bytes", 20);
    fields.name = "Master";
    fields.reservedFill = 0x01020304u;
    fields.counter = 0x0A0B0C0D;
    const Bytes stored = HeaderBytes(fields);

    TypKeyHeader h = FromBytes(stored);
    crypto.ConvertHeaderForLocalOS(&h);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.year, 2024);
    EXPECT_EQ(h.counter, 0x0A0B0C0D);
    const Bytes local = ToBytes(h);
    // Identifier, name and reserved words keep their bytes.
    EXPECT_EQ(Slice(local, 12, 32), Slice(stored, 12, 32));
    EXPECT_EQ(Slice(local, 48, 40), Slice(stored, 48, 40));
    EXPECT_EQ(Slice(local, 100, 124), Slice(stored, 100, 124));

    // Converting back must restore every stored byte.
    crypto.ConvertHeaderToStandard(&h);
    EXPECT_EQ(ToBytes(h), stored);
}

// For any 224 bytes, converting to standard order and back must give the same bytes again.
TEST_F(CipherTest, ConversionRoundTripKeepsAnyHeader) {
    const Bytes any = PatternBytes(224, 3);
    TypKeyHeader h = FromBytes(any);
    crypto.ConvertHeaderToStandard(&h);
    crypto.ConvertHeaderForLocalOS(&h);
    EXPECT_EQ(ToBytes(h), any);
}

// One case of the comment test: write is false when no key file exists; status and comment are
// what GetKeyComment must give.
struct CommentCase {
    const char *what;
    KeyFields fields;
    bool write;  // false: no key file at all
    int32_t status;
    std::string comment;
};

// Lets gtest name a failing case by its description.
void PrintTo(const CommentCase &c, std::ostream *os) {
    *os << c.what;
}

class KeyCommentTest : public CipherTest, public ::testing::WithParamInterface<CommentCase> {};

TEST_P(KeyCommentTest, DescribesTheKeyFile) {
    const CommentCase &c = GetParam();
    if (c.write) WriteKeyFile(KeyPath(), c.fields, PatternBytes(4, 4));
    // The 'Z' fill shows up as extra characters if the comment is left unterminated or unwritten.
    char buffer[256];
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(crypto.GetKeyComment(buffer, Ref(KeyPath()).get()), c.status) << c.what;
    EXPECT_EQ(std::string(buffer), c.comment) << c.what;
}

// The name length is set apart from the name, so cases can give lengths that disagree with it.
KeyFields Fields(int32_t year, std::string name, int32_t nameLength, int32_t counter) {
    KeyFields f;
    f.year = year;
    f.name = std::move(name);
    f.nameLength = nameLength;
    f.counter = counter;
    return f;
}

// Forty characters fill the whole name field.
const std::string kForty(40, 'n');

// Years print as year - 1900, so 2024 gives 124 and INT32_MIN + 1900 gives -2147483648; lengths 45
// and 0x7FFFFFFF are cut to 40 characters, a NUL ends the name early, and a zero or negative
// length gives the error comment while still returning kNoErr.
INSTANTIATE_TEST_SUITE_P(
    Comments, KeyCommentTest,
    ::testing::Values(
        CommentCase{"user key", Fields(1999, "user1", 5, 0), true, kNoErr,
                    "$VELTAMOR initial, clef v1 user1.99 MID 0\n"},
        CommentCase{"master key", Fields(2024, "Master", 6, 7), true, kNoErr,
                    "$VELTAMOR initial, clef v1 Master.124 MID 7\n"},
        CommentCase{"missing key file", KeyFields{}, false, kOtherErr, "Erreur Clef\n"},
        CommentCase{"no name", Fields(2024, "Master", 0, 7), true, kNoErr, "Erreur Clef\n"},
        CommentCase{"negative name length", Fields(2024, "Master", -6, 7), true, kNoErr,
                    "Erreur Clef\n"},
        CommentCase{"name length 45", Fields(2024, kForty, 45, 3), true, kNoErr,
                    "$VELTAMOR initial, clef v1 " + kForty + ".124 MID 3\n"},
        CommentCase{"huge name length", Fields(2024, kForty, 0x7FFFFFFF, 3), true, kNoErr,
                    "$VELTAMOR initial, clef v1 " + kForty + ".124 MID 3\n"},
        CommentCase{"name ends at a NUL", Fields(2024, std::string("ab\0cd", 5), 5, 1), true,
                    kNoErr, "$VELTAMOR initial, clef v1 ab.124 MID 1\n"},
        CommentCase{"extreme numbers", Fields(INT32_MIN + 1900, "x", 1, INT32_MIN), true, kNoErr,
                    "$VELTAMOR initial, clef v1 x.-2147483648 MID -2147483648\n"}));

// A 200-byte prefix of a header is too short to read.
TEST_F(CipherTest, ShortKeyFileGivesTheErrorComment) {
    WriteFile(KeyPath(), Slice(HeaderBytes(KeyFields{}), 0, 200));
    char buffer[256];
    EXPECT_EQ(crypto.GetKeyComment(buffer, Ref(KeyPath()).get()), kOtherErr);
    EXPECT_STREQ(buffer, "Erreur Clef\n");
}

struct CryptedForCase {
    std::string name;
    int32_t nameLength;
    std::string expected;
};

void PrintTo(const CryptedForCase &c, std::ostream *os) {
    *os << "name length " << c.nameLength;
}

class CryptedForTest : public CipherTest, public ::testing::WithParamInterface<CryptedForCase> {};

TEST_P(CryptedForTest, NamesTheSealingKey) {
    KeyFields fields;
    // The version is set to 3 to show that GetCryptedFor accepts a version other than 1.
    fields.version = 3;  // not looked at
    fields.name = GetParam().name;
    fields.nameLength = GetParam().nameLength;
    Bytes block = HeaderBytes(fields);
    block.resize(230, 0);
    char name[41];
    // A 41-byte buffer holds up to 40 name bytes plus the terminating NUL.
    std::memset(name, 'Z', sizeof name);
    ASSERT_EQ(crypto.GetCryptedFor(block.data(), static_cast<uint32_t>(block.size()), name),
              kNoErr);
    EXPECT_EQ(std::string(name), GetParam().expected);
    int32_t version = 0;
    std::memcpy(&version, block.data(), 4);
    EXPECT_EQ(version, 3);  // converted in place
}

// A length of 45 is cut to 40, -1000 gives an empty name, and 3 keeps only "Mas".
INSTANTIATE_TEST_SUITE_P(Names, CryptedForTest,
                         ::testing::Values(CryptedForCase{"Master", 6, "Master"},
                                           CryptedForCase{kForty, 45, kForty},
                                           CryptedForCase{"Master", -1000, ""},
                                           CryptedForCase{"Master", 3, "Mas"}));

TEST_F(CipherTest, CryptedForOfASealedBlockIsItsKeyName) {
    WriteKeyFile(KeyPath(), KeyFields{}, PatternBytes(32, 5));
    cipherfixture::Result sealed = Seal(PatternBytes(9, 6), KeyPath());
    ASSERT_EQ(sealed.status, kNoErr);
    char name[41];
    EXPECT_EQ(crypto.GetCryptedFor(sealed.bytes.data(), 233, name), kNoErr);
    EXPECT_STREQ(name, "Master");
    // A length of 223, one byte short of the 224-byte header, is refused.
    EXPECT_EQ(crypto.GetCryptedFor(sealed.bytes.data(), 223, name), kFrameTooShort);
}
