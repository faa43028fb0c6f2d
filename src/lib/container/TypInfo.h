// The 48-byte information record that travels with every entry of an attachment container.
//
// In memory the record has exactly its stored layout, the two 16-bit gaps included, and it is
// copied as a whole. Every field but the stored length belongs to the caller: the container
// carries it unchanged and never reads it. In a stored block the fields are big-endian and the
// gaps are zero.
#ifndef VELTAMOR_CONTAINER_TYPINFO_H
#define VELTAMOR_CONTAINER_TYPINFO_H

#include <cstddef>
#include <cstdint>

#include "platform/VeltamorCodes.h"

struct TypInfo {
    int16_t field1;
    int16_t field2;
    int16_t field3;
    int16_t gap1;  // zero in a stored block
    int32_t field4;
    int16_t field5;
    int16_t field6;
    int16_t field7;
    int16_t gap2;  // zero in a stored block
    int32_t field8;
    int32_t field9;
    int32_t field10;
    int32_t field11;
    int32_t field12;
    // Length in bytes of the entry's data as stored in the block (the packed length in the
    // LZO format); after unpacking, the unpacked length.
    int32_t storedLength;
    int32_t field14;
};

static_assert(sizeof(TypInfo) == ksizeofTypInfo, "information record is 48 bytes");
static_assert(offsetof(TypInfo, field2) == 2, "information record layout");
static_assert(offsetof(TypInfo, field3) == 4, "information record layout");
static_assert(offsetof(TypInfo, gap1) == 6, "information record layout");
static_assert(offsetof(TypInfo, field4) == 8, "information record layout");
static_assert(offsetof(TypInfo, field5) == 12, "information record layout");
static_assert(offsetof(TypInfo, field6) == 14, "information record layout");
static_assert(offsetof(TypInfo, field7) == 16, "information record layout");
static_assert(offsetof(TypInfo, gap2) == 18, "information record layout");
static_assert(offsetof(TypInfo, field8) == 20, "information record layout");
static_assert(offsetof(TypInfo, field9) == 24, "information record layout");
static_assert(offsetof(TypInfo, field10) == 28, "information record layout");
static_assert(offsetof(TypInfo, field11) == 32, "information record layout");
static_assert(offsetof(TypInfo, field12) == 36, "information record layout");
static_assert(offsetof(TypInfo, storedLength) == 40, "information record layout");
static_assert(offsetof(TypInfo, field14) == 44, "information record layout");

#endif
