// Files that fail the drivers: a target folder without write permission, a full disk, key files
// cut short or read-only. Each gives a negative code; nothing is written but the target, and
// key files change only as far as layers were sealed before the failure.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;
using testsupport::ReadFile;
using testsupport::WriteFile;

using Files = std::map<std::string, Bytes>;

// Every file under `folder`, by path, with its bytes.
Files FilesUnder(const std::string &folder) {
    Files files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
    }
    return files;
}

// Paths that were added, removed or changed from `before` to `after`.
std::vector<std::string> Changed(const Files &before, const Files &after) {
    std::vector<std::string> changed;
    for (const auto &[path, bytes] : after) {
        const auto was = before.find(path);
        if (was == before.end() || was->second != bytes) changed.push_back(path);
    }
    for (const auto &[path, bytes] : before) {
        if (after.count(path) == 0) changed.push_back(path);
    }
    return changed;
}

// True when `after` is the key file `before` advanced by one sealing: only the position and
// the counter differ, and the counter is one higher.
bool AdvancedOnce(const Bytes &before, const Bytes &after) {
    if (before.size() != after.size() || before.size() < 224) return false;
    for (size_t i = 0; i < before.size(); ++i) {
        if ((i < 92 || i >= 100) && before[i] != after[i]) return false;
    }
    return testsupport::BigEndianAt(after, 96) == testsupport::BigEndianAt(before, 96) + 1;
}

// One driver run against the fixture's files and keys.
struct Driver {
    std::string name;
    bool seals;
    std::string target;
    std::function<int32_t(const std::string &target)> run;
    Bytes opens;  // what an opening writes to its target
};

// Which key files a failure leaves advanced.
enum class Spent { kNone, kMaster, kBoth };

class FileFaults : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
        testsupport::WriteText(mail, body);
        WriteFile(photo, testsupport::PatternBytes(900, 3));
        WriteFile(album, albumBytes);
        ASSERT_EQ(
            crypter3(mail.c_str(), sealedMail.c_str(), "dupont", keys.c_str(), "a", "", "", 0),
            kNoErr);
        ASSERT_EQ(crypterbinaire2(album.c_str(), sealedAlbum.c_str(), "dupont", keys.c_str(), 0),
                  kNoErr);
        ASSERT_EQ(std::remove(album.c_str()), 0);
        masterBytes = ReadFile(masterKey);
        userBytes = ReadFile(userKey);
    }

    std::vector<Driver> Drivers() const {
        const std::string folder = keys;
        return {
            {"crypter3",
             true,
             work + "mail.txt.vlt",
             [=](const std::string &target) {
                 return crypter3(mail.c_str(), target.c_str(), "dupont", folder.c_str(), "a", "",
                                 "", 0);
             },
             {}},
            {"crypterbinaire2",
             true,
             work + "photo.vlb",
             [=](const std::string &target) {
                 return crypterbinaire2(photo.c_str(), target.c_str(), "dupont", folder.c_str(), 0);
             },
             {}},
            {"decrypter2", false, sealedMail + ".txt",
             [=](const std::string &) { return decrypter2(sealedMail.c_str(), folder.c_str(), 0); },
             testsupport::ToBytes(body)},
            {"decrypterbinaire", false, album,
             [=](const std::string &) {
                 return decrypterbinaire(sealedAlbum.c_str(), folder.c_str(), 0);
             },
             albumBytes},
        };
    }

    // Lets an unprivileged process read and write every file of the test and enter every
    // folder.
    void OpenToEveryone() {
        testsupport::MakeWorldAccessible(dir.path());
        for (const auto &[path, bytes] : FilesUnder(dir.path())) ::chmod(path.c_str(), 0666);
    }

    // Runs `driver` (in an unprivileged process when asked) and checks its code and that it
    // changed nothing but the key files it sealed with, as `spent` says. Returns the files
    // as they are afterwards.
    Files Expect(const Driver &driver, const std::string &target, bool unprivileged, int32_t code,
                 Spent spent) {
        SCOPED_TRACE(driver.name + " -> " + target);
        const Files before = FilesUnder(dir.path());
        int32_t result;
        if (unprivileged) {
            const int status = testsupport::RunUnprivileged([&] { return -driver.run(target); });
            result = status < 0 ? 1 : -status;  // 1: the process did not end normally
        } else {
            result = driver.run(target);
        }
        const Files after = FilesUnder(dir.path());
        EXPECT_EQ(result, code);

        std::vector<std::string> spentKeys;
        if (spent != Spent::kNone) spentKeys.push_back(masterKey);
        if (spent == Spent::kBoth) spentKeys.push_back(userKey);
        std::vector<std::string> expected = spentKeys;
        if (code == kNoErr) expected.push_back(target);
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> changed = Changed(before, after);
        std::sort(changed.begin(), changed.end());
        EXPECT_EQ(changed, expected);
        for (const std::string &key : spentKeys) {
            if (after.count(key) != 0) {
                EXPECT_TRUE(AdvancedOnce(before.at(key), after.at(key))) << key;
            }
        }
        return after;
    }

    void PutBackKeys() {
        WriteFile(masterKey, masterBytes);
        WriteFile(userKey, userBytes);
    }

    const std::string work = dir / "work/";
    const std::string mail = work + "mail.txt";
    const std::string photo = work + "photo";
    const std::string album = work + "album.jpg";
    const std::string sealedMail = work + "sealed.vlt";
    const std::string sealedAlbum = work + "album.jpg.vlb";
    const std::string body = "Bonjour,\nla r\xE9union est \xE0 dix heures.\n";
    const Bytes albumBytes = testsupport::PatternBytes(1500, 8);
    Bytes masterBytes, userBytes;
};

