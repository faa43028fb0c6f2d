// vlt and the safety of pads, end to end: what vlt keys tells of each key, slices made with
// vlt keys split, warnings about key files others may read, the ledger that catches key bytes
// used twice (a restored key folder, two copies of a key), and the refusals of the master key
// as a user's key and of a sealed file whose layers are out of order.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/Reference.h"
#include "support/VltFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

class VltKeys : public VltFixture {
  protected:
    // Writes a key file's bytes at `path` (of the test's folder), owner-only.
    void PutKey(const std::string &path, const Bytes &bytes) {
        testsupport::WriteFile(dir / path, bytes);
        ASSERT_EQ(::chmod((dir / path).c_str(), 0600), 0);
    }
    std::string Year() const { return testsupport::CurrentYearText(); }
    std::string FullYear() const { return std::to_string(testsupport::CurrentYear()); }
};

TEST_F(VltKeys, ListsWhatEachKeyHasLeftAsATableAndAsJson) {
    WriteKey("martin", 3, 300, 100);  // fewer bytes left than a user key sealing takes
    Write("keys/Clefs/notes.txt", "not a key");
    Write("mail.txt", "Bonjour\n");
    ASSERT_EQ(Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys"}).status, 0);
    const size_t message = std::string("Bonjour\n#DESTBEGIN#,,#DESTEND#").size();
    const auto row = [&](const std::string &name, const std::string &length,
                         const std::string &used, const std::string &left, const std::string &state,
                         const std::string &mode) {
        char line[200];
        std::snprintf(line, sizeof line, "%-24s %5s %12s %12s %12s %6s %-10s %s\n", name.c_str(),
                      name == "notes.txt" ? "-" : FullYear().c_str(), length.c_str(), used.c_str(),
                      left.c_str(), "-", state.c_str(), mode.c_str());
        return std::string(line);
    };
    ASSERT_EQ(::chmod((dir / "keys/Clefs/notes.txt").c_str(), 0600), 0);
    EXPECT_RUN(Vlt({"keys", "-k", "keys"}), 0,
               "KEY                       YEAR       LENGTH         USED         LEFT  SLICE "
               "STATE      MODE\n" +
                   row("Master." + Year(), "65536", std::to_string(message),
                       std::to_string(65535 - message), "ok", "0600") +
                   row("dupont." + Year(), "65536", std::to_string(message + 224 + 32),
                       std::to_string(65535 - message - 224 - 32), "ok", "0600") +
                   row("martin." + Year(), "300", "100", "199", "exhausted", "0600") +
                   row("notes.txt", "-", "-", "-", "not a key", "0600"),
               "");
    const std::string json = Vlt({"keys", "-k", "keys", "--json"}).out;
    EXPECT_NE(json.find("{\"file\":\"martin." + Year() +
                        "\",\"state\":\"exhausted\",\"name\":\"martin\",\"year\":" + FullYear() +
                        ",\"key_length\":300,\"position\":100,\"counter\":0,\"used\":100,"
                        "\"left\":199,\"exhausted\":true,\"slice\":null,\"mode\":\"0600\","
                        "\"problems\":[]}"),
              std::string::npos)
        << json;
}

TEST_F(VltKeys, KeyFilesOthersMayReadAreNamedWithTheCommandThatMendsThem) {
    ASSERT_EQ(::chmod(userKey.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((keys + "Clefs").c_str(), 0777), 0);
    Write("mail.txt", "Bonjour\n");
    const std::string folder = "keys/Clefs", user = RelativeKey("dupont");
    const std::string warnings =
        "vlt: " + folder + ": warning: key folder readable or writable by group or others " +
        "(mode 0777): chmod 700 " + folder + "\nvlt: " + user +
        ": warning: key file readable or writable by group or others (mode 0644): chmod 600 " +
        user + "\n";
    EXPECT_RUN(Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys"}), 0, "", warnings);
    const auto opened = Vlt({"open", "-s", "mail.txt.vlt", "-k", "keys"});
    EXPECT_EQ(opened.status, 0);
    EXPECT_NE(opened.err.find("chmod 600 " + user), std::string::npos) << opened.err;
    const auto listed = Vlt({"keys", "-k", "keys"});
    EXPECT_NE(listed.err.find("chmod 700 keys/Clefs"), std::string::npos) << listed.err;
}

TEST_F(VltKeys, SlicesSealApartAndTheWholeKeyOpensWhatTheySeal) {
    EXPECT_RUN(Vlt({"keys", "split", "-k", "keys", "-n", "dupont", "--parts", "2", "-o", "out"}), 0,
               "made slice out/part1/Clefs/dupont." + Year() +
                   "\n"
                   "made slice out/part2/Clefs/dupont." +
                   Year() + "\n",
               "");
    // The key itself seals no more.
    Write("mail.txt", "Bonjour\n");
    const auto refused = Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys"});
    EXPECT_EQ(refused.status, 248);
    EXPECT_NE(refused.err.find("is exhausted: 0 bytes left"), std::string::npos) << refused.err;
    // A device with slice 2 (and its own master key) seals; the key folder with the whole key
    // opens it.
    PutKey("out/part2/Clefs/Master." + Year(), ReadFile(masterKey));
    EXPECT_RUN(Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "out/part2", "-o", "s.vlt"}), 0,
               "", "");
    EXPECT_RUN(Vlt({"open", "-s", "s.vlt", "-k", "keys"}), 0, "", "");
    EXPECT_EQ(Read("s.vlt.txt"), "Bonjour\n");
    const std::string listing = Vlt({"keys", "-k", "out/part2"}).out;
    EXPECT_NE(listing.find("dupont." + Year()), std::string::npos);
    EXPECT_NE(listing.find("   2/2 ok"), std::string::npos) << listing;
    // Splitting again: nothing left, the slices never replaced.
    const auto again =
        Vlt({"keys", "split", "-k", "keys", "-n", "dupont", "--parts", "2", "-o", "out"});
    EXPECT_EQ(again.status, 255);
    EXPECT_EQ(again.err, "vlt: out/part1/Clefs/dupont." + Year() +
                             ": a key file is already there, never replaced (kOtherErr, -1)\n");
}

TEST_F(VltKeys, TheLedgerCatchesARestoredKeyAndAMessageSealedWithUsedKeyBytes) {
    Write("a.txt", "first message\n");
    Write("b.txt", "second message\n");
    const Bytes userBefore = ReadFile(userKey);
    ASSERT_EQ(Vlt({"seal", "-s", "a.txt", "-u", "dupont", "-k", "keys"}).status, 0);

    // The key folder restored from a backup: dupont's key stands where it stood before.
    const Bytes userAfter = ReadFile(userKey);
    testsupport::WriteFile(userKey, userBefore);
    const auto refused = Vlt({"seal", "-s", "b.txt", "-u", "dupont", "-k", "keys"});
    EXPECT_EQ(refused.status, 248);
    EXPECT_NE(refused.err.find("this is a copy of the key or a key folder restored from a "
                               "backup; nothing was sealed"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(testsupport::FileExists(dir / "b.txt.vlt"));
    EXPECT_EQ(ReadFile(userKey), userBefore);

    // A copy of the keys without that ledger seals the second message with the same bytes;
    // the recipient's ledger shows it when both are opened.
    ASSERT_EQ(::mkdir((dir / "copy").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "copy/Clefs").c_str(), 0700), 0);
    PutKey("copy/Clefs/dupont." + Year(), userBefore);
    PutKey("copy/Clefs/Master." + Year(), ReadFile(masterKey));
    ASSERT_EQ(Vlt({"seal", "-s", "b.txt", "-u", "dupont", "-k", "copy"}).status, 0);
    testsupport::WriteFile(userKey, userAfter);
    ASSERT_EQ(::mkdir((dir / "recipient").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "recipient/Clefs").c_str(), 0700), 0);
    PutKey("recipient/Clefs/dupont." + Year(), userBefore);
    PutKey("recipient/Clefs/Master." + Year(), ReadFile(masterKey));
    EXPECT_RUN(Vlt({"open", "-s", "a.txt.vlt", "-k", "recipient"}), 0, "", "");
    // Opening the same message again is no reuse.
    EXPECT_RUN(Vlt({"open", "-s", "a.txt.vlt", "-k", "recipient", "--force"}), 0, "", "");
    const auto second = Vlt({"open", "-s", "b.txt.vlt", "-k", "recipient"});
    EXPECT_EQ(second.status, 0);
    EXPECT_NE(second.err.find("vlt: b.txt.vlt: warning: KEY BYTES USED TWICE: this message's "
                              "bytes 0 to "),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("were also used by the message opened in a.txt.vlt"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(Read("b.txt.vlt.txt"), "second message\n");
    // The recipient's ledger holds both layers of each opening.
    const auto csv = Vlt({"ledger", "-k", "recipient", "--csv"});
    EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 1 + 3 * 2);
}

TEST_F(VltKeys, SealingsThatRunAtOnceFromOneKeyFolderAreNoCopy) {
    Write("mail.txt", "Bonjour\n");
    const std::vector<int> statuses = testsupport::RunAtOnce(6, [&](int i) {
        return Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys", "-o",
                    "m" + std::to_string(i) + ".vlt"})
            .status;
    });
    for (const int status : statuses) EXPECT_EQ(status, 0);
    // Each sealing took the inner block's key bytes and the tag's 32.
    EXPECT_EQ(
        Position(userKey),
        6 * static_cast<int>(std::string("Bonjour\n#DESTBEGIN#,,#DESTEND#").size() + 224 + 32));
}

