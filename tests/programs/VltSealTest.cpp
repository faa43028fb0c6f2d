// End-to-end runs of vlt: keygen, seal, open, seal-binary, open-binary, the failure lines, the
// wrap-round warning, and the help.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "support/VltFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

const std::string kYear = testsupport::CurrentYearText();
// The body in UTF-8 (what vlt reads and writes in the C locale), and as local text.
const std::string kBody = "Cher coll\xC3\xA8gue,\nla r\xC3\xA9union est jeudi.\n";
const std::string kLocalBody = "Cher coll\xE8gue,\nla r\xE9union est jeudi.\n";

class VltSeal : public VltFixture {};

TEST_F(VltSeal, KeygenThenSealThenOpenGivesBackTheBody) {
    EXPECT_RUN(Vlt({"keygen", "-k", "k2", "-n", "Master", "-l", "4K"}), 0,
               "made key file k2/Clefs/Master." + kYear + ": 4096 key bytes\n", "");
    EXPECT_RUN(Vlt({"keygen", "--keys", "k2/", "--name", "alice", "--length", "5000"}), 0,
               "made key file k2/Clefs/alice." + kYear + ": 5000 key bytes\n", "");
    // Key files land in KEYDIR/Clefs/NAME.YEARTEXT, and "k2/" gives the same path as "k2", with no
    // doubled slash. The "4K" in the run above is read as 4096 key bytes.
    const std::string aliceKey = dir / ("k2/Clefs/alice." + kYear);
    struct stat st {};
    ASSERT_EQ(::stat(aliceKey.c_str(), &st), 0);
    // Only the owner may read or write a new key file, so any other permission bit fails here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const Bytes key = ReadFile(aliceKey);
    // A key file is a 224-byte header followed by the key bytes: for a length of 5000 that is 5224
    // bytes.
    ASSERT_EQ(key.size(), 224u + 5000u);
    // The header fields are read at fixed byte offsets. A new key starts at position 0, and
    // sealing moves that position forward.
    EXPECT_EQ(testsupport::BigEndianAt(key, 0), 1);                           // version
    EXPECT_EQ(testsupport::BigEndianAt(key, 4), testsupport::CurrentYear());  // year
    EXPECT_EQ(testsupport::BigEndianAt(key, 88), 5000);                       // key length
    EXPECT_EQ(testsupport::BigEndianAt(key, 92), 0);                          // position

    Write("mail.txt", kBody);
    EXPECT_RUN(Vlt({"seal", "-s", "mail.txt", "-u", "alice", "-k", "k2", "--to", "a@x", "--cc",
                    "b@x", "--bcc", "c@x"}),
               0, "", "");
    // Sealing writes a larger position back into the user's key file, so the next sealing starts
    // after the bytes this one used.
    EXPECT_GT(testsupport::BigEndianAt(ReadFile(aliceKey), 92), 0);
    // Open takes no -u. Its output is the source name with ".txt" appended, and the
    // --to/--cc/--bcc recipients do not appear in the opened body.
    EXPECT_RUN(Vlt({"open", "-s", "mail.txt.vlt", "-k", "k2"}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), kBody);

    // -o names the sealed file.
    EXPECT_RUN(Vlt({"seal", "-s", "mail.txt", "-u", "alice", "-k", "k2", "-o", "other"}), 0, "",
               "");
    // The ".txt" is appended whatever the source is named, so "other" opens to "other.txt".
    EXPECT_RUN(Vlt({"open", "--source", "other", "--keys", "k2"}), 0, "", "");
    EXPECT_EQ(Read("other.txt"), kBody);
}

