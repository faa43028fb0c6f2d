/*
 * Converts the 224-byte stored key header to and from TypKeyHeader in local order, and builds the
 * one-line key comment that describes a header. Both conversions copy the whole header as bytes
 * first, then rewrite only the integer fields listed in kIntegerFields through big-endian loads or
 * stores. Because of this, text and reserved bytes pass through unchanged. Comments are assembled
 * with Appender, which clips each piece to the caller's buffer and writes a NUL after every piece.
 */
#include "crypto/KeyHeader.h"

#include <cstdio>
#include <cstring>

#include "crypto/KeyNames.h"
#include "platform/ByteOrder.h"

namespace veltamor::keys {

namespace {

// Offsets of the integer fields, the only ones stored big-endian.
constexpr size_t kIntegerFields[] = {
    offsetof(TypKeyHeader, version),   offsetof(TypKeyHeader, year),
    offsetof(TypKeyHeader, idLength),  offsetof(TypKeyHeader, nameLength),
    offsetof(TypKeyHeader, keyLength), offsetof(TypKeyHeader, position),
    offsetof(TypKeyHeader, counter)};

// Appends to a NUL-terminated text in a fixed buffer, never past its end.
class Appender {
  public:
    Appender(char *buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {
        buffer_[0] = '\0';
    }
    void Add(const void *bytes, size_t count) {
        // One byte is always kept for the NUL. With capacity 10 and 7 bytes used, room is 2, so a
        // 5-byte piece is cut to 2 and used_ never passes capacity_ - 1.
        const size_t room = capacity_ - 1 - used_;
        if (count > room) count = room;
        std::memcpy(buffer_ + used_, bytes, count);
        used_ += count;
        buffer_[used_] = '\0';
    }
    void Add(const char *text) { Add(text, std::strlen(text)); }
    void AddNumber(int64_t value) {
        char digits[24];
        // 24 bytes hold any 64-bit decimal value: at most 19 digits, a minus sign and the NUL.
        std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
        Add(digits);
    }

  private:
    char *buffer_;
    size_t capacity_;
    size_t used_ = 0;
};

}  // namespace

TypKeyHeader HeaderFromStored(const unsigned char *stored) {
    TypKeyHeader header;
    // The byte fields keep their stored bytes from this copy. The loop then overwrites each
    // integer field in place with its value in local order.
    std::memcpy(&header, stored, sizeof header);
    auto *bytes = reinterpret_cast<unsigned char *>(&header);
    for (const size_t at : kIntegerFields) {
        const int32_t value = LoadBigEndianSigned32(stored + at);
        std::memcpy(bytes + at, &value, sizeof value);
    }
    return header;
}

void HeaderToStored(const TypKeyHeader &header, unsigned char *stored) {
    std::memcpy(stored, &header, sizeof header);
    const auto *bytes = reinterpret_cast<const unsigned char *>(&header);
    for (const size_t at : kIntegerFields) {
        int32_t value;
        std::memcpy(&value, bytes + at, sizeof value);
        StoreBigEndianSigned32(value, stored + at);
    }
}

size_t ShownNameLength(const TypKeyHeader &header) {
    int32_t length = header.nameLength;
    if (length < 0) length = 0;
    if (length > kLenMaxName) length = kLenMaxName;
    // A NUL within the clipped length ends the name early: nameLength 6 with bytes "Ab\0xyz" shows
    // 2 bytes.
    const void *nul = std::memchr(header.name, '\0', static_cast<size_t>(length));
    return nul == nullptr
               ? static_cast<size_t>(length)
               : static_cast<size_t>(static_cast<const unsigned char *>(nul) - header.name);
}

void FormatKeyCommentError(const char *lineEnd, char *buffer, size_t capacity) {
    Appender text(buffer, capacity);
    text.Add("Erreur Clef");
    text.Add(lineEnd);
}

void FormatKeyComment(const TypKeyHeader &header, const char *lineEnd, char *buffer,
                      size_t capacity) {
    if (header.nameLength <= 0) {
        FormatKeyCommentError(lineEnd, buffer, capacity);
        return;
    }
    Appender text(buffer, capacity);
    text.Add("$VELTAMOR initial, clef v");
    text.AddNumber(header.version);
    text.Add(" ");
    text.Add(header.name, ShownNameLength(header));
    text.Add(".");
    text.AddNumber(YearSince1900(header.year));
    text.Add(" MID ");
    text.AddNumber(header.counter);
    text.Add(lineEnd);
}

}  // namespace veltamor::keys
