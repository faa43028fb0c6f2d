// Sources opened read-only and outputs made new beside their target, then renamed over it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "platform/Files.h"
#include "support/TestSupport.h"

namespace {

using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::ReadText;
using testsupport::WriteText;
using veltamor::AtomicOutput;
using veltamor::InputFile;
using veltamor::TargetKind;

// gtest builds a new fixture for each test, so each test has its own `dir` to check. `error` keeps
// the error of the last WriteThrough so tests can compare it with errno values.
class Files : public ::testing::Test {
  protected:
    // Writes `text` through an output for `target`; the status of the first failing step.
    int32_t WriteThrough(const std::string &target, const std::string &text,
                         AtomicOutput::Options options = {}) {
        AtomicOutput out;
        int32_t status = out.Create(target, options);
        // Each step runs only if the one before succeeded, so the status returned is that of the
        // first failure. On failure `out` is destroyed without a commit.
        if (status == kNoErr) {
            status = out.Write(reinterpret_cast<const unsigned char *>(text.data()), text.size());
        }
        if (status == kNoErr) status = out.Commit();
        // Copied while `out` still exists, because the error is read from the output object.
        error = out.error();
        return status;
    }
    // True when the folder holds exactly these names (links not followed).
    bool OnlyThese(std::initializer_list<std::string> names) {
        size_t count = 0;
        // Counts every entry, links included. Together with the check below that each name exists,
        // this means "exactly these" as long as the names given are distinct.
        for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
            (void)entry;
            ++count;
        }
        for (const std::string &name : names) {
            // symlink_status does not follow links, so a dangling link still counts as present.
            if (!std::filesystem::exists(std::filesystem::symlink_status(dir / name))) return false;
        }
        return count == names.size();
    }

    testsupport::TempDir dir;
    int error = 0;
};

TEST_F(Files, AnOutputReplacesItsTargetOnlyWhenCommitted) {
    const std::string target = dir / "body.txt";
    WriteText(target, "old");
    {
        AtomicOutput out;
        ASSERT_EQ(out.Create(target, {}), kNoErr);
        ASSERT_EQ(out.Write(reinterpret_cast<const unsigned char *>("new"), 3), kNoErr);
        // Until the commit the target is the old file, and the new one is clearly named.
        EXPECT_EQ(ReadText(target), "old");
        // rfind(prefix, 0) == 0 is a starts-with test. The partial file sits in the target's
        // folder and is named after the target plus ".partial-".
        EXPECT_EQ(out.partialPath().rfind(dir / "body.txt.partial-", 0), 0u);
        EXPECT_TRUE(FileExists(out.partialPath()));
    }
    // Abandoned (destroyed without a commit): the old file stays, the new one is gone.
    EXPECT_EQ(ReadText(target), "old");
    // `out` left scope above without Commit, and its partial file went with it.
    EXPECT_TRUE(OnlyThese({"body.txt"}));

    ASSERT_EQ(WriteThrough(target, "new"), kNoErr);
    EXPECT_EQ(ReadText(target), "new");
    EXPECT_TRUE(OnlyThese({"body.txt"}));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The default Options give 0600 whatever the umask.
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // plain text is the owner's alone
}

