// Sealing and opening text held in memory, interchangeably with the file drivers.
#include <cstdlib>
#include <memory>

#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

// Blocks that the drivers hand out go back through std::free, as the tests elsewhere free them;
// holding them in Owned releases them even when a later ASSERT returns from the test early.
struct FreeDeleter {
    void operator()(char *p) const { std::free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

class MemoryDrivers : public AppFixture {};

// The parameters come back as "#DESTBEGIN#" with to, cc and bcc joined by commas, then
// "#DESTEND#", then the parameter text given to the sealer, unchanged.
TEST_F(MemoryDrivers, ParametersTravelAfterTheRecipientBlock) {
    char *sealed = nullptr;
    ASSERT_EQ(crypterMem3("Bonjour \xE9t\xE9\n", &sealed, "dupont", keys.c_str(), "to1", "cc1",
                          "bcc1", "#PBEGIN#valeur\n#PEND#"),
              kNoErr);
    Owned sealedOwner(sealed);
    char *body = nullptr, *params = nullptr;
    ASSERT_EQ(decrypterMem3(sealed, &body, keys.c_str(), &params), kNoErr);
    Owned bodyOwner(body), paramsOwner(params);
    EXPECT_STREQ(body, "Bonjour \xE9t\xE9\n");
    EXPECT_STREQ(params, "#DESTBEGIN#to1,cc1,bcc1#DESTEND##PBEGIN#valeur\n#PEND#");

    // The same text written to a file opens with the file driver; the parameters are cut off.
    const std::string file = dir / "mem.vlt";
    // decrypter2 writes what it opens to the sealed file's name plus ".txt", and that file holds
    // the body alone.
    testsupport::WriteText(file, sealed);
    ASSERT_EQ(decrypter2(file.c_str(), keys.c_str(), 0), kNoErr);
    EXPECT_EQ(testsupport::ReadText(file + ".txt"), "Bonjour \xE9t\xE9\n");
}

TEST_F(MemoryDrivers, AFileSealedOnDiskOpensInMemory) {
    const std::string mail = dir / "mail.txt";
    testsupport::WriteText(mail, "ligne 1\nligne 2\n");
    ASSERT_EQ(
        crypter3(mail.c_str(), (dir / "s.vlt").c_str(), "dupont", keys.c_str(), "a", "b", "c", 0),
        kNoErr);
    const std::string sealed = testsupport::ReadText(dir / "s.vlt");
    char *body = nullptr, *params = nullptr;
    ASSERT_EQ(decrypterMem3(sealed.c_str(), &body, keys.c_str(), &params), kNoErr);
    Owned bodyOwner(body), paramsOwner(params);
    EXPECT_STREQ(body, "ligne 1\nligne 2\n");
    EXPECT_STREQ(params, "#DESTBEGIN#a,b,c#DESTEND#");

    char *onlyBody = nullptr;
    // decrypterMem2 opens the same sealed text and gives the body alone, with no parameter output.
    ASSERT_EQ(decrypterMem2(sealed.c_str(), &onlyBody, keys.c_str()), kNoErr);
    Owned onlyOwner(onlyBody);
    EXPECT_STREQ(onlyBody, "ligne 1\nligne 2\n");
}

TEST_F(MemoryDrivers, FailuresHandOutNothing) {
    // Both outputs start as the non-null value 1, so the checks below show that a failing driver
    // sets them to null rather than leaving them as they were.
    char *body = reinterpret_cast<char *>(1), *params = reinterpret_cast<char *>(1);
    EXPECT_EQ(decrypterMem3("no armour here", &body, keys.c_str(), &params), kPbErr);
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(params, nullptr);

    // With the user key gone, crypterMem3 still seals the master layer before it fails with
    // kFNFErr, which is why the master counter reads 1 below.
    std::remove(userKey.c_str());
    char *sealed = reinterpret_cast<char *>(1);
    EXPECT_EQ(crypterMem3("x", &sealed, "dupont", keys.c_str(), "", "", "", ""), kFNFErr);
    EXPECT_EQ(sealed, nullptr);
    EXPECT_EQ(Counter(masterKey), 1);  // the master layer was spent
}

}  // namespace
