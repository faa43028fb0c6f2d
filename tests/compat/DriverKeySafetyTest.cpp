// The C drivers never hand out a key byte twice and open layers only in their order: a
// sealing that would reach a key's end is refused before either key is used, the master key
// never seals the outer layer, and every opening driver refuses a block whose layers are out
// of order while it still opens blocks sealed elsewhere whose key ranges wrap round.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "support/AppFixture.h"
#include "support/Reference.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::ReadFile;

class DriverKeySafety : public AppFixture {
  protected:
    std::string source() const { return dir / "mail.txt"; }
    // Every sealing driver, sealing `source()` for `user`.
    struct Sealer {
        const char *name;
        std::function<int32_t(const std::string &user)> seal;
        std::string target;  // the file it writes, "" for the drivers in memory
    };
    std::vector<Sealer> Sealers() {
        const std::string mail = source();
        return {
            {"crypter2",
             [=](const std::string &user) {
                 return crypter2(mail.c_str(), user.c_str(), keys.c_str(), "a@x", "", "", 0);
             },
             mail + ".vlt"},
            {"crypterMem2",
             [=](const std::string &user) {
                 char *result = nullptr;
                 const int32_t status = crypterMem2(testsupport::ReadText(mail).c_str(), &result,
                                                    user.c_str(), keys.c_str(), "a@x", "", "");
                 std::free(result);
                 return status;
             },
             ""},
            {"crypterbinaire",
             [=](const std::string &user) {
                 return crypterbinaire(mail.c_str(), user.c_str(), keys.c_str(), 0);
             },
             mail + ".vlb"},
            {"crypterbinaireMem2",
             [=](const std::string &user) {
                 Bytes data = ReadFile(mail);
                 unsigned char *out = nullptr;
                 unsigned long length = 0;
                 const int32_t status = crypterbinaireMem2(data.data(), data.size(), &out, &length,
                                                           user.c_str(), keys.c_str(), 0);
                 std::free(out);
                 return status;
             },
             ""},
        };
    }
};

TEST_F(DriverKeySafety, SealingsThatCannotBeMadeSafelyAreRefusedWithNoKeyByteUsed) {
    testsupport::WriteText(source(), std::string(500, 'x'));
    const struct {
        const char *what;
        int32_t userPosition;  // in a key of kKeyBytes
        const char *user;
        int32_t code;
    } cases[] = {
        {"the user key would reach its end", static_cast<int32_t>(kKeyBytes) - 600, "dupont",
         kOffsetOutOfRangeErr},
        {"the master key as the user's key", 0, "Master", kOtherErr},
    };
    for (const auto &c : cases) {
        for (const Sealer &s : Sealers()) {
            SCOPED_TRACE(std::string(c.what) + ", " + s.name);
            WriteKey("dupont", 2, kKeyBytes, c.userPosition);
            const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
            EXPECT_EQ(s.seal(c.user), c.code);
            EXPECT_EQ(ReadFile(masterKey), master);
            EXPECT_EQ(ReadFile(userKey), user);
            if (!s.target.empty()) {
                EXPECT_FALSE(FileExists(s.target));
            }
        }
    }
}

TEST_F(DriverKeySafety, OpeningDriversTakeLayersOnlyInTheirOrder) {
    // Sealed elsewhere from near the keys' ends: both layers wrap round.
    WriteKey("Master", 1, kKeyBytes, static_cast<int32_t>(kKeyBytes) - 100);
    WriteKey("dupont", 2, kKeyBytes, static_cast<int32_t>(kKeyBytes) - 5);
    const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    const Bytes body = testsupport::ToBytes("Bonjour\n");
    const Bytes wrapped = reference::SealedBinary(body, master, user);
    // An insider's block: the master key outside, dupont's key inside at a position he has
    // not used yet, with a payload of zeros that would open to his key stream.
    const Bytes extraction = reference::SealLayer(master, reference::SealLayer(user, Bytes(64, 0)));

    const struct {
        const char *what;
        const Bytes &block;
        int32_t code;
    } blocks[] = {{"wrapped", wrapped, kNoErr}, {"master key outside", extraction, kBadKeyHeader}};
    for (const auto &b : blocks) {
        SCOPED_TRACE(b.what);
        // Files.
        const std::string sealedFile = dir / "photo.vlb", opened = dir / "photo";
        testsupport::WriteFile(sealedFile, b.block);
        EXPECT_EQ(decrypterbinaire(sealedFile.c_str(), keys.c_str(), 0), b.code);
        EXPECT_EQ(FileExists(opened), b.code == kNoErr);
        if (b.code == kNoErr) {
            EXPECT_EQ(ReadFile(opened), body);
        }
        std::remove(opened.c_str());

        const std::string text = dir / "mail.vlt";
        testsupport::WriteText(text, reference::Armour(b.block));
        EXPECT_EQ(decrypter2(text.c_str(), keys.c_str(), 0), b.code);
        EXPECT_EQ(FileExists(text + ".txt"), b.code == kNoErr);
        std::remove((text + ".txt").c_str());

        // Memory.
        Bytes data = b.block;
        unsigned char *out = nullptr;
        unsigned long length = 0;
        EXPECT_EQ(decrypterbinaireMem2(data.data(), data.size(), &out, &length, keys.c_str(), 0),
                  b.code);
        EXPECT_EQ(out != nullptr, b.code == kNoErr);
        std::free(out);
        char *result = nullptr;
        const std::string armoured = reference::Armour(b.block);
        EXPECT_EQ(decrypterMem2(armoured.c_str(), &result, keys.c_str()), b.code);
        EXPECT_EQ(result != nullptr, b.code == kNoErr);
        std::free(result);
    }
    EXPECT_EQ(ReadFile(masterKey), master);
    EXPECT_EQ(ReadFile(userKey), user);
}

}  // namespace
