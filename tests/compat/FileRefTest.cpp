/*
 * Tests the Unix file reference: setting a path, opening in its modes, reading, writing and
 * measuring, closing, deleting, and mapping status codes. Each test gets a fresh temporary folder
 * and a `ref` set up with the fixture's `utils`. A test calls SetPath first, then OpenDF, then
 * Read, Write or GetLength, then CloseDF. The tests show that mode 0 needs write access, mode 1
 * only reads, and mode 2 empties the file before writing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compat/TypFileRef.h"
#include "compat/TypUtilsUnix.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Bytes;

class FileRefTest : public ::testing::Test {
  protected:
    // `utils` is initialised before it is handed to `ref`. Members are declared as dir, utils,
    // ref, so `ref` is destroyed before the `utils` it was given.
    void SetUp() override {
        utils.InitCreate(nullptr);
        ref.InitCreate(&utils);
    }
    // Writes `content` to a new file in the test's temporary folder and returns its full path, for
    // use as a driver input.
    std::string File(const std::string &name, const std::string &content) {
        const std::string path = dir / name;
        testsupport::WriteText(path, content);
        return path;
    }
    testsupport::TempDir dir;
    TypUtilsUnix utils;
    TypFileRefUnix ref;
};

TEST_F(FileRefTest, ReadsWholeFileAfterMeasuring) {
    ASSERT_EQ(ref.SetPath(File("ten", "0123456789").c_str()), kNoErr);
    ASSERT_EQ(ref.Exists(), kNoErr);
    ASSERT_EQ(ref.OpenDF(0), kNoErr);
    EXPECT_EQ(ref.IsOpend(), kNoErr);
    int32_t length = -1;
    ASSERT_EQ(ref.GetLength(&length), kNoErr);
    EXPECT_EQ(length, 10);
    unsigned char byte;
    EXPECT_EQ(ref.Read(&byte, 1), kOtherErr);  // GetLength leaves the stream at the end
    ASSERT_EQ(ref.SetFilePos(0), kNoErr);
    Bytes buffer(10);
    EXPECT_EQ(ref.Read(buffer.data(), 10), kNoErr);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "0123456789");
    EXPECT_EQ(ref.CloseDF(), kNoErr);
    EXPECT_EQ(ref.IsOpend(), kFileClosed);
    EXPECT_EQ(ref.CloseDF(), kNoErr);  // harmless when closed
}

TEST_F(FileRefTest, ShortReadFailsButKeepsTheBytes) {
    ref.SetPath(File("sixty", std::string(60, 'x')).c_str());
    // Mode 1 opens the file for reading only.
    ASSERT_EQ(ref.OpenDF(1), kNoErr);
    Bytes buffer(100, 0);
    // Asking for 100 bytes from a 60-byte file is an error, yet the 60 bytes that exist are copied
    // and the rest of the buffer keeps its zeros.
    EXPECT_EQ(ref.Read(buffer.data(), 100), kOtherErr);
    EXPECT_EQ(buffer[59], 'x');
    EXPECT_EQ(buffer[60], 0);
    EXPECT_EQ(ref.Read(buffer.data(), 0), kNoErr);
    ref.CloseDF();
}

TEST_F(FileRefTest, CreateModeEmptiesAndWrites) {
    ref.SetPath(File("target", "old content").c_str());
    // Mode 2 empties an existing file, so its length is 0 straight after opening.
    ASSERT_EQ(ref.OpenDF(2), kNoErr);
    int32_t length = -1;
    ASSERT_EQ(ref.GetLength(&length), kNoErr);
    EXPECT_EQ(length, 0);
    const Bytes data = testsupport::ToBytes("new");
    EXPECT_EQ(ref.Write(data.data(), 3), kNoErr);
    ref.CloseDF();
    EXPECT_EQ(testsupport::ReadText(ref.path), "new");
}

TEST_F(FileRefTest, OpenOnAnOpenReferenceKeepsTheFirstStream) {
    ref.SetPath(File("k", "abc").c_str());
    ASSERT_EQ(ref.OpenDF(1), kNoErr);
    EXPECT_EQ(ref.OpenDF(2), kNoErr);  // does not empty the file
    ref.CloseDF();
    EXPECT_EQ(testsupport::ReadText(ref.path), "abc");
}

TEST_F(FileRefTest, MissingFile) {
    // With no file at the path, Delete still succeeds because there is nothing to remove, while
    // both reading modes fail.
    ref.SetPath((dir / "missing").c_str());
    EXPECT_EQ(ref.Exists(), kOtherErr);
    EXPECT_EQ(ref.Delete(), kNoErr);
    EXPECT_EQ(ref.OpenDF(0), kOtherErr);
    EXPECT_EQ(ref.OpenDF(1), kOtherErr);
    EXPECT_EQ(ref.IsOpend(), kFileClosed);
    EXPECT_EQ(ref.CloseDF(), kNoErr);
}

TEST_F(FileRefTest, DeleteRemovesAWritableFile) {
    ref.SetPath(File("gone", "x").c_str());
    EXPECT_EQ(ref.Delete(), kNoErr);
    EXPECT_FALSE(testsupport::FileExists(ref.path));
}

TEST_F(FileRefTest, DeleteLeavesWhatIsNotAFile) {
    // A device or a pipe at a target path is written through, never removed as an old target.
    const std::string pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
    ref.SetPath(pipe.c_str());
    EXPECT_EQ(ref.Delete(), kOtherErr);
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // A link is removed, not what it leads to.
    const std::string file = File("kept", "x");
    const std::string link = dir / "link";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ref.SetPath(link.c_str());
    EXPECT_EQ(ref.Delete(), kNoErr);
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    EXPECT_EQ(testsupport::ReadText(file), "x");
}

TEST_F(FileRefTest, ReadOnlyFileCanBeReadButNotOpenedForWriting) {
    const std::string path = File("readonly", "data");
    testsupport::MakeWorldAccessible(dir.path());
    // The lambda runs without privileges, and its result comes back as the outcome. Codes 1 to 4
    // name the step that failed and 0 means all passed. Mode 0 is refused because the file cannot
    // be written, while mode 1 only reads.
    const int outcome = testsupport::RunUnprivileged([&] {
        TypUtilsUnix u;
        u.InitCreate(nullptr);
        TypFileRefUnix r;
        r.InitCreate(&u);
        r.SetPath(path.c_str());
        if (r.Exists() != kNoErr) return 1;
        if (r.OpenDF(0) != kOtherErr) return 2;
        if (r.OpenDF(1) != kNoErr) return 3;
        r.CloseDF();
        if (r.Delete() != kNoErr) return 4;  // not writable: nothing removed, no failure
        return 0;
    });
    EXPECT_EQ(outcome, 0);
    EXPECT_TRUE(testsupport::FileExists(path));
}

TEST_F(FileRefTest, UnknownModeOpensNothing) {
    ref.SetPath(File("m", "abc").c_str());
    EXPECT_EQ(ref.OpenDF(3), kOtherErr);
    EXPECT_EQ(ref.OpenDF(-1), kOtherErr);
    EXPECT_EQ(ref.IsOpend(), kFileClosed);
}

TEST_F(FileRefTest, OverlongPathIsRefusedNotCopied) {
    // The limit is 255 characters. One more is refused, and the stored path is left empty rather
    // than cut short.
    EXPECT_EQ(ref.SetPath(std::string(255, 'a').c_str()), kNoErr);
    EXPECT_EQ(ref.SetPath(std::string(256, 'a').c_str()), kOtherErr);
    EXPECT_STREQ(ref.path, "");
    // The three parts are joined in order, and 200 + 6 + 50 = 256 characters is over the limit.
    EXPECT_EQ(
        ref.SetPathParts(std::string(200, 'a').c_str(), "Clefs/", std::string(50, 'b').c_str()),
        kOtherErr);
    EXPECT_EQ(ref.SetPathParts("/k/", "Clefs/", "Master.124"), kNoErr);
    EXPECT_STREQ(ref.path, "/k/Clefs/Master.124");
}

TEST_F(FileRefTest, FileLargerThan2GiBHasNoLength) {
    const std::string path = dir / "sparse";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Seeking to 2^31 and writing one byte gives a sparse file of 2147483649 bytes. That is beyond
    // the largest int32_t (2147483647), so GetLength has no value to report.
    ASSERT_EQ(fseeko(f, static_cast<off_t>(1) << 31, SEEK_SET), 0);  // 2147483648 bytes
    std::fputc('x', f);
    std::fclose(f);
    ref.SetPath(path.c_str());
    ASSERT_EQ(ref.OpenDF(1), kNoErr);
    int32_t length = 7;
    EXPECT_EQ(ref.GetLength(&length), kOtherErr);
    ref.CloseDF();
}

TEST_F(FileRefTest, StatusMapping) {
    const struct {
        int16_t status;
        int32_t code;
    } cases[] = {{0, kNoErr}, {-43, kFNFErr}, {-1, kOtherErr}, {5, kOtherErr}, {-2, kOtherErr}};
    // Only 0 maps to kNoErr and only -43 to kFNFErr. Every other status here, positive or
    // negative, maps to kOtherErr.
    for (const auto &c : cases) EXPECT_EQ(ref.MacOStoPrivateError(c.status), c.code) << c.status;
}

TEST_F(FileRefTest, BaseClassDoesNothing) {
    // The base class reports success without doing anything: GetLength gives 0, and IsOpend says
    // open although nothing was opened.
    TypFileRef base;
    EXPECT_EQ(base.InitCreate(&utils), kNoErr);
    int32_t length = 9;
    EXPECT_EQ(base.GetLength(&length), kNoErr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(base.OpenDF(0), kNoErr);
    EXPECT_EQ(base.IsOpend(), kNoErr);
}

}  // namespace
