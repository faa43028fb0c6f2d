// The authenticator of a sealed block: a Poly1305 one-time tag over the outer block, keyed with
// 32 bytes of the outer (user) key that follow the bytes of the block's payload and serve for
// nothing else.
//
// The tag lives in the outer block's header, in reserved words that every opener carries and
// none reads, so a tagged block opens everywhere as an untagged one:
//
//   offset 192  "VTAG"                      record magic
//   offset 196  format (32-bit, big-endian)  kTagFormat
//   offset 200  tag (16 bytes)
//
// The tag covers the whole outer block: its 224-byte header with the 16 tag bytes zeroed, then
// its payload. The record's 24 bytes start on a group of three bytes of the armour, so that a
// sealed text can take its tag once the rest is written.
#ifndef VELTAMOR_CRYPTO_BLOCKTAG_H
#define VELTAMOR_CRYPTO_BLOCKTAG_H

#include <cstddef>
#include <cstdint>

#include "crypto/TypKeyHeader.h"

namespace veltamor::keys {

constexpr size_t kTagRecordOffset = 192;
constexpr size_t kTagRecordSize = 24;
constexpr size_t kTagOffset = 200;
constexpr size_t kTagSize = 16;
// Key bytes a tag takes after the payload's.
constexpr size_t kTagKeySize = 32;
constexpr uint32_t kTagFormat = 1;

static_assert(kTagRecordOffset >= offsetof(TypKeyHeader, reserved) &&
                  kTagRecordOffset + kTagRecordSize <= sizeof(TypKeyHeader),
              "the tag record lies in the reserved words");
static_assert(kTagRecordOffset % 3 == 0 && kTagRecordSize % 3 == 0,
              "the tag record is whole groups of the armour");

// Writes the record with a tag of zeros into a stored (224-byte) block header.
void PutTagRecord(unsigned char *storedHeader);
// Whether a stored block header carries a tag record of this format.
bool HasTagRecord(const unsigned char *storedHeader);

}  // namespace veltamor::keys

#endif
