// End-to-end runs of vlt seal and open on text in a charset: French text round trips or is
// noticed, line ends, characters refused before any key byte is used, --replace, --strict,
// --crlf and --charset.
#include "support/VltFixture.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;

// Runs vlt seal and open in the test folder with the keys of "Master" and "dupont".
class VltCharset : public VltFixture {
  protected:
    // Both key files, to show that a refused sealing used none of their bytes.
    Bytes Keys() const {
        // Joins both key files, so one comparison shows that neither changed.
        Bytes both = ReadFile(dir / RelativeKey("Master"));
        const Bytes user = ReadFile(dir / RelativeKey("dupont"));
        both.insert(both.end(), user.begin(), user.end());
        return both;
    }
    // Each run replaces what the one before wrote (--force).
    testsupport::RunResult Seal(std::vector<std::string> options) {
        // Seals mail.txt for user dupont with the folder "keys". The result is mail.txt.vlt, which
        // Open reads and opens into mail.txt.vlt.txt.
        std::vector<std::string> args = {"seal",   "-s", "mail.txt", "-u",
                                         "dupont", "-k", "keys",     "--force"};
        args.insert(args.end(), options.begin(), options.end());
        return Vlt(args);
    }
    testsupport::RunResult Open(std::vector<std::string> options) {
        std::vector<std::string> args = {"open", "-s", "mail.txt.vlt", "-k", "keys", "--force"};
        args.insert(args.end(), options.begin(), options.end());
        return Vlt(args);
    }
};

// The 45 common characters of French mail: 40 come back as they are, 5 changed and noticed.
TEST_F(VltCharset, FrenchCharactersRoundTripOrAreNoticed) {
    const std::string french = "àâäçéèêëîïôöùûüÿœæÀÂÄÇÉÈÊËÎÏÔÖÙÛÜŸŒÆ’“”«»—–…€\n";
    // This differs from `french` in exactly the five characters noticed below: ’ → ', ” → î, Ÿ →
    // û, Î → Œ, Ï → œ. Each notice counts one occurrence.
    const std::string opened = "àâäçéèêëîïôöùûüÿœæÀÂÄÇÉÈÊËŒœÔÖÙÛÜûŒÆ'“î«»—–…€\n";
    Write("mail.txt", french);
    // EXPECT_RUN checks the exit status, then standard output, then standard error.
    EXPECT_RUN(Seal({}), 0, "",
               "vlt: mail.txt: notice: 1 × ’ (U+2019) sealed as ' (U+0027)\n"
               "vlt: mail.txt: notice: 1 × ” (U+201D) sealed as î (U+00EE)\n"
               "vlt: mail.txt: notice: 1 × Ÿ (U+0178) sealed as û (U+00FB)\n"
               "vlt: mail.txt: notice: 1 × Î (U+00CE) sealed as Œ (U+0152)\n"
               "vlt: mail.txt: notice: 1 × Ï (U+00CF) sealed as œ (U+0153)\n");
    // Changed characters are noticed only when sealing. Opening prints nothing.
    EXPECT_RUN(Open({}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), opened);

    // Without the five, everything comes back as it was, and --strict has nothing to refuse.
    const std::string exact = "àâäçéèêëîïôöùûüÿœæÀÂÄÇÉÈÊËÔÖÙÛÜŒÆ“«»—–…€\n";
    Write("mail.txt", exact);
    EXPECT_RUN(Seal({"--strict"}), 0, "", "");
    EXPECT_RUN(Open({}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), exact);
}

