// End-to-end runs of vlt pack and vlt unpack.
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "support/VltFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

// Names of the files in a folder.
std::set<std::string> Listing(const std::string &folder) {
    // Only the names directly in the folder are listed, not the contents of its subfolders.
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class VltPack : public VltFixture {
  protected:
    // Each test starts with empty "in" and "out" folders and three files in "in", one of them the
    // empty "vide".
    void SetUp() override {
        VltFixture::SetUp();
        ASSERT_EQ(::mkdir((dir / "in").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((dir / "out").c_str(), 0700), 0);
        std::string text;
        for (int i = 0; i < 200; ++i) text += "Ligne " + std::to_string(i) + " du courrier.\n";
        files = {{"lettre.txt", testsupport::ToBytes(text)},
                 {"photo.jpg", testsupport::PatternBytes(3000, 5)},
                 {"vide", {}}};
        for (const auto &[name, bytes] : files) testsupport::WriteFile(dir / ("in/" + name), bytes);
    }
    // The order is relied on: files[1] is photo.jpg.
    Entries files;
};

TEST_F(VltPack, PackThenUnpackGivesBackTheFilesAndTheirNames) {
    for (const char *lzo : {"", "--lzo"}) {
        // The second run replaces the first one's block.
        std::vector<std::string> args = {"pack",    "-o",   "block.vpj", "--from",
                                         "alice@x", "--to", "bob@x",     "--force"};
        // The empty string stands for a run without --lzo.
        if (lzo[0] != '\0') args.push_back(lzo);
        for (const auto &f : files) args.push_back("in/" + f.first);
        // --force is needed because the second pass finds the first pass's block.vpj.
        EXPECT_RUN(Vlt(args), 0, "", "");
        // The block is the container the class makes of the same files.
        const int32_t format = lzo[0] != '\0' ? kformatLZOcompresse : kformatnoncompresse;
        // The block must match PackedBlock byte for byte, given the same entries, sender and
        // recipient.
        EXPECT_EQ(ReadFile(dir / "block.vpj"), PackedBlock(format, files, "alice@x", "bob@x"))
            << lzo;

        // "out" is emptied because unpack refuses files that are already there.
        std::filesystem::remove_all(dir / "out");
        ASSERT_EQ(::mkdir((dir / "out").c_str(), 0700), 0);
        EXPECT_RUN(Vlt({"unpack", "block.vpj", "-d", "out"}), 0, "", "");
        EXPECT_EQ(Listing(dir / "out"), (std::set<std::string>{"lettre.txt", "photo.jpg", "vide"}));
        for (const auto &[name, bytes] : files) EXPECT_EQ(ReadFile(dir / ("out/" + name)), bytes);
    }
    // Without -d the entries land in the current folder.
    std::filesystem::remove_all(dir / "in");
    // After the loop, block.vpj holds the LZO block. With "in" gone, the entries can only come
    // from the block.
    EXPECT_RUN(Vlt({"unpack", "--source", "block.vpj"}), 0, "", "");
    EXPECT_EQ(ReadFile(dir / "photo.jpg"), files[1].second);
}

TEST_F(VltPack, PackLeavesAFileAtItsTargetAloneWithoutForce) {
    testsupport::WriteText(dir / "block.vpj", "an older block");
    EXPECT_RUN(Vlt({"pack", "-o", "block.vpj", "in/vide"}), 255, "",
               "vlt: block.vpj: a file is already there: not replaced (--force replaces it) "
               "(kOtherErr, -1)\n");
    EXPECT_EQ(testsupport::ReadText(dir / "block.vpj"), "an older block");
    // The failed run must leave no other file in the folder.
    EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"block.vpj", "in", "keys", "out"}));
}

TEST_F(VltPack, PackRefusesWhatCannotBeStored) {
    testsupport::WriteText(dir / "lettre.txt", "other");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"in/lettre.txt", "lettre.txt"},
         255,
         "vlt: lettre.txt: another file is already stored as 'lettre.txt' (kOtherErr, -1)\n"},
        {{"in/none"},
         255,
         "vlt: in/none: cannot read the file: No such file or directory "
         "(kOtherErr, -1)\n"},
        {{"in"}, 255, "vlt: in: cannot read the file: Is a directory (kOtherErr, -1)\n"},
        {{"in/"}, 255, "vlt: in/: cannot be stored under the name '' (kOtherErr, -1)\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"pack", "-o", "block.vpj"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_RUN(Vlt(args), c.status, "", c.err);
        EXPECT_FALSE(testsupport::FileExists(dir / "block.vpj"));
    }
    // A 64-character sender makes vlt exit with status 2, unlike the 255 of the refusals above.
    EXPECT_EQ(Vlt({"pack", "-o", "b", "--from", std::string(64, 's'), "in/vide"}).status, 2);
}

