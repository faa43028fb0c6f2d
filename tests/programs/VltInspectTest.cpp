// End-to-end runs of vlt inspect on each kind of file.
#include <filesystem>
#include <map>

#include "support/VltFixture.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

const std::string kYear = testsupport::CurrentYearText();
const std::string kFullYear = std::to_string(testsupport::CurrentYear());

// Every file below a folder with its bytes.
std::map<std::string, Bytes> Snapshot(const std::string &folder) {
    // The map is ordered by path, so two snapshots compare equal only when they hold the same set
    // of paths with the same bytes, in the same order.
    std::map<std::string, Bytes> files;
    // The walk goes into subfolders such as the key folder, so a write anywhere below the folder
    // changes the snapshot. Folders themselves are left out, so a new empty folder would not show.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    }
    return files;
}

// The lines inspect prints for a key header's key, year, position and counter.
std::string KeyLines(const std::string &label, const std::string &name, int32_t position,
                     int32_t counter) {
    // The label and its colon are padded to 18 columns to line up with the fixed lines below. For
    // example, "key:" gets 14 spaces and "outer key:" gets 8, matching "year:" plus 13 spaces. A
    // label longer than 18 would be cut.
    std::string keyLabel = label + ":";
    keyLabel.resize(18, ' ');
    // The key line shows the key's file name, its name, a dot and kYear. The year line shows
    // kFullYear.
    return "  " + keyLabel + name + "." + kYear + "\n" + "  year:             " + kFullYear + "\n" +
           "  position:         " + std::to_string(position) + "\n" +
           "  counter:          " + std::to_string(counter) + "\n";
}

// The fixture adds no members; it only gives these tests their own group name.
class VltInspect : public VltFixture {};

// A key file is recognised either by its name under Clefs or, under any other name, by its size.
TEST_F(VltInspect, KeyFiles) {
    // The key is written with 1000 bytes already used. "left" is printed as length minus used
    // minus one: 65536 - 1000 - 1 = 64535.
    WriteKey("dupont", 2, kKeyBytes, 1000);
    const std::string user = RelativeKey("dupont");
    EXPECT_RUN(Vlt({"inspect", user}), 0,
               user + ": key file (guessed from its name, Clefs/dupont." + kYear +
                   ", the key's own)\n" + KeyLines("key", "dupont", 1000, 0) +
                   "  key length:       65536 bytes\n"
                   "  used:             1000 bytes\n"
                   "  left:             64535 bytes for sealings; key bytes are never used twice\n",
               "");

    // Under another name the size tells; a key used to its end wraps at the next sealing.
    WriteKey("Master", 1, 300, 300);
    // The copy's name follows no key naming, so inspect can only judge by size. The header still
    // names Master, so the key lines are unchanged.
    std::filesystem::copy_file(masterKey, dir / "spare");
    EXPECT_RUN(Vlt({"inspect", "spare"}), 0,
               "spare: key file (guessed: its size is the key header and its key length)\n" +
                   KeyLines("key", "Master", 300, 0) +
                   "  key length:       300 bytes\n"
                   "  used:             300 bytes\n"
                   "  left:             0 bytes: exhausted, no sealing fits any more\n",
               "");
}

