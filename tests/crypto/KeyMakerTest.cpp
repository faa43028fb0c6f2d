// Making new key files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "crypto/CipherFixture.h"
#include "crypto/KeyMaker.h"

using cipherfixture::CipherTest;
using testsupport::BigEndianAt;
using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// Keeps only the permission bits of the mode. A failed stat gives 0, so a missing path fails the
// 0600 or 0700 checks below instead of matching them.
unsigned PermissionsOf(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Skips the 224-byte header whose fields MakesAFreshKeyFile checks, and returns only the key bytes
// after it.
Bytes KeyBytesOf(const std::string &path) {
    const Bytes file = ReadFile(path);
    return Bytes(file.begin() + 224, file.end());
}

}  // namespace

TEST(KeyMaker, MakesAFreshKeyFile) {
    TempDir dir;
    // The zero byte inside the identifier shows that it is copied by its given length of 5, not up
    // to a NUL.
    const unsigned char id[] = {1, 2, 3, 0, 5};
    char made[256];
    ASSERT_EQ(MakeKeyFile(dir.path().c_str(), "user1", 2024, 5000, id, 5, made), kNoErr);
    // The file name is the key name plus the year minus 1900: 2024 gives "user1.124", as 2030
    // gives "big.130" further down.
    EXPECT_EQ(std::string(made), dir / "Clefs/user1.124");

    const Bytes file = ReadFile(made);
    // A 224-byte header plus 5000 key bytes gives 5224.
    ASSERT_EQ(file.size(), 5224u);
    // The header is laid out as big-endian words: version 1 at 0, year at 4, identifier length at
    // 8, a 32-byte zero-padded identifier at 12, name length at 44, a 40-byte zero-padded name at
    // 48, key length at 88, then two zero words and 124 zero bytes up to 224.
    EXPECT_EQ(BigEndianAt(file, 0), 1);
    EXPECT_EQ(BigEndianAt(file, 4), 2024);
    EXPECT_EQ(BigEndianAt(file, 8), 5);
    Bytes identifier(32, 0);
    std::memcpy(identifier.data(), id, 5);
    EXPECT_EQ(Bytes(file.begin() + 12, file.begin() + 44), identifier);
    EXPECT_EQ(BigEndianAt(file, 44), 5);
    Bytes name(40, 0);
    std::memcpy(name.data(), "user1", 5);
    EXPECT_EQ(Bytes(file.begin() + 48, file.begin() + 88), name);
    EXPECT_EQ(BigEndianAt(file, 88), 5000);
    EXPECT_EQ(BigEndianAt(file, 92), 0);
    EXPECT_EQ(BigEndianAt(file, 96), 0);
    EXPECT_EQ(Bytes(file.begin() + 100, file.begin() + 224), Bytes(124, 0));

    // The key file is readable and writable by its owner only, and the folder made for it is open
    // to its owner only.
    EXPECT_EQ(PermissionsOf(made), 0600u);
    EXPECT_EQ(PermissionsOf(dir / "Clefs"), 0700u);
}

TEST(KeyMaker, KeyBytesDifferFromKeyToKey) {
    TempDir dir;
    // A null identifier with length 0 and a null result buffer are both accepted.
    ASSERT_EQ(MakeKeyFile(dir.path().c_str(), "a", 2024, 4096, nullptr, 0, nullptr), kNoErr);
    ASSERT_EQ(MakeKeyFile(dir.path().c_str(), "b", 2024, 4096, nullptr, 0, nullptr), kNoErr);
    const Bytes a = KeyBytesOf(dir / "Clefs/a.124");
    const Bytes b = KeyBytesOf(dir / "Clefs/b.124");
    ASSERT_EQ(a.size(), 4096u);
    EXPECT_NE(a, b);
    // Rules out a key that is one byte repeated.
    EXPECT_NE(a, Bytes(4096, a[0]));
}

TEST(KeyMaker, KeysLongerThanOneDrawAreWhole) {
    TempDir dir;
    // 2 × 2^20 + 17 = 2097169 bytes.
    const uint32_t length = (1u << 20) * 2 + 17;
    ASSERT_EQ(MakeKeyFile(dir.path().c_str(), "big", 2030, length, nullptr, 0, nullptr), kNoErr);
    const Bytes key = KeyBytesOf(dir / "Clefs/big.130");
    ASSERT_EQ(key.size(), length);
    // The last stretch was drawn too, not left as a blank or zero fill.
    EXPECT_NE(Bytes(key.end() - 64, key.end()), Bytes(64, 0));
    EXPECT_NE(Bytes(key.end() - 64, key.end()), Bytes(64, 0x20));
}

// A made key works with the cipher, and its comment line names the key file.
TEST_F(CipherTest, MadeKeySealsAndOpens) {
    ASSERT_EQ(MakeKeyFile(dir.path().c_str(), "Master", 2024, 4096, nullptr, 0, nullptr), kNoErr);
    const Bytes data = PatternBytes(3000, 1);
    const cipherfixture::Result sealed = Seal(data, KeyPath());
    ASSERT_EQ(sealed.status, kNoErr);
    EXPECT_EQ(Open(sealed.bytes).bytes, data);
    char comment[256];
    ASSERT_EQ(crypto.GetKeyComment(comment, Ref(KeyPath()).get()), kNoErr);
    EXPECT_STREQ(comment, "$VELTAMOR initial, clef v1 Master.124 MID 1\n");
}

