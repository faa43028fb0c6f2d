// The core's sealing and opening of files: the formats to the byte (against the independent
// reading of tests/support/Reference), what is checked before a key byte is used, outputs
// that are never half made and never written through something else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "core/Core.h"
#include "support/AppFixture.h"
#include "support/Reference.h"

namespace {

using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::ToBytes;
using veltamor::Outcome;
using veltamor::Stage;

class Core : public AppFixture {
  protected:
    // Keys that hold every sealing of a test: a sealing never reaches a key's end.
    static constexpr size_t kLongKey = 4 << 20;
    void SetUp() override {
        AppFixture::SetUp();
        WriteKey("Master", 1, kLongKey);
        WriteKey("dupont", 2, kLongKey);
    }
    veltamor::SealRequest Sealing(bool text, const std::string &target = "") {
        veltamor::SealRequest r;
        r.source = dir / "body";
        r.target = target.empty() ? dir / (text ? "body.vlt" : "body.vlb") : target;
        r.user = "dupont";
        r.keyFolder = keys;
        r.text = text;
        r.recipients = {"a@x", "b@x", "c@x"};
        return r;
    }
    veltamor::OpenRequest Opening(const std::string &source, const std::string &target, bool text) {
        return {source, target, keys, text};
    }
    // True when neither key file changed since `master` and `user` were read.
    bool KeysUnchanged(const Bytes &master, const Bytes &user) {
        return ReadFile(masterKey) == master && ReadFile(userKey) == user;
    }
};

// Bodies that cover the text cases: empty, accents and line ends of every kind, the recipient
// marker inside the body, and more than one piece of the stream.
const struct {
    const char *what;
    Bytes body;
} kBodies[] = {
    {"empty", {}},
    {"accents and line ends",
     ToBytes("Ch\xE8re Alice,\r\nl\x92\xE9t\xE9 \xE0 l'h\xF4tel.\n\x9C\n")},
    {"marker in the body", ToBytes("avant #DESTBEGIN# apr\xE8s\n")},
    {"several pieces", PatternBytes(600 * 1024 + 7, 5)},
};

// With a tag (what the core seals by default) and without one (the drivers' sealing).
const bool kTagged[] = {true, false};

TEST_F(Core, SealedTextsAreTheFormatToTheByteAndOpenToTheBody) {
    for (const bool tagged : kTagged) {
        for (const auto &b : kBodies) {
            SCOPED_TRACE(std::string(b.what) + (tagged ? ", tagged" : ", untagged"));
            testsupport::WriteFile(dir / "body", b.body);
            const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
            veltamor::SealRequest r = Sealing(true);
            r.authenticate = tagged;
            ASSERT_TRUE(veltamor::Seal(r).ok());
            const Bytes message = reference::ToSealedText(b.body);
            const size_t messageLength =
                message.size() + std::string("#DESTBEGIN#a@x,b@x,c@x#DESTEND#").size();
            EXPECT_EQ(testsupport::ReadText(r.target),
                      reference::SealedText(b.body, "a@x", "b@x", "c@x", master, user, tagged));
            EXPECT_EQ(ReadFile(masterKey), reference::KeyFileAfter(master, messageLength));
            // The tag's 32 key bytes follow the inner block's.
            EXPECT_EQ(ReadFile(userKey),
                      reference::KeyFileAfter(user, messageLength + 224 + (tagged ? 32 : 0)));

            veltamor::OpenedLayers layers;
            ASSERT_TRUE(
                veltamor::Open(Opening(r.target, dir / "opened", true), nullptr, &layers).ok());
            EXPECT_EQ(layers.authenticated, tagged);
            Bytes expected = reference::ToLocalText(message);
            const std::string text(expected.begin(), expected.end());
            expected.resize(std::min(expected.size(), text.find("#DESTBEGIN#")));
            EXPECT_EQ(ReadFile(dir / "opened"), expected);
        }
    }
}

TEST_F(Core, ParametersFollowTheRecipientBlockAndComeBackWhenKept) {
    const std::string params = "#SUBJECTBEGIN#Re: =?UTF-8?Q?caf=C3=A9?=#SUBJECTEND#";
    // The recipient block at the start, in the middle of a piece, across two pieces.
    for (const size_t length : {size_t{0}, size_t{1000}, size_t{256 * 1024 - 5}}) {
        SCOPED_TRACE(length);
        const Bytes body = PatternBytes(length, 3);
        testsupport::WriteFile(dir / "body", body);
        veltamor::SealRequest r = Sealing(true);
        r.parameters = params;
        ASSERT_TRUE(veltamor::Seal(r).ok());
        veltamor::OpenRequest o = Opening(r.target, dir / "opened", true);
        o.keepParameters = true;
        veltamor::OpenedLayers layers;
        ASSERT_TRUE(veltamor::Open(o, nullptr, &layers).ok());
        EXPECT_EQ(layers.parameters, "#DESTBEGIN#a@x,b@x,c@x#DESTEND#" + params);
        EXPECT_EQ(ReadFile(dir / "opened"), reference::ToLocalText(reference::ToSealedText(body)));
        // Without keepParameters nothing is kept.
        ASSERT_TRUE(veltamor::Open(Opening(r.target, dir / "again", true), nullptr, &layers).ok());
        EXPECT_EQ(layers.parameters, "");
    }
}

TEST_F(Core, SealedBinaryFilesAreTheFormatAndOpenByteForByte) {
    for (const bool tagged : kTagged) {
        for (const auto &b : kBodies) {
            SCOPED_TRACE(std::string(b.what) + (tagged ? ", tagged" : ", untagged"));
            testsupport::WriteFile(dir / "body", b.body);
            const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
            veltamor::SealRequest r = Sealing(false);
            r.authenticate = tagged;
            ASSERT_TRUE(veltamor::Seal(r).ok());
            EXPECT_EQ(ReadFile(r.target), reference::SealedBinary(b.body, master, user, tagged));
            // The independent reading opens it as any block: the tag is in words it never reads.
            const Bytes inner = reference::OpenLayer(ReadFile(userKey), ReadFile(r.target));
            EXPECT_EQ(reference::OpenLayer(ReadFile(masterKey), inner), b.body);
            // Byte for byte: a recipient marker in the data stays.
            ASSERT_TRUE(veltamor::Open(Opening(r.target, dir / "opened", false)).ok());
            EXPECT_EQ(ReadFile(dir / "opened"), b.body);
        }
    }
}

TEST_F(Core, ReadOnlySourcesSealAndOpen) {
    testsupport::WriteText(dir / "body", "Bonjour\n");
    ASSERT_EQ(::chmod((dir / "body").c_str(), 0400), 0);
    ASSERT_TRUE(veltamor::Seal(Sealing(true)).ok());
    ASSERT_EQ(::chmod((dir / "body.vlt").c_str(), 0400), 0);
    ASSERT_TRUE(veltamor::Open(Opening(dir / "body.vlt", dir / "opened", true)).ok());
    EXPECT_EQ(testsupport::ReadText(dir / "opened"), "Bonjour\n");
}

TEST_F(Core, EverySealingFailureBeforeTheKeysSpendsNothing) {
    testsupport::WriteText(dir / "body", "Bonjour\n");
    const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    // A sealed file over 2147483647 bytes would open nowhere: sparse bodies that make one, as
    // text (a third larger once armoured) and as a binary block.
    for (const auto &[name, mebibytes] : {std::pair<const char *, off_t>{"huge", 1600},
                                          std::pair<const char *, off_t>{"huger", 2048}}) {
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, mebibytes << 20), 0);
        ::close(fd);
    }
    struct Case {
        const char *what;
        std::function<void(veltamor::SealRequest &)> change;
        int32_t code;
        Stage stage;
    } cases[] = {
        {"missing source", [&](auto &r) { r.source = dir / "none"; }, kOtherErr, Stage::kSource},
        {"user name", [](auto &r) { r.user = "../x"; }, kOtherErr, Stage::kUser},
        {"missing user key", [](auto &r) { r.user = "martin"; }, kFNFErr, Stage::kUserKey},
        {"target in no folder", [&](auto &r) { r.target = dir / "none/body.vlt"; }, kOtherErr,
         Stage::kTarget},
        {"too long", [&](auto &r) { r.source = dir / "huge"; }, kFrameTooLong, Stage::kTooLong},
        {"too long, binary",
         [&](auto &r) {
             r.source = dir / "huger";
             r.text = false;
         },
         kFrameTooLong, Stage::kTooLong},
    };
    for (const Case &c : cases) {
        veltamor::SealRequest r = Sealing(true);
        c.change(r);
        const Outcome outcome = veltamor::Seal(r);
        EXPECT_EQ(outcome.code, c.code) << c.what;
        EXPECT_EQ(outcome.stage, c.stage) << c.what;
        EXPECT_TRUE(KeysUnchanged(master, user)) << c.what;
        EXPECT_FALSE(FileExists(r.target)) << c.what;
    }
    // Missing master key: the user key is not touched either.
    std::remove(masterKey.c_str());
    const Outcome outcome = veltamor::Seal(Sealing(true));
    EXPECT_EQ(outcome.code, kFNFErr);
    EXPECT_EQ(outcome.stage, Stage::kMasterKey);
    EXPECT_EQ(outcome.path, masterKey);
    EXPECT_EQ(ReadFile(userKey), user);
}

