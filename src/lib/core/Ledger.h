// The ledger of a key folder: every key range that vlt sealed with or opened, so that a pad used
// twice shows.
//
// A sealed message uses a range of key bytes in each of its two layers. The ledger keeps one
// record per range: when, whether it was sealed or opened, the message (an opaque fingerprint
// the caller gives), the file it was read from or written to, and the range itself. Two uses
// show from it: an opening whose range overlaps the range of another message (both messages
// were sealed with the same key bytes), and a sealing from a key file whose position lies below
// the highest byte the ledger saw of that key (a copy of the key, or a key folder restored from
// a backup).
//
// The ledger is the SQLite database "vlt-ledger.sqlite" in the key folder, beside Clefs/, made
// with mode 0600 on first use. It runs in write-ahead-log mode and waits (up to
// kBusyTimeoutMs) for another process that holds it, so processes that seal or open at the
// same time take turns rather than fail. A link at the ledger's path is refused, never
// followed. The driver library keeps no ledger; only the programs do.
//
// No method throws: a failure, memory included, is false (or an empty answer) with a one-line
// reason that does not repeat the ledger's path (path() gives it).
#ifndef VELTAMOR_CORE_LEDGER_H
#define VELTAMOR_CORE_LEDGER_H

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace veltamor {

// Key bytes used by one layer of one message.
struct KeyRange {
    std::string keyName;     // "<name>.<year - 1900>", e.g. "dupont.126", "Master.126"
    uint32_t position = 0;   // the first key byte used
    uint64_t length = 0;     // bytes used; may run past the key's end and wrap round to byte 0
    uint32_t keyLength = 0;  // the key's length, to split a range that wraps; 0: unknown, the
                             // range is taken as it is and never wraps
};

struct LedgerRecord {
    int64_t id = 0;       // grows with every record
    std::string time;     // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    std::string action;   // Ledger::kSealed or Ledger::kOpened
    std::string message;  // the message's fingerprint, as the caller gave it
    std::string file;     // the file the message was read from or written to
    KeyRange range;
};

class Ledger {
  public:
    static constexpr char kFileName[] = "vlt-ledger.sqlite";
    static constexpr char kSealed[] = "sealed";
    static constexpr char kOpened[] = "opened";
    // How long a process waits for another that holds the ledger.
    static constexpr int kBusyTimeoutMs = 10000;

    // The ledger's path in `keyFolder` ("" for the current folder).
    static std::string PathIn(const std::string &keyFolder);

    Ledger() = default;
    ~Ledger();
    Ledger(Ledger &&other) noexcept;
    Ledger &operator=(Ledger &&other) noexcept;
    Ledger(const Ledger &) = delete;
    Ledger &operator=(const Ledger &) = delete;

    // Opens the ledger of `keyFolder` ("" for the current folder), making the file (mode 0600)
    // and its tables on first use; a ledger already open is closed first. False, with the
    // reason in *why, when a link, a folder or anything but a regular file stands at its path,
    // when it cannot be made, opened or written (a read-only medium, permissions, a ledger made
    // by a later version), or when it is not a ledger.
    bool Open(const std::string &keyFolder, std::string *why);
    bool isOpen() const { return db_ != nullptr; }
    // The path of the ledger last opened (or tried).
    const std::string &path() const { return path_; }

    // Records the ranges of one message (e.g. its two layers) in one transaction, all with the
    // same time: all of them or none. `action` is kSealed or kOpened. A range whose position
    // lies past its key's known length, or longer than 2^62 bytes, is refused.
    bool Record(const std::string &action, const std::string &message, const std::string &file,
                const std::vector<KeyRange> &ranges, std::string *why);

    // The records of `range`'s key name whose bytes share at least one byte with `range`
    // (ranges that wrap compared piece by piece on both sides) and whose message is not
    // `message`, oldest first. Empty when there are none and on failure; *why (when given) is
    // emptied on success and holds the reason on failure.
    std::vector<LedgerRecord> Overlapping(const KeyRange &range, const std::string &message,
                                          std::string *why = nullptr);

    // One past the highest key byte any record of `keyName` used (the key's length for a range
    // that wrapped round); 0 when the ledger holds no byte of it, and on failure (*why as for
    // Overlapping).
    uint64_t HighWater(const std::string &keyName, std::string *why = nullptr);

    // Every record, oldest first (*why as for Overlapping).
    std::vector<LedgerRecord> List(std::string *why = nullptr);

  private:
    // Opens path_ into db_; on failure db_ may hold a handle for Close.
    bool Connect(std::string *why);
    void Close();

    sqlite3 *db_ = nullptr;
    std::string path_;
};

}  // namespace veltamor

#endif