// A text sealing adds the recipient trailer to the message. The expected outer layer is the
// message size plus 448.
TEST_F(VltInspect, SealedTextAndBinaryFiles) {
    Write("mail.txt", "Bonjour\n");
    ASSERT_EQ(Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys", "--to", "a@x"}).status,
              0);
    // For example, 8 bytes of "Bonjour\n" plus the 25-byte trailer make 33 bytes, and the outer
    // layer is printed as 481 bytes.
    const size_t message = 8 + std::string("#DESTBEGIN#a@x,,#DESTEND#").size();
    EXPECT_RUN(Vlt({"inspect", "mail.txt.vlt"}), 0,
               "mail.txt.vlt: sealed text file\n" + KeyLines("outer key", "dupont", 0, 1) +
                   "  outer layer:      " + std::to_string(message + 448) + " bytes (" +
                   std::to_string(message) +
                   " bytes sealed inside two key headers)\n"
                   "  tag:              authenticated (the tag is checked when it is opened)\n",
               "");

    // This is read after the first sealing, so it is where the second sealing starts in dupont's
    // key. The counter has gone from 1 to 2.
    const int32_t position = Position(userKey);
    // A binary sealing adds no trailer: 5000 bytes give an outer layer of 5000 + 448 = 5448.
    testsupport::WriteFile(dir / "photo", testsupport::PatternBytes(5000, 9));
    ASSERT_EQ(Vlt({"seal-binary", "-s", "photo", "-u", "dupont", "-k", "keys"}).status, 0);
    const std::string layer = KeyLines("outer key", "dupont", position, 2) +
                              "  outer layer:      5448 bytes (5000 bytes sealed inside two "
                              "key headers)\n"
                              "  tag:              authenticated (the tag is checked when it is "
                              "opened)\n";
    EXPECT_RUN(Vlt({"inspect", "photo.vlb"}), 0,
               "photo.vlb: sealed binary file (guessed from its name ending in .vlb)\n" + layer,
               "");
    // Under a name without .vlb, the same file is recognised by its size against the key length
    // its header names.
    std::filesystem::copy_file(dir / "photo.vlb", dir / "photo.sealed");
    EXPECT_RUN(Vlt({"inspect", "photo.sealed"}), 0,
               "photo.sealed: sealed binary file (guessed: shorter than the key header and the "
               "65536 bytes of key its header names)\n" +
                   layer,
               "");
    // Sealed by the driver library: no tag.
    ASSERT_EQ(crypterbinaire2((dir / "photo").c_str(), (dir / "old.vlb").c_str(), "dupont",
                              keys.c_str(), 0),
              kNoErr);
    // Only the tag line is checked for a file sealed through crypterbinaire2.
    const auto old = Vlt({"inspect", "old.vlb"});
    EXPECT_NE(old.out.find("  tag:              not authenticated: sealed without a tag\n"),
              std::string::npos)
        << old.out;
}

