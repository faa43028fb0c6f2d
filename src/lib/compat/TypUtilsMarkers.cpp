// Message markers of the utility object: parameters framed by "<name>BEGIN#" and "<name>END#", the
// recipient block
// "#DESTBEGIN#to,cc,bcc#DESTEND#", substring search, hexadecimal fields and moving-position
// copies.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "compat/TypUtils.h"
#include "text/Markers.h"
#include "text/Search.h"

namespace {

// Tags are built in a buffer of this size: a name has at most 113 characters.
constexpr size_t kTagBuffer = 120;
// GetParam reads values of at most this many characters.
constexpr int32_t kMaxParamValue = 249;

// Builds name followed by suffix into tag and reports whether the whole text fit. snprintf returns
// the length it wanted to write, so a result of 120 or more means the tag was cut. A 113-character
// name gives 113 + 6 = 119 characters for "BEGIN#", which still fits with its NUL.
bool MakeTag(const char *name, const char *suffix, char (&tag)[kTagBuffer]) {
    const int n = std::snprintf(tag, sizeof tag, "%s%s", name, suffix);
    return n >= 0 && static_cast<size_t>(n) < sizeof tag;
}

}  // namespace

// Position of the first occurrence of pattern within the first length bytes of text. A null
// argument or a negative length answers -1, and callers treat any negative result as not found.
int32_t TypUtils::FindSubString(const unsigned char *text, int32_t length, const char *pattern) {
    if (text == nullptr || pattern == nullptr || length < 0) return -1;
    return static_cast<int32_t>(veltamor::text::FindFirst(text, static_cast<size_t>(length),
                                                          pattern, std::strlen(pattern)));
}

// Same checks as FindSubString, but the search runs from the end for the last occurrence.
int32_t TypUtils::FindSubStringFromEnd(const unsigned char *text, int32_t length,
                                       const char *pattern) {
    if (text == nullptr || pattern == nullptr || length < 0) return -1;
    return static_cast<int32_t>(
        veltamor::text::FindLast(text, static_cast<size_t>(length), pattern, std::strlen(pattern)));
}

// Copies into value the text between "<name>BEGIN#" and "<name>END#", NUL-terminated. value must
// hold at least 250 bytes. It is made empty first, so every early return leaves an empty string.
void TypUtils::GetParam(const unsigned char *message, int32_t length, const char *name,
                        char *value) {
    value[0] = '\0';
    char begin[kTagBuffer];
    char end[kTagBuffer];
    // A name too long for either tag finds nothing.
    if (!MakeTag(name, "BEGIN#", begin) || !MakeTag(name, "END#", end)) return;
    const int32_t b = FindSubString(message, length, begin);
    if (b < 0) return;
    // Worked in 64 bits, so a match near INT32_MAX cannot overflow when the tag length is added.
    // For name "ID" found at 10, start is 10 + 8 = 18.
    const int64_t start = static_cast<int64_t>(b) + static_cast<int64_t>(std::strlen(begin));
    // The end tag is searched from the start of the message, not from start. An end tag that comes
    // before the begin tag gives a negative length and is refused below.
    const int32_t e = FindSubString(message, length, end);
    if (e < 0) return;
    const int64_t valueLength = e - start;
    // Values longer than kMaxParamValue are dropped whole, not cut, so value stays empty.
    if (valueLength < 0 || valueLength > kMaxParamValue) return;
    MyBlockMove(message + start, reinterpret_cast<unsigned char *>(value),
                static_cast<uint32_t>(valueLength));
    value[valueLength] = '\0';
}

// 1 when both tags occur anywhere in the message, in either order, else 0. Unlike GetParam, it
// does not check that they frame anything.
int32_t TypUtils::ExistParam(const unsigned char *message, int32_t length, const char *name) {
    char begin[kTagBuffer];
    char end[kTagBuffer];
    if (!MakeTag(name, "BEGIN#", begin) || !MakeTag(name, "END#", end)) return 0;
    return (FindSubString(message, length, begin) >= 0 && FindSubString(message, length, end) >= 0)
               ? 1
               : 0;
}

namespace {

// Hands back a new block made of the given pieces, one after the other.
struct Piece {
    // Bytes are only read, never owned.
    const unsigned char *bytes;
    uint64_t length;
};

// Lengths are summed in 64 bits, so a total past UINT32_MAX is caught as kMemErr instead of
// wrapping. *out is null on every failure. *outLength is set only on success. The caller owns the
// block from MyNewPtr.
template <size_t N>
int32_t Concatenate(TypUtils &utils, const Piece (&pieces)[N], unsigned char **out,
                    uint32_t *outLength) {
    *out = nullptr;
    uint64_t total = 0;
    for (const Piece &p : pieces) total += p.length;
    if (total > UINT32_MAX) return kMemErr;
    unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(total));
    if (block == nullptr) return kMemErr;
    uint64_t at = 0;
    for (const Piece &p : pieces) {
        utils.MyBlockMove(p.bytes, block + at, static_cast<uint32_t>(p.length));
        at += p.length;
    }
    *out = block;
    *outLength = static_cast<uint32_t>(total);
    return kNoErr;
}

