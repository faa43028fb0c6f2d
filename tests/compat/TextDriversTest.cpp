// Sealing text files and opening them again, through the file drivers.
#include <cstdio>
#include <cstring>

#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

using testsupport::ReadFile;
using testsupport::ReadText;

// Seal writes `body` to mail.txt and seals it with crypter2 into mail.txt.vlt, with recipients
// "to1", "cc1" and an empty bcc, and returns the driver's code.
class TextDrivers : public AppFixture {
  protected:
    std::string mail() const { return dir / "mail.txt"; }
    int32_t Seal(const std::string &body, const char *user = "dupont") {
        testsupport::WriteText(mail(), body);
        return crypter2(mail().c_str(), user, keys.c_str(), "to1", "cc1", "", 0);
    }
    // The header line that one key's layer puts in a sealed file, for instance Comment("Master",
    // 1) is "$VELTAMOR initial, clef v1 Master." followed by the current year's text, then " MID
    // 1" and a newline.
    std::string Comment(const std::string &name, int counter) const {
        return "$VELTAMOR initial, clef v1 " + name + "." + testsupport::CurrentYearText() +
               " MID " + std::to_string(counter) + "\n";
    }
};

// "CR LF" shows that "un\r\ndeux\r\n" opens as "un\n\ndeux\n\n": the CR and the LF each come back
// as a newline. "long" is half a key of one letter, long enough to span more than one piece of the
// stream.
TEST_F(TextDrivers, SealedBodiesOpenToTheRestoredText) {
    const struct {
        const char *what;
        std::string body, opened;
    } cases[] = {
        {"accents",
         "\xC7"
         "a co\xFB"
         "te \xE9norm\xE9ment\n\x9C"
         "uvre\n",
         "\xC7"
         "a co\xFB"
         "te \xE9norm\xE9ment\n\x9C"
         "uvre\n"},
        {"CR LF", "un\r\ndeux\r\n", "un\n\ndeux\n\n"},
        {"empty", "", ""},
        // More than one piece of the stream.
        {"long", std::string(kKeyBytes / 2, 'w'), std::string(kKeyBytes / 2, 'w')},
    };
    // Each case overwrites mail.txt and its sealed and opened files, so no case reads what an
    // earlier one left.
    for (const auto &c : cases) {
        ASSERT_EQ(Seal(c.body), kNoErr) << c.what;
        ASSERT_EQ(decrypter2((mail() + ".vlt").c_str(), keys.c_str(), 0), kNoErr) << c.what;
        EXPECT_EQ(ReadText(mail() + ".vlt.txt"), c.opened) << c.what;
    }
}

TEST_F(TextDrivers, SealedFileLayoutAndKeyFileEffects) {
    const std::string body = "Bonjour\n";
    ASSERT_EQ(Seal(body), kNoErr);
    const std::string sealed = ReadText(mail() + ".vlt");
    const std::string head = Comment("Master", 1) + Comment("dupont", 1) + "\n#BINASCII1#\n";
    EXPECT_EQ(sealed.substr(0, head.size()), head);

    // The message is the body and "#DESTBEGIN#to1,cc1,#DESTEND#"; the user layer seals the
    // inner block, 224 bytes longer.
    const int32_t message = static_cast<int32_t>(body.size() + 28);
    EXPECT_EQ(Position(masterKey), message);
    EXPECT_EQ(Position(userKey), message + 224);
    EXPECT_EQ(Counter(masterKey), 1);
    EXPECT_EQ(Counter(userKey), 1);
}

