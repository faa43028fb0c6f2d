// vlt's inputs and outputs, end to end: files as plain arguments, several in one run, standard
// input and output in pipes, no file replaced without --force, and open-binary's names.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/VltFixture.h"

namespace {

class VltFiles : public VltFixture {
  protected:
    // Runs a shell command line in the test's folder, with `vlt` the built program.
    testsupport::RunResult Shell(const std::string &line) {
        return testsupport::RunProgram(
            {"/bin/bash", "-c",
             "vlt() { '" + testsupport::BuiltProgram("vlt") + "' \"$@\"; }; " + line},
            dir.path());
    }
};

TEST_F(VltFiles, SeveralFilesInOneRunAndPipes) {
    Write("a.txt", "premier\n");
    Write("b.txt", "second\n");
    EXPECT_RUN(Vlt({"seal", "-u", "dupont", "-k", "keys", "a.txt", "b.txt"}), 0, "", "");
    EXPECT_RUN(Vlt({"open", "-k", "keys", "a.txt.vlt", "-s", "b.txt.vlt"}), 0, "", "");
    EXPECT_EQ(Read("a.txt.vlt.txt"), "premier\n");
    EXPECT_EQ(Read("b.txt.vlt.txt"), "second\n");

    // Standard input to standard output, both ways, text and binary.
    const auto text = Shell("printf 'Bonjour\\n' | vlt seal -u dupont -k keys | vlt open -k keys");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Bonjour\n");
    const auto binary = Shell(
        "head -c 5000 /dev/urandom > r.bin && vlt seal-binary -u dupont -k keys - < r.bin "
        "| vlt open-binary -k keys -o - | cmp - r.bin && echo same");
    EXPECT_EQ(binary.out, "same\n") << binary.err;
    // A changed sealed text writes nothing to standard output.
    const auto changed = Shell(
        "vlt seal -u dupont -k keys -o - a.txt | sed 's/^\\(.\\{30\\}\\)./\\1?/' "
        "| vlt open -k keys");
    EXPECT_NE(changed.status, 0);
    EXPECT_EQ(changed.out, "");
}

TEST_F(VltFiles, NoFileIsReplacedWithoutForce) {
    Write("mail.txt", "Bonjour\n");
    Write("mail.txt.vlt", "mine");
    const auto master = testsupport::ReadFile(masterKey);
    const auto user = testsupport::ReadFile(userKey);
    EXPECT_RUN(Vlt({"seal", "mail.txt", "-u", "dupont", "-k", "keys"}), 255, "",
               "vlt: mail.txt.vlt: a file is already there: not replaced (--force replaces it) "
               "(kOtherErr, -1)\n");
    EXPECT_EQ(Read("mail.txt.vlt"), "mine");
    EXPECT_EQ(testsupport::ReadFile(masterKey), master);
    EXPECT_EQ(testsupport::ReadFile(userKey), user);
    EXPECT_RUN(Vlt({"seal", "mail.txt", "-u", "dupont", "-k", "keys", "--force"}), 0, "", "");
    Write("mail.txt.vlt.txt", "mine too");
    EXPECT_RUN(Vlt({"open", "mail.txt.vlt", "-k", "keys"}), 255, "",
               "vlt: mail.txt.vlt: mail.txt.vlt.txt: a file is already there: not replaced "
               "(--force replaces it) (kOtherErr, -1)\n");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "mine too");
    EXPECT_RUN(Vlt({"open", "mail.txt.vlt", "-k", "keys", "--force"}), 0, "", "");
    EXPECT_EQ(Read("mail.txt.vlt.txt"), "Bonjour\n");
}

TEST_F(VltFiles, OpenBinaryNeedsAVlbNameOrAnOutput) {
    Write("facture.pdf", "%PDF");
    ASSERT_EQ(Vlt({"seal-binary", "facture.pdf", "-u", "dupont", "-k", "keys", "-o",
                   "facture.pdf.vlb.bin"})
                  .status,
              0);
    EXPECT_RUN(Vlt({"open-binary", "facture.pdf.vlb.bin", "-k", "keys"}), 255, "",
               "vlt: facture.pdf.vlb.bin: the opened file is named after the sealed one without "
               "its \".vlb\": give -o TARGET (kOtherErr, -1)\n");
    EXPECT_EQ(Read("facture.pdf"), "%PDF");
    EXPECT_RUN(Vlt({"open-binary", "facture.pdf.vlb.bin", "-k", "keys", "-o", "copie.pdf"}), 0, "",
               "");
    EXPECT_EQ(Read("copie.pdf"), "%PDF");
}

}  // namespace

namespace {

// A key folder closed to the user is named as such, not as a missing key, with the status of
// a file the user may not use (run as an ordinary user: root passes every permission).
TEST_F(VltFiles, AKeyFolderClosedToTheUserIsNamedSo) {
    Write("mail.txt", "Bonjour\n");
    ASSERT_EQ(Vlt({"seal", "mail.txt", "-u", "dupont", "-k", "keys"}).status, 0);
    testsupport::MakeWorldAccessible(dir.path());
    ASSERT_EQ(::chmod((keys + "Clefs").c_str(), 0700), 0);
    testsupport::RunResult sealing, opening;
    const int ran = testsupport::RunUnprivileged([&] {
        sealing = Vlt({"seal", "mail.txt", "-u", "dupont", "-k", "keys", "-o", "-"});
        opening = Vlt({"open", "mail.txt.vlt", "-k", "keys", "-o", "-"});
        const bool held =
            // (The ledger, the user's too, is named first: it cannot be opened either.)
            sealing.status == 255 &&
            sealing.err.find("vlt: mail.txt: cannot use the key file " + RelativeKey("Master") +
                             " for sealing: Permission denied (a sealing moves its position "
                             "on: it must be writable) (kOtherErr, -1)\n") != std::string::npos &&
            opening.status == 255 &&
            opening.err.find("cannot read the key file " + RelativeKey("dupont") +
                             ": Permission denied (kOtherErr, -1)") != std::string::npos &&
            opening.out.empty();
        if (!held) std::fprintf(stderr, "%s%s", sealing.err.c_str(), opening.err.c_str());
        return held ? 0 : 1;
    });
    EXPECT_EQ(ran, 0);
}

}  // namespace