// A null text counts as an empty one.
Piece Text(const char *s) {
    if (s == nullptr) s = "";
    return {reinterpret_cast<const unsigned char *>(s), std::strlen(s)};
}

}  // namespace

uint32_t TypUtils::MessageBodyLength(const unsigned char *text, uint32_t length) {
    return static_cast<uint32_t>(veltamor::text::MessageBodyLength(text, length));
}

// The new block is the whole message followed by the params text without its NUL.
int32_t TypUtils::AddParamToMessage(const unsigned char *message, uint32_t length,
                                    unsigned char **out, uint32_t *outLength, const char *params) {
    const Piece pieces[] = {{message, length}, Text(params)};
    return Concatenate(*this, pieces, out, outLength);
}

uint64_t TypUtils::DestBlockLength(const char *to, const char *cc, const char *bcc) {
    return veltamor::text::DestBlockLength(to, cc, bcc);
}

void TypUtils::WriteDestBlock(unsigned char *at, const char *to, const char *cc, const char *bcc) {
    veltamor::text::WriteDestBlock(at, to, cc, bcc);
}

int32_t TypUtils::AddDestToMessage(const unsigned char *message, uint32_t length,
                                   unsigned char **out, uint32_t *outLength, const char *to,
                                   const char *cc, const char *bcc) {
    *out = nullptr;
    // length is widened to 64 bits before the add, so the check below sees the true total.
    const uint64_t total = length + DestBlockLength(to, cc, bcc);
    if (total > UINT32_MAX) return kMemErr;
    unsigned char *block = MyNewPtr(static_cast<uint32_t>(total));
    if (block == nullptr) return kMemErr;
    MyBlockMove(message, block, length);
    // The block holds exactly DestBlockLength bytes past the copied message for the recipient
    // block.
    WriteDestBlock(block + length, to, cc, bcc);
    *out = block;
    *outLength = static_cast<uint32_t>(total);
    return kNoErr;
}

// Keeps only the first MessageBodyLength bytes. GetAllParamFromMessage keeps the rest from the
// same cut, so the two together give back the whole message.
int32_t TypUtils::RemoveParamFromMessage(const unsigned char *text, uint32_t length,
                                         unsigned char **out, uint32_t *outLength) {
    const uint32_t cut = MessageBodyLength(text, length);
    const Piece pieces[] = {{text, cut}};
    return Concatenate(*this, pieces, out, outLength);
}

int32_t TypUtils::GetAllParamFromMessage(const unsigned char *text, uint32_t length,
                                         unsigned char **out, uint32_t *outLength) {
    const uint32_t cut = MessageBodyLength(text, length);
    const Piece pieces[] = {{text + cut, length - cut}};
    return Concatenate(*this, pieces, out, outLength);
}

// Each hexadecimal field is 8 characters. Push and Pop both advance by 8, so values popped in the
// order they were pushed line up. Three values take 24 bytes.
void TypUtils::PushLongHexaAtAddress(uint32_t value, unsigned char **at) {
    veltamor::text::PutHexField(value, *at);
    *at += 8;
}

uint32_t TypUtils::PopHexaFromAddress(const unsigned char **at) {
    const uint32_t value = veltamor::text::GetHexField(*at);
    *at += 8;
    return value;
}

// With write other than 1 nothing is copied, but *position still advances. A first pass can
// measure the total and a second pass can fill it. Lengths 5 then 3 from position 0 end at 8.
void TypUtils::MyAppendToPtr(const unsigned char *source, int32_t length,
                             unsigned char *destination, int32_t *position, int32_t write) {
    if (write == 1 && length > 0) {
        MyBlockMove(source, destination + *position, static_cast<uint32_t>(length));
    }
    *position += length;
}

void TypUtils::MyExtractFromPtr(const unsigned char *source, int32_t sourceLength,
                                unsigned char *destination, int32_t length, int32_t *position) {
    // Refuse anything that is not wholly inside the source (negative lengths included).
    if (length < 0 || *position < 0) return;
    // Summed in 64 bits so position + length cannot overflow. A refused request leaves *position
    // unchanged.
    if (static_cast<int64_t>(*position) + length > sourceLength) return;
    // A null destination skips the bytes: position moves but nothing is copied.
    if (destination != nullptr && length > 0) {
        MyBlockMove(source + *position, destination, static_cast<uint32_t>(length));
    }
    *position += length;
}
