// What the file drivers write: the formats to the byte, and nothing ever written through a
// link, into a FIFO or over a folder at a target.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/AppFixture.h"
#include "support/Reference.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

class DriverTargets : public AppFixture {};

// The body mixes CRLF, LF and bytes above 0x7F, and both the text and binary outputs must still
// equal the reference byte for byte.
TEST_F(DriverTargets, SealedFilesAreTheFormatToTheByte) {
    const Bytes body = testsupport::ToBytes("Ch\xE8re Alice,\r\nle ch\xE2teau est pr\xEAt.\n");
    testsupport::WriteFile(dir / "mail.txt", body);
    Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    ASSERT_EQ(crypter2((dir / "mail.txt").c_str(), "dupont", keys.c_str(), "to", "cc", "bcc", 0),
              kNoErr);
    EXPECT_EQ(testsupport::ReadText(dir / "mail.txt.vlt"),
              reference::SealedText(body, "to", "cc", "bcc", master, user));

    // The keys are re-read because the text sealing just spent bytes from both.
    master = ReadFile(masterKey);
    user = ReadFile(userKey);
    ASSERT_EQ(crypterbinaire((dir / "mail.txt").c_str(), "dupont", keys.c_str(), 0), kNoErr);
    EXPECT_EQ(ReadFile(dir / "mail.txt.vlb"), reference::SealedBinary(body, master, user));
}

// First, sealed.vlt and photo.vlb are made so the opening drivers have something to open. Then,
// for every driver, each kind of object is placed at its target in turn.
TEST_F(DriverTargets, LinksFifosAndFoldersAtTheTargetAreRefused) {
    testsupport::WriteText(dir / "mail.txt", "Bonjour\n");
    ASSERT_EQ(crypter3((dir / "mail.txt").c_str(), (dir / "sealed.vlt").c_str(), "dupont",
                       keys.c_str(), "", "", "", 0),
              kNoErr);
    ASSERT_EQ(crypterbinaire2((dir / "mail.txt").c_str(), (dir / "photo.vlb").c_str(), "dupont",
                              keys.c_str(), 0),
              kNoErr);
    testsupport::WriteText(dir / "elsewhere", "precious");
    // The kinds, by index, are a link to an existing file, a link to nothing, a FIFO and an empty
    // folder. The checks below use these indices.
    const std::function<void(const std::string &)> kinds[] = {
        [&](const std::string &at) {
            ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), at.c_str()), 0);
        },
        [&](const std::string &at) {
            ASSERT_EQ(::symlink((dir / "nothing").c_str(), at.c_str()), 0);
        },
        [](const std::string &at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
        [](const std::string &at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); },
    };
    const std::string k = keys;
    const struct {
        const char *driver;
        std::string target;
        std::function<int32_t()> run;
    } drivers[] = {
        {"crypter3", dir / "t.vlt",
         [&] {
             return crypter3((dir / "mail.txt").c_str(), (dir / "t.vlt").c_str(), "dupont",
                             k.c_str(), "", "", "", 0);
         }},
        {"crypterbinaire2", dir / "t.vlb",
         [&] {
             return crypterbinaire2((dir / "mail.txt").c_str(), (dir / "t.vlb").c_str(), "dupont",
                                    k.c_str(), 0);
         }},
        {"decrypter2", dir / "sealed.vlt.txt",
         [&] { return decrypter2((dir / "sealed.vlt").c_str(), k.c_str(), 0); }},
        {"decrypterbinaire", dir / "photo",
         [&] { return decrypterbinaire((dir / "photo.vlb").c_str(), k.c_str(), 0); }},
    };
    for (const auto &d : drivers) {
        for (size_t kind = 0; kind < std::size(kinds); ++kind) {
            SCOPED_TRACE(std::string(d.driver) + ", kind " + std::to_string(kind));
            kinds[kind](d.target);
            const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
            // Every driver must refuse every kind with kOtherErr.
            EXPECT_EQ(d.run(), kOtherErr);
            // The thing at the target is still there, as it was; nothing went through it and
            // no key byte was spent.
            const auto status = std::filesystem::symlink_status(d.target);
            EXPECT_EQ(std::filesystem::is_symlink(status), kind < 2);
            EXPECT_EQ(std::filesystem::is_fifo(status), kind == 2);
            EXPECT_EQ(std::filesystem::is_directory(status), kind == 3);
            if (kind == 3) {
                // A folder at the target must still be empty, so nothing was written inside it.
                EXPECT_TRUE(std::filesystem::is_empty(d.target));
            }
            EXPECT_EQ(testsupport::ReadText(dir / "elsewhere"), "precious");
            // A link to nothing must not have been followed to create its target.
            EXPECT_FALSE(testsupport::FileExists(dir / "nothing"));
            EXPECT_EQ(ReadFile(masterKey), master);
            EXPECT_EQ(ReadFile(userKey), user);
            // The object is removed so the next kind can be created at the same path.
            std::filesystem::remove(d.target);
        }
    }
}

}  // namespace