TEST_F(VltSeal, KeygenRefusesToOverwriteAndBadValues) {
    // With -y 1999 the key file's name ends in ".99", not in kYear.
    ASSERT_EQ(Vlt({"keygen", "-k", "keys", "-n", "alice", "-l", "64", "-y", "1999"}).status, 0);
    const std::string made = dir / "keys/Clefs/alice.99";
    const Bytes before = ReadFile(made);
    ASSERT_EQ(before.size(), 224u + 64u);
    // Every failure status here is 256 plus the negative code named at the end of the line:
    // kOtherErr -1 gives 255, KeyNotFoundErr -5 gives 251, and so on.
    EXPECT_RUN(Vlt({"keygen", "-k", "keys", "-n", "alice", "-l", "64", "-y", "1999"}), 255, "",
               "vlt: keys/Clefs/alice.99: key file already exists, not overwritten "
               "(kOtherErr, -1)\n");
    // The refused run left the existing key byte for byte as it was.
    EXPECT_EQ(ReadFile(made), before);
    // The fixture's key of this year is not replaced either.
    const Bytes master = ReadFile(masterKey);
    // The fixture already made this year's Master key, so even a different length is refused with
    // 255.
    EXPECT_EQ(Vlt({"keygen", "-k", "keys", "-n", "Master", "-l", "10"}).status, 255);
    EXPECT_EQ(ReadFile(masterKey), master);

    // These cover a name with a slash, "..", a 41-character name, a zero, unknown-suffix, negative
    // or too-large length, a year before 1900, and a missing -l. Each must end as a usage error
    // (status 2), not as a run failure.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"-n", "a/b", "-l", "10"},
             {"-n", "..", "-l", "10"},
             {"-n", std::string(41, 'n'), "-l", "10"},
             {"-n", "bob", "-l", "0"},
             {"-n", "bob", "-l", "12X"},
             {"-n", "bob", "-l", "-5"},
             {"-n", "bob", "-l", "3G"},
             {"-n", "bob", "-l", "10", "-y", "1899"},
             {"-n", "bob"},
         }) {
        std::vector<std::string> args = {"keygen", "-k", "keys"};
        args.insert(args.end(), bad.begin(), bad.end());
        const auto run = Vlt(args);
        // bad[1] is the name given to -n, printed to show which case failed.
        EXPECT_EQ(run.status, 2) << bad[1] << " " << run.err;
        // rfind with position 0 is a starts-with test: the message must begin "vlt keygen: ".
        EXPECT_EQ(run.err.rfind("vlt keygen: ", 0), 0u) << run.err;
    }
    // None of the refused runs named bob may have left a key file behind.
    EXPECT_FALSE(testsupport::FileExists(dir / ("keys/Clefs/bob." + kYear)));
}

TEST_F(VltSeal, SealBinaryThenOpenBinaryGivesBackTheFile) {
    const Bytes photo = testsupport::PatternBytes(5000, 7);
    testsupport::WriteFile(dir / "photo.jpg", photo);
    // The key folder without its final "/".
    EXPECT_RUN(Vlt({"seal-binary", "-s", "photo.jpg", "-u", "dupont", "-k", "keys"}), 0, "", "");
    // The sealed binary file is a fixed 448 bytes longer than its source: 5000 bytes give 5448.
    EXPECT_EQ(ReadFile(dir / "photo.jpg.vlb").size(), photo.size() + 448);
    // The original is removed first, so the comparison proves open-binary wrote it again.
    std::remove((dir / "photo.jpg").c_str());
    // open-binary drops the ".vlb" suffix to name its output.
    EXPECT_RUN(Vlt({"open-binary", "-s", "photo.jpg.vlb", "-k", "keys"}), 0, "", "");
    EXPECT_EQ(ReadFile(dir / "photo.jpg"), photo);

    EXPECT_RUN(
        Vlt({"seal-binary", "-s", "photo.jpg", "-u", "dupont", "-k", "keys/", "-o", "sealed.vlb"}),
        0, "", "");
    EXPECT_RUN(Vlt({"open-binary", "-s", "sealed.vlb", "-k", "keys/"}), 0, "", "");
    // The ".vlb" suffix is dropped here too, so "sealed.vlb" opens to "sealed".
    EXPECT_EQ(ReadFile(dir / "sealed"), photo);
}

