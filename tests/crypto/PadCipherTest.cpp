// Sealing and opening blocks with key files.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "crypto/CipherFixture.h"
#include "platform/AllocFault.h"

using cipherfixture::AllUnfilled;
using cipherfixture::CipherTest;
using cipherfixture::kCounterAt;
using cipherfixture::kPositionAt;
using cipherfixture::Result;
using testsupport::BigEndianAt;
using testsupport::Bytes;
using testsupport::HeaderBytes;
using testsupport::KeyFields;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::WriteFile;
using testsupport::WriteKeyFile;

namespace {

// Block bytes that stand for the payload: no byte is a space, so that a block whose payload is
// blank can be told from a sealed one.
Bytes Payload(size_t n, uint32_t seed) {
    Bytes b = PatternBytes(n, seed);
    for (auto &c : b) c = static_cast<unsigned char>(c == 0x20 ? 0x21 : c);
    return b;
}

Bytes Block(const KeyFields &fields, const Bytes &payload) {
    Bytes b = HeaderBytes(fields);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

}  // namespace

// The block that sealing `data` from `position` of `key` with the header `fields` gives, the
// key a ring: byte i is data[i] ^ key[(position + i) % key length]. Another installation's
// sealings may wrap round so; this system's never do.
Bytes RingBlock(KeyFields fields, const Bytes &key, int32_t position, const Bytes &data) {
    fields.position = position;
    fields.keyLength = static_cast<int32_t>(key.size());
    Bytes block = HeaderBytes(fields);
    for (size_t i = 0; i < data.size(); ++i) {
        block.push_back(data[i] ^ key[(static_cast<size_t>(position) + i) % key.size()]);
    }
    return block;
}

TEST_F(CipherTest, WorkedExampleTakesKeyBytesEightNineZeroOneTwo) {
    const Bytes key = PatternBytes(10, 1);
    KeyFields fields;
    fields.position = 8;
    WriteKeyFile(KeyPath(), fields, key);
    const Bytes data = Payload(5, 2);
    const Bytes before = ReadFile(KeyPath());

    // Sealing would run past the key's end and hand out key bytes 0, 1 and 2 a second time:
    // refused, the key file as it was, the block blank.
    const Result sealed = Seal(data, KeyPath());
    EXPECT_EQ(sealed.status, kOffsetOutOfRangeErr);
    EXPECT_TRUE(AllUnfilled(sealed.bytes, 224));
    EXPECT_EQ(ReadFile(KeyPath()), before);

    // Such a block, sealed elsewhere, opens with key bytes 8, 9, 0, 1, 2, wherever the
    // opener's copy of the key stands.
    fields.counter = 1;
    const Bytes block = RingBlock(fields, key, 8, data);
    fields.position = 6;
    WriteKeyFile(KeyPath(), fields, key);
    const Result opened = Open(block);
    EXPECT_EQ(opened.status, kNoErr);
    EXPECT_EQ(opened.bytes, data);
}

struct StreamCase {
    int32_t keyLength;
    int32_t position;
    size_t n;
    int32_t positionAfter;  // -1: the sealing would reach the key's end and is refused
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << "key " << c.keyLength << ", from " << c.position << ", " << c.n << " bytes";
}

class KeyStreamTest : public CipherTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(KeyStreamTest, SealsBeforeTheKeysEndAndOpensAnyRing) {
    const StreamCase c = GetParam();
    const Bytes key = PatternBytes(static_cast<size_t>(c.keyLength), 3);
    KeyFields fields;
    fields.identifier = "id-7";
    fields.position = c.position;
    fields.counter = 41;
    fields.reservedFill = 0xA1B2C3D4u;
    WriteKeyFile(KeyPath(), fields, key);
    const Bytes before = ReadFile(KeyPath());
    const Bytes data = Payload(c.n, 4);