TEST_F(VltInspect, ContainersTellStoredAndOriginalSizes) {
    std::string text;
    // Each line is 19 bytes, so the text is 1900 bytes, the "original" printed below.
    for (int i = 0; i < 100; ++i) text += "Ligne du courrier.\n";
    const Entries files = {{"lettre.txt", testsupport::ToBytes(text)},
                           {"photo.jpg", testsupport::PatternBytes(700, 4)}};
    for (const auto &[name, bytes] : files) testsupport::WriteFile(dir / name, bytes);
    ASSERT_EQ(Vlt({"pack", "-o", "lzo.vpj", "--lzo", "--from", "alice", "--to", "bob", "lettre.txt",
                   "photo.jpg"})
                  .status,
              0);
    ASSERT_EQ(Vlt({"pack", "-o", "plain.vpj", "lettre.txt", "photo.jpg"}).status, 0);
    // A one-entry block is 88 + 52 + name + stored bytes long.
    auto packedSize = [&](size_t i) {
        // A one-entry LZO block is built of the same file. Its fixed 140 bytes and the name are
        // taken away, leaving the stored size of that entry.
        return std::to_string(PackedBlock(kformatLZOcompresse, {files[i]}).size() - 140 -
                              files[i].first.size());
    };
    // This makes sure LZO really shrinks the text, so the stored and original sizes in the LZO
    // listing differ.
    ASSERT_LT(std::stoul(packedSize(0)), text.size());

    // Several files in one run are reported in argument order. The plain container was packed
    // without --from or --to, so its sender and recipient are empty.
    EXPECT_RUN(Vlt({"inspect", "lzo.vpj", "plain.vpj"}), 0,
               "lzo.vpj: attachment container\n"
               "  format:           2 (LZO1X-compressed)\n"
               "  sender:           alice\n"
               "  recipient:        bob\n"
               "  entries:          2\n"
               "    lettre.txt: stored " +
                   packedSize(0) +
                   " bytes, original 1900 bytes\n"
                   "    photo.jpg: stored " +
                   packedSize(1) +
                   " bytes, original 700 bytes\n"
                   "plain.vpj: attachment container\n"
                   "  format:           1 (stored as they are)\n"
                   "  sender:           \n"
                   "  recipient:        \n"
                   "  entries:          2\n"
                   "    lettre.txt: stored 1900 bytes, original 1900 bytes\n"
                   "    photo.jpg: stored 700 bytes, original 700 bytes\n",
               "");

    const Bytes whole = ReadFile(dir / "plain.vpj");
    // Dropping the last 10 bytes leaves a truncated container. Inspect prints nothing on stdout
    // for it, only the error.
    testsupport::WriteFile(dir / "cut.vpj", Bytes(whole.begin(), whole.end() - 10));
    EXPECT_RUN(Vlt({"inspect", "cut.vpj"}), 252, "",
               "vlt: cut.vpj: damaged or truncated container (kPbErr/kFrameTooShort, -4)\n");

    // An entry whose packed bytes are damaged is listed, and the failure follows.
    Bytes bad = PackedBlock(kformatLZOcompresse, {{"a", testsupport::ToBytes("abcabcabcabc")}});
    // The stored size is taken before the damage: the block less its 88 and 52 fixed bytes and the
    // one-byte name "a".
    const std::string stored = std::to_string(bad.size() - 88 - 52 - 1);
    bad[bad.size() - 4 - 3] ^= 0xFF;  // inside the packed bytes
    testsupport::WriteFile(dir / "bad.vpj", bad);
    // The entry is still listed, with "original unknown", before the error and the status 242.
    EXPECT_RUN(Vlt({"inspect", "bad.vpj"}), 242,
               "bad.vpj: attachment container\n"
               "  format:           2 (LZO1X-compressed)\n"
               "  sender:           \n"
               "  recipient:        \n"
               "  entries:          1\n"
               "    a: stored " +
                   stored + " bytes, original unknown (does not unpack)\n",
               "vlt: bad.vpj: an entry does not unpack (kErrLZOCompress, -14)\n");
}

TEST_F(VltInspect, UnknownAndMissingFilesAndNothingIsWritten) {
    Write("notes.txt", "hello");
    Write("mail.txt", "Bonjour\n");
    ASSERT_EQ(Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys"}).status, 0);
    ASSERT_EQ(Vlt({"pack", "-o", "b.vpj", "--lzo", "notes.txt"}).status, 0);
    // The snapshot is taken after sealing and packing, so only what inspect itself might write is
    // compared.
    const auto before = Snapshot(dir.path());

    // One missing file among five makes the whole run end with status 255, while the others are
    // still reported.
    const auto run =
        Vlt({"inspect", "notes.txt", "none", "mail.txt.vlt", "b.vpj", RelativeKey("Master")});
    EXPECT_EQ(run.status, 255);
    // rfind at 0 checks that stdout starts with this text. The unknown file comes first, and
    // "none" adds no stdout line before mail.txt.vlt.
    EXPECT_EQ(run.out.rfind("notes.txt: unknown: not a key file, a sealed file or an attachment "
                            "container (5 bytes)\nmail.txt.vlt: sealed text file\n",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("b.vpj: attachment container\n"), std::string::npos);
    EXPECT_NE(run.out.find(RelativeKey("Master") + ": key file"), std::string::npos);
    EXPECT_EQ(run.err,
              "vlt: none: cannot read the file: No such file or directory "
              "(kOtherErr, -1)\n");
    // Nothing below the folder changed, the key folder included.
    EXPECT_EQ(Snapshot(dir.path()), before);
}

}  // namespace
