/*
 * Writes an attachment container through a ByteSink in the order head, entries, end marker. Each
 * public call first returns the code of an earlier failure that stopped the writer, then checks
 * its arguments and the call order. It builds each head in a SecureBuffer and hands all bytes to
 * the sink through Put. Put keeps written_, the count of bytes the sink accepted, and WriteEntry
 * uses it to refuse an entry that would push the container past kMaxBlock before any byte of that
 * entry is written.
 */
#include "container/Writer.h"

#include <algorithm>
#include <cstring>

#include "container/Buffers.h"
#include "container/Lzo.h"
#include "platform/ByteOrder.h"

namespace veltamor::container {

namespace {

bool HoldsNul(const std::string &text) {
    return text.find('\0') != std::string::npos;
}

}  // namespace

// Only bytes the sink accepted are counted. A sink failure stops the writer, so every later call
// answers with that failure instead of adding to a container that is already broken.
int32_t Writer::Put(unsigned char *bytes, size_t count) {
    const int32_t result = out_.Take(bytes, count);
    if (result != kNoErr) return Stop(result);
    written_ += count;
    return kNoErr;
}

int32_t Writer::Stop(int32_t code) {
    stopped_ = code;
    return code;
}

int32_t Writer::WriteHead(int32_t format, const std::string &sender, const std::string &recipient,
                          int32_t entries) {
    if (stopped_ != kNoErr) return stopped_;
    if (headWritten_ || sender.size() > kMaxSender ||
        recipient.size() > static_cast<size_t>(kMaxRecipient) || HoldsNul(sender) ||
        HoldsNul(recipient) || entries < 0 || entries > kMaxEntries) {
        return kPbErr;
    }
    // The buffer is kHeadBytes plus the recipient's bytes. In order it holds the signature, the
    // format, the fixed-size sender field, the recipient's length and bytes, and the entry count,
    // with each number big-endian.
    SecureBuffer head = SecureBuffer::Allocate(kHeadBytes + recipient.size());
    if (!head.ok()) return kMemErr;
    unsigned char *at = head.data();
    std::memcpy(at, kSignature, kSignatureLength);
    at += kSignatureLength;
    StoreBigEndianSigned32(format, at);
    at += 4;
    // The sender field is stored whole: the text, then zeros.
    std::memset(at, 0, kSenderField);
    std::memcpy(at, sender.data(), sender.size());
    at += kSenderField;
    StoreBigEndianSigned32(static_cast<int32_t>(recipient.size()), at);
    at += 4;
    std::memcpy(at, recipient.data(), recipient.size());
    at += recipient.size();
    StoreBigEndianSigned32(entries, at);

    // The flags are set before Put. If the sink fails, Put stops the writer, and then no later
    // call reads these flags.
    headWritten_ = true;
    // Any format but kformatLZOcompresse stores the entries as they are.
    packing_ = format == kformatLZOcompresse;
    announced_ = entries;
    return Put(head.data(), head.size());
}

int32_t Writer::WriteEntry(const TypInfo &record, const std::string &name, InputFile &source) {
    // Cleared on every call, so readFailed() speaks only of the latest one, including calls
    // refused at once.
    readFailed_ = false;
    if (stopped_ != kNoErr) return stopped_;
    if (!headWritten_ || entries_ >= announced_ || HoldsNul(name)) return kPbErr;
    const uint64_t size = source.size();
    // The limit applies to the size at opening. A packed entry is held whole in memory, so it has
    // the lower bound kMaxUnpacked.
    if (size > (packing_ ? static_cast<uint64_t>(kMaxUnpacked) : uint64_t{INT32_MAX})) {
        return kAttachmentToBig;
    }
    // Everything that can fail before the entry's first byte is written comes first.
    uint64_t stored = size;
    // Packing reads the whole file here. A read or compression failure therefore returns before
    // the sink sees a byte, and the writer stays usable.
    if (packing_) {
        size_t packedLength = 0;
        const int32_t packed = Pack(source, static_cast<size_t>(size), &packedLength);
        if (packed != kNoErr) return packed;
        stored = packedLength;
    } else if (!Reserve(piece_, static_cast<size_t>(std::min<uint64_t>(size, kPieceSize)))) {
        return kMemErr;
    }
    // The end marker is counted too, so an accepted entry always leaves room for Finish within
    // kMaxBlock.
    if (written_ + kEntryBytes + name.size() + stored + kEndBytes > kMaxBlock) {
        return kFrameTooLong;
    }
    SecureBuffer head = SecureBuffer::Allocate(kEntryBytes + name.size());
    if (!head.ok()) return kMemErr;
    TypInfo stamped = record;
    // Only the stored length is stamped. Every other field of the caller's record passes through
    // unchanged.
    stamped.storedLength = static_cast<int32_t>(stored);
    StoreRecord(stamped, head.data());
    // The name's length follows the record, and the name's bytes start at kEntryBytes.
    StoreBigEndianSigned32(static_cast<int32_t>(name.size()), head.data() + ksizeofTypInfo);
    std::memcpy(head.data() + kEntryBytes, name.data(), name.size());

    int32_t result = Put(head.data(), head.size());
    if (result == kNoErr) {
        result = packing_ ? Put(packed_.data(), static_cast<size_t>(stored)) : Stream(source, size);
    }
    // By now part of the entry may have reached the sink, so any failure stops the writer for
    // good.
    if (result != kNoErr) return Stop(result);
    // Counted only once the whole entry is written. Finish requires this count to equal
    // announced_.
    ++entries_;
    return kNoErr;
}

int32_t Writer::Pack(InputFile &source, size_t size, size_t *packedLength) {
    // packed_ is sized by lzo::PackedCapacity, the room the compressor may need for `size` input
    // bytes.
    if (!Reserve(plain_, size) ||
        !Reserve(packed_, static_cast<size_t>(lzo::PackedCapacity(size))) ||
        !Reserve(work_, lzo::kCompressWork)) {
        return kMemErr;
    }
    // A short or failed read is marked as a reading failure, so the caller can blame the file
    // rather than the container.
    if (source.ReadFull(plain_.data(), size) != kNoErr) {
        readFailed_ = true;
        return kOtherErr;
    }
    return lzo::Compress(plain_.data(), size, packed_.data(), packedLength, work_.data());
}

int32_t Writer::Stream(InputFile &source, uint64_t size) {
    for (uint64_t left = size; left > 0;) {
        // Each round moves at most piece_.size() bytes, and the last round moves only what is
        // left.
        const size_t count = static_cast<size_t>(std::min<uint64_t>(left, piece_.size()));
        if (source.ReadFull(piece_.data(), count) != kNoErr) {
            readFailed_ = true;
            return kOtherErr;
        }
        const int32_t result = Put(piece_.data(), count);
        if (result != kNoErr) return result;
        left -= count;
    }
    return kNoErr;
}

int32_t Writer::Finish() {
    if (stopped_ != kNoErr) return stopped_;
    if (!headWritten_ || entries_ != announced_) return kPbErr;
    // The end marker is kEndBytes zero bytes.
    unsigned char end[kEndBytes] = {};
    return Put(end, sizeof end);
}

}  // namespace veltamor::container