TEST_F(FileFaults, TargetFolderWithoutWritePermission) {
    OpenToEveryone();
    ASSERT_EQ(::chmod(work.c_str(), 0555), 0);
    for (const Driver &d : Drivers()) {
        // The target is made before any key byte is used: a sealing spends nothing.
        Expect(d, d.target, true, kOtherErr, Spent::kNone);
    }
}

TEST_F(FileFaults, AWriteThatFailsMidwayLeavesNoTargetAndTheKeysSpent) {
    OpenToEveryone();
    for (const Driver &d : Drivers()) {
        if (!d.seals) continue;
        // A device at the target is refused before any key byte is used, and stays.
        Expect(d, "/dev/full", true, kOtherErr, Spent::kNone);
        struct stat st {};
        ASSERT_EQ(::stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));

        // Files of at most 512 bytes: the key headers are rewritten whole, the sealed file
        // cannot be written whole once the keys are spent.
        Driver limited = d;
        limited.run = [run = d.run](const std::string &target) {
            const rlimit limit{512, 512};
            std::signal(SIGXFSZ, SIG_IGN);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return int32_t{1};
            return run(target);
        };
        Expect(limited, d.target, true, kOtherErr, Spent::kBoth);
        PutBackKeys();
    }
}

TEST_F(FileFaults, TruncatedKeyFiles) {
    const struct {
        const char *what;
        bool master;
        size_t length;
    } cuts[] = {
        {"master key inside its header", true, 100},
        {"master key inside its key bytes", true, 224 + kKeyBytes / 2},
        {"user key inside its header", false, 223},
        {"user key inside its key bytes", false, 224 + kKeyBytes - 1},
    };
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.what);
        for (const Driver &d : Drivers()) {
            PutBackKeys();
            const std::string key = cut.master ? masterKey : userKey;
            const Bytes whole = ReadFile(key);
            WriteFile(key, Bytes(whole.begin(), whole.begin() + cut.length));
            // Both key files are checked before the master key's bytes are spent.
            Expect(d, d.target, false, kOtherErr, Spent::kNone);
        }
    }
}

TEST_F(FileFaults, ReadOnlyKeyFilesRefuseSealingAndStillOpen) {
    OpenToEveryone();
    for (const bool master : {true, false}) {
        SCOPED_TRACE(master ? "read-only master key" : "read-only user key");
        const std::string key = master ? masterKey : userKey;
        ASSERT_EQ(::chmod(key.c_str(), 0444), 0);
        for (const Driver &d : Drivers()) {
            if (d.seals) {
                Expect(d, d.target, true, kOtherErr, Spent::kNone);
            } else {
                const Files after = Expect(d, d.target, true, kNoErr, Spent::kNone);
                EXPECT_EQ(after.at(d.target), d.opens);
                ASSERT_EQ(std::remove(d.target.c_str()), 0);
            }
        }
        ASSERT_EQ(::chmod(key.c_str(), 0666), 0);
    }
}

}  // namespace