TEST_F(VltSeal, VerboseTellsWhatWasDone) {
    Write("mail.txt", kBody);
    // The master key covers the body in local text plus the recipient wrapper. With no recipients
    // the wrapper is "#DESTBEGIN#,,#DESTEND#", which is 22 bytes.
    const size_t message = kLocalBody.size() + std::string("#DESTBEGIN#,,#DESTEND#").size();
    // The sealed size counts kLocalBody, two bytes shorter than the UTF-8 kBody, since the text is
    // sealed as local text. The user key covers 256 more bytes than the master key.
    EXPECT_RUN(Vlt({"seal", "-v", "-s", "mail.txt", "-u", "dupont", "-k", "keys"}), 0, "",
               "vlt: sealed mail.txt (" + std::to_string(kLocalBody.size()) +
                   " bytes) for dupont into mail.txt.vlt (" +
                   std::to_string(ReadFile(dir / "mail.txt.vlt").size()) +
                   " bytes)\n"
                   "vlt: master key " +
                   RelativeKey("Master") + ": " + std::to_string(message) +
                   " bytes from position 0, counter 1\n"
                   "vlt: user key " +
                   RelativeKey("dupont") + ": " + std::to_string(message + 224 + 32) +
                   " bytes from position 0, counter 1\n");
    // The opened size is that of the UTF-8 body written back, kBody.size(), not the local size
    // reported when sealing.
    EXPECT_RUN(Vlt({"open", "-v", "-s", "mail.txt.vlt", "-k", "keys"}), 0, "",
               "vlt: opened mail.txt.vlt into mail.txt.vlt.txt (" + std::to_string(kBody.size()) +
                   " bytes)\n");
}

