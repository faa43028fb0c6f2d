#include "core/Ledger.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "crypto/KeyNames.h"
#include "platform/Files.h"

namespace veltamor {

namespace {

// PRAGMA application_id of a ledger ("VltL") and the version of its tables.
constexpr int64_t kApplicationId = 0x566C744C;
constexpr int64_t kSchemaVersion = 1;
// Longest range a record takes: its end stays far inside SQLite's 64-bit integers.
constexpr uint64_t kMaxRangeLength = uint64_t{1} << 62;

// A record per range; a range is stored again as one or two pieces [start, finish) that do not
// wrap, so that an overlap is a comparison of two numbers on an index.
const char kSchema[] =
    "CREATE TABLE records ("
    " id INTEGER PRIMARY KEY,"
    " time TEXT NOT NULL,"
    " action TEXT NOT NULL CHECK (action IN ('sealed', 'opened')),"
    " message TEXT NOT NULL,"
    " file TEXT NOT NULL,"
    " key_name TEXT NOT NULL,"
    " position INTEGER NOT NULL,"
    " length INTEGER NOT NULL,"
    " key_length INTEGER NOT NULL);"
    "CREATE TABLE pieces ("
    " record INTEGER NOT NULL REFERENCES records (id),"
    " key_name TEXT NOT NULL,"
    " start INTEGER NOT NULL,"
    " finish INTEGER NOT NULL);"
    "CREATE INDEX pieces_by_key ON pieces (key_name, finish);"
    "PRAGMA application_id = 1449948236;"
    "PRAGMA user_version = 1;";
static_assert(kApplicationId == 1449948236 && kSchemaVersion == 1, "kSchema sets both");

// Every record, and the records of another message that share a byte with one of two pieces.
// A piece not used is given as [0, 0), which no stored piece overlaps.
const char kListRecords[] =
    "SELECT id, time, action, message, file, key_name, position, length, key_length "
    "FROM records ORDER BY id";
const char kOverlappingRecords[] =
    "SELECT id, time, action, message, file, key_name, position, length, key_length "
    "FROM records WHERE message <> ?1 AND id IN (SELECT record FROM pieces WHERE key_name = ?2 "
    "AND ((finish > ?3 AND start < ?4) OR (finish > ?5 AND start < ?6))) ORDER BY id";

bool Fail(std::string *why, const std::string &reason) {
    if (why != nullptr) *why = reason;
    return false;
}

// Empties *why: the answer that follows is not a failure.
void Succeed(std::string *why) {
    if (why != nullptr) why->clear();
}

// A prepared statement, finalized when it goes out of scope. A failure to prepare or bind is
// kept and answered by Step.
class Statement {
  public:
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &Bind(int index, const std::string &text) {
        if (rc_ == SQLITE_OK) {
            rc_ = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                      SQLITE_UTF8);
        }
        return *this;
    }
    Statement &Bind(int index, int64_t number) {
        if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, number);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE, or the failure.
    int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
    // Runs a statement that answers no row; false with SQLite's words in *why.
    bool Run(std::string *why) {
        const int rc = Step();
        return rc == SQLITE_DONE || rc == SQLITE_ROW || Fail(why, sqlite3_errmsg(db_));
    }

    int64_t Number(int column) { return sqlite3_column_int64(stmt_, column); }
    std::string Text(int column) {
        const auto *text = static_cast<const char *>(sqlite3_column_blob(stmt_, column));
        const int bytes = sqlite3_column_bytes(stmt_, column);
        return text == nullptr ? std::string() : std::string(text, static_cast<size_t>(bytes));
    }

  private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    int rc_;
};

// Runs SQL of no parameters; false with SQLite's words in *why.
bool Exec(sqlite3 *db, const char *sql, std::string *why) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK ||
           Fail(why, sqlite3_errmsg(db));
}

