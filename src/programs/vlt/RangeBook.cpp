// The ledger as `vlt seal` and `vlt open` use it: every sealing and opening records the key
// ranges of both layers; an opening whose user key range overlaps another message's is
// reported loudly, and a sealing from a key file whose unused bytes the ledger saw used (a
// copy of the key, a key folder restored from a backup) is refused.
//
// The master key is recorded but not checked: every user holds a copy of it and seals from
// his own copy, so master key ranges of different senders meet by the design of the format.
#include <cstdio>

#include "core/Core.h"
#include "core/Ledger.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

bool IsMasterKey(const TypKeyHeader &header) {
    const std::string name = veltamor::KeyNameOf(header);
    return name.substr(0, name.rfind('.')) == "Master";
}

veltamor::KeyRange RangeOf(const TypKeyHeader &header, uint64_t bytes) {
    veltamor::KeyRange range;
    range.keyName = veltamor::KeyNameOf(header);
    range.position = static_cast<uint32_t>(header.position);
    range.length = bytes;
    range.keyLength = header.keyLength > 0 ? static_cast<uint32_t>(header.keyLength) : 0;
    return range;
}

// The bytes a key file says are still unused: from its position to its (slice's) end.
veltamor::KeyRange UnusedPart(const TypKeyHeader &header) {
    const veltamor::KeyRoom room = veltamor::RoomOf(header);
    const uint64_t end = room.slice ? room.sliceEnd : static_cast<uint64_t>(header.keyLength);
    const uint64_t position = static_cast<uint64_t>(header.position);
    return RangeOf(header, end > position ? end - position : 0);
}

std::string Bytes(const veltamor::KeyRange &range) {
    return "bytes " + std::to_string(range.position) + " to " +
           std::to_string(range.position + range.length - 1);
}

}  // namespace

RangeBook::RangeBook(const std::string &keyFolder) : ledger_(new veltamor::Ledger) {
    std::string why;
    if (!ledger_->Open(keyFolder, &why)) {
        Warn(ledger_->path(),
             "ledger not available (" + why + "): key ranges are neither recorded nor checked");
        ledger_.reset();
    }
}

RangeBook::~RangeBook() = default;

std::vector<int64_t> RangeBook::UsedAhead(const TypKeyHeader &key) {
    std::vector<int64_t> ids;
    if (!ledger_ || IsMasterKey(key)) return ids;
    const veltamor::KeyRange unused = UnusedPart(key);
    if (unused.length == 0) return ids;
    for (const veltamor::LedgerRecord &r : ledger_->Overlapping(unused, "")) ids.push_back(r.id);
    return ids;
}

std::string RangeBook::Conflict(const std::vector<int64_t> &seenBefore, const TypKeyHeader &key) {
    if (!ledger_ || seenBefore.empty() || IsMasterKey(key)) return "";
    const veltamor::KeyRange unused = UnusedPart(key);
    if (unused.length == 0) return "";
    for (const veltamor::LedgerRecord &r : ledger_->Overlapping(unused, "")) {
        for (const int64_t id : seenBefore) {
            if (id != r.id) continue;
            return "key file says " + Bytes(unused) + " of " + Printable(unused.keyName) +
                   " are unused, but " + Bytes(r.range) + " were " + r.action + " in " +
                   Printable(r.file) + " on " + r.time +
                   ": this is a copy of the key or a key folder restored from a backup; "
                   "nothing was sealed";
        }
    }
    return "";
}

void RangeBook::Record(const char *action, const std::string &fingerprint, const std::string &file,
                       const TypKeyHeader &master, uint64_t masterBytes, const TypKeyHeader &user,
                       uint64_t userBytes) {
    if (!ledger_) return;
    std::string why;
    if (!ledger_->Record(action, fingerprint, file,
                         {RangeOf(master, masterBytes), RangeOf(user, userBytes)}, &why)) {
        Warn(ledger_->path(), "cannot record the key ranges in the ledger: " + why);
    }
}

void RangeBook::RecordSealing(const std::string &target, const veltamor::SealPlan &used) {
    Record(veltamor::Ledger::kSealed, used.fingerprint, target, used.master.header,
           used.master.bytes, used.user.header, used.user.bytes);
}

void RangeBook::RecordOpening(const std::string &source, const veltamor::OpenedLayers &layers) {
    if (!ledger_) return;
    const TypKeyHeader &outer = layers.outer.header;
    if (!IsMasterKey(outer)) {
        const veltamor::KeyRange range = RangeOf(outer, layers.outer.bytes);
        for (const veltamor::LedgerRecord &r : ledger_->Overlapping(range, layers.fingerprint)) {
            Warn(source, "KEY BYTES USED TWICE: this message's " + Bytes(range) + " of " +
                             Printable(range.keyName) + " were also used by the message " +
                             r.action + " in " + Printable(r.file) + " on " + r.time +
                             ": the pads of both messages are compromised");
        }
    }
    Record(veltamor::Ledger::kOpened, layers.fingerprint, source, layers.inner.header,
           layers.inner.bytes, outer, layers.outer.bytes);
}

}  // namespace vlt
