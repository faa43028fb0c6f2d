// The stored form of an attachment container, for every writer and reader of it: the streaming
// Writer and Reader of this folder and the class TypPieceJointe.
//
// Stored block (every integer big-endian, signed 32-bit):
//
//   0        8   signature "VELT-200", no NUL
//   8        4   format: 1 stored as is, 2 LZO1X-1-compressed (a reader takes anything but 2
//                as stored)
//   12      64   sender field, whole: text (at most 63 characters), NUL, zero bytes
//   76       4   recipient length R (at most 9999)
//   80       R   recipient text, no NUL
//   80+R     4   entry count N (at most 1000)
//   84+R   ...   N entries: 48-byte record (TypInfo), name length L, L name bytes, S data bytes
//                (S = the record's stored length; in format 2 the bytes of one lzo1x_1_compress
//                of the whole entry, which unpacks to at most 32000000 bytes)
//   end-4    4   end marker 0
//
// A block is 88 + R + sum(52 + L + S) bytes long, at most 2147483647. A reader finds the
// signature anywhere in the first 72 bytes of a block longer than 72 bytes, takes a recipient
// length above 9999 as "nothing more to read" and never reads the end marker.
#ifndef VELTAMOR_CONTAINER_FORMAT_H
#define VELTAMOR_CONTAINER_FORMAT_H

#include <cstddef>
#include <cstdint>

#include "container/TypInfo.h"
#include "platform/VeltamorCodes.h"

namespace veltamor::container {

// The signature that opens every stored block, and the first bytes of a block it is looked for in.
inline constexpr char kSignature[] = "VELT-200";
constexpr size_t kSignatureLength = sizeof kSignature - 1;
constexpr size_t kSignatureWindow = 72;

// The sender field, stored whole; its text is at most kMaxSender characters.
constexpr size_t kSenderField = 64;
constexpr size_t kMaxSender = kSenderField - 1;
// Longest recipient text; a reader loads nothing past a longer stored length.
constexpr int32_t kMaxRecipient = klenmaxdest - 1;
// Most entries in a container.
constexpr int32_t kMaxEntries = knbmaxpj;
// Most bytes an LZO entry unpacks to.
constexpr int32_t kMaxUnpacked = kLZOMacDataSize;
// Largest block: every reader takes blocks of up to 2147483647 bytes.
constexpr uint64_t kMaxBlock = INT32_MAX;

// Bytes of the head without the recipient text: signature, format, sender field, recipient
// length and entry count.
constexpr uint64_t kHeadBytes = kSignatureLength + 4 + kSenderField + 4 + 4;
// Bytes of an entry without its name and data: the record and the name length.
constexpr uint64_t kEntryBytes = ksizeofTypInfo + 4;
// The end marker.
constexpr uint64_t kEndBytes = 4;

// The 14 fields of a record in stored order: offset and size. The record's memory layout is
// the stored one, so the same offsets serve both sides; 6 and 18 are the gaps.
struct FieldPlace {
    uint32_t offset;
    uint32_t size;
};
constexpr FieldPlace kRecordFields[] = {{0, 2},  {2, 2},  {4, 2},  {8, 4},  {12, 2},
                                        {14, 2}, {16, 2}, {20, 4}, {24, 4}, {28, 4},
                                        {32, 4}, {36, 4}, {40, 4}, {44, 4}};
static_assert(sizeof kRecordFields / sizeof kRecordFields[0] == 14, "a record has 14 fields");

// The ksizeofTypInfo stored bytes of a record: every field big-endian, the gaps zero.
void StoreRecord(const TypInfo &record, unsigned char *stored);
// A record from its stored bytes: every field from big-endian, the gaps zero.
TypInfo LoadRecord(const unsigned char *stored);

// Where the signature starts in a block of `length` bytes whose first min(length,
// kSignatureWindow) bytes are at `first`, or -1: none in the window, or a block of
// kSignatureWindow bytes or fewer.
int32_t FindSignature(const unsigned char *first, uint64_t length);

}  // namespace veltamor::container

#endif