    const Result sealed = Seal(data, KeyPath());
    KeyFields blockFields = fields;
    blockFields.counter = 42;
    const Bytes expected = RingBlock(blockFields, key, c.position, data);
    if (c.positionAfter < 0) {
        // No key byte is handed out twice: the key file stays as it was.
        EXPECT_EQ(sealed.status, kOffsetOutOfRangeErr);
        EXPECT_TRUE(AllUnfilled(sealed.bytes, 224));
        EXPECT_EQ(ReadFile(KeyPath()), before);
    } else {
        ASSERT_EQ(sealed.status, kNoErr);
        EXPECT_EQ(sealed.bytes, expected);
        // The key file moved on and counted; nothing else of it changed.
        const Bytes after = ReadFile(KeyPath());
        EXPECT_EQ(BigEndianAt(after, kPositionAt), c.positionAfter);
        EXPECT_EQ(BigEndianAt(after, kCounterAt), 42);
        Bytes rest = after;
        std::copy(before.begin() + kPositionAt, before.begin() + kCounterAt + 4,
                  rest.begin() + kPositionAt);
        EXPECT_EQ(rest, before);
    }

    // Every ring opens, the key file untouched.
    const Bytes keyFile = ReadFile(KeyPath());
    const Result opened = Open(expected);
    EXPECT_EQ(opened.status, kNoErr);
    EXPECT_EQ(opened.bytes, data);
    EXPECT_EQ(ReadFile(KeyPath()), keyFile);
}

INSTANTIATE_TEST_SUITE_P(
    Rings, KeyStreamTest,
    ::testing::Values(StreamCase{10, 8, 5, -1},   // would wrap once
                      StreamCase{10, 0, 10, -1},  // exactly the key: would end at its end
                      StreamCase{10, 0, 9, 9},    // the most one sealing may take
                      StreamCase{10, 8, 1, 9},    // the last byte left
                      StreamCase{10, 4, 0, 4},    // nothing sealed: position stays
                      StreamCase{10, 9, 0, 9},    // nothing sealed at the last byte
                      StreamCase{10, 10, 0, -1},  // at the end: nothing left
                      StreamCase{10, 10, 3, -1},  // at the end: would start at key byte 0
                      StreamCase{7, 5, 30, -1},   // would wrap several times
                      StreamCase{1, 0, 5, -1},    // one-byte key
                      StreamCase{4096, 100, 1000, 1100}));

struct CounterCase {
    int32_t before;
    int32_t after;
};

void PrintTo(const CounterCase &c, std::ostream *os) {
    *os << "counter " << c.before;
}

class CounterTest : public CipherTest, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTest, CounterNeverGoesNegative) {
    KeyFields fields;
    fields.counter = GetParam().before;
    WriteKeyFile(KeyPath(), fields, PatternBytes(16, 5));
    const Result sealed = Seal(Payload(3, 6), KeyPath());
    ASSERT_EQ(sealed.status, kNoErr);
    EXPECT_EQ(BigEndianAt(ReadFile(KeyPath()), kCounterAt), GetParam().after);
    EXPECT_EQ(BigEndianAt(sealed.bytes, kCounterAt), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Counters, CounterTest,
                         ::testing::Values(CounterCase{0, 1}, CounterCase{41, 42},
                                           CounterCase{INT32_MAX, 0}, CounterCase{-5, 0}));

// A key file that cannot serve a sealing: the sealing fails, the key file stays as it was,
// and the block handed out holds neither plain bytes nor key bytes.
struct BadKeyCase {
    const char *what;
    int32_t keyLength;  // stated in the header
    int32_t position;
    size_t keyBytes;  // actually in the file
    size_t n;
    int32_t status;
};

void PrintTo(const BadKeyCase &c, std::ostream *os) {
    *os << c.what;
}

class BadKeyTest : public CipherTest, public ::testing::WithParamInterface<BadKeyCase> {};

TEST_P(BadKeyTest, SealingFailsAndLeavesTheKeyFileAlone) {
    const BadKeyCase c = GetParam();
    KeyFields fields;
    fields.keyLength = c.keyLength;
    fields.position = c.position;
    WriteKeyFile(KeyPath(), fields, PatternBytes(c.keyBytes, 7));
    const Bytes before = ReadFile(KeyPath());

    const Result sealed = Seal(Payload(c.n, 8), KeyPath());
    EXPECT_EQ(sealed.status, c.status) << c.what;
    ASSERT_TRUE(sealed.handedOut);
    EXPECT_EQ(sealed.bytes.size(), c.n + 224);
    EXPECT_TRUE(AllUnfilled(sealed.bytes, 224)) << c.what;
    EXPECT_EQ(ReadFile(KeyPath()), before) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BadKeyTest,
    ::testing::Values(BadKeyCase{"position past the key", 10, 11, 10, 1, kOffsetOutOfRangeErr},
                      BadKeyCase{"negative position", 10, -1, 10, 1, kOffsetOutOfRangeErr},
                      BadKeyCase{"negative key length", -3, 0, 10, 0, kOffsetOutOfRangeErr},
                      BadKeyCase{"empty key", 0, 0, 0, 1, kOffsetOutOfRangeErr},
                      BadKeyCase{"key shorter than stated", 100, 0, 50, 10, kOtherErr},
                      BadKeyCase{"short key, run past its bytes", 100, 80, 50, 19, kOtherErr},
                      BadKeyCase{"short key, nothing sealed", 100, 0, 50, 0, kOtherErr}));

TEST_F(CipherTest, SealingWithAKeyFileShorterThanItsHeaderFails) {
    WriteFile(KeyPath(), PatternBytes(100, 9));
    const Result sealed = Seal(Payload(4, 1), KeyPath());
    EXPECT_EQ(sealed.status, kOtherErr);
    EXPECT_TRUE(AllUnfilled(sealed.bytes, 224));
    EXPECT_EQ(ReadFile(KeyPath()), PatternBytes(100, 9));
}

TEST_F(CipherTest, SealingWithAMissingKeyFileHandsOutABlankBlock) {
    const Result sealed = Seal(Payload(6, 1), KeyPath());
    EXPECT_EQ(sealed.status, kOtherErr);
    EXPECT_EQ(sealed.bytes.size(), 230u);
    EXPECT_TRUE(AllUnfilled(sealed.bytes));
}

struct OpenPositionCase {
    int32_t position;
    int32_t status;
    size_t firstKeyByte;
};

void PrintTo(const OpenPositionCase &c, std::ostream *os) {
    *os << "position " << c.position;
}

class OpenPositionTest : public CipherTest,
                         public ::testing::WithParamInterface<OpenPositionCase> {};

TEST_P(OpenPositionTest, BlockPositionIsCheckedAgainstTheKey) {
    const OpenPositionCase c = GetParam();
    const Bytes key = PatternBytes(10, 11);
    WriteKeyFile(KeyPath(), KeyFields{}, key);
    const Bytes before = ReadFile(KeyPath());
    KeyFields header;
    header.keyLength = 10;
    header.position = c.position;
    const Bytes payload = Payload(3, 12);

    const Result opened = Open(Block(header, payload));
    EXPECT_EQ(opened.status, c.status);
    ASSERT_EQ(opened.bytes.size(), 3u);
    if (c.status == kNoErr) {
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(opened.bytes[i], payload[i] ^ key[(c.firstKeyByte + i) % 10]);
        }
    } else {
        EXPECT_TRUE(AllUnfilled(opened.bytes));
    }
    EXPECT_EQ(ReadFile(KeyPath()), before);
}