TEST_F(VltKeys, AKeyFolderWithoutRoomForTheLedgerIsSaidOnceAndTheWorkGoesOn) {
    Write("mail.txt", "Bonjour\n");
    ASSERT_EQ(Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys"}).status, 0);
    // A folder standing where the ledger would be stands for a medium it cannot be written on.
    ASSERT_EQ(std::remove((keys + "vlt-ledger.sqlite").c_str()), 0);
    ASSERT_EQ(::mkdir((keys + "vlt-ledger.sqlite").c_str(), 0700), 0);
    const auto opened = Vlt({"open", "-s", "mail.txt.vlt", "-k", "keys"});
    EXPECT_EQ(opened.status, 0);
    EXPECT_EQ(std::count(opened.err.begin(), opened.err.end(), '\n'), 1) << opened.err;
    EXPECT_NE(opened.err.find("ledger not available"), std::string::npos) << opened.err;
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "Bonjour\n");
}

TEST_F(VltKeys, TheMasterKeyNeverSealsAndLayersOutOfOrderNeverOpen) {
    Write("mail.txt", "Bonjour\n");
    EXPECT_RUN(Vlt({"seal", "-s", "mail.txt", "-u", "Master", "-k", "keys"}), 255, "",
               "vlt: mail.txt: the master key never seals the outer layer: name a user's key "
               "(kOtherErr, -1)\n");
    // An insider's file: the master key outside, dupont's key inside at his next position.
    const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
    testsupport::WriteFile(
        dir / "gift.pdf.vlb",
        reference::SealLayer(master, reference::SealLayer(user, Bytes(4096, 0))));
    EXPECT_RUN(Vlt({"open-binary", "-s", "gift.pdf.vlb", "-k", "keys"}), 250, "",
               "vlt: gift.pdf.vlb: bad key header in the outer layer: not version 1, or not a "
               "user's key (kBadKeyHeader, -6)\n");
    EXPECT_FALSE(testsupport::FileExists(dir / "gift.pdf"));
}

}  // namespace
