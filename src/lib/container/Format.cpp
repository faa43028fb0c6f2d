/*
 * Turns a TypInfo into its stored big-endian bytes and back, one field of kRecordFields at a time,
 * and finds the signature at the head of a block.
 */
#include "container/Format.h"

#include <cstring>

namespace veltamor::container {

void StoreRecord(const TypInfo &record, unsigned char *stored) {
    // Zeroing first leaves the two gaps zero, since no field covers them.
    std::memset(stored, 0, ksizeofTypInfo);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    for (const FieldPlace &f : kRecordFields) {
        uint32_t value = 0;
        if (f.size == 2) {
            uint16_t v;
            std::memcpy(&v, bytes + f.offset, 2);
            value = v;
        } else {
            std::memcpy(&value, bytes + f.offset, 4);
        }
        // Most significant byte first: a 2-byte field 0x1234 is stored as 0x12, 0x34.
        for (uint32_t i = 0; i < f.size; ++i) {
            stored[f.offset + i] = static_cast<unsigned char>(value >> (8 * (f.size - 1 - i)));
        }
    }
}

TypInfo LoadRecord(const unsigned char *stored) {
    TypInfo record{};
    auto *bytes = reinterpret_cast<unsigned char *>(&record);
    for (const FieldPlace &f : kRecordFields) {
        uint32_t value = 0;
        // Rebuilds the value big-endian, then writes it in the machine's own order.
        for (uint32_t i = 0; i < f.size; ++i) value = (value << 8) | stored[f.offset + i];
        if (f.size == 2) {
            const auto v = static_cast<uint16_t>(value);
            std::memcpy(bytes + f.offset, &v, 2);
        } else {
            std::memcpy(bytes + f.offset, &value, 4);
        }
    }
    return record;
}

int32_t FindSignature(const unsigned char *first, uint64_t length) {
    if (first == nullptr || length <= kSignatureWindow) return -1;
    // Tries every start from 0 to 64, the last one whose 8 bytes end inside the 72-byte window.
    for (size_t at = 0; at + kSignatureLength <= kSignatureWindow; ++at) {
        if (std::memcmp(first + at, kSignature, kSignatureLength) == 0) {
            return static_cast<int32_t>(at);
        }
    }
    return -1;
}

}  // namespace veltamor::container
