// Reading and describing the 224-byte key header (TypKeyHeader) that opens every key file and
// every sealed block.
#ifndef VELTAMOR_CRYPTO_KEYHEADER_H
#define VELTAMOR_CRYPTO_KEYHEADER_H

#include <cstddef>
#include <cstdint>

#include "crypto/TypKeyHeader.h"

namespace veltamor::keys {

// A header in local order from its 224 stored (big-endian) bytes, and back. Only the seven
// integer fields change; identifier, name and reserved words are copied as bytes.
TypKeyHeader HeaderFromStored(const unsigned char *stored);
void HeaderToStored(const TypKeyHeader &header, unsigned char *stored);

// Number of name bytes a description shows: at most kLenMaxName, none for a negative length,
// and only up to the first NUL.
size_t ShownNameLength(const TypKeyHeader &header);

// Size of the buffer that holds a key comment.
constexpr size_t kKeyCommentCapacity = 256;

// The key comment of a key file whose header (local order) is `header`:
// "$VELTAMOR initial, clef v1 Master.124 MID 7" and `lineEnd`; "Erreur Clef" and the line end
// when the header has no name (name length 0 or less). Always NUL-terminated, cut to fit.
void FormatKeyComment(const TypKeyHeader &header, const char *lineEnd, char *buffer,
                      size_t capacity);
// The text a key comment holds when the key file's header cannot be read.
void FormatKeyCommentError(const char *lineEnd, char *buffer, size_t capacity);

}  // namespace veltamor::keys

#endif