TEST_F(Core, TargetsThatAreNoPlainFileAreRefusedForSealingAndOpening) {
    testsupport::WriteText(dir / "body", "Bonjour\n");
    ASSERT_TRUE(veltamor::Seal(Sealing(true, dir / "sealed.vlt")).ok());
    testsupport::WriteText(dir / "elsewhere", "precious");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nothing").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    for (const char *name : {"link", "dangling", "fifo", "folder"}) {
        for (const bool text : {true, false}) {
            const Outcome sealed = veltamor::Seal(Sealing(text, dir / name));
            EXPECT_EQ(sealed.code, kOtherErr) << name;
            EXPECT_EQ(sealed.stage, Stage::kTarget) << name;
        }
        const Outcome opened = veltamor::Open(Opening(dir / "sealed.vlt", dir / name, true));
        EXPECT_EQ(opened.code, kOtherErr) << name;
        EXPECT_EQ(opened.stage, Stage::kTarget) << name;
    }
    // Nothing was written through a link or into the FIFO, nothing made or removed, no key
    // byte spent.
    EXPECT_TRUE(KeysUnchanged(master, user));
    EXPECT_EQ(testsupport::ReadText(dir / "elsewhere"), "precious");
    EXPECT_FALSE(FileExists(dir / "nothing"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST_F(Core, AFailedOpeningLeavesNoOutputAndTheOldTarget) {
    testsupport::WriteText(dir / "body", "Bonjour\n");
    ASSERT_TRUE(veltamor::Seal(Sealing(true, dir / "sealed.vlt")).ok());
    testsupport::WriteText(dir / "rapport.txt", "mine");
    const std::string sealed = testsupport::ReadText(dir / "sealed.vlt");
    struct Case {
        const char *what;
        std::string text;
        int32_t code;
        Stage stage;
    } cases[] = {
        {"wrong check value", WithBadCheckValue(sealed), kCRCErr, Stage::kArmour},
        {"no armour", "plain text", kPbErr, Stage::kArmour},
        {"cut short", sealed.substr(0, sealed.size() / 2), kPbErr, Stage::kArmour},
    };
    for (const Case &c : cases) {
        testsupport::WriteText(dir / "in.vlt", c.text);
        const Outcome outcome = veltamor::Open(Opening(dir / "in.vlt", dir / "rapport.txt", true));
        EXPECT_EQ(outcome.code, c.code) << c.what;
        EXPECT_EQ(outcome.stage, c.stage) << c.what;
        EXPECT_EQ(testsupport::ReadText(dir / "rapport.txt"), "mine") << c.what;
    }
    // A missing key: the layer and the key file it looked for.
    std::remove(userKey.c_str());
    const Outcome outcome = veltamor::Open(Opening(dir / "sealed.vlt", dir / "rapport.txt", true));
    EXPECT_EQ(outcome.code, KeyNotFoundErr);
    EXPECT_EQ(outcome.stage, Stage::kOuterLayer);
    EXPECT_EQ(outcome.path, userKey);
    EXPECT_EQ(testsupport::ReadText(dir / "rapport.txt"), "mine");
    // Nothing was left beside it.
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        files += entry.path().filename().string().find(".partial-") != std::string::npos;
    }
    EXPECT_EQ(files, 0u);
}

}  // namespace