TEST_F(VltPack, UnpackRefusesNamesThatLeaveTheFolder) {
    for (const std::string name : {"../x", "a/b", "/etc/x", ".", "..", ""}) {
        // The good entry comes first, yet nothing may be written: the names are checked before any
        // file is made.
        const Entries entries = {{"good", testsupport::ToBytes("g")},
                                 {name, testsupport::ToBytes("x")}};
        testsupport::WriteFile(dir / "block.vpj", PackedBlock(kformatnoncompresse, entries));
        EXPECT_RUN(Vlt({"unpack", "-s", "block.vpj", "-d", "out"}), 252, "",
                   "vlt: block.vpj: refused entry name '" + name +
                       "': not a plain file name; nothing written (kPbErr/kFrameTooShort, -4)\n");
        EXPECT_TRUE(Listing(dir / "out").empty()) << name;
        // "../x" must not have landed in the test's folder.
        EXPECT_FALSE(testsupport::FileExists(dir / "x")) << name;
    }
}

TEST_F(VltPack, UnpackRefusesDamagedBlocksAndOtherFiles) {
    const Bytes whole = PackedBlock(kformatLZOcompresse, files);
    Bytes badLzo = PackedBlock(kformatLZOcompresse, {{"a", testsupport::ToBytes("abcabcabcabc")}});
    badLzo[badLzo.size() - 4 - 3] ^= 0xFF;  // inside the packed bytes
    const std::string damaged =
        "damaged or truncated container; nothing written (kPbErr/kFrameTooShort, -4)\n";
    const struct {
        const char *what;
        Bytes block;
        int status;
        std::string err;
    } cases[] = {
        {"cut in the last entry", Bytes(whole.begin(), whole.end() - 5), 252,
         "vlt: block.vpj: " + damaged},
        {"cut in the first entry", Bytes(whole.begin(), whole.begin() + 120), 252,
         "vlt: block.vpj: " + damaged},
        {"cut after the head", Bytes(whole.begin(), whole.begin() + 80), 252,
         "vlt: block.vpj: " + damaged},
        {"entry that does not unpack", badLzo, 242,
         "vlt: block.vpj: an entry does not unpack; nothing written (kErrLZOCompress, -14)\n"},
        {"no signature", testsupport::PatternBytes(500, 3), 245,
         "vlt: block.vpj: not an attachment container "
         "(kHdlNil/kNonVeltamoredAttachement, -11)\n"},
        {"too short to hold one", Bytes(whole.begin(), whole.begin() + 72), 245,
         "vlt: block.vpj: not an attachment container "
         "(kHdlNil/kNonVeltamoredAttachement, -11)\n"},
    };
    for (const auto &c : cases) {
        testsupport::WriteFile(dir / "block.vpj", c.block);
        const auto run = Vlt({"unpack", "-s", "block.vpj", "-d", "out"});
        EXPECT_EQ(run.status, c.status) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        // In every case, "out" stays empty.
        EXPECT_TRUE(Listing(dir / "out").empty()) << c.what;
    }
    EXPECT_RUN(Vlt({"unpack", "-s", "none.vpj"}), 255, "",
               "vlt: none.vpj: cannot read the container: No such file or directory "
               "(kOtherErr, -1)\n");
}

TEST_F(VltPack, UnpackNeverOverwrites) {
    testsupport::WriteFile(dir / "block.vpj", PackedBlock(kformatnoncompresse, files));
    testsupport::WriteText(dir / "out/photo.jpg", "mine");
    // One existing file stops the whole unpack, so lettre.txt and vide are not written either.
    EXPECT_RUN(Vlt({"unpack", "-s", "block.vpj", "-d", "out"}), 255, "",
               "vlt: out/photo.jpg: file exists, not overwritten; nothing written "
               "(kOtherErr, -1)\n");
    EXPECT_EQ(testsupport::ReadText(dir / "out/photo.jpg"), "mine");
    EXPECT_EQ(Listing(dir / "out"), std::set<std::string>{"photo.jpg"});

    // Two entries of one name: the second would replace the first.
    const Entries twins = {{"a", testsupport::ToBytes("1")}, {"a", testsupport::ToBytes("2")}};
    // Two entries with one name are refused before anything is written, so only the earlier
    // photo.jpg remains.
    testsupport::WriteFile(dir / "block.vpj", PackedBlock(kformatnoncompresse, twins));
    EXPECT_RUN(Vlt({"unpack", "-s", "block.vpj", "-d", "out"}), 252, "",
               "vlt: block.vpj: two entries named 'a'; nothing written "
               "(kPbErr/kFrameTooShort, -4)\n");
    EXPECT_EQ(Listing(dir / "out"), std::set<std::string>{"photo.jpg"});
}

}  // namespace