// A body sealed with the fixture's keys as mail.txt.vlt.
class VltFailures : public VltFixture {
  protected:
    // Every failure case starts from one good sealed text made with the fixture's keys.
    void SetUp() override {
        VltFixture::SetUp();
        Write("mail.txt", kBody);
        // An ASSERT inside SetUp stops the test before any case runs if this sealing fails.
        ASSERT_EQ(Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys"}).status, 0);
    }
};

TEST_F(VltFailures, OneLineNamesTheFileTheStepAndTheCode) {
    // The good sealed text is kept so each case can restore it and the helpers can build changed
    // copies from it.
    const std::string sealed = Read("mail.txt.vlt");
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {"missing user key",
         [&] { std::remove(userKey.c_str()); },
         {"open", "-s", "mail.txt.vlt", "-k", "keys"},
         251,
         "vlt: mail.txt.vlt: key file not found: " + RelativeKey("dupont") +
             " (KeyNotFoundErr, -5)\n"},
        {"missing master key",
         [&] { std::remove(masterKey.c_str()); },
         {"open", "-s", "mail.txt.vlt", "-k", "keys"},
         251,
         "vlt: mail.txt.vlt: key file not found: " + RelativeKey("Master") +
             " (KeyNotFoundErr, -5)\n"},
        {"missing source",
         [] {},
         {"open", "-s", "nothing.vlt", "-k", "keys"},
         255,
         "vlt: nothing.vlt: cannot open the sealed file: No such file or directory "
         "(kOtherErr, -1)\n"},
        {"no armour",
         [&] { Write("mail.txt.vlt", "plain text\n"); },
         {"open", "-s", "mail.txt.vlt", "-k", "keys"},
         252,
         "vlt: mail.txt.vlt: no armour found: not a sealed text (kPbErr/kFrameTooShort, -4)\n"},
        {"bad check value",
         [&] { Write("mail.txt.vlt", WithBadCheckValue(sealed)); },
         {"open", "-s", "mail.txt.vlt", "-k", "keys"},
         253,
         "vlt: mail.txt.vlt: armour check value does not match: the text was changed on its "
         "way (kCRCErr, -3)\n"},
        {"bad key header",
         [&] { Write("mail.txt.vlt", ArmouredText(BlockWithVersion(2))); },
         {"open", "-s", "mail.txt.vlt", "-k", "keys"},
         250,
         "vlt: mail.txt.vlt: bad key header in the outer layer: not version 1, or not a user's key "
         "(kBadKeyHeader, -6)\n"},
        {"block too short",
         [&] { Write("mail.txt.vlt", ArmouredText(Bytes(100, 7))); },
         {"open", "-s", "mail.txt.vlt", "-k", "keys"},
         252,
         "vlt: mail.txt.vlt: outer sealed block too short: 100 bytes "
         "(kPbErr/kFrameTooShort, -4)\n"},
        {"seal: missing source",
         [] {},
         {"seal", "-s", "none.txt", "-u", "dupont", "-k", "keys"},
         255,
         "vlt: none.txt: cannot open the source file: No such file or directory "
         "(kOtherErr, -1)\n"},
        // A missing key file is the same cause, and the same status, when sealing.
        {"seal: missing master key",
         [&] { std::remove(masterKey.c_str()); },
         {"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys"},
         251,
         "vlt: mail.txt: key file not found: " + RelativeKey("Master") + " (KeyNotFoundErr, -5)\n"},
        {"seal: missing user key",
         [&] { std::remove(userKey.c_str()); },
         {"seal-binary", "-s", "mail.txt", "-u", "dupont", "-k", "keys"},
         251,
         "vlt: mail.txt: key file not found: " + RelativeKey("dupont") + " (KeyNotFoundErr, -5)\n"},
        {"seal: a key file through a link",
         [&] {
             // The user key is moved aside and a symbolic link put at its path; sealing must
             // refuse to use a key through the link.
             const std::string real = dir / "real-dupont";
             ASSERT_EQ(std::rename(userKey.c_str(), real.c_str()), 0);
             ASSERT_EQ(::symlink(real.c_str(), userKey.c_str()), 0);
         },
         {"seal-binary", "-s", "mail.txt", "-u", "dupont", "-k", "keys"},
         255,
         "vlt: mail.txt: key file " + RelativeKey("dupont") +
             " is a link: a key file seals only where it is, never through a link (kOtherErr, "
             "-1)\n"},
        {"open-binary: missing key",
         [&] { std::remove(userKey.c_str()); },
         {"open-binary", "-s", "sealed.vlb", "-k", "keys"},
         251,
         "vlt: sealed.vlb: key file not found: " + RelativeKey("dupont") +
             " (KeyNotFoundErr, -5)\n"},
    };
    // sealed.vlb is made once here, before the cases, for the "open-binary: missing key" case to
    // read.
    ASSERT_EQ(
        Vlt({"seal-binary", "-s", "mail.txt", "-u", "dupont", "-k", "keys", "-o", "sealed.vlb"})
            .status,
        0);
    // Each pass restores the sealed text and rewrites both keys, so a key removed or replaced by a
    // link in one case does not carry into the next.
    for (const Case &c : cases) {
        Write("mail.txt.vlt", sealed);
        WriteKey("Master", 1);
        WriteKey("dupont", 2);
        c.prepare();
        // The snapshots are taken after prepare, so the comparisons below cover only what the vlt
        // run itself changed.
        const Bytes masterBefore = ReadFile(masterKey);
        const Bytes userBefore = ReadFile(userKey);
        // Every case must write nothing to standard output and exactly one error line.
        EXPECT_RUN(Vlt(c.args), c.status, "", c.err);
        // A sealing that is refused uses no key byte.
        EXPECT_EQ(ReadFile(masterKey), masterBefore) << c.what;
        EXPECT_EQ(ReadFile(userKey), userBefore) << c.what;
    }
}

