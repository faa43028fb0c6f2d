// The real programs on large files: memory stays bounded whatever the size, and a process
// killed while it writes leaves no partial target, only a clearly named file that the next run
// for the same target removes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/VltFixture.h"

namespace {

using testsupport::RunResult;

// Large files live in memory when the machine has a memory file system.
std::string LargeFileFolder() {
    return std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "";
}

// Peak memory every program must stay under, whatever the file size.
constexpr long kMemoryBoundKib = 32 * 1024;

// A file of `bytes` zero bytes that takes no room until written.
void MakeSparse(const std::string &path, off_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, bytes), 0);
    ::close(fd);
}

// True when the file holds `bytes` zero bytes.
bool HoldsZeros(const std::string &path, off_t bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> chunk(1 << 20);
    off_t seen = 0;
    bool zeros = true;
    for (ssize_t r; zeros && (r = ::read(fd, chunk.data(), chunk.size())) > 0; seen += r) {
        for (ssize_t i = 0; i < r && zeros; ++i) zeros = chunk[static_cast<size_t>(i)] == 0;
    }
    ::close(fd);
    return zeros && seen == bytes;
}

// The partial files in a folder.
std::vector<std::string> Partials(const std::string &folder) {
    std::vector<std::string> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".partial-") != std::string::npos) found.push_back(name);
    }
    return found;
}

class VltStreaming : public VltFixture {
  protected:
    void SetUp() override {
        VltFixture::SetUp();
        for (const char *name : {"Master", "dupont"}) WriteSparseKey(name, INT32_MAX - 224);
    }
    // Runs vlt with `args` from the test's folder, killed as soon as a partial file for its
    // target shows in `folder`. False when the program ended before.
    bool RunKilledWhileWriting(const std::vector<std::string> &args, const std::string &folder) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0) _exit(127);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<std::string> all = {testsupport::BuiltProgram("vlt")};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (Partials(folder).empty() && std::chrono::steady_clock::now() < give_up) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFSIGNALED(status);
    }
};

TEST_F(VltStreaming, AKilledSealingOrOpeningLeavesNoPartialTarget) {
    // Long enough to be killed while writing (the sanitized programs are slower).
#if defined(VELTAMOR_SANITIZED)
    Write("mail.txt", std::string(24 << 20, 'x'));
#else
    Write("mail.txt", std::string(96 << 20, 'x'));
#endif
    ASSERT_EQ(
        Vlt({"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys", "-o", "keep.vlt"}).status, 0);
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::string target;
    } runs[] = {
        // --force: the file that was there before is replaced once the work is done.
        {"sealing",
         {"seal", "-s", "mail.txt", "-u", "dupont", "-k", "keys", "-o", "mail.vlt", "--force"},
         "mail.vlt"},
        {"opening", {"open", "-s", "keep.vlt", "-k", "keys", "--force"}, "keep.vlt.txt"},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.what);
        Write(run.target, "the file that was there before");
        ASSERT_TRUE(RunKilledWhileWriting(run.args, dir.path()));
        // The target is the file that was there; the partial file is clearly named after it.
        EXPECT_EQ(Read(run.target), "the file that was there before");
        const auto partials = Partials(dir.path());
        ASSERT_EQ(partials.size(), 1u);
        EXPECT_EQ(partials[0].rfind(run.target + ".partial-", 0), 0u) << partials[0];
        // The next run for the same target takes it away and does the work.
        EXPECT_EQ(Vlt(run.args).status, 0);
        EXPECT_TRUE(Partials(dir.path()).empty());
        EXPECT_NE(Read(run.target), "the file that was there before");
    }
}

TEST_F(VltStreaming, ARoundTripOfAGibibyteStaysWithinTheMemoryBound) {
#if defined(VELTAMOR_SANITIZED)
    // The sanitizers' shadow memory says nothing of the programs' own: a smaller file checks
    // the way through.
    const off_t size = off_t{64} << 20;
#else
    const off_t size = off_t{1} << 30;
#endif
    testsupport::TempDir large;
    const std::string folder = LargeFileFolder().empty() ? large.path() : LargeFileFolder() + "/";
    const std::string work = folder + "veltamor-large-" + std::to_string(::getpid());
    ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
    const std::string body = work + "/body", sealed = work + "/body.vlt";
    MakeSparse(body, size);
    struct Step {
        const char *what;
        std::vector<std::string> args;
    } steps[] = {
        {"seal", {"seal", "-s", body, "-u", "dupont", "-k", "keys", "-o", sealed}},
        {"open", {"open", "-s", sealed, "-k", "keys"}},
    };
    for (const Step &step : steps) {
        const RunResult run = Vlt(step.args);
        EXPECT_EQ(run.status, 0) << step.what << ": " << run.err;
#if !defined(VELTAMOR_SANITIZED)
        EXPECT_LT(run.peakKib, kMemoryBoundKib) << step.what;
#endif
        std::printf("[ memory   ] vlt %s of %lld MiB: peak %ld KiB\n", step.what,
                    static_cast<long long>(size >> 20), run.peakKib);
    }
    EXPECT_TRUE(HoldsZeros(sealed + ".txt", size));
    // vltuncrypt opens through the same streams.
    ASSERT_EQ(std::remove((sealed + ".txt").c_str()), 0);
    const RunResult run = testsupport::RunProgram(
        {testsupport::BuiltProgram("vltuncrypt"), "-s", sealed, "-k", keys}, dir.path());
    EXPECT_EQ(run.status, 0);
#if !defined(VELTAMOR_SANITIZED)
    EXPECT_LT(run.peakKib, kMemoryBoundKib);
#endif
    std::printf("[ memory   ] vltuncrypt of %lld MiB: peak %ld KiB\n",
                static_cast<long long>(size >> 20), run.peakKib);
    EXPECT_TRUE(HoldsZeros(sealed + ".txt", size));
    std::filesystem::remove_all(work);
}

}  // namespace