// A write transaction, taken at once (so that waiting for another writer happens at its start,
// under the busy timeout) and rolled back unless committed.
class WriteTransaction {
  public:
    explicit WriteTransaction(sqlite3 *db) : db_(db) {}
    ~WriteTransaction() {
        if (begun_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    bool Begin(std::string *why) { return begun_ = Exec(db_, "BEGIN IMMEDIATE", why); }
    bool Commit(std::string *why) {
        if (!Exec(db_, "COMMIT", why)) return false;
        begun_ = false;
        return true;
    }

  private:
    sqlite3 *db_;
    bool begun_ = false;
};

// The stretches of key bytes a range covers, none of them wrapping round.
struct Pieces {
    struct Piece {
        int64_t start = 0;
        int64_t finish = 0;  // one past the last byte
    } piece[2];
    int count = 0;
};

bool SplitRange(const KeyRange &range, Pieces *pieces, std::string *why) {
    if (range.length > kMaxRangeLength) {
        return Fail(why, "a range of " + std::to_string(range.length) + " bytes is too long");
    }
    if (range.keyLength != 0 && range.position > range.keyLength) {
        return Fail(why, "position " + std::to_string(range.position) + " lies outside the key " +
                             range.keyName + " of " + std::to_string(range.keyLength) + " bytes");
    }
    *pieces = Pieces();
    if (range.length == 0) return true;
    const auto length = static_cast<int64_t>(range.length);
    const int64_t key = range.keyLength;
    if (key == 0) {
        pieces->piece[pieces->count++] = {range.position, range.position + length};
    } else if (length >= key) {
        pieces->piece[pieces->count++] = {0, key};
    } else {
        const int64_t start = range.position % key;  // the key's end is its byte 0
        pieces->piece[pieces->count++] = {start, std::min(start + length, key)};
        if (start + length > key) pieces->piece[pieces->count++] = {0, start + length - key};
    }
    return true;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    char text[32] = "";
    if (gmtime_r(&now, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    }
    return text;
}

// The rows of a statement that selects the columns of kListRecords.
bool ReadRecords(Statement &select, sqlite3 *db, std::vector<LedgerRecord> *records,
                 std::string *why) {
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
        LedgerRecord r;
        r.id = select.Number(0);
        r.time = select.Text(1);
        r.action = select.Text(2);
        r.message = select.Text(3);
        r.file = select.Text(4);
        r.range.keyName = select.Text(5);
        r.range.position = static_cast<uint32_t>(select.Number(6));
        r.range.length = static_cast<uint64_t>(select.Number(7));
        r.range.keyLength = static_cast<uint32_t>(select.Number(8));
        records->push_back(std::move(r));
    }
    if (rc != SQLITE_DONE) return Fail(why, sqlite3_errmsg(db));
    Succeed(why);
    return true;
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the file at `path` without following a link, making it (mode 0600) when missing, and
// gives what it is. Nothing but a regular file is opened.
bool MakeLedgerFile(const std::string &path, struct stat *made, std::string *why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) return Fail(why, "a link stands at its path: refused");
        if (!S_ISREG(st.st_mode)) return Fail(why, "not a regular file");
    }
    // SQLite writes beside the ledger: none of its files may be a link either.
    for (const char *suffix : {"-wal", "-shm", "-journal"}) {
        if (::lstat((path + suffix).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            return Fail(why, std::string("a link stands at its ") + suffix + " file: refused");
        }
    }
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == ELOOP) return Fail(why, "a link stands at its path: refused");
        return Fail(why, std::string("cannot open or make it: ") + std::strerror(errno));
    }
    if (::fstat(fd.get(), made) != 0 || !S_ISREG(made->st_mode)) {
        return Fail(why, "not a regular file");
    }
    return true;
}

// The one number a statement of no parameters answers.
bool QueryNumber(sqlite3 *db, const char *sql, int64_t *number, std::string *why) {
    Statement query(db, sql);
    if (query.Step() != SQLITE_ROW) return Fail(why, sqlite3_errmsg(db));
    *number = query.Number(0);
    return true;
}

// Puts the ledger in write-ahead-log mode, which it keeps once set. While a new ledger is set
// so, another process that opens it at the same time is told at once that it is busy, without
// the busy timeout: it tries again, up to the same time.
bool KeepWriteAheadLog(sqlite3 *db, std::string *why) {
    constexpr int kPauseMs = 10;
    for (int waited = 0;; waited += kPauseMs) {
        Statement wal(db, "PRAGMA journal_mode = WAL");
        const int rc = wal.Step();
        if (rc == SQLITE_ROW && wal.Text(0) == "wal") return true;
        if (rc != SQLITE_BUSY || waited >= Ledger::kBusyTimeoutMs) {
            return Fail(why, std::string("cannot keep a write-ahead log: ") +
                                 (rc == SQLITE_ROW ? "refused" : sqlite3_errmsg(db)));
        }
        sqlite3_sleep(kPauseMs);
    }
}

// Makes the tables of a new ledger, or checks that an existing one is a ledger this version
// reads; under a write transaction, so that it also shows that the ledger can be written.
bool PrepareTables(sqlite3 *db, std::string *why) {
    WriteTransaction transaction(db);
    int64_t schema = 0, application = 0, tables = 0;
    if (!transaction.Begin(why) || !QueryNumber(db, "PRAGMA user_version", &schema, why) ||
        !QueryNumber(db, "PRAGMA application_id", &application, why) ||
        !QueryNumber(db, "SELECT count(*) FROM sqlite_master", &tables, why)) {
        return false;
    }
    if (schema == 0 && tables == 0) {
        if (!Exec(db, kSchema, why)) return false;
    } else if (application != kApplicationId) {
        return Fail(why, "not a ledger: another SQLite database");
    } else if (schema > kSchemaVersion) {
        return Fail(why,
                    "made by a later version (tables of version " + std::to_string(schema) + ")");
    }
    return transaction.Commit(why);
}

}  // namespace

std::string Ledger::PathIn(const std::string &keyFolder) {
    return keys::KeyFolderPrefix(keyFolder) + kFileName;
}

Ledger::~Ledger() {
    Close();
}

Ledger::Ledger(Ledger &&other) noexcept : db_(other.db_), path_(std::move(other.path_)) {
    other.db_ = nullptr;
}