TEST_F(VltSeal, ASealingThatWouldReachAKeysEndIsRefusedBeforeAnyKeyByteIsUsed) {
    const std::string body(50, 'x');
    Write("mail.txt", body);
    // With "--to a@x" the wrapper is 25 bytes, so the master key must cover 50 + 25 = 75 bytes.
    const size_t masterUse = body.size() + std::string("#DESTBEGIN#a@x,,#DESTEND#").size();
    // The bytes left are length minus position minus one. A master key of length 60 at position 0
    // reports 59 left, and one of length 50 reports 49, short of the 50 a binary sealing needs.
    const struct {
        const char *what;
        size_t masterLength;
        int32_t userPosition;  // in a key of kKeyBytes
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"master key would wrap",
         60,
         0,
         {"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys", "--to", "a@x"},
         "vlt: mail.txt: key file " + RelativeKey("Master") +
             ": 59 bytes left, this sealing needs " + std::to_string(masterUse) +
             "; nothing was sealed (key bytes are never used twice) (kOffsetOutOfRangeErr, -8)\n"},
        {"user key would wrap, checked before the master key is used",
         kKeyBytes,
         static_cast<int32_t>(kKeyBytes) - 10,
         {"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys", "--to", "a@x"},
         "vlt: mail.txt: key file " + RelativeKey("dupont") +
             " is exhausted: 9 bytes left, this sealing needs " +
             std::to_string(masterUse + 224 + 32) +
             "; nothing was sealed (key bytes are never used twice) (kOffsetOutOfRangeErr, -8)\n"},
        {"binary: exactly the bytes left would end at the key's end",
         50,
         0,
         {"seal-binary", "-s", "mail.txt", "-u", "dupont", "-k", "keys"},
         "vlt: mail.txt: key file " + RelativeKey("Master") +
             ": 49 bytes left, this sealing needs 50; nothing was sealed (key bytes are never "
             "used twice) (kOffsetOutOfRangeErr, -8)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only the master key's length and the user key's position change from case to case. In
        // the second case the user key has kKeyBytes - 10 - 1 = 9 bytes left against 75 + 256 =
        // 331 needed.
        WriteKey("Master", 1, c.masterLength);
        WriteKey("dupont", 2, kKeyBytes, c.userPosition);
        const auto master = testsupport::ReadFile(masterKey);
        const auto user = testsupport::ReadFile(userKey);
        // Status 248 is 256 - 8, from kOffsetOutOfRangeErr. The user key is checked before either
        // key is written.
        EXPECT_RUN(Vlt(c.args), 248, "", c.err);
        EXPECT_EQ(testsupport::ReadFile(masterKey), master);
        EXPECT_EQ(testsupport::ReadFile(userKey), user);
        // A refused sealing creates no output file of either kind.
        EXPECT_FALSE(testsupport::FileExists(dir / "mail.txt.vlt"));
        EXPECT_FALSE(testsupport::FileExists(dir / "mail.txt.vlb"));
    }
    // One byte more in the master key: the binary sealing fits.
    WriteKey("Master", 1, 51);
    // With length 51 there are 50 bytes left, exactly what the 50-byte binary sealing needs.
    EXPECT_RUN(Vlt({"seal-binary", "-s", "mail.txt", "-u", "dupont", "-k", "keys"}), 0, "", "");
    // After that sealing the position is 50 and the key has 0 bytes left. The last key byte is
    // never used, since the usable count is always one less than length minus position.
    EXPECT_RUN(Vlt({"inspect", RelativeKey("Master")}), 0,
               RelativeKey("Master") + ": key file (guessed from its name, Clefs/Master." +
                   testsupport::CurrentYearText() +
                   ", the key's own)\n"
                   "  key:              Master." +
                   testsupport::CurrentYearText() +
                   "\n  year:             " + std::to_string(testsupport::CurrentYear()) +
                   "\n"
                   "  position:         50\n"
                   "  counter:          1\n"
                   "  key length:       51 bytes\n"
                   "  used:             50 bytes\n"
                   "  left:             0 bytes for sealings; key bytes are never used twice\n",
               "");
}

