// Sealing processes killed at random moments: whenever a sealer dies, each key file still has
// a whole, valid header, and its position and counter never move back.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

using testsupport::BigEndianAt;
using testsupport::Bytes;
using testsupport::ReadFile;

constexpr int kRounds = 200;
constexpr int kLongestDelayMicroseconds = 3000;
// Every sealing takes this many bytes of the master key and 224 more of the user key.
constexpr size_t kSealedBytes = 100;

// Seals blocks of kSealedBytes with both key files until it is killed, telling `ready` once
// the first sealing is done; exits with 1 when a sealing fails.
[[noreturn]] void SealUntilKilled(const std::string &keys, int ready) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    Bytes data = testsupport::PatternBytes(kSealedBytes, 1);
    for (int i = 0; i < 1000000; ++i) {
        unsigned char *out = nullptr;
        unsigned long length = 0;
        const int32_t result =
            crypterbinaireMem2(data.data(), data.size(), &out, &length, "dupont", keys.c_str(), 0);
        std::free(out);
        if (result != kNoErr) ::_exit(1);
        if (i == 0 && (::write(ready, "x", 1) != 1 || ::close(ready) != 0)) ::_exit(2);
    }
    ::_exit(0);
}

// The header of a key file and its size: sealings write nothing else (the key bytes are
// compared whole once, after the last kill).
Bytes HeaderAndSize(const std::string &path) {
    Bytes head(224);
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return {};
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    for (int i = 0; i < 8; ++i) head.push_back(static_cast<unsigned char>(size >> (8 * i)));
    return head;
}

// What a key file's header must look like after a sealer died: the header it was, but for its
// position and counter, and the file as long as it was; the counter no lower than `counter`
// (the last one seen, updated here); the position inside the key and where `counter` sealings
// of `step` bytes from 0 put it.
void ExpectIntact(const std::string &what, const Bytes &first, const Bytes &now, size_t step,
                  int32_t *counter) {
    SCOPED_TRACE(what);
    ASSERT_EQ(now.size(), first.size());
    Bytes rest = now;
    std::copy(first.begin() + 92, first.begin() + 100, rest.begin() + 92);
    ASSERT_TRUE(rest == first) << "a byte other than the position and counter changed";
    const int32_t keyLength = BigEndianAt(first, 88);
    const int32_t position = BigEndianAt(now, 92);
    const int32_t seen = BigEndianAt(now, 96);
    EXPECT_GE(position, 0);
    EXPECT_LE(position, keyLength);
    EXPECT_GE(seen, *counter);
    EXPECT_EQ(static_cast<uint64_t>(position), uint64_t{step} * seen % keyLength);
    *counter = seen;
}

class KillAtRandom : public AppFixture {
  protected:
    // Keys long enough for every sealing of the test: a sealing never reaches a key's end.
    void SetUp() override {
        AppFixture::SetUp();
        WriteKey("Master", 1, 8 << 20);
        WriteKey("dupont", 2, 8 << 20);
    }
};

TEST_F(KillAtRandom, KeyFilesStayWholeAndNeverMoveBack) {
    const Bytes masterWhole = ReadFile(masterKey), userWhole = ReadFile(userKey);
    const Bytes masterFirst = HeaderAndSize(masterKey), userFirst = HeaderAndSize(userKey);
    ASSERT_EQ(BigEndianAt(masterFirst, 92), 0);
    ASSERT_EQ(BigEndianAt(userFirst, 92), 0);
    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay(0, kLongestDelayMicroseconds);

    int32_t masterCounter = 0, userCounter = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            SealUntilKilled(keys, ready[1]);
        }
        // The delay runs from the end of the sealer's first sealing, so that the kill falls
        // among sealings rather than in the start of the process.
        ::close(ready[1]);
        char started = 0;
        const bool sealing = ::read(ready[0], &started, 1) == 1;
        ::close(ready[0]);
        if (sealing) ::usleep(static_cast<useconds_t>(delay(random)));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(sealing && WIFSIGNALED(status)) << "the sealer ended by itself: " << status;

        ExpectIntact("master key", masterFirst, HeaderAndSize(masterKey), kSealedBytes,
                     &masterCounter);
        ExpectIntact("user key", userFirst, HeaderAndSize(userKey), kSealedBytes + 224,
                     &userCounter);
        // The user layer seals what the master layer made.
        EXPECT_GE(masterCounter, userCounter);
        if (HasFatalFailure()) return;
    }
    std::cout << "[ kills    ] " << kRounds << " sealers killed; " << masterCounter
              << " master and " << userCounter << " user sealings done\n";
    EXPECT_GE(userCounter, kRounds);
    // Nothing but the headers ever changed.
    for (const auto &[path, whole] :
         {std::pair{masterKey, masterWhole}, std::pair{userKey, userWhole}}) {
        const Bytes now = ReadFile(path);
        EXPECT_TRUE(std::equal(now.begin() + 224, now.end(), whole.begin() + 224, whole.end()))
            << path;
    }

    // The keys still seal and open.
    Bytes data = testsupport::PatternBytes(kSealedBytes, 2);
    unsigned char *sealed = nullptr, *opened = nullptr;
    unsigned long sealedLength = 0, openedLength = 0;
    ASSERT_EQ(crypterbinaireMem2(data.data(), data.size(), &sealed, &sealedLength, "dupont",
                                 keys.c_str(), 0),
              kNoErr);
    EXPECT_EQ(decrypterbinaireMem2(sealed, sealedLength, &opened, &openedLength, keys.c_str(), 0),
              kNoErr);
    EXPECT_EQ(Bytes(opened, opened + openedLength), data);
    std::free(sealed);
    std::free(opened);
}

}  // namespace
