// The ledger of key ranges: records that last, overlaps between messages (ranges that wrap
// round included), the high-water mark of a key, processes that record at the same time, and
// ledgers that cannot be written or stand behind a link.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/Ledger.h"
#include "support/TestSupport.h"

namespace {

using testsupport::TempDir;
using veltamor::KeyRange;
using veltamor::Ledger;
using veltamor::LedgerRecord;

// A key range as a table of cases gives it.
struct Span {
    // Name of the key the range lies in. Ranges on different names never overlap, and each name
    // keeps its own high-water mark.
    const char *key;
    // First key byte used. A position equal to keyLength counts as byte 0, while one past it is
    // refused, as the overlap cases at 4096 and 4097 show.
    uint32_t position;
    // Bytes used. If position + length runs past keyLength, the range wraps round to byte 0. Zero
    // bytes overlap nothing and set no mark, and more than 2^62 bytes is refused even when the key
    // length is unknown.
    uint64_t length;
    // Length of the whole key, or 0 when it is unknown. With 0 a range never wraps and no position
    // is outside the key, so [5000, 5100) can be recorded.
    uint32_t keyLength;
    // Builds the KeyRange the Ledger calls take: name, position, length, key length, in that
    // order.
    KeyRange range() const { return {key, position, length, keyLength}; }
};

// Keeps only the ids, in the order given, so a case compares List or Overlapping results against
// an ordered list; the order these return therefore matters.
std::vector<int64_t> Ids(const std::vector<LedgerRecord> &records) {
    std::vector<int64_t> ids;
    for (const LedgerRecord &r : records) ids.push_back(r.id);
    return ids;
}

// Each test gets a fresh temporary directory with an empty owner-only keys folder; the ledger file
// appears there only on the first Open.
class LedgerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        keys = dir / "keys";
        ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
    }
    // Opens the ledger of the key folder, which must open.
    Ledger Opened() {
        Ledger ledger;
        std::string why;
        // EXPECT rather than ASSERT because gtest's ASSERT needs a void function. A failed open
        // still returns the closed ledger, and later calls then fail with a reason.
        EXPECT_TRUE(ledger.Open(keys, &why)) << why;
        return ledger;
    }
    std::string LedgerPath() const { return keys + "/" + Ledger::kFileName; }

    // Declared before keys, which SetUp builds from it.
    TempDir dir;
    std::string keys;
};

