// Tamper-evident sealing: the core seals every block with a one-time tag keyed from the user
// key; any change of a tagged block fails its opening with nothing written, while openers
// that know nothing of tags open it as any block.
#include <cstring>
#include <functional>
#include <string>

#include "compat/TypCrypto.h"
#include "compat/TypUtilsUnix.h"
#include "core/Core.h"
#include "crypto/KeyHeader.h"
#include "support/AppFixture.h"
#include "support/Reference.h"

namespace {

using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using veltamor::Outcome;
using veltamor::Stage;

// The armour's decoded block of a sealed text (its head of key comments skipped).
Bytes Unarmour(const std::string &text);

class Tags : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        WriteKey("Master", 1, 1 << 20);
        WriteKey("dupont", 2, 1 << 20);
    }
    // Seals `body` with the core into `target`, with a tag.
    void Seal(const Bytes &body, const std::string &target, bool text) {
        testsupport::WriteFile(dir / "body", body);
        veltamor::SealRequest r;
        r.source = dir / "body";
        r.target = target;
        r.user = "dupont";
        r.keyFolder = keys;
        r.text = text;
        ASSERT_TRUE(veltamor::Seal(r).ok());
    }
    Outcome Open(const std::string &source, bool text, bool requireTag = false) {
        veltamor::OpenRequest r{source, dir / "opened", keys, text};
        r.requireTag = requireTag;
        return veltamor::Open(r);
    }
};