INSTANTIATE_TEST_SUITE_P(Positions, OpenPositionTest,
                         ::testing::Values(OpenPositionCase{0, kNoErr, 0},
                                           OpenPositionCase{9, kNoErr, 9},
                                           OpenPositionCase{10, kNoErr, 0},
                                           OpenPositionCase{11, kOffsetOutOfRangeErr, 0},
                                           OpenPositionCase{-1, kOffsetOutOfRangeErr, 0},
                                           OpenPositionCase{INT32_MIN, kOffsetOutOfRangeErr, 0}));

TEST_F(CipherTest, OpeningWithAKeyFileShorterThanItsKeyFails) {
    KeyFields fields;
    fields.keyLength = 100;
    WriteKeyFile(KeyPath(), fields, PatternBytes(50, 13));
    KeyFields header;
    header.position = 40;
    const Result opened = Open(Block(header, Payload(20, 14)));
    EXPECT_EQ(opened.status, kOtherErr);
    EXPECT_EQ(opened.bytes.size(), 20u);
    EXPECT_TRUE(AllUnfilled(opened.bytes));
}

TEST_F(CipherTest, BlockShorterThanAHeaderIsRefused) {
    const Result opened = Open(Bytes(223, 0));
    EXPECT_EQ(opened.status, kFrameTooShort);
    EXPECT_FALSE(opened.handedOut);
}