// Both key files are rewritten here with the same pattern bytes and a 40-byte name padded with
// NULs, so the header comparison must stop at the first NUL for the keys to be found.
TEST_F(TextDrivers, KeysWhoseNameIsPaddedWithNulsSealAndOpen) {
    // "dupont" and 34 NUL bytes, with a name length of 40: the name ends at its first NUL.
    for (const char *name : {"Master", "dupont"}) {
        testsupport::KeyFields fields;
        fields.name = std::string(name) + std::string(40 - std::strlen(name), '\0');
        fields.year = testsupport::CurrentYear();
        testsupport::WriteKeyFile(KeyPath(name), fields, testsupport::PatternBytes(kKeyBytes, 3));
    }
    ASSERT_EQ(Seal("Bonjour\n"), kNoErr);
    ASSERT_EQ(decrypter2((mail() + ".vlt").c_str(), keys.c_str(), 0), kNoErr);
    EXPECT_EQ(ReadText(mail() + ".vlt.txt"), "Bonjour\n");
}

TEST_F(TextDrivers, MissingKeysAndWhatTheyLeave) {
    // A stale sealed file is written first, so FileExists returning false shows that a failed
    // sealing leaves no sealed file behind, not even an old one.
    testsupport::WriteText(mail() + ".vlt", "old");
    // No master key: nothing sealed, the user key untouched.
    std::remove(masterKey.c_str());
    const auto userBefore = ReadFile(userKey);
    EXPECT_EQ(Seal("x"), kFNFErr);
    EXPECT_FALSE(testsupport::FileExists(mail() + ".vlt"));
    EXPECT_EQ(ReadFile(userKey), userBefore);

    // No user key: nothing sealed, but the master key material is spent.
    WriteKey("Master", 1);
    std::remove(userKey.c_str());
    EXPECT_EQ(Seal("x"), kFNFErr);
    EXPECT_FALSE(testsupport::FileExists(mail() + ".vlt"));
    // The body "x" plus the 28 recipient bytes moves the master position to 29 before the missing
    // user key stops the sealing.
    EXPECT_EQ(Position(masterKey), 1 + 28);
    EXPECT_EQ(Counter(masterKey), 1);
}

TEST_F(TextDrivers, UnsafeUserNamesAndPathsTouchNoKey) {
    const auto masterBefore = ReadFile(masterKey);
    // Each name that is empty, is "." or "..", or holds a slash fails with kOtherErr; so does a
    // key folder of 252 characters, and the master key file stays byte for byte as it was.
    for (const char *user : {"../dupont", ".", "..", "", "a/b"}) {
        EXPECT_EQ(Seal("x", user), kOtherErr) << user;
    }
    testsupport::WriteText(mail(), "x");
    const std::string longFolder = "/" + std::string(250, 'k') + "/";
    EXPECT_EQ(crypter2(mail().c_str(), "dupont", longFolder.c_str(), "", "", "", 0), kOtherErr);
    EXPECT_EQ(ReadFile(masterKey), masterBefore);
}

TEST_F(TextDrivers, VerboseLines) {
    testsupport::WriteText(mail(), "x");
    std::remove(masterKey.c_str());
    ::testing::internal::CaptureStdout();
    // With verbose set to 1 the driver prints a banner and progress lines even when the missing
    // master key makes it fail; the target length is 0 because nothing was sealed.
    EXPECT_EQ(crypter3(mail().c_str(), (dir / "out.vlt").c_str(), "dupont", keys.c_str(), "t", "c",
                       "b", 1),
              kFNFErr);
    // The drivers write through stdio, so stdout is flushed before the capture ends, or buffered
    // lines could be missed.
    std::fflush(stdout);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Veltamor Shell - version 1.01 - DORVAN\n", 0), 0u);
    const auto end = out.find("End of encoding process\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_LT(end, out.find("Target File: " + (dir / "out.vlt") + "\n"));
    EXPECT_NE(out.find("Target File Length: 0\n"), std::string::npos);

    ::testing::internal::CaptureStdout();
    // Opening a missing file prints exactly the banner, the target name with ".txt" appended and a
    // length of 0, and returns kOtherErr.
    EXPECT_EQ(decrypter2((dir / "missing").c_str(), keys.c_str(), 1), kOtherErr);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VELTAMOR DECRYPTAGE - v1.01 - DORVAN\nTarget File: " + (dir / "missing.txt") +
                  "\nTarget File Length: 0\n");
}

}  // namespace
