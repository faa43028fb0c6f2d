// The 224-byte key header at the start of every key file and of every encrypted block.
//
// Stored big-endian ("standard order"); in memory a header is in standard or local order, and
// TypCrypto::ConvertHeaderForLocalOS / ConvertHeaderToStandard switch between the two. Only
// the seven integer fields are converted: identifier, name and reserved words are bytes.
#ifndef VELTAMOR_CRYPTO_TYPKEYHEADER_H
#define VELTAMOR_CRYPTO_TYPKEYHEADER_H

#include <cstddef>
#include <cstdint>

#include "platform/VeltamorCodes.h"

struct TypKeyHeader {
    int32_t version;                      // kVersion in a valid header
    int32_t year;                         // full calendar year, e.g. 2024
    int32_t idLength;                     // significant identifier bytes, at most kLenMaxID
    unsigned char identifier[kLenMaxID];  // carried unchanged
    int32_t nameLength;                   // 1 to kLenMaxName in a valid header
    unsigned char name[kLenMaxName];      // "Master" or the user name, no NUL
    int32_t keyLength;                    // key bytes after the header in the key file
    int32_t position;                     // next unused key byte / first byte of a block
    int32_t counter;                      // blocks sealed with this key so far
    int32_t reserved[kNbLongReserve];     // carried unchanged, never converted
};

static_assert(sizeof(TypKeyHeader) == kKeyHeaderSize, "key header is 224 bytes");
static_assert(offsetof(TypKeyHeader, year) == 4, "key header layout");
static_assert(offsetof(TypKeyHeader, idLength) == 8, "key header layout");
static_assert(offsetof(TypKeyHeader, identifier) == 12, "key header layout");
static_assert(offsetof(TypKeyHeader, nameLength) == 44, "key header layout");
static_assert(offsetof(TypKeyHeader, name) == 48, "key header layout");
static_assert(offsetof(TypKeyHeader, keyLength) == 88, "key header layout");
static_assert(offsetof(TypKeyHeader, position) == 92, "key header layout");
static_assert(offsetof(TypKeyHeader, counter) == 96, "key header layout");
static_assert(offsetof(TypKeyHeader, reserved) == 100, "key header layout");

#endif