TEST_F(VltCharset, LineEnds) {
    // CR LF, a lone CR ("old\rmac") and LF all open as LF. With --crlf, each line end is written
    // as CR LF.
    Write("mail.txt", "Bonjour,\r\n\r\nà jeudi.\r\nold\rmac\n");
    EXPECT_RUN(Seal({}), 0, "", "");
    EXPECT_RUN(Open({}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "Bonjour,\n\nà jeudi.\nold\nmac\n");
    EXPECT_RUN(Open({"--crlf"}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "Bonjour,\r\n\r\nà jeudi.\r\nold\r\nmac\r\n");
}

TEST_F(VltCharset, RefusedBeforeAnyKeyByteIsUsed) {
    const Bytes keys = Keys();
    const struct {
        const char *text;
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {"Salut\nça va ? 😀\n",
         {},
         "vlt: mail.txt: line 2, column 9: character '😀' (U+1F600) cannot be sealed "
         "(--replace puts \"?\" in its place)\n"},
        {"Привет\n",
         {"--strict"},
         "vlt: mail.txt: line 1, column 1: character 'П' (U+041F) cannot be sealed "
         "(--replace puts \"?\" in its place)\n"},
        {"C’est\n",
         {"--strict"},
         "vlt: mail.txt: line 1, column 2: character '’' (U+2019) would open as ''' (U+0027): "
         "refused by --strict\n"},
        {"caf\xE9\n",
         {},
         "vlt: mail.txt: line 1, column 4: byte 0xE9 is not UTF-8 text (--charset names the "
         "file's charset; --replace puts \"?\" in its place)\n"},
    };
    for (const auto &c : cases) {
        Write("mail.txt", c.text);
        // A refused text exits with 3, writes no sealed file and leaves the keys as they were.
        EXPECT_RUN(Seal(c.options), 3, "", c.err);
        EXPECT_FALSE(testsupport::FileExists(dir / "mail.txt.vlt"));
        EXPECT_EQ(Keys(), keys);
    }
    // Option errors exit with 2, and also leave the keys untouched.
    EXPECT_RUN(Seal({"--charset", "NO-SUCH-CHARSET"}), 2, "",
               "vlt: mail.txt: unknown charset 'NO-SUCH-CHARSET' (see 'iconv --list')\n");
    EXPECT_RUN(Seal({"--strict", "--replace"}), 2, "",
               "vlt seal: --strict and --replace cannot go together (see 'vlt seal --help')\n");
    EXPECT_EQ(Keys(), keys);
}

TEST_F(VltCharset, ReplacePutsAQuestionMark) {
    Write("mail.txt", "Salut 😀\nПривет’\n");
    EXPECT_RUN(Seal({"--replace"}), 0, "",
               "vlt: mail.txt: notice: 1 × ’ (U+2019) sealed as ' (U+0027)\n"
               "vlt: mail.txt: notice: 7 characters replaced by \"?\" (the first: '😀 (U+1F600)', "
               "line 1, column 7)\n");
    EXPECT_RUN(Open({}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "Salut ?\n" + std::string(6, '?') + "'\n");
}

TEST_F(VltCharset, OtherCharsets) {
    // The input is converted from ISO-8859-1 and its CR LF becomes LF.
    Write("mail.txt", "\xE9t\xE9 \xA9 \xD7\r\n");  // ISO-8859-1
    EXPECT_RUN(Seal({"--charset", "ISO-8859-1"}), 0, "", "");
    EXPECT_RUN(Open({}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "été © ×\n");

    Write("mail.txt", "5 € à régler\n");
    EXPECT_RUN(Seal({}), 0, "", "");
    // ISO-8859-1 has no byte for €, so it is written as "?". WINDOWS-1252 has one, 0x80.
    EXPECT_RUN(Open({"--charset", "ISO-8859-1"}), 0, "",
               "vlt: mail.txt.vlt: notice: 1 character that ISO-8859-1 has no bytes for written "
               "as \"?\"\n");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "5 ? \xE0 r\xE9gler\n");
    EXPECT_RUN(Open({"--charset", "WINDOWS-1252", "--crlf"}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "5 \x80 \xE0 r\xE9gler\r\n");
    EXPECT_RUN(Open({"--charset", "NO-SUCH-CHARSET"}), 2, "",
               "vlt: mail.txt.vlt: unknown charset 'NO-SUCH-CHARSET' (see 'iconv --list')\n");
}

// A text of several pieces: characters and CR LF cut between pieces, line numbers far in.
TEST_F(VltCharset, LongTextsStreamThrough) {
    // 16 << 20 is 16 MiB per key, enough for 40000 lines sealed twice.
    WriteSparseKey("Master", 16 << 20);
    WriteSparseKey("dupont", 16 << 20);
    const std::string line = "Ça coûte 5 € — « voilà », l’été\r\n";
    std::string text, opened;
    for (int i = 0; i < 40000; ++i) {
        text += line;
        opened += "Ça coûte 5 € — « voilà », l'été\n";
    }
    Write("mail.txt", text);
    // One notice counts all 40000 curly apostrophes together.
    EXPECT_RUN(Seal({}), 0, "", "vlt: mail.txt: notice: 40000 × ’ (U+2019) sealed as ' (U+0027)\n");
    EXPECT_RUN(Open({}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), opened);

    Write("mail.txt", text + "ok 😀\n");
    const Bytes keys = Keys();
    EXPECT_RUN(Seal({}), 3, "",
               "vlt: mail.txt: line 40001, column 4: character '😀' (U+1F600) cannot be sealed "
               "(--replace puts \"?\" in its place)\n");
    EXPECT_EQ(Keys(), keys);
}

}  // namespace
