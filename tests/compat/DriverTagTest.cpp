// The C drivers and tags: every opening driver checks the tag a block carries (a changed block
// is kCRCErr with nothing handed out or written) and opens a tagged block untouched; the
// sealing drivers write no tag, as before.
#include <cstdlib>
#include <string>

#include "core/Core.h"
#include "support/AppFixture.h"
#include "support/Reference.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::ReadFile;

class DriverTags : public AppFixture {};

// The block is sealed through veltamor::Seal rather than a C driver. One bit is then flipped so
// the same content can be tried intact and changed.
TEST_F(DriverTags, EveryOpeningDriverChecksTheTag) {
    const Bytes body = testsupport::PatternBytes(3000, 8);
    testsupport::WriteFile(dir / "body", body);
    veltamor::SealRequest r;
    r.source = dir / "body";
    r.target = dir / "sealed.vlb";
    r.user = "dupont";
    r.keyFolder = keys;
    r.text = false;
    ASSERT_TRUE(veltamor::Seal(r).ok());
    const Bytes sealed = ReadFile(dir / "sealed.vlb");
    Bytes changed = sealed;
    // Index 1000 lies inside a block of at least 3000 bytes, so the flip always hits the sealed
    // data.
    changed[1000] ^= 0x01;

    // Each block goes through all four opening drivers. These are the binary file driver, the
    // armoured text file, the binary buffer and the armoured buffer. A changed block must give
    // kCRCErr with no file and no buffer.
    for (const auto &[block, code] : {std::pair{sealed, kNoErr}, std::pair{changed, kCRCErr}}) {
        SCOPED_TRACE(code == kNoErr ? "as sealed" : "one bit changed");
        const std::string file = dir / "photo.vlb", opened = dir / "photo";
        testsupport::WriteFile(file, block);
        EXPECT_EQ(decrypterbinaire(file.c_str(), keys.c_str(), 0), code);
        EXPECT_EQ(FileExists(opened), code == kNoErr);
        if (code == kNoErr) {
            EXPECT_EQ(ReadFile(opened), body);
        }
        std::remove(opened.c_str());

        const std::string text = dir / "mail.vlt";
        // The same block, armoured as text, is what decrypter2 and decrypterMem2 read.
        testsupport::WriteText(text, reference::Armour(block));
        EXPECT_EQ(decrypter2(text.c_str(), keys.c_str(), 0), code);
        EXPECT_EQ(FileExists(text + ".txt"), code == kNoErr);
        std::remove((text + ".txt").c_str());

        Bytes data = block;
        unsigned char *out = nullptr;
        unsigned long length = 0;
        EXPECT_EQ(decrypterbinaireMem2(data.data(), data.size(), &out, &length, keys.c_str(), 0),
                  code);
        EXPECT_EQ(out != nullptr, code == kNoErr);
        std::free(out);
        char *result = nullptr;
        EXPECT_EQ(decrypterMem2(reference::Armour(block).c_str(), &result, keys.c_str()), code);
        EXPECT_EQ(result != nullptr, code == kNoErr);
        std::free(result);
    }
}

// The keys are read before sealing, since the sealing moves them on. The reference is built from
// that state, with false asking for no tag.
TEST_F(DriverTags, TheSealingDriversWriteNoTag) {
    testsupport::WriteText(dir / "mail.txt", "Bonjour\n");
    const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    ASSERT_EQ(crypterbinaire((dir / "mail.txt").c_str(), "dupont", keys.c_str(), 0), kNoErr);
    EXPECT_EQ(ReadFile(dir / "mail.txt.vlb"),
              reference::SealedBinary(testsupport::ToBytes("Bonjour\n"), master, user, false));
}

}  // namespace