TEST_F(VltSeal, HelpVersionAndCommandLineMistakes) {
    const auto help = Vlt({"--help"});
    EXPECT_EQ(help.status, 0);
    // The general help must begin with this usage line on standard output, with status 0.
    EXPECT_EQ(help.out.rfind("usage: vlt COMMAND [OPTIONS] [FILE...]\n", 0), 0u);
    for (const char *command :
         {"keygen", "seal", "open", "seal-binary", "open-binary", "pack", "unpack", "inspect"}) {
        // Each command must be listed in the general help on its own line, indented by two spaces.
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
        // Each command's own --help also exits 0 and lists its -h, --help option.
        const auto own = Vlt({command, "--help"});
        EXPECT_EQ(own.status, 0);
        EXPECT_EQ(own.out.rfind(std::string("usage: vlt ") + command, 0), 0u) << own.out;
        EXPECT_NE(own.out.find("-h, --help"), std::string::npos);
    }
    // -h gives the same text as --help, checked here in full for seal.
    EXPECT_RUN(Vlt({"seal", "-h"}), 0,
               "usage: vlt seal [-s FILE] -u USER [-k KEYDIR] [-o TARGET] [--force] [-q] [--to A] "
               "[--cc B] [--bcc C] [--charset NAME] [--strict] [--replace] [-v] [FILE...]\n\n"
               "Seal text files for USER, each into FILE.vlt (\"-\" or none: standard input to "
               "standard output).\n\n"
               "Options:\n"
               "  -s, --source FILE        a text file to seal (as an argument)\n"
               "  -u, --user USER          seal with the keys of this user\n"
               "  -k, --keys KEYDIR        key folder holding Clefs/ (default: the current "
               "folder)\n"
               "  -o, --output TARGET      sealed file to write (one input; \"-\": standard "
               "output)\n"
               "      --force              replace a file already at the output\n"
               "  -q, --quiet              draw no progress bar (drawn on a terminal for work "
               "over a second)\n"
               "      --to A               To recipients carried in the sealed message\n"
               "      --cc B               Cc recipients\n"
               "      --bcc C              Bcc recipients\n"
               "      --charset NAME       charset of FILE (default: the locale's, UTF-8 in C)\n"
               "      --strict             refuse characters that would open changed\n"
               "      --replace            seal characters it cannot carry as \"?\"\n"
               "  -v, --verbose            tell on standard error what was done\n"
               "  -h, --help               show this help and exit\n",
               "");

    const auto version = Vlt({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("vlt (Veltamor) 1.", 0), 0u) << version.out;

    // Every command-line mistake exits with 2, prints nothing on standard output, and names where
    // to find help.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } mistakes[] = {
        {{"frob"}, "vlt: unknown command 'frob' (see 'vlt --help')\n"},
        {{"mail", "frob"}, "vlt mail: give 'seal' or 'open' (see 'vlt --help')\n"},
        {{"seal", "-k", "x"}, "vlt seal: missing -u USER (see 'vlt seal --help')\n"},
        {{"open", "-s", "x", "--bogus"},
         "vlt open: unknown option --bogus (see 'vlt open --help')\n"},
        {{"open", "-s", "x", "-Q"}, "vlt open: unknown option -Q (see 'vlt open --help')\n"},
        {{"open", "-s"}, "vlt open: option -s needs a value (see 'vlt open --help')\n"},
        {{"open", "-o", "z", "x", "y"},
         "vlt open: -o names the output of one input: give one input with it (see 'vlt open "
         "--help')\n"},
        {{"inspect"}, "vlt inspect: missing FILE... (see 'vlt inspect --help')\n"},
    };
    for (const auto &m : mistakes) EXPECT_RUN(Vlt(m.args), 2, "", m.err);
    // Run with no arguments at all, vlt prints a usage line on standard error and exits with 2,
    // unlike --help, which exits with 0.
    const auto bare = Vlt({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.err.rfind("usage: vlt ", 0), 0u);
}

}  // namespace
