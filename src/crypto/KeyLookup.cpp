// Key lookup: from a key header to the key file "<key folder>Clefs/<name>.<year - 1900>".
//
// A block header comes from a sealed file, that is from anyone. A header can never make the
// opener read a file outside "Clefs/": a name holding "/" or a NUL within its length, or
// equal to "." or "..", names no key, and negative lengths count as 0.
#include <cstdio>
#include <cstring>
#include <memory>

#include "crypto/TypKeyHeader.h"
#include "platform/TypFileRef.h"
#include "platform/TypUtilsUnix.h"

namespace {

// Longest name that GetKeyFileRef copies from a header (it may run past the 40-byte field
// into the bytes that follow it inside the header).
constexpr int32_t kMaxKeyNameBytes = 63;

int32_t ClampLength(int32_t length, int32_t most) {
    if (length < 0) return 0;
    return length > most ? most : length;
}

}  // namespace

TypFileRef *TypUtils::GetKeyFileRef(TypKeyHeader *header) {
    if (header == nullptr || header->version != kVersion) return nullptr;
    if (header->idLength > kLenMaxID) header->idLength = kLenMaxID;
    if (header->nameLength > kMaxKeyNameBytes) header->nameLength = kMaxKeyNameBytes;

    const int32_t nameLength = ClampLength(header->nameLength, kMaxKeyNameBytes);
    const unsigned char *name = reinterpret_cast<const unsigned char *>(header) +
                                offsetof(TypKeyHeader, name);
    char keyName[kMaxKeyNameBytes + 1 + 12] = {};
    for (int32_t i = 0; i < nameLength; ++i) {
        if (name[i] == '\0' || name[i] == '/') return nullptr;
        keyName[i] = static_cast<char>(name[i]);
    }
    keyName[nameLength] = '\0';
    if (std::strcmp(keyName, ".") == 0 || std::strcmp(keyName, "..") == 0) return nullptr;

    char year[12];
    MyNumToString(static_cast<int32_t>(static_cast<int64_t>(header->year) - 1900), year);
    std::snprintf(keyName + nameLength, sizeof keyName - static_cast<size_t>(nameLength), ".%s",
                  year);
    return GetFileRefForKeyName(keyName);
}

TypFileRef *TypUtilsUnix::GetFileRefForKeyName(const char *keyName) {
    if (keyName == nullptr) return nullptr;
    auto ref = std::make_unique<TypFileRefUnix>();
    if (ref->SetPathParts(KeyFolderPath(), "Clefs/", keyName) != kNoErr) return nullptr;
    (void)ref->InitCreate(this);
    return ref.release();
}

void TypUtils::GetKeyNameFromKeyHeader(const TypKeyHeader *header, char *name) {
    name[0] = '\0';
    if (header == nullptr || header->version != kVersion) return;
    const int32_t nameLength = ClampLength(header->nameLength, kMaxKeyNameBytes);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(header) +
                                 offsetof(TypKeyHeader, name);
    std::memcpy(name, bytes, static_cast<size_t>(nameLength));
    name[nameLength] = '\0';
}
