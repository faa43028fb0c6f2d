// The framed texts a message carries after its body: the recipient block
// "#DESTBEGIN#to,cc,bcc#DESTEND#" (everything from its begin tag on is the message's parameter
// part), and the 8-character hexadecimal fields of the armour.
#ifndef VELTAMOR_TEXT_MARKERS_H
#define VELTAMOR_TEXT_MARKERS_H

#include <cstddef>
#include <cstdint>

namespace veltamor::text {

constexpr char kDestBegin[] = "#DESTBEGIN#";
constexpr char kDestEnd[] = "#DESTEND#";
constexpr size_t kDestBeginLength = sizeof kDestBegin - 1;

// Length of the recipient block of the three fields (a null field counts as empty).
uint64_t DestBlockLength(const char *to, const char *cc, const char *bcc);
// Writes the recipient block at `at` (room: DestBlockLength).
void WriteDestBlock(unsigned char *at, const char *to, const char *cc, const char *bcc);
// Length of the body of a message: the offset of its first "#DESTBEGIN#", or the whole length.
size_t MessageBodyLength(const unsigned char *message, size_t length);

// Writes `value` as 8 upper-case hexadecimal digits at `at`.
void PutHexField(uint32_t value, unsigned char *at);
// Reads 8 characters as hexadecimal digits, most significant first: a character above 0x40
// counts as its code less 55, any other as its code less 48 (so "a" counts as 42); modulo 2^32.
uint32_t GetHexField(const unsigned char *at);

}  // namespace veltamor::text

#endif
