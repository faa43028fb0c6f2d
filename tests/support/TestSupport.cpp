/*
 * Implements the shared test helpers. HeaderBytes lays out the 224-byte key header that
 * WriteKeyFile puts before key bytes, which PatternBytes makes reproducible. RunUnprivileged,
 * RunAtOnce and RunProgram fork children after flushing stdio, so buffered output is not written
 * twice, and report -1 for a child that did not exit normally.
 */
#include "support/TestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veltamor-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern + "/";
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Make everything removable again (tests take write permission away).
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Folders are visited before their contents, so one whose rights a test removed is
        // reopened before it is entered; errors are ignored.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as no bytes.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string &path) {
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

void WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const std::string &path, const std::string &text) {
    WriteFile(path, ToBytes(text));
}

bool FileExists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Bytes ToBytes(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

namespace {
void PutBig(Bytes &b, size_t offset, uint32_t v) {
    b[offset] = static_cast<unsigned char>(v >> 24);
    b[offset + 1] = static_cast<unsigned char>(v >> 16);
    b[offset + 2] = static_cast<unsigned char>(v >> 8);
    b[offset + 3] = static_cast<unsigned char>(v);
}
}  // namespace

Bytes HeaderBytes(const KeyFields &f) {
    // Layout: version 0, year 4, identifier length 8, identifier 12 to 43, name length 44, name 48
    // to 87, key length 88, position 92, counter 96, then 31 reserved words from 100 to 223.
    Bytes h(224, 0);
    PutBig(h, 0, static_cast<uint32_t>(f.version));
    PutBig(h, 4, static_cast<uint32_t>(f.year));
    // A length other than -1 is written as given, even when it disagrees with the text, so tests
    // can build invalid headers.
    const int32_t idLength =
        f.idLength < 0 && f.idLength == -1 ? static_cast<int32_t>(f.identifier.size()) : f.idLength;
    PutBig(h, 8, static_cast<uint32_t>(idLength));
    // Longer identifiers and names are cut at 32 and 40 bytes; shorter ones leave zeros after
    // them.
    for (size_t i = 0; i < f.identifier.size() && i < 32; ++i)
        h[12 + i] = static_cast<unsigned char>(f.identifier[i]);
    const int32_t nameLength =
        f.nameLength == -1 ? static_cast<int32_t>(f.name.size()) : f.nameLength;
    PutBig(h, 44, static_cast<uint32_t>(nameLength));
    for (size_t i = 0; i < f.name.size() && i < 40; ++i)
        h[48 + i] = static_cast<unsigned char>(f.name[i]);
    PutBig(h, 88, static_cast<uint32_t>(f.keyLength));
    PutBig(h, 92, static_cast<uint32_t>(f.position));
    PutBig(h, 96, static_cast<uint32_t>(f.counter));
    for (size_t w = 0; w < 31; ++w) PutBig(h, 100 + 4 * w, f.reservedFill);
    return h;
}

void WriteKeyFile(const std::string &path, const KeyFields &fields, const Bytes &key) {
    KeyFields f = fields;
    // With an explicit length the header may claim more key bytes than follow it.
    if (f.keyLength == -1) f.keyLength = static_cast<int32_t>(key.size());
    Bytes all = HeaderBytes(f);
    all.insert(all.end(), key.begin(), key.end());
    WriteFile(path, all);
    // Owner-only, as key files are made.
    ::chmod(path.c_str(), 0600);
}

Bytes PatternBytes(size_t n, uint32_t seed) {
    Bytes b(n);
    // Mixes the seed into the start state, then steps a 32-bit xorshift (shifts 13, 17, 5) and
    // keeps bits 11 to 18 of each state; the same n and seed give the same bytes.
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = static_cast<unsigned char>(x >> 11);
    }
    return b;
}

// Bytes FF FF FF FF read as -1.
int32_t BigEndianAt(const Bytes &b, size_t o) {
    return static_cast<int32_t>((uint32_t{b[o]} << 24) | (uint32_t{b[o + 1]} << 16) |
                                (uint32_t{b[o + 2]} << 8) | uint32_t{b[o + 3]});
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // Local time; tm_year counts from 1900, so 2026 is 126.
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

std::string CurrentYearText() {
    return std::to_string(CurrentYear() - 1900);
}

}  // namespace testsupport

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

int RunUnprivileged(const std::function<int()> &body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0) {
            // Group first, because after setuid the process can no longer change its group; a
            // failed drop ends the child with 254.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(254);
        }
        // The value is cut to 8 bits, so 256 gives 0; _exit keeps the child from running the
        // parent's exit handlers.
        _exit(body() & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::vector<int> RunAtOnce(int count, const std::function<int(int)> &body) {
    // A pipe failure returns all -1 with nothing run.
    std::vector<int> statuses(static_cast<size_t>(count), -1);
    int start[2];
    if (::pipe(start) != 0) return statuses;
    std::fflush(nullptr);
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char go;
            // read returns 0 only once every write end is closed: each child closes its copy and
            // the parent closes its own after the last fork, so none starts before all exist; any
            // other result ends the child with 255.
            if (::read(start[0], &go, 1) != 0) ::_exit(255);
            ::_exit(body(i) & 0xFF);
        }
        // A failed fork stores -1, which the wait loop skips.
        children.push_back(pid);
    }
    // Closing the pipe lets every process go at once.
    ::close(start[0]);
    ::close(start[1]);
    for (size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        if (children[i] > 0 && ::waitpid(children[i], &status, 0) == children[i] &&
            WIFEXITED(status)) {
            statuses[i] = WEXITSTATUS(status);
        }
    }
    return statuses;
}

void MakeWorldAccessible(const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Rights are only added: folders get all of them, files read for everyone.
    fs::permissions(folder, fs::perms::all, fs::perm_options::add, ignored);
    for (const auto &entry : fs::recursive_directory_iterator(folder, ignored)) {
        fs::permissions(entry.path(),
                        entry.is_directory() ? fs::perms::all
                                             : fs::perms::owner_read | fs::perms::group_read |
                                                   fs::perms::others_read,
                        fs::perm_options::add, ignored);
    }
}

}  // namespace testsupport

namespace testsupport {

RunResult RunProgram(const std::vector<std::string> &argv, const std::string &workdir) {
    RunResult result;
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const std::string peakPath = capture / "peak";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        // A failure to redirect or change folder ends the child with 127, as a failed exec does.
        if (std::freopen(outPath.c_str(), "w", stdout) == nullptr ||
            std::freopen(errPath.c_str(), "w", stderr) == nullptr || chdir(workdir.c_str()) != 0) {
            _exit(127);
        }
        // peak_memory writes the peak to peakPath and runs the program; the child leaves only by
        // exec or _exit, so only the parent removes the capture folder.
        std::vector<char *> args = {const_cast<char *>(VELTAMOR_PEAK_MEMORY),
                                    const_cast<char *>(peakPath.c_str())};
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    // A missing peak file reads as empty and gives 0.
    result.peakKib = std::atol(ReadText(peakPath).c_str());
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

std::string BuiltProgram(const std::string &name) {
    return std::string(VELTAMOR_BUILD_DIR) + "/" + name;
}

}  // namespace testsupport
