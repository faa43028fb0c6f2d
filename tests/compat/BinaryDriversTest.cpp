// Sealing and opening any file or buffer.
#include <cstdio>
#include <cstdlib>

#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

class BinaryDrivers : public AppFixture {};

// Each size is sealed and opened back once. The sizes are empty, one byte, 1000 bytes, and one
// past half a key. The pattern seed is the size itself, so each round writes different bytes.
TEST_F(BinaryDrivers, FilesSealToNPlus448AndOpenBack) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{1000}, kKeyBytes / 2 + 77}) {
        const std::string plain = dir / "photo";
        const Bytes bytes = testsupport::PatternBytes(n, static_cast<uint32_t>(n));
        testsupport::WriteFile(plain, bytes);
        const int32_t masterCounter = Counter(masterKey);
        ASSERT_EQ(crypterbinaire(plain.c_str(), "dupont", keys.c_str(), 0), kNoErr) << n;
        // A sealed file is always exactly 448 bytes longer than its plain file; for example, n =
        // 1000 must give 1448 bytes.
        EXPECT_EQ(ReadFile(plain + ".vlb").size(), n + 448) << n;
        // One sealing must move the master key's counter on by exactly one, whatever the size.
        EXPECT_EQ(Counter(masterKey), masterCounter + 1);
        // The plain file is removed, so the file found after opening can only have been written by
        // decrypterbinaire.
        std::remove(plain.c_str());
        // The target is not named: the opening driver derives it by dropping ".vlb" from the
        // sealed file's name.
        ASSERT_EQ(decrypterbinaire((plain + ".vlb").c_str(), keys.c_str(), 0), kNoErr) << n;
        EXPECT_EQ(ReadFile(plain), bytes) << n;
    }
}

// crypterbinaire2 takes an explicit target, and decrypterbinaire drops the last four characters of
// its source to reach plain "a.bin" again.
TEST_F(BinaryDrivers, TargetNamesDropTheLastFourCharacters) {
    const std::string source = dir / "a.bin";
    testsupport::WriteText(source, "abc");
    ASSERT_EQ(
        crypterbinaire2(source.c_str(), (dir / "a.bin.vlb").c_str(), "dupont", keys.c_str(), 0),
        kNoErr);
    std::remove(source.c_str());
    ASSERT_EQ(decrypterbinaire((dir / "a.bin.vlb").c_str(), keys.c_str(), 0), kNoErr);
    EXPECT_EQ(testsupport::ReadText(source), "abc");

    // A name of four characters or fewer would make the target the source itself.
    const std::string shortName = dir / "x.vl";
    testsupport::WriteText(shortName, "abcd");
    // The driver gets the bare four-character name with no folder. It must refuse it with
    // kOtherErr, and the file of that name under dir must keep its text.
    const std::string shortPath = "x.vl";
    EXPECT_EQ(decrypterbinaire(shortPath.c_str(), keys.c_str(), 0), kOtherErr);
    EXPECT_EQ(testsupport::ReadText(shortName), "abcd");
}

TEST_F(BinaryDrivers, MissingKeys) {
    const std::string source = dir / "f";
    testsupport::WriteText(source, "12345");
    // With the master key gone, sealing fails before anything is written, and the user key's bytes
    // stay as they were.
    std::remove(masterKey.c_str());
    const Bytes userBefore = ReadFile(userKey);
    EXPECT_EQ(crypterbinaire(source.c_str(), "dupont", keys.c_str(), 0), kFNFErr);
    EXPECT_FALSE(testsupport::FileExists(source + ".vlb"));
    EXPECT_EQ(ReadFile(userKey), userBefore);

    // The master key is restored and the user key removed. The sealing still fails with kFNFErr,
    // yet the master key's position is expected to have moved on by exactly 5.
    WriteKey("Master", 1);
    ASSERT_EQ(crypterbinaire(source.c_str(), "dupont", keys.c_str(), 0), kNoErr);
    std::remove(userKey.c_str());
    const int32_t masterPosition = Position(masterKey);
    EXPECT_EQ(crypterbinaire(source.c_str(), "dupont", keys.c_str(), 0), kFNFErr);
    EXPECT_EQ(Position(masterKey), masterPosition + 5);

    // Opening without the user key named in the outer header: -5, and the file already at
    // the target path (the user's own plain file) stays.
    EXPECT_EQ(decrypterbinaire((source + ".vlb").c_str(), keys.c_str(), 0), KeyNotFoundErr);
    EXPECT_EQ(testsupport::ReadText(source), "12345");
}

// "head#DESTBEGIN#tail" opens from a file as "head", while the memory drivers return all 19 bytes
// unchanged.
TEST_F(BinaryDrivers, RecipientMarkerIsCutOnlyByTheFileDriver) {
    const Bytes bytes = testsupport::ToBytes("head#DESTBEGIN#tail");
    const std::string source = dir / "m.dat";
    testsupport::WriteFile(source, bytes);
    ASSERT_EQ(crypterbinaire(source.c_str(), "dupont", keys.c_str(), 0), kNoErr);
    ASSERT_EQ(decrypterbinaire((source + ".vlb").c_str(), keys.c_str(), 0), kNoErr);
    EXPECT_EQ(testsupport::ReadText(source), "head");

    // crypterbinaireMem2 takes a non-const buffer, so a copy is passed and the original is kept
    // for comparing.
    Bytes copy = bytes;
    unsigned char *sealed = nullptr;
    unsigned long sealedLength = 0;
    ASSERT_EQ(crypterbinaireMem2(copy.data(), copy.size(), &sealed, &sealedLength, "dupont",
                                 keys.c_str(), 0),
              kNoErr);
    // 19 bytes of body plus 448 gives 467.
    EXPECT_EQ(sealedLength, bytes.size() + 448);
    unsigned char *opened = nullptr;
    unsigned long openedLength = 0;
    ASSERT_EQ(decrypterbinaireMem2(sealed, sealedLength, &opened, &openedLength, keys.c_str(), 0),
              kNoErr);
    EXPECT_EQ(Bytes(opened, opened + openedLength), bytes);
    // Both handed-out buffers are released with free, as the drivers are expected to hand out such
    // blocks.
    std::free(sealed);
    std::free(opened);
}

// A null buffer of zero bytes seals to a bare 448-byte frame.
TEST_F(BinaryDrivers, BuffersOfNoBytesMayBeNull) {
    unsigned char *sealed = nullptr;
    unsigned long sealedLength = 0;
    ASSERT_EQ(crypterbinaireMem2(nullptr, 0, &sealed, &sealedLength, "dupont", keys.c_str(), 0),
              kNoErr);
    EXPECT_EQ(sealedLength, 448u);
    std::free(sealed);
    // Both outputs start non-zero, so the checks below show that a failed opening resets them to
    // null and 0.
    unsigned char *opened = reinterpret_cast<unsigned char *>(1);
    unsigned long openedLength = 1;
    EXPECT_EQ(decrypterbinaireMem2(nullptr, 0, &opened, &openedLength, keys.c_str(), 0),
              kFrameTooShort);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(openedLength, 0u);
}

// Both drivers must fail on missing sources, and with verbose 0 nothing may reach stdout.
TEST_F(BinaryDrivers, QuietWithoutVerbose) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(decrypterbinaire((dir / "missing.vlb").c_str(), keys.c_str(), 0), kOtherErr);
    EXPECT_EQ(crypterbinaire((dir / "missing").c_str(), "dupont", keys.c_str(), 0), kOtherErr);
    // Flushing pushes any buffered output into the capture before it is read.
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
