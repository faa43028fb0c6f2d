/*
 * Builds the recipient block that follows a message body, finds where that block begins, and
 * writes and reads the fixed 8-digit hexadecimal fields. DestBlockLength gives the room that
 * WriteDestBlock then fills, and MessageBodyLength looks for the begin tag through FindFirst.
 */
#include "text/Markers.h"

#include <cstring>
#include <initializer_list>

#include "text/Search.h"

namespace veltamor::text {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

size_t Length(const char *s) {
    return s == nullptr ? 0 : std::strlen(s);
}

}  // namespace

uint64_t DestBlockLength(const char *to, const char *cc, const char *bcc) {
    return kDestBeginLength + uint64_t{Length(to)} + 1 + Length(cc) + 1 + Length(bcc) +
           (sizeof kDestEnd - 1);
}

void WriteDestBlock(unsigned char *at, const char *to, const char *cc, const char *bcc) {
    // Null and empty pieces add nothing, so to "a", a null cc and bcc "b" give
    // "#DESTBEGIN#a,,b#DESTEND#": 24 bytes, the same count DestBlockLength gives.
    for (const char *piece : {kDestBegin, to, ",", cc, ",", bcc, kDestEnd}) {
        const size_t n = Length(piece);
        if (n != 0) std::memcpy(at, piece, n);
        at += n;
    }
}

size_t MessageBodyLength(const unsigned char *message, size_t length) {
    const int64_t at = FindFirst(message, length, kDestBegin, kDestBeginLength);
    return at < 0 ? length : static_cast<size_t>(at);
}

void PutHexField(uint32_t value, unsigned char *at) {
    for (int i = 0; i < 8; ++i) {
        at[i] = static_cast<unsigned char>(kHexDigits[(value >> 28) & 0xF]);
        value <<= 4;
    }
}

uint32_t GetHexField(const unsigned char *at) {
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const uint32_t c = at[i];
        value = value * 16u + (c > 0x40 ? c - 55u : c - 48u);
    }
    return value;
}

}  // namespace veltamor::text