TEST_F(CipherTest, HeaderAloneOpensToNothing) {
    WriteKeyFile(KeyPath(), KeyFields{}, PatternBytes(10, 15));
    const Result opened = Open(HeaderBytes(KeyFields{}));
    EXPECT_EQ(opened.status, kNoErr);
    EXPECT_TRUE(opened.handedOut);
    EXPECT_TRUE(opened.bytes.empty());
}

TEST_F(CipherTest, OpeningLeavesTheHeaderInLocalOrder) {
    WriteKeyFile(KeyPath(), KeyFields{}, PatternBytes(10, 16));
    Bytes block = Block(KeyFields{}, Payload(4, 17));
    ASSERT_EQ(Open(&block).status, kNoErr);
    int32_t version = 0;
    std::memcpy(&version, block.data(), 4);
    EXPECT_EQ(version, 1);

    const Result again = Open(&block);
    EXPECT_EQ(again.status, kBadKeyHeader);
    EXPECT_FALSE(again.handedOut);
}

TEST_F(CipherTest, OtherVersionIsRefused) {
    KeyFields header;
    header.version = 2;
    const Result opened = Open(Block(header, Payload(4, 18)));
    EXPECT_EQ(opened.status, kBadKeyHeader);
    EXPECT_FALSE(opened.handedOut);
}

TEST_F(CipherTest, MissingKeyStillHandsOutTheUnfilledPayload) {
    KeyFields header;
    header.name = "nobody";
    const Result opened = Open(Block(header, Payload(30, 19)));
    EXPECT_EQ(opened.status, KeyNotFoundErr);
    EXPECT_EQ(opened.bytes.size(), 30u);
    EXPECT_TRUE(AllUnfilled(opened.bytes));
}

// A block header names its key; a name that would lead out of "Clefs/" names none, even when
// a key file waits where it leads.
TEST_F(CipherTest, HostileNamesFindNoKeyOutsideTheKeyFolder) {
    ::mkdir((dir / "Clefs/a").c_str(), 0700);
    for (const char *where :
         {"x.124", "Clefs/a/b.124", "Clefs/a.124", "Clefs/..124", "Clefs/...124"}) {
        WriteKeyFile(dir / where, KeyFields{}, PatternBytes(10, 20));
    }
    // A name with a "/" names no key.
    for (const std::string &name : {std::string("../x"), std::string("a/b")}) {
        KeyFields header;
        header.name = name;
        const Result opened = Open(Block(header, Payload(8, 21)));
        EXPECT_EQ(opened.status, KeyNotFoundErr) << name;
        EXPECT_TRUE(AllUnfilled(opened.bytes)) << name;
    }
    // "." and ".." are plain names inside the key folder, and a name ends at its first NUL:
    // each of these opens with the key file it names there.
    const Bytes payload = Payload(8, 21);
    const Bytes key = PatternBytes(10, 20);
    for (const std::string &name : {std::string("."), std::string(".."), std::string("a\0/b", 4)}) {
        KeyFields header;
        header.name = name;
        const Result opened = Open(Block(header, payload));
        ASSERT_EQ(opened.status, kNoErr) << name;
        for (size_t i = 0; i < payload.size(); ++i) {
            EXPECT_EQ(opened.bytes[i], payload[i] ^ key[i]) << name << " byte " << i;
        }
    }
}

TEST_F(CipherTest, OpeningNeverChangesTheKeyFile) {
    KeyFields fields;
    fields.name = "user1";
    WriteKeyFile(KeyPath("user1"), fields, PatternBytes(8000, 22));
    for (size_t n : {1u, 7u, 8u, 9u, 999u, 1000u, 2500u}) {
        const Bytes data = Payload(n, static_cast<uint32_t>(n));
        const Result sealed = Seal(data, KeyPath("user1"));
        ASSERT_EQ(sealed.status, kNoErr);
        const Bytes key = ReadFile(KeyPath("user1"));
        const Result opened = Open(sealed.bytes);
        EXPECT_EQ(opened.status, kNoErr);
        EXPECT_EQ(opened.bytes, data) << n;
        EXPECT_EQ(ReadFile(KeyPath("user1")), key) << n;
    }
}

