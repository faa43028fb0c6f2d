// `vlt ledger`: the key ranges recorded in the ledger of a key folder, as a table to read or as
// CSV. Every text read from the ledger is shown through Printable.
#include "core/Ledger.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "vlt/Vlt.h"

namespace vlt {

namespace {

using Row = std::vector<std::string>;

// The table's columns; numbers are aligned on the right.
const struct {
    const char *heading;
    bool number;
} kColumns[] = {{"time", false}, {"action", false}, {"key", false},     {"first", true},
                {"last", true},  {"bytes", true},   {"message", false}, {"file", false}};

const Row kCsvHeader = {"time",   "action",     "key",  "position",
                        "length", "key_length", "file", "message"};

// Characters of a message's fingerprint the table shows.
constexpr size_t kShownFingerprint = 16;

// The last key byte a range used, or "-" when it used none.
std::string LastByte(const veltamor::KeyRange &range) {
    if (range.length == 0) return "-";
    const uint64_t last = range.position + range.length - 1;
    return std::to_string(range.keyLength == 0 ? last : last % range.keyLength);
}

Row TableRow(const veltamor::LedgerRecord &r) {
    return {Printable(r.time),
            Printable(r.action),
            Printable(r.range.keyName),
            std::to_string(r.range.position),
            LastByte(r.range),
            std::to_string(r.range.length),
            Printable(r.message.substr(0, kShownFingerprint)),
            Printable(r.file)};
}

Row CsvRow(const veltamor::LedgerRecord &r) {
    return {Printable(r.time),
            Printable(r.action),
            Printable(r.range.keyName),
            std::to_string(r.range.position),
            std::to_string(r.range.length),
            std::to_string(r.range.keyLength),
            Printable(r.file),
            Printable(r.message)};
}

void PrintTable(const std::vector<veltamor::LedgerRecord> &records) {
    std::vector<Row> rows(1);
    for (const auto &column : kColumns) rows[0].push_back(column.heading);
    for (const veltamor::LedgerRecord &r : records) rows.push_back(TableRow(r));
    std::vector<size_t> widths(rows[0].size(), 0);
    for (const Row &row : rows) {
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    }
    for (const Row &row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string padding(widths[c] - row[c].size(), ' ');
            const bool last = c + 1 == row.size();
            if (c > 0) line += "  ";
            line += kColumns[c].number ? padding + row[c] : last ? row[c] : row[c] + padding;
        }
        std::printf("%s\n", line.c_str());
    }
}

// A CSV field (RFC 4180): quoted, its quotes doubled, when it holds a comma, a quote or a line
// end.
std::string CsvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// A CSV line (RFC 4180 ends every line with CR LF).
void PrintCsvRow(const Row &row) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) line += (c > 0 ? "," : "") + CsvField(row[c]);
    std::printf("%s\r\n", line.c_str());
}

}  // namespace

int RunLedger(const Command &, const Arguments &args) {
    const bool csv = args.Has("csv");
    const std::string path = veltamor::Ledger::PathIn(args.Value("keys"));
    if (!Exists(path)) {  // nothing recorded yet
        if (csv) PrintCsvRow(kCsvHeader);
        return 0;
    }

    veltamor::Ledger ledger;
    std::string why;
    if (!ledger.Open(args.Value("keys"), &why)) {
        return Fail(path, "cannot open the ledger: " + why, kOtherErr);
    }
    const std::vector<veltamor::LedgerRecord> records = ledger.List(&why);
    if (!why.empty()) return Fail(path, "cannot read the ledger: " + why, kOtherErr);
    if (csv) {
        PrintCsvRow(kCsvHeader);
        for (const veltamor::LedgerRecord &r : records) PrintCsvRow(CsvRow(r));
    } else if (!records.empty()) {
        PrintTable(records);
    }
    return 0;
}

}  // namespace vlt