Bytes Unarmour(const std::string &text) {
    testsupport::CollectingSink sink;
    veltamor::armour::Decoder decoder(sink);
    decoder.Feed(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    EXPECT_EQ(decoder.Finish(), kNoErr);
    return sink.got;
}

TEST_F(Tags, EveryChangeOfATaggedBlockFailsItsOpeningWithNothingWritten) {
    const Bytes body = PatternBytes(5000, 3);
    Seal(body, dir / "other.vlb", false);
    const Bytes other = ReadFile(dir / "other.vlb");
    Seal(body, dir / "sealed.vlb", false);
    const Bytes block = ReadFile(dir / "sealed.vlb");
    const struct {
        const char *what;
        std::function<void(Bytes &)> change;
    } tamperings[] = {
        {"one bit of the payload", [](Bytes &b) { b[3000] ^= 0x04; }},
        {"one bit of the last payload byte", [](Bytes &b) { b.back() ^= 0x80; }},
        {"one bit of the header's identifier", [](Bytes &b) { b[20] ^= 0x01; }},
        {"one bit of the tag", [](Bytes &b) { b[210] ^= 0x10; }},
        {"1000 bytes cut off", [](Bytes &b) { b.resize(b.size() - 1000); }},
        {"one byte appended", [](Bytes &b) { b.push_back(0); }},
        {"the tag of another message",
         [&](Bytes &b) { std::memcpy(b.data() + 200, other.data() + 200, 16); }},
    };
    for (const auto &t : tamperings) {
        SCOPED_TRACE(t.what);
        // As a sealed binary file.
        Bytes changed = block;
        t.change(changed);
        testsupport::WriteFile(dir / "in.vlb", changed);
        const Outcome binary = Open(dir / "in.vlb", false);
        EXPECT_EQ(binary.code, kCRCErr);
        EXPECT_EQ(binary.stage, Stage::kAuthentication);
        EXPECT_FALSE(FileExists(dir / "opened"));
        // As a sealed text whose armour was made again, its check value right.
        testsupport::WriteText(dir / "in.vlt", reference::Armour(changed));
        const Outcome text = Open(dir / "in.vlt", true);
        EXPECT_EQ(text.code, kCRCErr);
        EXPECT_FALSE(FileExists(dir / "opened"));
    }
    // Untouched, it opens and says so.
    veltamor::OpenedLayers layers;
    ASSERT_TRUE(
        veltamor::Open({dir / "sealed.vlb", dir / "opened", keys, false}, nullptr, &layers).ok());
    EXPECT_TRUE(layers.authenticated);
    EXPECT_EQ(ReadFile(dir / "opened"), body);
}

TEST_F(Tags, ASealedTextWithAChangedPayloadAndARecomputedCheckValueIsRefused) {
    const std::string body = "100 EUR to account 12345\n";
    Seal(testsupport::ToBytes(body), dir / "order.vlt", true);
    const std::string sealed = testsupport::ReadText(dir / "order.vlt");
    Bytes block = Unarmour(sealed);
    // The pad is exclusive-or: knowing the text, flip "1" to "9" under it.
    const size_t at = 2 * 224;
    block[at] ^= '1' ^ '9';
    testsupport::WriteText(dir / "changed.vlt", reference::Armour(block));
    const Outcome outcome = Open(dir / "changed.vlt", true);
    EXPECT_EQ(outcome.code, kCRCErr);
    EXPECT_EQ(outcome.stage, Stage::kAuthentication);
    EXPECT_FALSE(FileExists(dir / "opened"));
    ASSERT_TRUE(Open(dir / "order.vlt", true).ok());
    EXPECT_EQ(testsupport::ReadText(dir / "opened"), body);
}

TEST_F(Tags, AnUntaggedBlockOpensUnlessATagIsRequired) {
    const Bytes body = PatternBytes(700, 4);
    Seal(body, dir / "sealed.vlb", false);
    // The tag record taken away (or a block from a sealer that makes none).
    Bytes stripped = ReadFile(dir / "sealed.vlb");
    std::memset(stripped.data() + 192, 0, 24);
    testsupport::WriteFile(dir / "stripped.vlb", stripped);
    veltamor::OpenedLayers layers;
    ASSERT_TRUE(
        veltamor::Open({dir / "stripped.vlb", dir / "opened", keys, false}, nullptr, &layers).ok());
    EXPECT_FALSE(layers.authenticated);
    EXPECT_EQ(ReadFile(dir / "opened"), body);
    ASSERT_EQ(std::remove((dir / "opened").c_str()), 0);
    const Outcome required = Open(dir / "stripped.vlb", false, true);
    EXPECT_EQ(required.code, kCRCErr);
    EXPECT_EQ(required.stage, Stage::kAuthentication);
    EXPECT_FALSE(FileExists(dir / "opened"));
    EXPECT_TRUE(Open(dir / "sealed.vlb", false, true).ok());
}

TEST_F(Tags, TagKeyBytesAreTheUserKeysNextAndNoSealingUsesThemAgain) {
    Seal(PatternBytes(100, 5), dir / "first.vlb", false);
    Seal(PatternBytes(300, 6), dir / "second.vlb", false);
    const auto PositionOf = [](const Bytes &block) { return testsupport::BigEndianAt(block, 92); };
    const Bytes first = ReadFile(dir / "first.vlb"), second = ReadFile(dir / "second.vlb");
    // The first block's payload, then its 32 tag key bytes, then the second block.
    EXPECT_EQ(PositionOf(second),
              PositionOf(first) + static_cast<int32_t>(first.size()) - 224 + 32);
    EXPECT_EQ(Position(userKey),
              PositionOf(second) + static_cast<int32_t>(second.size()) - 224 + 32);
}

TEST_F(Tags, ATaggedBlockOpensThroughTheDocumentedCipherThatKnowsNoTags) {
    const Bytes body = PatternBytes(2000, 7);
    Seal(body, dir / "sealed.vlb", false);
    Bytes block = ReadFile(dir / "sealed.vlb");
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    utils.SetKeyFolderPath(keys.c_str());
    TypCryptoUnix cipher;
    cipher.InitCreate(&utils);
    unsigned char *inner = nullptr, *plain = nullptr;
    uint32_t innerLength = 0, plainLength = 0;
    ASSERT_EQ(
        cipher.UnCrypt(block.data(), static_cast<uint32_t>(block.size()), &inner, &innerLength),
        kNoErr);
    ASSERT_EQ(cipher.UnCrypt(inner, innerLength, &plain, &plainLength), kNoErr);
    EXPECT_EQ(Bytes(plain, plain + plainLength), body);
    utils.MyDisposeptr(&inner, innerLength);
    utils.MyDisposeptr(&plain, plainLength);
}

}  // namespace
