/*
 * Reads a container front to back. ReadHead positions at the head and loads its fields. Each
 * NextEntry loads a record and name and notes where the following entry starts. ReadData then
 * seeks back to the current entry's data and streams or unpacks it. Every read goes through Take,
 * which checks the bytes against what is left of the file. Any failure is stored in status_ by
 * End, and later NextEntry and ReadData calls stop on it. position_ mirrors the file offset so
 * that SeekTo skips seeks that are not needed.
 */
#include "container/Reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "container/Buffers.h"
#include "container/Lzo.h"
#include "platform/ByteOrder.h"

namespace veltamor::container {

namespace {

// The text of a stored field: its bytes up to the first NUL.
std::string TextOf(const unsigned char *bytes, size_t count) {
    const auto *text = reinterpret_cast<const char *>(bytes);
    return std::string(text, strnlen(text, count));
}

}  // namespace

// Recording the code makes the failure stick: later calls see status_ and stop.
int32_t Reader::End(int32_t code) {
    status_ = code;
    return code;
}

int32_t Reader::SeekTo(uint64_t offset) {
    // ReadHead sets position_ to UINT64_MAX, so this shortcut never skips its first seek.
    if (offset == position_) return kNoErr;
    if (in_.Seek(offset) != kNoErr) return End(kOtherErr);
    position_ = offset;
    return kNoErr;
}

int32_t Reader::Take(unsigned char *into, uint64_t count) {
    // The bound is checked before anything is read. A stored length past the end of the file is
    // kPbErr, not a short read.
    if (!Holds(static_cast<int64_t>(count))) return End(kPbErr);
    if (in_.ReadFull(into, static_cast<size_t>(count)) != kNoErr) return End(kOtherErr);
    position_ += count;
    return kNoErr;
}

int32_t Reader::TakeInt(int32_t *value) {
    unsigned char stored[4];
    const int32_t result = Take(stored, sizeof stored);
    if (result == kNoErr) *value = LoadBigEndianSigned32(stored);
    return result;
}

int32_t Reader::ReadHead() {
    status_ = kNoErr;
    found_ = false;
    format_ = 0;
    sender_.clear();
    recipient_.clear();
    entries_ = 0;
    next_ = 0;
    record_ = {};
    name_.clear();
    size_ = in_.size();
    position_ = UINT64_MAX;  // unknown: the first seek is made
    if (SeekTo(0) != kNoErr) return status_;
    // Too small or too large means no container. found_ stays false and the result is still
    // kNoErr.
    if (size_ <= kSignatureWindow || size_ > kMaxBlock) return kNoErr;

    unsigned char window[kSignatureWindow];
    if (Take(window, sizeof window) != kNoErr) return status_;
    const int32_t at = FindSignature(window, size_);
    if (at < 0) return kNoErr;
    found_ = true;
    // Each field is kept as soon as it is read, as the class keeps it.
    unsigned char sender[kSenderField];
    // Fields follow the signature wherever it was found. A signature at 3 puts the format at 11.
    if (SeekTo(at + kSignatureLength) != kNoErr || TakeInt(&format_) != kNoErr ||
        Take(sender, sizeof sender) != kNoErr) {
        return status_;
    }
    sender_ = TextOf(sender, kMaxSender);
    int32_t recipientLength = 0;
    if (TakeInt(&recipientLength) != kNoErr) return status_;
    // A longer recipient is no failure, but nothing past it is read.
    if (recipientLength > kMaxRecipient) return kNoErr;
    unsigned char recipient[kMaxRecipient];
    // A negative stored length fails here, because Holds refuses negative counts, giving kPbErr.
    if (Take(recipient, static_cast<uint64_t>(recipientLength)) != kNoErr) return status_;
    recipient_ = TextOf(recipient, static_cast<size_t>(recipientLength));
    int32_t entries = 0;
    if (TakeInt(&entries) != kNoErr) return status_;
    if (entries < 0 || entries > kMaxEntries) return End(kPbErr);
    entries_ = entries;
    // The first entry starts right after the count.
    nextEntryAt_ = position_;
    return kNoErr;
}

bool Reader::NextEntry() {
    if (status_ != kNoErr || !found_ || next_ >= entries_) return false;
    unsigned char fixed[kEntryBytes];
    // Seeking to nextEntryAt_ jumps over data the caller did not read.
    if (SeekTo(nextEntryAt_) != kNoErr || Take(fixed, sizeof fixed) != kNoErr) return false;
    record_ = LoadRecord(fixed);
    const int32_t nameLength = LoadBigEndianSigned32(fixed + ksizeofTypInfo);
    // The name length is checked against the file before name_ is sized for it.
    if (!Holds(nameLength)) {
        End(kPbErr);
        return false;
    }
    try {
        name_.assign(static_cast<size_t>(nameLength), '\0');
    } catch (const std::bad_alloc &) {
        End(kMemErr);
        return false;
    }
    if (Take(reinterpret_cast<unsigned char *>(name_.data()), name_.size()) != kNoErr) {
        return false;
    }
    // The name is kept up to its first NUL, as the class gives it.
    name_.resize(strnlen(name_.data(), name_.size()));
    if (!Holds(record_.storedLength)) {
        End(kPbErr);
        return false;
    }
    // Only the record's stored length is needed to skip the data. ReadData finds the data's start
    // again by subtracting it.
    nextEntryAt_ = position_ + static_cast<uint64_t>(record_.storedLength);
    ++next_;
    return true;
}

int32_t Reader::ReadData(ByteSink &sink, uint64_t *length) {
    if (length != nullptr) *length = 0;
    if (status_ != kNoErr) return status_;
    if (next_ == 0) return kPbErr;  // no entry yet
    // An entry whose data ended at 5000 with storedLength 1200 has its data at 3800.
    const uint64_t dataAt = nextEntryAt_ - static_cast<uint64_t>(record_.storedLength);
    if (SeekTo(dataAt) != kNoErr) return status_;
    return packed() ? Unpack(sink, length) : Stream(sink, length);
}

int32_t Reader::Stream(ByteSink &sink, uint64_t *length) {
    uint64_t left = static_cast<uint64_t>(record_.storedLength);
    // The piece is at most 256 KiB and is reused. A 600 KiB entry goes to the sink as 256, 256 and
    // 88 KiB.
    if (!Reserve(piece_, static_cast<size_t>(std::min<uint64_t>(left, kPieceSize)))) {
        return kMemErr;
    }
    while (left > 0) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(left, piece_.size()));
        if (Take(piece_.data(), count) != kNoErr) return status_;
        const int32_t result = sink.Take(piece_.data(), count);
        if (result != kNoErr) return result;
        left -= count;
        if (length != nullptr) *length += count;
    }
    return kNoErr;
}

int32_t Reader::Unpack(ByteSink &sink, uint64_t *length) {
    const auto stored = static_cast<size_t>(record_.storedLength);
    // The packed bytes stay in packed_ after a failed unpack, so packedBytes can hand them out.
    if (!Reserve(packed_, stored)) return kMemErr;
    if (Take(packed_.data(), stored) != kNoErr) return status_;
    auto block = [this](uint64_t capacity, size_t *size) -> unsigned char * {
        // plain_ keeps its size when it already holds capacity and is replaced, losing its bytes,
        // only when it must grow.
        if (!Reserve(plain_, static_cast<size_t>(capacity))) return nullptr;
        *size = plain_.size();
        return plain_.data();
    };
    const unsigned char *plain = nullptr;
    size_t plainLength = 0;
    const int32_t unpacked = lzo::Unpack(packed_.data(), stored, block, &plain, &plainLength);
    if (unpacked != kNoErr) return unpacked;
    // The unpacked bytes are plain_'s, where the sink may change them.
    const int32_t result = sink.Take(plain_.data(), plainLength);
    if (result == kNoErr && length != nullptr) *length = plainLength;
    return result;
}

}  // namespace veltamor::container