TEST_F(LedgerTest, IsMadeOnFirstUseAndKeepsItsRecords) {
    // An empty folder gives the bare file name, and a trailing slash is not doubled.
    EXPECT_EQ(Ledger::PathIn(""), "vlt-ledger.sqlite");
    EXPECT_EQ(Ledger::PathIn("keys"), "keys/vlt-ledger.sqlite");
    EXPECT_EQ(Ledger::PathIn("keys/"), "keys/vlt-ledger.sqlite");

    // Two layers of one message, master range first. One Record call with both yields two records
    // sharing message and time.
    const std::vector<KeyRange> layers = {{"Master.126", 100, 60, 4096},
                                          {"dupont.126", 7, 284, 8192}};
    {
        Ledger ledger = Opened();
        EXPECT_EQ(ledger.path(), LedgerPath());
        // lstat checks the path itself; a new ledger is made readable and writable by its owner
        // alone (0600).
        struct stat st {};
        ASSERT_EQ(::lstat(LedgerPath().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_TRUE(ledger.List().empty());

        std::string why;
        // The file name holds a comma and quotes so the test sees it come back unchanged from
        // List.
        ASSERT_TRUE(ledger.Record(Ledger::kSealed, "fp-1", "mail, \"draft\".vlt", layers, &why))
            << why;
        // Moved, the handle goes with it.
        Ledger moved = std::move(ledger);
        // After a move the source is closed: List returns nothing and sets the reason, while the
        // moved-to handle records on.
        EXPECT_FALSE(ledger.isOpen());
        EXPECT_TRUE(ledger.List(&why).empty());
        EXPECT_EQ(why, "the ledger is not open");
        ASSERT_TRUE(moved.Record(Ledger::kOpened, "fp-1", "in/mail.vlt", {layers[1]}, &why)) << why;
    }

    Ledger reopened = Opened();
    // Preset so the test can see that a successful List clears the reason.
    std::string why = "stale";
    const std::vector<LedgerRecord> records = reopened.List(&why);
    EXPECT_EQ(why, "");
    // Two records from the first call (one per layer) plus one from the moved handle's single
    // range.
    ASSERT_EQ(records.size(), 3u);
    const struct {
        const char *action;
        const char *file;
        size_t layer;
    } expected[] = {{"sealed", "mail, \"draft\".vlt", 0},
                    {"sealed", "mail, \"draft\".vlt", 1},
                    {"opened", "in/mail.vlt", 1}};
    // UTC to the second, ending in Z; the check after the loop shows both layers of one Record
    // share a timestamp.
    const std::regex utc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const LedgerRecord &r = records[i];
        if (i > 0) {
            // Ids rise in recording order, so List returns records oldest first.
            EXPECT_GT(r.id, records[i - 1].id);
        }
        EXPECT_TRUE(std::regex_match(r.time, utc)) << r.time;
        EXPECT_EQ(r.action, expected[i].action);
        EXPECT_EQ(r.message, "fp-1");
        EXPECT_EQ(r.file, expected[i].file);
        const KeyRange &range = layers[expected[i].layer];
        EXPECT_EQ(r.range.keyName, range.keyName);
        EXPECT_EQ(r.range.position, range.position);
        EXPECT_EQ(r.range.length, range.length);
        EXPECT_EQ(r.range.keyLength, range.keyLength);
    }
    EXPECT_EQ(records[0].time, records[1].time);  // one message, one time
}

TEST_F(LedgerTest, RefusesARecordWholeWhenOneOfItsRangesIsWrong) {
    Ledger ledger = Opened();
    const KeyRange good = {"Master.126", 0, 10, 100};
    const struct {
        const char *what;
        const char *action;
        Span range;
        const char *reason;
    } cases[] = {
        {"unknown action", "copied", {"Master.126", 0, 10, 100}, "unknown action 'copied'"},
        {"position past the key",
         Ledger::kSealed,
         {"dupont.126", 101, 1, 100},
         "position 101 lies outside the key dupont.126 of 100 bytes"},
        {"too long",
         Ledger::kSealed,
         {"dupont.126", 0, (uint64_t{1} << 62) + 1, 0},
         "a range of 4611686018427387905 bytes is too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        // A valid range goes first in each call. The empty List afterwards shows it was not kept
        // when the second range was refused.
        EXPECT_FALSE(ledger.Record(c.action, "m", "f", {good, c.range.range()}, &why));
        EXPECT_EQ(why, c.reason);
    }
    EXPECT_TRUE(ledger.List().empty());
}

TEST_F(LedgerTest, FindsTheOverlapsOfOtherMessagesOnTheSameKey) {
    Ledger ledger = Opened();
    std::string why;
    // Key bytes [1000, 1500) of dupont.126, [3996, 4096) + [0, 104) (wrapped round) and
    // [5000, 5100) of a key of unknown length.
    ASSERT_TRUE(ledger.Record(Ledger::kSealed, "m1", "a", {{"dupont.126", 1000, 500, 4096}}, &why));
    ASSERT_TRUE(ledger.Record(Ledger::kSealed, "m2", "b", {{"dupont.126", 3996, 200, 4096}}, &why));
    // Recorded as opened, not sealed, yet the unknown-length case below finds it, so overlaps
    // count records of either action.
    ASSERT_TRUE(ledger.Record(Ledger::kOpened, "m3", "c", {{"dupont.126", 5000, 100, 0}}, &why));
    const std::vector<int64_t> ids = Ids(ledger.List());
    ASSERT_EQ(ids.size(), 3u);
    // Ids come back in recording order, so these name the three messages.
    const int64_t m1 = ids[0], m2 = ids[1], m3 = ids[2];

    // Ranges are half-open. 900 + 100 ends at m1's start (1000) and 1500 begins at its end, so
    // both find nothing, while 900 + 101 reaches byte 1000 and finds m1. The asking message's own
    // records are left out, so "m1 again" over [0, 1200) finds only m2, through m2's wrapped piece
    // [0, 104).
    const struct {
        const char *what;
        Span range;
        const char *message;
        std::vector<int64_t> found;
    } cases[] = {
        {"disjoint", {"dupont.126", 2000, 100, 4096}, "new", {}},
        {"touching m1's end", {"dupont.126", 1500, 100, 4096}, "new", {}},
        {"touching m1's start", {"dupont.126", 900, 100, 4096}, "new", {}},
        {"one byte into m1", {"dupont.126", 900, 101, 4096}, "new", {m1}},
        {"contained in m1", {"dupont.126", 1100, 10, 4096}, "new", {m1}},
        {"containing m1", {"dupont.126", 999, 502, 4096}, "new", {m1}},
        {"inside m2's wrapped piece", {"dupont.126", 50, 10, 4096}, "new", {m2}},
        {"at the key's end, starts at byte 0", {"dupont.126", 4096, 1, 4096}, "new", {m2}},
        {"wrapping onto m2 and m1", {"dupont.126", 4000, 1100, 4096}, "new", {m1, m2}},
        {"wrapping onto m2 alone", {"dupont.126", 4050, 100, 4096}, "new", {m2}},
        {"filling the gap between them", {"dupont.126", 1500, 2496, 4096}, "new", {}},
        {"the whole key and more", {"dupont.126", 7, 5000, 4096}, "new", {m1, m2}},
        {"key length unknown", {"dupont.126", 1400, 3700, 0}, "new", {m1, m2, m3}},
        {"m1 itself", {"dupont.126", 1100, 10, 4096}, "m1", {}},
        {"m1 again, m2 as well", {"dupont.126", 0, 1200, 4096}, "m1", {m2}},
        {"another key", {"Master.126", 1100, 10, 4096}, "new", {}},
        {"no bytes", {"dupont.126", 1100, 0, 4096}, "new", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Preset so each successful query must clear it.
        why = "stale";
        // Results are sorted by id. 4000 + 1100 = 5100 wraps to [4000, 4096) plus [0, 1004), which
        // reaches m1's byte 1000, and m1 is expected before m2.
        EXPECT_EQ(Ids(ledger.Overlapping(c.range.range(), c.message, &why)), c.found);
        EXPECT_EQ(why, "");
    }
    // 4097 lies past the key's end, so the query returns nothing and gives a reason.
    EXPECT_TRUE(ledger.Overlapping({"dupont.126", 4097, 1, 4096}, "new", &why).empty());
    EXPECT_EQ(why, "position 4097 lies outside the key dupont.126 of 4096 bytes");
}

TEST_F(LedgerTest, HighWaterIsOnePastTheHighestByteUsed) {
    Ledger ledger = Opened();
    std::string why;
    // A key with no records has mark 0, and that is not an error.
    EXPECT_EQ(ledger.HighWater("dupont.126", &why), 0u);
    EXPECT_EQ(why, "");
    const struct {
        Span range;
        uint64_t master, dupont;  // the marks after it is recorded
    } steps[] = {
        {{"Master.126", 0, 300, 4096}, 300, 0},        {{"dupont.126", 1000, 24, 4096}, 300, 1024},
        {{"dupont.126", 10, 5, 4096}, 300, 1024},       // below the mark: the mark stays
        {{"Master.126", 300, 0, 4096}, 300, 1024},      // no bytes: no mark
        {{"Master.126", 4000, 200, 4096}, 4096, 1024},  // wrapped round: the key's end
        {{"dupont.126", 2000, 99, 0}, 4096, 2099},
    };
    // Worked marks: 1000 + 24 = 1024. A range below the mark or of zero bytes leaves it alone.
    // 4000 + 200 wraps, so Master's mark stops at its length 4096. With key length 0, 2000 + 99
    // raises dupont's mark to 2099.
    for (const auto &step : steps) {
        SCOPED_TRACE(std::string(step.range.key) + " " + std::to_string(step.range.position));
        ASSERT_TRUE(ledger.Record(Ledger::kSealed, "m", "f", {step.range.range()}, &why)) << why;
        EXPECT_EQ(ledger.HighWater("Master.126"), step.master);
        EXPECT_EQ(ledger.HighWater("dupont.126"), step.dupont);
    }
}

TEST_F(LedgerTest, ProcessesRecordingAtOnceAllLand) {
    constexpr int kProcesses = 4;
    constexpr int kMessagesEach = 25;
    // The lambda runs in kProcesses processes, p being each one's index, and the test expects one
    // zero per process. 1 and 2 tell whether Open or Record failed.
    const std::vector<int> statuses = testsupport::RunAtOnce(kProcesses, [&](int p) {
        // Each process makes or opens the new ledger itself, then records its messages.
        Ledger ledger;
        // No ledger exists yet, so the processes make or open the same new file at the same time.
        if (!ledger.Open(keys, nullptr)) return 1;
        for (int m = 0; m < kMessagesEach; ++m) {
            // Messages sit 1000 bytes apart by index p * 25 + m, and every layer is at most 724
            // bytes, so none overlap. The last message, index 99, starts at 99000, far below the
            // key length of 2^20.
            const auto at = static_cast<uint32_t>(1000 * (p * kMessagesEach + m));
            const std::vector<KeyRange> layers = {{"Master.126", at, 500, 1 << 20},
                                                  {"dupont.126", at, 724, 1 << 20}};
            const std::string message = std::to_string(p) + "/" + std::to_string(m);
            if (!ledger.Record(Ledger::kSealed, message, "f", layers, nullptr)) return 2;
        }
        return 0;
    });
    EXPECT_EQ(statuses, std::vector<int>(kProcesses, 0));

    Ledger ledger = Opened();
    const std::vector<LedgerRecord> records = ledger.List();
    // 2 layers × 4 processes × 25 messages = 200 records.
    ASSERT_EQ(records.size(), size_t{2 * kProcesses * kMessagesEach});
    std::set<std::string> messages;
    // Stepping by two checks that each message's pair sits side by side in List, so no other
    // process's record landed between them.
    for (size_t i = 0; i < records.size(); i += 2) {
        // A message's two layers went in together.
        EXPECT_EQ(records[i].message, records[i + 1].message);
        EXPECT_EQ(records[i].range.keyName, "Master.126");
        EXPECT_EQ(records[i + 1].range.keyName, "dupont.126");
        messages.insert(records[i].message);
    }
    EXPECT_EQ(messages.size(), size_t{kProcesses * kMessagesEach});
    // The highest start, 1000 × 99 = 99000, plus dupont's 724 bytes gives 99724.
    EXPECT_EQ(ledger.HighWater("dupont.126"), 1000u * (kProcesses * kMessagesEach - 1) + 724);
}

TEST_F(LedgerTest, DoesNotOpenWhatItCannotWrite) {
    // A ledger to find in the second case.
    { Opened(); }
    ASSERT_TRUE(testsupport::FileExists(LedgerPath()));
    ASSERT_EQ(::mkdir((dir / "empty").c_str(), 0700), 0);
    // Everything is opened to all users so the unprivileged child can reach it; afterwards only
    // each case's chmod takes write access away.
    testsupport::MakeWorldAccessible(dir.path());
    ASSERT_EQ(::chmod(LedgerPath().c_str(), 0666), 0);

    const struct {
        const char *what;
        std::string folder;
        std::string readOnly;  // made read-only for everyone, then given `restored`
        mode_t restored;
    } cases[] = {
        {"read-only folder, no ledger yet", dir / "empty", dir / "empty", 0777},
        {"read-only folder holding a ledger", keys, keys, 0777},
        {"read-only ledger", keys, LedgerPath(), 0666},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // 0555 removes write for everyone. The mode is put back after the case so the next case
        // starts as before.
        ASSERT_EQ(::chmod(c.readOnly.c_str(), 0555), 0);
        // Root writes anything: the ledger is opened by an unprivileged process.
        const int status = testsupport::RunUnprivileged([&] {
            Ledger ledger;
            std::string why;
            if (ledger.Open(c.folder, &why)) return 1;
            if (ledger.isOpen()) return 2;
            // Exit codes: 1 if it opened, 2 if it stayed open, 3 if the reason was empty or ran
            // over several lines, 0 for a proper refusal.
            return why.empty() || why.find('\n') != std::string::npos ? 3 : 0;
        });
        EXPECT_EQ(status, 0);
        ASSERT_EQ(::chmod(c.readOnly.c_str(), c.restored), 0);
    }
}

TEST_F(LedgerTest, RefusesWhatIsNotALedgerOfThisVersion) {
    const struct {
        const char *what;
        const char *sql;  // run on a ledger; null: the file holds text
        const char *reason;
    } cases[] = {
        {"text", nullptr, "cannot keep a write-ahead log: file is not a database"},
        {"another database", "PRAGMA application_id = 7", "not a ledger: another SQLite database"},
        {"a later ledger", "PRAGMA user_version = 2",
         "made by a later version (tables of version 2)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(LedgerPath().c_str());
        if (c.sql == nullptr) {
            // 2000 bytes of text that are not a database. Open fails when it sets up write-ahead
            // logging.
            testsupport::WriteText(LedgerPath(), std::string(2000, 'x'));
        } else {
            Opened();
            sqlite3 *db = nullptr;
            ASSERT_EQ(sqlite3_open(LedgerPath().c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        }
        const testsupport::Bytes before = testsupport::ReadFile(LedgerPath());
        Ledger ledger;
        std::string why;
        EXPECT_FALSE(ledger.Open(keys, &why));
        EXPECT_EQ(why, c.reason);
        // A refusal leaves the file byte for byte as it was.
        EXPECT_EQ(testsupport::ReadFile(LedgerPath()), before);
    }
}

TEST_F(LedgerTest, RefusesALinkAtItsPath) {
    const std::string elsewhere = dir / "elsewhere.sqlite";
    const struct {
        const char *what;
        std::string link;  // made to point at `elsewhere`
        bool ledgerElsewhere;
        const char *reason;
    } cases[] = {
        {"a dangling link", LedgerPath(), false, "a link stands at its path: refused"},
        {"a link to a ledger", LedgerPath(), true, "a link stands at its path: refused"},
        {"a link at its log", LedgerPath() + "-wal", false,
         "a link stands at its -wal file: refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ledgerElsewhere) {
            // A ledger made in dir itself, then renamed, so the link points at a real ledger.
            ASSERT_TRUE(Ledger().Open(dir.path(), nullptr));
            ASSERT_EQ(::rename(Ledger::PathIn(dir.path()).c_str(), elsewhere.c_str()), 0);
        }
        // The snapshot shows a refusal leaves the link's target untouched; the FileExists check
        // after it shows a dangling target is not created.
        const testsupport::Bytes before = testsupport::ReadFile(elsewhere);
        ASSERT_EQ(::symlink(elsewhere.c_str(), c.link.c_str()), 0);
        Ledger ledger;
        std::string why;
        EXPECT_FALSE(ledger.Open(keys, &why));
        EXPECT_FALSE(ledger.isOpen());
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(testsupport::ReadFile(elsewhere), before);
        EXPECT_EQ(testsupport::FileExists(elsewhere), c.ledgerElsewhere);
        ASSERT_EQ(::unlink(c.link.c_str()), 0);
        struct stat st {};
        // With the link removed, nothing stands at the path, so Open made no ledger of its own.
        EXPECT_NE(::lstat(LedgerPath().c_str(), &st), 0);  // no ledger made
        ::unlink(elsewhere.c_str());
    }

    // A directory at the ledger's path is refused as not a regular file.
    ASSERT_EQ(::mkdir(LedgerPath().c_str(), 0700), 0);
    Ledger ledger;
    std::string why;
    EXPECT_FALSE(ledger.Open(keys, &why));
    EXPECT_EQ(why, "not a regular file");
}

}  // namespace
