/*
 * Writes and recognises the tag record in a stored block header: a four-byte magic, then a
 * big-endian format word, then the tag bytes.
 */
#include "crypto/BlockTag.h"

#include <cstring>

#include "platform/ByteOrder.h"

namespace veltamor::keys {

namespace {

constexpr unsigned char kMagic[4] = {'V', 'T', 'A', 'G'};

}  // namespace

void PutTagRecord(unsigned char *storedHeader) {
    unsigned char *record = storedHeader + kTagRecordOffset;
    std::memcpy(record, kMagic, sizeof kMagic);
    // The format is stored big-endian, as HasTagRecord reads it, so the record's bytes do not
    // depend on the host's byte order.
    StoreBigEndian32(kTagFormat, record + 4);
    std::memset(storedHeader + kTagOffset, 0, kTagSize);
}

bool HasTagRecord(const unsigned char *storedHeader) {
    const unsigned char *record = storedHeader + kTagRecordOffset;
    return std::memcmp(record, kMagic, sizeof kMagic) == 0 &&
           LoadBigEndian32(record + 4) == kTagFormat;
}

}  // namespace veltamor::keys
