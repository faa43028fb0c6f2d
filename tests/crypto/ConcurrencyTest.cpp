// Several processes sealing with one key file at once never take the same key bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypUtilsUnix.h"
#include "support/TestSupport.h"

using testsupport::BigEndianAt;
using testsupport::Bytes;
using testsupport::KeyFields;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteKeyFile;

namespace {

// Four processes with 300 sealings each make 1200 sealings, so the final checks expect counters 1
// through 1200 and a stored counter of 1200.
constexpr int kProcesses = 4;
constexpr int kSealingsEach = 300;
// Each body is under 257 bytes, so 1200 sealings take at most 1200 * 256 = 307200 key bytes, well
// below 1048576; the ASSERT_LT after the walk confirms it.
constexpr int32_t kKeyLength = 1 << 20;  // more than all sealings take together: no wrap

// One line of a process's notes file, read back with %ld for each of the three fields.
struct Sealing {
    long position;
    long length;
    long counter;
};

// Spreads body lengths over 0..256 by mixing both indices with two primes modulo 257; process 1,
// sealing 0 gives 7919 % 257 = 209, while process 0, sealing 0 gives 0, so empty bodies are sealed
// too.
size_t LengthOf(int process, int sealing) {
    return static_cast<size_t>((process * 7919 + sealing * 104729) % 257);
}

// The body of one sealing process: seals, notes each block's starting position, length and
// counter. Returns the exit status.
int SealMany(int process, const std::string &keyPath, const std::string &notes) {
    // Each call builds its own utility object, cipher and key reference, so the key file on disk
    // is the only thing the sealings share.
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    TypFileRefUnix key;
    key.InitCreate(&utils);
    // The statuses 3 to 6 each mark a different failing step, since the test sees only the
    // returned statuses.
    if (key.SetPath(keyPath.c_str()) != kNoErr) return 3;
    std::FILE *out = std::fopen(notes.c_str(), "w");
    if (out == nullptr) return 4;
    int status = 0;
    // The loop stops at the first failed sealing, which leaves status 5.
    for (int j = 0; j < kSealingsEach && status == 0; ++j) {
        const size_t n = LengthOf(process, j);
        const Bytes data = PatternBytes(n, static_cast<uint32_t>(j));
        unsigned char *block = nullptr;
        uint32_t length = 0;
        if (crypto.Crypt(data.data(), static_cast<uint32_t>(n), &block, &length, &key) != kNoErr) {
            status = 5;
        } else {
            // The first 224 bytes are the block's key header; offsets 92 and 96 hold the
            // big-endian starting position and counter.
            const Bytes header(block, block + 224);
            std::fprintf(out, "%ld %zu %ld\n", static_cast<long>(BigEndianAt(header, 92)), n,
                         static_cast<long>(BigEndianAt(header, 96)));
        }
        // Runs after a failed Crypt too, with whatever pointer and length it left.
        utils.MyDisposeptr(&block, length);
    }
    // A failed close counts only if nothing failed earlier, so the first failure's status is the
    // one returned.
    if (std::fclose(out) != 0 && status == 0) status = 6;
    return status;
}

}  // namespace

TEST(Concurrency, SealingsAtOnceNeverShareKeyBytes) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "Clefs").c_str(), 0700), 0);
    const std::string keyPath = dir / "Clefs/Master.124";
    WriteKeyFile(keyPath, KeyFields{}, PatternBytes(kKeyLength, 1));

    // Each process writes its own notes file, named by its index, so no two processes write to the
    // same notes file.
    const std::vector<int> statuses = testsupport::RunAtOnce(kProcesses, [&](int i) {
        return SealMany(i, keyPath, dir / ("notes." + std::to_string(i)));
    });
    EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));

    std::vector<Sealing> sealings;
    for (int i = 0; i < kProcesses; ++i) {
        std::FILE *in = std::fopen((dir / ("notes." + std::to_string(i))).c_str(), "r");
        ASSERT_NE(in, nullptr);
        Sealing s{};
        // Reads triples until a line no longer yields three numbers.
        while (std::fscanf(in, "%ld %ld %ld", &s.position, &s.length, &s.counter) == 3) {
            sealings.push_back(s);
        }
        std::fclose(in);
    }
    // A missing line would mean a process stopped early.
    ASSERT_EQ(sealings.size(), static_cast<size_t>(kProcesses * kSealingsEach));

    // Laid end to end by starting position, the stretches of key follow one another from 0
    // without a gap or an overlap.
    std::sort(sealings.begin(), sealings.end(), [](const Sealing &a, const Sealing &b) {
        // Equal positions come only from empty bodies, which take no key bytes; putting the
        // shorter first lets a zero-length sealing at p pass before the non-empty one at p moves
        // next on.
        return a.position != b.position ? a.position < b.position : a.length < b.length;
    });
    long next = 0;
    for (const Sealing &s : sealings) {
        ASSERT_EQ(s.position, next);
        next += s.length;
    }
    ASSERT_LT(next, kKeyLength);

    // Every sealing got its own counter.
    std::vector<long> counters;
    for (const Sealing &s : sealings) counters.push_back(s.counter);
    std::sort(counters.begin(), counters.end());
    // After sorting, the counters must be exactly 1, 2, 3 and so on, so none is repeated or
    // skipped.
    for (size_t i = 0; i < counters.size(); ++i) EXPECT_EQ(counters[i], static_cast<long>(i + 1));

    const Bytes file = ReadFile(keyPath);
    // The key file's stored position must be where the last stretch ends, and its counter the
    // number of sealings.
    EXPECT_EQ(BigEndianAt(file, 92), next);
    EXPECT_EQ(BigEndianAt(file, 96), kProcesses * kSealingsEach);
}