TEST(KeyMaker, NeverReplacesAKeyFile) {
    TempDir dir;
    ASSERT_EQ(MakeKeyFile(dir.path().c_str(), "user1", 2024, 64, nullptr, 0, nullptr), kNoErr);
    const Bytes before = ReadFile(dir / "Clefs/user1.124");
    char made[256] = "left over";
    // A second key of the same name is refused, the result buffer is reset to an empty string, and
    // the first file stays byte for byte as it was.
    EXPECT_EQ(MakeKeyFile(dir.path().c_str(), "user1", 2024, 64, nullptr, 0, made), kOtherErr);
    EXPECT_STREQ(made, "");
    EXPECT_EQ(ReadFile(dir / "Clefs/user1.124"), before);
}

// withIdentifier chooses between a zeroed 40-byte buffer and nullptr, so a nonzero idLength can be
// paired with a missing identifier.
struct RefusalCase {
    const char *what;
    const char *name;
    int32_t year;
    uint32_t keyLength;
    bool withIdentifier;
    int32_t idLength;
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.what;
}

class KeyMakerRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KeyMakerRefusalTest, MakesNothing) {
    const RefusalCase &c = GetParam();
    TempDir dir;
    const unsigned char id[40] = {};
    EXPECT_EQ(MakeKeyFile(dir.path().c_str(), c.name, c.year, c.keyLength,
                          c.withIdentifier ? id : nullptr, c.idLength, nullptr),
              kOtherErr)
        << c.what;
    // No Clefs folder may remain, so each input is refused before anything is created on disk.
    EXPECT_FALSE(FileExists(dir / "Clefs")) << c.what;
}

// One byte more than the 40-byte name field; NameOfFortyBytesIsTaken shows that 40 bytes is still
// accepted.
const std::string kFortyOne(41, 'n');

INSTANTIATE_TEST_SUITE_P(
    Refusals, KeyMakerRefusalTest,
    ::testing::Values(RefusalCase{"empty name", "", 2024, 10, false, 0},
                      RefusalCase{"no name", nullptr, 2024, 10, false, 0},
                      RefusalCase{"name of 41 bytes", kFortyOne.c_str(), 2024, 10, false, 0},
                      RefusalCase{"folder in the name", "a/b", 2024, 10, false, 0},
                      RefusalCase{"climbing name", "../x", 2024, 10, false, 0},
                      RefusalCase{"dot", ".", 2024, 10, false, 0},
                      RefusalCase{"dot dot", "..", 2024, 10, false, 0},
                      RefusalCase{"year before 1900", "user1", 1899, 10, false, 0},
                      RefusalCase{"empty key", "user1", 2024, 0, false, 0},
                      RefusalCase{"key past 2 GiB files", "user1", 2024, kMaxMadeKeyLength + 1,
                                  false, 0},
                      RefusalCase{"identifier too long", "user1", 2024, 10, true, 33},
                      RefusalCase{"negative identifier", "user1", 2024, 10, true, -1},
                      RefusalCase{"identifier missing", "user1", 2024, 10, false, 3}));

TEST(KeyMaker, NameOfFortyBytesIsTaken) {
    TempDir dir;
    const std::string forty(40, 'n');
    EXPECT_EQ(MakeKeyFile(dir.path().c_str(), forty.c_str(), 2024, 8, nullptr, 0, nullptr), kNoErr);
    EXPECT_TRUE(FileExists(dir / ("Clefs/" + forty + ".124")));
}

// At the computed folder length the made path is exactly 255 characters, which together with its
// NUL fills the 256-byte buffer. One more character is refused before Clefs is made.
TEST(KeyMaker, PathMustFitTwoHundredFiftyFiveCharacters) {
    TempDir dir;
    // "<dir><folder>/Clefs/u.124": the folder's name is chosen to make exactly 255.
    const size_t fits = 255 - dir.path().size() - std::strlen("/Clefs/u.124");
    for (size_t folderLength : {fits, fits + 1}) {
        const std::string folder = dir / std::string(folderLength, 'f') + "/";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        char made[256];
        const int32_t status = MakeKeyFile(folder.c_str(), "u", 2024, 8, nullptr, 0, made);
        if (folderLength == fits) {
            EXPECT_EQ(status, kNoErr);
            EXPECT_EQ(std::strlen(made), 255u);
        } else {
            EXPECT_EQ(status, kOtherErr);
            EXPECT_FALSE(FileExists(folder + "Clefs"));
        }
    }
}

// A write that fails half way (the file size limit of the process is reached) leaves no
// half-made key file behind.
TEST(KeyMaker, FailureAfterCreatingRemovesTheFile) {
    TempDir dir;
    // Forking keeps the file size limit in the child only. Ignoring SIGXFSZ makes the write that
    // passes 4096 bytes fail with an error instead of killing the child. Exit code 2 means
    // setrlimit failed and 1 means a wrong status, so only 0 passes.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const rlimit limit{4096, 4096};
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
        const int32_t status =
            MakeKeyFile(dir.path().c_str(), "user1", 2024, 100000, nullptr, 0, nullptr);
        ::_exit(status == kOtherErr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The folder made before the write stays; only the partly written key file is removed.
    EXPECT_TRUE(FileExists(dir / "Clefs"));
    EXPECT_FALSE(FileExists(dir / "Clefs/user1.124"));
}
