// Portable operations of the utility object: byte order, swaps, number text and the empty
// platform defaults.
#include "compat/TypUtils.h"

#include <cstdio>

// The base binds nothing and never fails.
int32_t TypUtils::InitCreate(unsigned char *) {
    return kNoErr;
}

// The base hands out no block; a working allocator comes only from an override.
unsigned char *TypUtils::MyNewPtr(uint32_t) {
    return nullptr;
}

// Nothing is released here; only the caller's pointer is cleared.
void TypUtils::MyDisposeptr(unsigned char **block, uint32_t) {
    if (block != nullptr) *block = nullptr;
}

void TypUtils::MyBlockMove(const unsigned char *, unsigned char *, uint32_t) {}

void TypUtils::MyNumToString(int32_t value, char *buffer) {
    // Twelve bytes hold the longest value, -2147483648 (11 characters), and its NUL.
    std::snprintf(buffer, 12, "%d", static_cast<int>(value));
}

TypFileRef *TypUtils::GetFileRefForKeyName(const char *) {
    return nullptr;
}

int32_t TypUtils::ShouldSwapBytes() {
    const uint32_t one = 1;
    uint32_t copy = 0;
    MyBlockMove(reinterpret_cast<const unsigned char *>(&one),
                reinterpret_cast<unsigned char *>(&copy), sizeof copy);
    // The value 1 is copied through MyBlockMove and its lowest-addressed byte read: 1 there means
    // little-endian. With the base MyBlockMove nothing is copied, copy stays 0 and the result is
    // 0, so the swaps below leave values as they are.
    return reinterpret_cast<const unsigned char *>(&copy)[0] == 1 ? 1 : 0;
}

namespace {

template <typename T>
void ReverseThrough(TypUtils &utils, T *value) {
    unsigned char bytes[sizeof(T)];
    utils.MyBlockMove(reinterpret_cast<const unsigned char *>(value), bytes, sizeof(T));
    // Pairs byte i with byte sizeof(T)-1-i: 0x11223344 becomes 0x44332211; a 16-bit value has one
    // pair.
    for (unsigned i = 0; i < sizeof(T) / 2; ++i) {
        const unsigned char t = bytes[i];
        bytes[i] = bytes[sizeof(T) - 1 - i];
        bytes[sizeof(T) - 1 - i] = t;
    }
    utils.MyBlockMove(bytes, reinterpret_cast<unsigned char *>(value), sizeof(T));
}

}  // namespace

void TypUtils::swaplong(int32_t *value) {
    if (ShouldSwapBytes() == 1) ReverseThrough(*this, value);
}

void TypUtils::swapUnsignedlong(uint32_t *value) {
    if (ShouldSwapBytes() == 1) ReverseThrough(*this, value);
}

void TypUtils::swapshort(int16_t *value) {
    if (ShouldSwapBytes() == 1) ReverseThrough(*this, value);
}

int32_t TypUtils::Kill() {
    return kNoErr;
}