TEST_F(CipherTest, GetLinearKeyFillsHeaderAndStream) {
    const Bytes key = PatternBytes(12, 23);
    KeyFields fields;
    fields.position = 7;
    WriteKeyFile(KeyPath(), fields, key);
    const Bytes file = ReadFile(KeyPath());
    const Bytes fileHeader(file.begin(), file.begin() + 224);
    auto ref = Ref(KeyPath());
    Bytes buffer(224 + 4, 0);

    // Opening: from the given start, header as in the key file, file untouched.
    ASSERT_EQ(crypto.GetLinearKey(buffer.data(), 4, ref.get(), 2, 0), kNoErr);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 224), fileHeader);
    EXPECT_EQ(Bytes(buffer.begin() + 224, buffer.end()), Bytes(key.begin() + 2, key.begin() + 6));
    EXPECT_EQ(ReadFile(KeyPath()), file);

    // Sealing: from the stored position, whatever start is given.
    ASSERT_EQ(crypto.GetLinearKey(buffer.data(), 4, ref.get(), 5, 1), kNoErr);
    EXPECT_EQ(BigEndianAt(buffer, kPositionAt), 7);
    EXPECT_EQ(BigEndianAt(buffer, kCounterAt), 1);
    const Bytes expected = {key[7], key[8], key[9], key[10]};
    EXPECT_EQ(Bytes(buffer.begin() + 224, buffer.end()), expected);
    EXPECT_EQ(BigEndianAt(ReadFile(KeyPath()), kPositionAt), 11);
}

TEST_F(CipherTest, NoMemoryHandsOutNothingAndSealsNothing) {
    WriteKeyFile(KeyPath(), KeyFields{}, PatternBytes(10, 24));
    const Bytes before = ReadFile(KeyPath());

    veltamor_fault::FailAllocationAt(1);
    const Result sealed = Seal(Payload(5, 25), KeyPath());
    veltamor_fault::FailAllocationAt(1);
    const Result opened = Open(Block(KeyFields{}, Payload(5, 26)));
    veltamor_fault::FailAllocationAt(1);
    unsigned char *out = nullptr;
    uint32_t length = 99;
    char signature[7] = {};
    const int32_t pj = crypto.DecrypterPJ(nullptr, 0, &out, &length, signature);
    veltamor_fault::FailAllocationAt(0);

    EXPECT_EQ(sealed.status, kMemErr);
    EXPECT_FALSE(sealed.handedOut);
    EXPECT_EQ(opened.status, kMemErr);
    EXPECT_FALSE(opened.handedOut);
    EXPECT_EQ(pj, kMemErr);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ReadFile(KeyPath()), before);
}

TEST_F(CipherTest, LengthThatCannotCarryAHeaderIsRefused) {
    WriteKeyFile(KeyPath(), KeyFields{}, PatternBytes(10, 27));
    const Bytes before = ReadFile(KeyPath());
    auto ref = Ref(KeyPath());
    unsigned char data[1] = {0};
    unsigned char *out = nullptr;
    uint32_t length = 0;
    veltamor_fault::FailAllocationAt(0);
    // The data is never read: the length is refused before anything else.
    EXPECT_EQ(crypto.Crypt(data, UINT32_MAX - 223, &out, &length, ref.get()), kMemErr);
    EXPECT_EQ(veltamor_fault::AllocationCount(), 0u);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(ReadFile(KeyPath()), before);
}

TEST_F(CipherTest, DecrypterPJHandsOutItsSignature) {
    unsigned char *out = nullptr;
    uint32_t length = 0;
    char signature[7] = {};
    ASSERT_EQ(crypto.DecrypterPJ(nullptr, 0, &out, &length, signature), kNoErr);
    EXPECT_STREQ(signature, "DORVAN");
    ASSERT_EQ(length, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), length), "DORVAN    ");
    utils.MyDisposeptr(&out, 20);
}
