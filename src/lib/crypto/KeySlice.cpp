/*
 * Reads and writes the slice record kept in a key header's reserved words. From that record, or
 * from the key length when no valid record is present, it works out how many key bytes a sealing
 * may still take. SealingEnd feeds both FitsForSealing and SealingRoom, and IsExhausted asks
 * FitsForSealing about the smallest sealing the key can make.
 */
#include "crypto/KeySlice.h"

#include <cstring>

#include "crypto/KeyNames.h"
#include "platform/ByteOrder.h"

namespace veltamor::keys {

namespace {

constexpr unsigned char kMagic[4] = {'V', 'S', 'L', 'C'};
constexpr size_t kRecordSize = 16;

unsigned char *Record(TypKeyHeader *header) {
    return reinterpret_cast<unsigned char *>(header->reserved);
}
const unsigned char *Record(const TypKeyHeader &header) {
    return reinterpret_cast<const unsigned char *>(header.reserved);
}

// A big-endian 16-bit load, in the same byte order as LoadBigEndian32.
uint16_t Load16(const unsigned char *at) {
    return static_cast<uint16_t>((at[0] << 8) | at[1]);
}
void Store16(uint16_t value, unsigned char *at) {
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value);
}

}  // namespace

static_assert(sizeof(TypKeyHeader::reserved) >= kRecordSize, "slice record fits");

bool SliceOf(const TypKeyHeader &header, Slice *slice) {
    const unsigned char *record = Record(header);
    if (std::memcmp(record, kMagic, sizeof kMagic) != 0) return false;
    Slice found;
    found.start = LoadBigEndian32(record + 4);
    found.end = LoadBigEndian32(record + 8);
    found.part = Load16(record + 12);
    found.parts = Load16(record + 14);
    // Part and parts are not checked; the range must satisfy start <= end <= keyLength, or *slice
    // is left untouched.
    if (header.keyLength < 0 || found.start > found.end ||
        found.end > static_cast<uint32_t>(header.keyLength)) {
        return false;
    }
    *slice = found;
    return true;
}

void SetSlice(TypKeyHeader *header, const Slice &slice) {
    unsigned char *record = Record(header);
    std::memcpy(record, kMagic, sizeof kMagic);
    StoreBigEndian32(slice.start, record + 4);
    StoreBigEndian32(slice.end, record + 8);
    Store16(slice.part, record + 12);
    Store16(slice.parts, record + 14);
}

uint32_t SealingEnd(const TypKeyHeader &header) {
    if (header.keyLength < 0) return 0;
    Slice slice;
    return SliceOf(header, &slice) ? slice.end : static_cast<uint32_t>(header.keyLength);
}

bool FitsForSealing(const TypKeyHeader &header, uint64_t count) {
    // With keyLength 1000 and no slice, position 990 fits 9 bytes (999 < 1000) but not 10.
    return header.position >= 0 &&
           static_cast<uint64_t>(header.position) + count < uint64_t{SealingEnd(header)};
}

uint64_t SealingRoom(const TypKeyHeader &header) {
    const uint64_t end = SealingEnd(header);
    // Position 999 of 1000 leaves 0, and position 990 leaves 9, which matches FitsForSealing.
    if (header.position < 0 || static_cast<uint64_t>(header.position) + 1 >= end) return 0;
    return end - static_cast<uint64_t>(header.position) - 1;
}

uint64_t SmallestSealing(const TypKeyHeader &header) {
    // The name is compared as read from the header, so only the exact bytes "Master" count as a
    // master key.
    return NameBytesOfHeader(header) == kMasterName ? 0 : kKeyHeaderSize;
}

bool IsExhausted(const TypKeyHeader &header) {
    return !FitsForSealing(header, SmallestSealing(header));
}

}  // namespace veltamor::keys
