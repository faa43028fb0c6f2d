// vlt and the tag, end to end: what vlt seals carries a tag and opens quietly; a changed
// sealed file is refused with nothing written; a file sealed without a tag opens with a
// notice, or is refused when a tag is required by option or by the key folder's policy.
#include <string>

#include "support/Reference.h"
#include "support/VltFixture.h"
#include "text/Armour.h"
#include "veltamor.h"

namespace {

class VltTag : public VltFixture {
  protected:
    void SetUp() override {
        VltFixture::SetUp();
        Write("order.txt", "100 EUR to account 12345\n");
    }
};

TEST_F(VltTag, AChangedSealedTextIsRefusedWithNothingWritten) {
    ASSERT_EQ(Vlt({"seal", "-s", "order.txt", "-u", "dupont", "-k", "keys"}).status, 0);
    // On its way, "100 EUR" becomes "900 EUR": the pad is exclusive-or, so flipping the bits of
    // the sealed byte flips the opened one; the armour is made again with a right check value.
    const std::string sealed = Read("order.txt.vlt");
    testsupport::CollectingSink block;
    veltamor::armour::Decoder decoder(block);
    decoder.Feed(reinterpret_cast<const unsigned char *>(sealed.data()), sealed.size());
    ASSERT_EQ(decoder.Finish(), kNoErr);
    block.got[2 * 224] ^= '1' ^ '9';
    Write("changed.vlt", reference::Armour(block.got));
    EXPECT_RUN(Vlt({"open", "-s", "changed.vlt", "-k", "keys"}), 253, "",
               "vlt: changed.vlt: the tag does not hold: the sealed file was changed after it was "
               "sealed (kCRCErr, -3)\n");
    EXPECT_FALSE(testsupport::FileExists(dir / "changed.vlt.txt"));
    EXPECT_RUN(Vlt({"open", "-s", "order.txt.vlt", "-k", "keys"}), 0, "", "");
    EXPECT_EQ(Read("order.txt.vlt.txt"), "100 EUR to account 12345\n");
}

TEST_F(VltTag, AFileSealedWithoutATagOpensWithANoticeUnlessATagIsRequired) {
    ASSERT_EQ(crypter2((dir / "order.txt").c_str(), "dupont", keys.c_str(), "", "", "", 0), kNoErr);
    EXPECT_RUN(Vlt({"open", "-s", "order.txt.vlt", "-k", "keys"}), 0, "",
               "vlt: order.txt.vlt: not authenticated: sealed without a tag\n");
    ASSERT_EQ(std::remove((dir / "order.txt.vlt.txt").c_str()), 0);
    const std::string refused =
        "vlt: order.txt.vlt: not authenticated: sealed without a tag, and a tag is required "
        "(--require-auth or the key folder's policy) (kCRCErr, -3)\n";
    EXPECT_RUN(Vlt({"open", "--require-auth", "-s", "order.txt.vlt", "-k", "keys"}), 253, "",
               refused);
    EXPECT_FALSE(testsupport::FileExists(dir / "order.txt.vlt.txt"));
    Write("keys/Clefs/policy",
          "# this folder opens only what is authenticated\nrequire-auth = yes\n");
    EXPECT_RUN(Vlt({"open", "-s", "order.txt.vlt", "-k", "keys"}), 253, "", refused);
    EXPECT_FALSE(testsupport::FileExists(dir / "order.txt.vlt.txt"));
    // The policy file is no key.
    EXPECT_EQ(Vlt({"keys", "-k", "keys"}).out.find("policy"), std::string::npos);
    Write("keys/Clefs/policy", "require-auth = maybe\ncolour = blue\n");
    EXPECT_RUN(Vlt({"open", "-s", "order.txt.vlt", "-k", "keys"}), 0, "",
               "vlt: keys/Clefs/policy: warning: line 1: require-auth takes yes or no, not "
               "'maybe'; left aside\n"
               "vlt: keys/Clefs/policy: warning: line 2: unknown setting 'colour'; left aside\n"
               "vlt: order.txt.vlt: not authenticated: sealed without a tag\n");
}

}  // namespace
