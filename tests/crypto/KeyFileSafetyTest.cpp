// How the cipher treats a key file: a sealing holds it locked from the read of its position
// until the rewritten header is synced and the lock released; an opening neither locks nor
// writes it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "crypto/CipherFixture.h"

using cipherfixture::CipherTest;
using testsupport::Bytes;
using testsupport::HeaderBytes;
using testsupport::KeyFields;
using testsupport::PatternBytes;
using testsupport::WriteKeyFile;

namespace {

using Log = std::vector<std::string>;

// A file reference that notes every operation that matters for key file safety.
class NotingRef : public TypFileRefUnix {
  public:
    // Each override logs its operation and then calls the base, so the log holds the calls in the
    // order they were made; the log is borrowed and must outlive the reference.
    explicit NotingRef(Log *log) : log_(log) {}
    int32_t OpenDF(int32_t mode) override {
        // The mode number is appended as given, so "open1" and "open0" tell the two modes apart in
        // the checks.
        log_->push_back("open" + std::to_string(mode));
        return TypFileRefUnix::OpenDF(mode);
    }
    int32_t Read(unsigned char *buffer, uint32_t count) override {
        log_->push_back("read");
        return TypFileRefUnix::Read(buffer, count);
    }
    int32_t Write(const unsigned char *buffer, uint32_t count) override {
        log_->push_back("write");
        return TypFileRefUnix::Write(buffer, count);
    }
    int32_t Sync() override {
        log_->push_back("sync");
        return TypFileRefUnix::Sync();
    }
    int32_t CloseDF() override {
        log_->push_back("close");
        return TypFileRefUnix::CloseDF();
    }
    int32_t LockExclusive() override {
        log_->push_back("lock");
        return TypFileRefUnix::LockExclusive();
    }
    int32_t Unlock() override {
        log_->push_back("unlock");
        return TypFileRefUnix::Unlock();
    }

  private:
    Log *log_;
};

// Hands out noting references for key lookups.
class NotingUtils : public TypUtilsUnix {
  public:
    explicit NotingUtils(Log *log) : log_(log) {}
    // Builds the ordinary reference for the name, copies its path into a noting reference and lets
    // the unique_ptr delete the ordinary one; a name with no reference still yields null.
    TypFileRef *GetFileRefForKeyName(const char *keyName) override {
        std::unique_ptr<TypFileRef> plain(TypUtilsUnix::GetFileRefForKeyName(keyName));
        if (plain == nullptr) return nullptr;
        auto *noting = new NotingRef(log_);
        noting->InitCreate(this);
        noting->SetPath(static_cast<TypFileRefUnix *>(plain.get())->path);
        return noting;
    }

  private:
    Log *log_;
};

size_t Count(const Log &log, const std::string &what) {
    return static_cast<size_t>(std::count(log.begin(), log.end(), what));
}

// Returns log.size() when the entry is absent.
size_t FirstIndex(const Log &log, const std::string &what) {
    return static_cast<size_t>(std::find(log.begin(), log.end(), what) - log.begin());
}

// Counts back from the end; for the log {a, b, a}, the reverse find of a gives 0, so the result is
// 3 - 1 - 0 = 2.
size_t LastIndex(const Log &log, const std::string &what) {
    return log.size() - 1 -
           static_cast<size_t>(std::find(log.rbegin(), log.rend(), what) - log.rbegin());
}

// True when nobody else holds a lock on the file.
bool Unlocked(const std::string &path) {
    // Opens its own descriptor, so the check does not depend on the descriptor the cipher used; it
    // returns false also when the file cannot be opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // With LOCK_NB, a held lock makes flock fail at once instead of waiting.
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

class KeyFileSafetyTest : public CipherTest {
  protected:
    // Writes a fresh key file with 64 key bytes starting at `position`, then seals 10 bytes
    // through a noting reference; position 0 leaves room for them, while 65 lies past the key's
    // end.
    int32_t SealNoting(int32_t position) {
        KeyFields fields;
        fields.position = position;
        WriteKeyFile(KeyPath(), fields, PatternBytes(64, 1));
        NotingRef key(&log);
        key.InitCreate(&utils);
        key.SetPath(KeyPath().c_str());
        const Bytes data = PatternBytes(10, 2);
        unsigned char *out = nullptr;
        uint32_t length = 0;
        const int32_t status = crypto.Crypt(data.data(), 10, &out, &length, &key);
        utils.MyDisposeptr(&out, length);
        // Looked at while the reference still lives: its lock must already be gone.
        unlockedAfter = Unlocked(KeyPath());
        return status;
    }

    // Filled by SealNoting or the noting utilities and read by the test bodies afterwards.
    Log log;
    bool unlockedAfter = false;
};

}  // namespace

TEST_F(KeyFileSafetyTest, SealingLocksReadsRewritesSyncsThenUnlocks) {
    ASSERT_EQ(SealNoting(0), kNoErr);
    ASSERT_FALSE(log.empty());
    // The lock must come before every open and read, and its release after the last close.
    EXPECT_EQ(log.front(), "lock");
    EXPECT_EQ(log.back(), "unlock");
    EXPECT_EQ(Count(log, "lock"), 1u);
    EXPECT_EQ(Count(log, "write"), 1u);
    EXPECT_EQ(Count(log, "sync"), 1u);
    // The header goes to the disk before the key file is closed and the lock is let go.
    EXPECT_LT(FirstIndex(log, "write"), FirstIndex(log, "sync"));
    EXPECT_LT(FirstIndex(log, "sync"), LastIndex(log, "close"));
    // The mode-1 opening comes first; the mode-0 opening only follows it.
    EXPECT_LT(FirstIndex(log, "open1"), FirstIndex(log, "open0"));
    EXPECT_TRUE(unlockedAfter);
}

TEST_F(KeyFileSafetyTest, FailedSealingWritesNothingAndUnlocks) {
    // The position lies past the 64 key bytes, so the sealing fails; even so it must never open in
    // mode 0 or write, and it must still unlock.
    ASSERT_EQ(SealNoting(65), kOffsetOutOfRangeErr);
    EXPECT_EQ(Count(log, "open0"), 0u);
    EXPECT_EQ(Count(log, "write"), 0u);
    EXPECT_EQ(log.back(), "unlock");
    EXPECT_TRUE(unlockedAfter);
}

TEST_F(KeyFileSafetyTest, OpeningNeitherLocksNorWrites) {
    WriteKeyFile(KeyPath(), KeyFields{}, PatternBytes(64, 3));
    NotingUtils noting(&log);
    noting.InitCreate(nullptr);
    noting.SetKeyFolderPath(dir.path().c_str());
    TypCryptoUnix opener;
    // The opener gets the noting utilities, so the key file it looks up by the block's name is
    // reached through a NotingRef.
    opener.InitCreate(&noting);
    // A bare header built from the default fields names the key file that KeyPath() gives,
    // followed by 20 bytes of 0x55 as a payload.
    Bytes block = HeaderBytes(KeyFields{});
    block.resize(224 + 20, 0x55);
    unsigned char *out = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(opener.UnCrypt(block.data(), static_cast<uint32_t>(block.size()), &out, &length),
              kNoErr);
    noting.MyDisposeptr(&out, length);

    // Opening reads the key through exactly one mode-1 opening and never locks, reopens in mode 0
    // or writes.
    EXPECT_EQ(Count(log, "open1"), 1u);
    EXPECT_EQ(Count(log, "lock"), 0u);
    EXPECT_EQ(Count(log, "open0"), 0u);
    EXPECT_EQ(Count(log, "write"), 0u);
}
