// Key lookup of the utility object: from a key header to the key file
// "<key folder>Clefs/<name>.<year - 1900>", named as the key naming rules say.
#include <memory>
#include <string>

#include "compat/TypFileRef.h"
#include "compat/TypUtilsUnix.h"
#include "crypto/KeyNames.h"
#include "crypto/TypKeyHeader.h"

TypFileRef *TypUtils::GetKeyFileRef(TypKeyHeader *header) {
    // A null header or another version gives null before anything in the header is changed.
    if (header == nullptr || header->version != kVersion) return nullptr;
    // The caps are written into the caller's header.
    if (header->idLength > kLenMaxID) header->idLength = kLenMaxID;
    if (header->nameLength > veltamor::keys::kMaxLookupNameBytes) {
        header->nameLength = veltamor::keys::kMaxLookupNameBytes;
    }
    std::string keyName;
    // The file name comes from the capped header; a header it cannot name gives null and no file
    // reference.
    if (!veltamor::keys::KeyFileNameFromHeader(*header, &keyName)) return nullptr;
    return GetFileRefForKeyName(keyName.c_str());
}

TypFileRef *TypUtilsUnix::GetFileRefForKeyName(const char *keyName) {
    if (keyName == nullptr) return nullptr;
    auto ref = std::make_unique<TypFileRefUnix>();
    // The path is the key folder, kKeyFolder, then the name; if it cannot be set, the unique_ptr
    // deletes the reference and null is returned.
    if (ref->SetPathParts(KeyFolderPath(), veltamor::keys::kKeyFolder, keyName) != kNoErr) {
        return nullptr;
    }
    (void)ref->InitCreate(this);
    // Ownership passes to the caller.
    return ref.release();
}

void TypUtils::GetKeyNameFromKeyHeader(const TypKeyHeader *header, char *name) {
    // Emptied first so every early return leaves an empty name.
    name[0] = '\0';
    if (header == nullptr || header->version != kVersion) return;
    int32_t nameLength = header->nameLength;
    // A negative length gives an empty name; the cap bounds both the copy and the terminator
    // index.
    if (nameLength < 0) nameLength = 0;
    if (nameLength > veltamor::keys::kMaxLookupNameBytes) {
        nameLength = veltamor::keys::kMaxLookupNameBytes;
    }
    // The name is read straight from the header's memory at its field offset.
    const unsigned char *bytes =
        reinterpret_cast<const unsigned char *>(header) + offsetof(TypKeyHeader, name);
    MyBlockMove(bytes, reinterpret_cast<unsigned char *>(name), static_cast<uint32_t>(nameLength));
    name[nameLength] = '\0';
}
