// Helpers shared by the tests: a temporary folder, whole-file reads and writes, a sink that
// keeps a stream, and key files with any header (valid or not).
#ifndef VELTAMOR_TESTS_TESTSUPPORT_H
#define VELTAMOR_TESTS_TESTSUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteSink.h"
#include "platform/VeltamorCodes.h"

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// The end of a stream that keeps every byte it is handed.
class CollectingSink : public veltamor::ByteSink {
  public:
    int32_t Take(unsigned char *bytes, size_t count) override {
        got.insert(got.end(), bytes, bytes + count);
        return kNoErr;
    }
    Bytes got;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    // The folder's path, ending with "/".
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + name; }

  private:
    std::string path_;
};

Bytes ReadFile(const std::string &path);
std::string ReadText(const std::string &path);
void WriteFile(const std::string &path, const Bytes &bytes);
void WriteText(const std::string &path, const std::string &text);
bool FileExists(const std::string &path);
Bytes ToBytes(const std::string &text);

// Fields of a key header as a test wants them, in host order.
struct KeyFields {
    int32_t version = 1;
    int32_t year = 2024;
    std::string name = "Master";
    int32_t nameLength = -1;  // -1: the name's own length
    std::string identifier;
    int32_t idLength = -1;   // -1: the identifier's own length
    int32_t keyLength = -1;  // -1: the number of key bytes given
    int32_t position = 0;
    int32_t counter = 0;
    uint32_t reservedFill = 0;  // every reserved word
};

// The 224 stored (big-endian) bytes of a header.
Bytes HeaderBytes(const KeyFields &fields);
// Writes header + key bytes at `path` (folders must exist).
void WriteKeyFile(const std::string &path, const KeyFields &fields, const Bytes &key);
// Deterministic pseudo-random bytes.
Bytes PatternBytes(size_t n, uint32_t seed);
// Reads the big-endian 32-bit integer at `offset` of `bytes`.
int32_t BigEndianAt(const Bytes &bytes, size_t offset);
// The current local year (e.g. 2026) and its key file suffix text (e.g. "126").
int CurrentYear();
std::string CurrentYearText();

}  // namespace testsupport

#include <functional>

namespace testsupport {

// Runs `body` in a child process without root's right to override file permissions (as the
// user nobody when the tests run as root; as the current user otherwise) and gives back the
// value it returned (0-255), or -1 when the child did not end normally. Files the child must
// reach are made reachable with MakeWorldAccessible.
int RunUnprivileged(const std::function<int()> &body);
// Runs body(0) to body(count - 1), each in a child process of its own, all let go at the same
// moment, and gives back the value each returned (0-255), or -1 for one that did not end
// normally.
std::vector<int> RunAtOnce(int count, const std::function<int(int)> &body);
// Opens the folder (and its files) to every user so that an unprivileged child can use it.
void MakeWorldAccessible(const std::string &folder);

// Output of a program run.
struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not end normally
    std::string out;
    std::string err;
    long peakKib = 0;  // the program's peak resident memory, in KiB
};
// Runs `argv` (argv[0] is the program's path) in `workdir` and collects its output.
RunResult RunProgram(const std::vector<std::string> &argv, const std::string &workdir = ".");
// Path of a program of the build ("vltuncrypt", "vlt").
std::string BuiltProgram(const std::string &name);

}  // namespace testsupport

#endif