TEST_F(Files, SealedFilesFollowTheUmask) {
    // Umask 022 applies only during the write and is restored before the check. With followUmask
    // it removes group and other write, so the result is 0644, not the default 0600.
    const mode_t old = ::umask(022);
    AtomicOutput::Options options;
    options.followUmask = true;
    EXPECT_EQ(WriteThrough(dir / "sealed.vlt", "x", options), kNoErr);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "sealed.vlt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(Files, TargetsThatAreNoPlainFileAreRefusedAndLeftAlone) {
    WriteText(dir / "elsewhere", "precious");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "nothing").c_str(), (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    const struct {
        const char *name;
        int error;
    } cases[] = {{"link", ELOOP}, {"dangling", ELOOP}, {"fifo", EINVAL}, {"folder", EISDIR}};
    for (const auto &c : cases) {
        EXPECT_EQ(veltamor::KindOfTarget(dir / c.name), TargetKind::kRefused) << c.name;
        EXPECT_EQ(WriteThrough(dir / c.name, "written"), kOtherErr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // Nothing was written through the links, and nothing was made or removed.
    EXPECT_EQ(ReadText(dir / "elsewhere"), "precious");
    // The dangling link points at "nothing". Writing through it would have created that file.
    EXPECT_FALSE(FileExists(dir / "nothing"));
    EXPECT_TRUE(OnlyThese({"elsewhere", "link", "dangling", "fifo", "folder"}));
    // An empty folder shows that no partial file was made inside the refused folder either.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

TEST_F(Files, NeverReplaceKeepsAnExistingFile) {
    WriteText(dir / "key", "old");
    AtomicOutput::Options options;
    options.neverReplace = true;
    // With neverReplace, an existing target gives EEXIST and keeps its bytes. A missing target is
    // still written, as the next lines show.
    EXPECT_EQ(WriteThrough(dir / "key", "new", options), kOtherErr);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadText(dir / "key"), "old");
    EXPECT_EQ(WriteThrough(dir / "fresh", "new", options), kNoErr);
    EXPECT_EQ(ReadText(dir / "fresh"), "new");
}

TEST_F(Files, PartialFilesOfProcessesThatAreGoneAreRemovedByTheNextOutput) {
    // A pid that is surely gone: a child that has been waited for.
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    // Leftovers are named "<target>.partial-<pid>-<suffix>". There are three: a reaped pid for
    // out.txt, this process's own pid for out.txt, and a reaped pid for another target.
    const std::string stale = dir / ("out.txt.partial-" + std::to_string(child) + "-abcdef");
    const std::string live = dir / ("out.txt.partial-" + std::to_string(::getpid()) + "-abcdef");
    const std::string other = dir / ("other.txt.partial-" + std::to_string(child) + "-abcdef");
    for (const std::string &path : {stale, live, other}) WriteText(path, "left over");
    // Creating the output for out.txt sweeps only the partial files of out.txt whose pid is gone.
    ASSERT_EQ(WriteThrough(dir / "out.txt", "whole"), kNoErr);
    EXPECT_FALSE(FileExists(stale));
    EXPECT_TRUE(FileExists(live));   // its process may still be writing it
    EXPECT_TRUE(FileExists(other));  // made for another target
}

TEST_F(Files, AnOutputInAFolderThatCannotTakeItFails) {
    // The parent folder "missing" does not exist, so Create fails with ENOENT.
    EXPECT_EQ(WriteThrough(dir / "missing/out", "x"), kOtherErr);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(Files, SourcesAreRegularFilesReadOnly) {
    WriteText(dir / "plain", "0123456789");
    // Mode 0400: a source only needs read permission to be opened.
    ASSERT_EQ(::chmod((dir / "plain").c_str(), 0400), 0);
    InputFile in;
    ASSERT_EQ(in.Open(dir / "plain"), kNoErr);
    EXPECT_EQ(in.size(), 10u);
    unsigned char bytes[16] = {};
    size_t got = 0;
    ASSERT_EQ(in.Read(bytes, sizeof bytes, &got), kNoErr);
    EXPECT_EQ(std::string(bytes, bytes + got), "0123456789");
    // Reading at the end is not an error. It succeeds with zero bytes.
    ASSERT_EQ(in.Read(bytes, sizeof bytes, &got), kNoErr);
    EXPECT_EQ(got, 0u);

    // A FIFO is refused at once (never waited on), a folder and a missing file too.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
    const struct {
        const char *name;
        int error;
    } refused[] = {{"fifo", EINVAL}, {"folder", EISDIR}, {"missing", ENOENT}};
    for (const auto &r : refused) {
        InputFile other;
        // Each refused source fails with kOtherErr, and error() holds its errno.
        EXPECT_EQ(other.Open(dir / r.name), kOtherErr) << r.name;
        EXPECT_EQ(other.error(), r.error) << r.name;
    }
}

TEST_F(Files, RemovingAnOldTargetNeverReachesThroughALink) {
    WriteText(dir / "elsewhere", "precious");
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    WriteText(dir / "old.txt", "old");
    // The link itself is removed and the file it points at keeps its text. A plain file is
    // removed, while a FIFO is refused and left in place.
    EXPECT_TRUE(veltamor::RemoveFileOrLink(dir / "link"));
    EXPECT_TRUE(veltamor::RemoveFileOrLink(dir / "old.txt"));
    EXPECT_FALSE(veltamor::RemoveFileOrLink(dir / "fifo"));
    EXPECT_EQ(ReadText(dir / "elsewhere"), "precious");
    EXPECT_TRUE(OnlyThese({"elsewhere", "fifo"}));
}

}  // namespace
