// End-to-end runs of the real vltuncrypt on files in a temporary folder.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

using testsupport::ReadFile;
using testsupport::ReadText;
using testsupport::RunProgram;

class Vltuncrypt : public AppFixture {
  protected:
    // Seals `body` as mail.txt.vlt (through the library) and answers its path.
    std::string Seal(const std::string &body, const std::string &to = "a@x",
                     const std::string &cc = "b@x", const std::string &bcc = "c@x") {
        const std::string mail = dir / "mail.txt";
        testsupport::WriteText(mail, body);
        EXPECT_EQ(
            crypter2(mail.c_str(), "dupont", keys.c_str(), to.c_str(), cc.c_str(), bcc.c_str(), 0),
            0);
        return mail + ".vlt";
    }
    testsupport::RunResult Open(const std::vector<std::string> &args) {
        std::vector<std::string> argv = {testsupport::BuiltProgram("vltuncrypt")};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, dir.path());
    }
};

TEST_F(Vltuncrypt, OpensABodyWithAccentsCrLfAndAMarker) {
    const std::string body =
        "Cher coll\xE8gue,\r\nla r\xE9union est d\xE9plac\xE9"
        "e \xE0 jeudi.\n"
        "Voir #DESTBEGIN# plus bas.\nCordialement\n";
    const std::string sealed = Seal(body);
    const auto masterBefore = ReadFile(masterKey);
    const auto userBefore = ReadFile(userKey);

    const auto run = Open({"-s", sealed, "-k", keys});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // CR LF comes back as two line ends; the text is cut at the first "#DESTBEGIN#".
    EXPECT_EQ(ReadText(sealed + ".txt"),
              "Cher coll\xE8gue,\n\nla r\xE9union est d\xE9plac\xE9"
              "e \xE0 jeudi.\nVoir ");
    EXPECT_EQ(ReadFile(masterKey), masterBefore);  // opening never writes a key file
    EXPECT_EQ(ReadFile(userKey), userBefore);

    // A second run replaces the target with an identical one.
    EXPECT_EQ(Open({"-s", sealed, "-k", keys}).status, 0);
}

TEST_F(Vltuncrypt, NoArgumentsPrintsTheUsage) {
    const auto run = Open({});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind("Veltamor : decryptage de documents texte de type corps email\n", 0),
              0u);
    EXPECT_NE(run.out.find("v1.0"), std::string::npos);
    EXPECT_NE(run.out.find("usage : vltuncrypt -s fichiersource [-k cheminclefs]\n"),
              std::string::npos);
}

TEST_F(Vltuncrypt, CommandLineCases) {
    const std::string sealed = Seal("Bonjour\n");
    // -smail: the value glued to its letter.
    EXPECT_EQ(Open({"-s" + sealed, "-k" + keys}).status, 0);
    // -s a -s b: the last one counts.
    EXPECT_EQ(Open({"-s", "nothing-here", "-s", sealed, "-k", keys}).status, 0);

    // ":" is a letter of the option string, an option without a value: nothing is said.
    const auto colon = Open({"-:", "-s", sealed, "-k", keys});
    EXPECT_EQ(colon.status, 0);
    EXPECT_EQ(colon.out, "");
    EXPECT_EQ(colon.err, "");
    EXPECT_EQ(Open({"-:"}).status, 255);  // the driver runs, with an empty source path

    const auto illegal = Open({"-v", "-s", sealed, "-k", keys});
    EXPECT_EQ(illegal.status, 0);
    EXPECT_EQ(illegal.out, "\nWrong choice\n");
    EXPECT_EQ(illegal.err,
              "\n" + testsupport::BuiltProgram("vltuncrypt") + ": illegal option -- v");

    const auto refused = Open({"-s", "-k"});
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.out, "\nWrong choice\n");

    const auto stray = Open({"abc"});
    EXPECT_EQ(stray.status, 255);
    EXPECT_EQ(stray.out, "\nabc\n");
    EXPECT_FALSE(testsupport::FileExists(dir / ".txt"));
}