Ledger &Ledger::operator=(Ledger &&other) noexcept {
    if (this != &other) {
        Close();
        db_ = other.db_;
        other.db_ = nullptr;
        path_ = std::move(other.path_);
    }
    return *this;
}

void Ledger::Close() {
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool Ledger::Open(const std::string &keyFolder, std::string *why) {
    try {
        Close();
        path_ = PathIn(keyFolder);
        if (Connect(why)) return true;
    } catch (const std::bad_alloc &) {
        Fail(why, "out of memory");
    }
    Close();
    return false;
}

bool Ledger::Connect(std::string *why) {
    struct stat made {};
    if (!MakeLedgerFile(path_, &made, why)) return false;
    const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        return Fail(why, std::string("cannot open it: ") +
                             (db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc)));
    }
    // SQLite opened the path again: it must still be the file made above.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) != 0 || !S_ISREG(now.st_mode) || !SameFile(now, made)) {
        return Fail(why, "its path changed while it was opened: refused");
    }
    if (sqlite3_db_readonly(db_, "main") != 0) return Fail(why, "it cannot be written");
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    return KeepWriteAheadLog(db_, why) && Exec(db_, "PRAGMA synchronous = FULL", why) &&
           PrepareTables(db_, why);
}

bool Ledger::Record(const std::string &action, const std::string &message, const std::string &file,
                    const std::vector<KeyRange> &ranges, std::string *why) {
    try {
        if (db_ == nullptr) return Fail(why, "the ledger is not open");
        if (action != kSealed && action != kOpened) {
            return Fail(why, "unknown action '" + action + "'");
        }
        std::vector<Pieces> split(ranges.size());
        for (size_t i = 0; i < ranges.size(); ++i) {
            if (!SplitRange(ranges[i], &split[i], why)) return false;
        }
        const std::string time = UtcNow();
        WriteTransaction transaction(db_);
        if (!transaction.Begin(why)) return false;
        for (size_t i = 0; i < ranges.size(); ++i) {
            const KeyRange &range = ranges[i];
            Statement insert(db_,
                             "INSERT INTO records (time, action, message, file, key_name, "
                             "position, length, key_length) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                             "?8)");
            insert.Bind(1, time).Bind(2, action).Bind(3, message).Bind(4, file);
            insert.Bind(5, range.keyName).Bind(6, int64_t{range.position});
            insert.Bind(7, static_cast<int64_t>(range.length)).Bind(8, int64_t{range.keyLength});
            if (!insert.Run(why)) return false;
            const int64_t id = sqlite3_last_insert_rowid(db_);
            for (int p = 0; p < split[i].count; ++p) {
                Statement piece(db_,
                                "INSERT INTO pieces (record, key_name, start, finish) "
                                "VALUES (?1, ?2, ?3, ?4)");
                piece.Bind(1, id).Bind(2, range.keyName);
                piece.Bind(3, split[i].piece[p].start).Bind(4, split[i].piece[p].finish);
                if (!piece.Run(why)) return false;
            }
        }
        return transaction.Commit(why);
    } catch (const std::bad_alloc &) {
        return Fail(why, "out of memory");
    }
}

std::vector<LedgerRecord> Ledger::Overlapping(const KeyRange &range, const std::string &message,
                                              std::string *why) {
    std::vector<LedgerRecord> found;
    try {
        Pieces pieces;
        if (db_ == nullptr) {
            Fail(why, "the ledger is not open");
        } else if (SplitRange(range, &pieces, why)) {
            Statement select(db_, kOverlappingRecords);
            select.Bind(1, message).Bind(2, range.keyName);
            select.Bind(3, pieces.piece[0].start).Bind(4, pieces.piece[0].finish);
            select.Bind(5, pieces.piece[1].start).Bind(6, pieces.piece[1].finish);
            if (ReadRecords(select, db_, &found, why)) return found;
        }
    } catch (const std::bad_alloc &) {
        Fail(why, "out of memory");
    }
    found.clear();
    return found;
}

uint64_t Ledger::HighWater(const std::string &keyName, std::string *why) {
    try {
        if (db_ == nullptr) {
            Fail(why, "the ledger is not open");
            return 0;
        }
        Statement select(db_, "SELECT max(finish) FROM pieces WHERE key_name = ?1");
        select.Bind(1, keyName);
        if (select.Step() != SQLITE_ROW) {
            Fail(why, sqlite3_errmsg(db_));
            return 0;
        }
        Succeed(why);
        return static_cast<uint64_t>(select.Number(0));  // NULL, for no piece, reads as 0
    } catch (const std::bad_alloc &) {
        Fail(why, "out of memory");
        return 0;
    }
}

std::vector<LedgerRecord> Ledger::List(std::string *why) {
    std::vector<LedgerRecord> records;
    try {
        if (db_ == nullptr) {
            Fail(why, "the ledger is not open");
        } else {
            Statement select(db_, kListRecords);
            if (ReadRecords(select, db_, &records, why)) return records;
        }
    } catch (const std::bad_alloc &) {
        Fail(why, "out of memory");
    }
    records.clear();
    return records;
}

}  // namespace veltamor
