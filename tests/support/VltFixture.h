// Runs of the real vlt program in a temporary folder that holds this year's master key and the
// key of "dupont" under keys/Clefs/. Paths given to vlt are relative to that folder, so that
// its messages can be compared whole.
#ifndef VELTAMOR_TESTS_SUPPORT_VLTFIXTURE_H
#define VELTAMOR_TESTS_SUPPORT_VLTFIXTURE_H

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"
#include "support/AppFixture.h"

class VltFixture : public AppFixture {
  protected:
    // vlt runs in the C locale, where text files are UTF-8.
    testsupport::RunResult Vlt(const std::vector<std::string> &args) {
        ::setenv("LC_ALL", "C", 1);
        std::vector<std::string> argv = {testsupport::BuiltProgram("vlt")};
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::RunProgram(argv, dir.path());
    }
    // A key file path relative to the folder: "keys/Clefs/<name>.<year - 1900>".
    static std::string RelativeKey(const std::string &name) {
        return "keys/Clefs/" + name + "." + testsupport::CurrentYearText();
    }
    // Writes `text` to the file `name` of the folder.
    void Write(const std::string &name, const std::string &text) {
        testsupport::WriteText(dir / name, text);
    }
    std::string Read(const std::string &name) const { return testsupport::ReadText(dir / name); }
};

// The stored block of a container holding `entries` (name, bytes) in `format`, each with a
// record that holds only its stored length, as vlt pack makes them.
using Entries = std::vector<std::pair<std::string, testsupport::Bytes>>;
inline testsupport::Bytes PackedBlock(int32_t format, const Entries &entries,
                                      const std::string &sender = "",
                                      const std::string &recipient = "") {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    auto box = std::make_unique<TypPieceJointe>();
    box->InitCreate2(&utils, format);
    box->SetExpediteur(sender.c_str());
    box->SetDestinataire(recipient.c_str());
    for (const auto &[name, bytes] : entries) {
        unsigned char *data = utils.MyNewPtr(static_cast<uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), data);
        TypInfo info{};
        info.storedLength = static_cast<int32_t>(bytes.size());
        EXPECT_EQ(box->AddBlock(&info, data, info.storedLength, name.c_str()), kNoErr);
    }
    unsigned char *block = nullptr;
    int32_t length = 0;
    EXPECT_EQ(box->GetStruct(&block, &length), kNoErr);
    testsupport::Bytes stored(block, block + length);
    utils.MyDisposeptr(&block, static_cast<uint32_t>(length));
    box->Kill();
    return stored;
}

// One expected run: its exit status, standard output and standard error, compared whole.
#define EXPECT_RUN(run, status_, out_, err_)       \
    do {                                           \
        const testsupport::RunResult &r_ = (run);  \
        EXPECT_EQ(r_.status, (status_)) << r_.err; \
        EXPECT_EQ(r_.out, (out_));                 \
        EXPECT_EQ(r_.err, (err_));                 \
    } while (0)

#endif