TEST_F(Vltuncrypt, FailuresGiveTheirStatusAndLeaveNoTarget) {
    const std::string sealed = Seal("Bonjour\n");
    const std::string target = sealed + ".txt";
    const std::string sealedText = ReadText(sealed);

    struct Case {
        const char *what;
        std::function<void()> prepare;
        int status;
    } cases[] = {
        {"missing user key", [&] { std::remove(userKey.c_str()); }, 251},
        {"missing source", [&] { std::remove(sealed.c_str()); }, 255},
        {"no armour", [&] { testsupport::WriteText(sealed, "plain text\n"); }, 252},
        {"bad check value", [&] { testsupport::WriteText(sealed, WithBadCheckValue(sealedText)); },
         253},
        {"bad key header",
         // A valid armour around a block whose header carries version 2.
         [&] { testsupport::WriteText(sealed, ArmouredText(BlockWithVersion(2))); }, 250},
        {"block too short",
         [&] { testsupport::WriteText(sealed, ArmouredText(testsupport::Bytes(100, 7))); }, 252},
    };
    for (const Case &c : cases) {
        testsupport::WriteText(sealed, sealedText);
        WriteKey("dupont", 2);
        testsupport::WriteText(target, "old target");
        c.prepare();
        const auto run = Open({"-s", sealed, "-k", keys});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_FALSE(testsupport::FileExists(target)) << c.what;
    }
}

TEST_F(Vltuncrypt, OverlongValuesAreRefusedBeforeAnyFileIsTouched) {
    const std::string sealed = Seal("Bonjour\n");
    const std::string longSource(252, 'a');
    EXPECT_EQ(Open({"-s", longSource, "-k", keys}).status, 255);
    EXPECT_EQ(Open({"-s", std::string(5000, 'a')}).status, 255);
    // A key folder that leaves no room for a key file's path under it: the key named in the
    // sealed file cannot be found there.
    EXPECT_EQ(Open({"-s", sealed, "-k", "/" + std::string(240, 'k') + "/"}).status, 251);
    EXPECT_FALSE(testsupport::FileExists(sealed + ".txt"));
}

TEST_F(Vltuncrypt, AKeyFolderThatSealsAlsoOpens) {
    // A key folder of 208 characters: its key paths fit, for sealing and opening alike.
    std::string folder = dir.path();
    while (folder.size() < 208) {
        folder += std::string(std::min<size_t>(50, 207 - folder.size()), 'd') + "/";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    }
    ASSERT_EQ(folder.size(), 208u);
    std::filesystem::copy(keys + "Clefs", folder + "Clefs");
    const std::string mail = dir / "mail.txt";
    testsupport::WriteText(mail, "Bonjour\n");
    ASSERT_EQ(crypter2(mail.c_str(), "dupont", folder.c_str(), "", "", "", 0), kNoErr);
    EXPECT_EQ(Open({"-s", mail + ".vlt", "-k", folder}).status, 0);
    EXPECT_EQ(ReadText(mail + ".vlt.txt"), "Bonjour\n");
}

}  // namespace

namespace {

// The example kept in examples/ opens to its body (the typographic apostrophe travels as a
// plain one).
TEST(VltuncryptExample, OpensTheKeptExample) {
    testsupport::TempDir dir;
    const std::string examples = std::string(VELTAMOR_SOURCE_DIR) + "/examples/";
    std::filesystem::copy(examples + "Clefs", dir / "Clefs");
    std::filesystem::copy(examples + "courrier.txt.vlt", dir / "courrier.txt.vlt");
    const auto run = testsupport::RunProgram(
        {testsupport::BuiltProgram("vltuncrypt"), "-s", "courrier.txt.vlt", "-k", "./"},
        dir.path());
    ASSERT_EQ(run.status, 0);
    std::string expected = testsupport::ReadText(examples + "courrier.txt");
    for (char &c : expected) {
        if (c == '\x92') c = '\'';
    }
    EXPECT_EQ(testsupport::ReadText(dir / "courrier.txt.vlt.txt"), expected);
}

}  // namespace
