/*
 * Builds key file names and paths from a name and a year, reads the key name out of a key header,
 * and checks names given for sealing or for new keys. A name taken from a header goes through
 * NameBytesOfHeader, which bounds how many bytes are read, and then NameFromHeader, which refuses
 * any name holding '/' before a file name is built from it.
 */
#include "crypto/KeyNames.h"

#include <cstring>
#include <utility>

namespace veltamor::keys {

// 2024 gives 124; a year before 1900 gives a negative number, so 1899 gives -1.
int32_t YearSince1900(int32_t fullYear) {
    // Computed wide and stored as a 32-bit number, whatever the header says.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(fullYear) - 1900));
}

std::string KeyFileName(const std::string &name, const std::string &yearText) {
    return name + "." + yearText;
}

std::string KeyFilePath(const std::string &prefix, const std::string &name,
                        const std::string &yearText) {
    return prefix + kKeyFolder + KeyFileName(name, yearText);
}

std::string KeyFilePathForYear(const std::string &prefix, const std::string &name,
                               int32_t fullYear) {
    return KeyFilePath(prefix, name, std::to_string(YearSince1900(fullYear)));
}

std::string KeyFolderPrefix(const std::string &folder) {
    // An empty folder stays empty, meaning the current folder, and "keys/" stays as it is; "keys"
    // becomes "keys/".
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

std::string NameBytesOfHeader(const TypKeyHeader &header) {
    int32_t length = header.nameLength;
    // The length is clamped to 0..63, so a length of 100 reads at most 63 bytes, from header
    // offset 48 up to offset 110.
    if (length < 0) length = 0;
    if (length > kMaxLookupNameBytes) length = kMaxLookupNameBytes;
    // The bytes from the name field on, inside the header.
    const auto *bytes = reinterpret_cast<const char *>(&header) + offsetof(TypKeyHeader, name);
    // strnlen stops at the first NUL inside that bound, so a length of 10 over "Master" and four
    // zero bytes gives "Master".
    return std::string(bytes, strnlen(bytes, static_cast<size_t>(length)));
}

bool NameFromHeader(const TypKeyHeader &header, std::string *name) {
    std::string bytes = NameBytesOfHeader(header);
    if (bytes.find('/') != std::string::npos) return false;
    *name = std::move(bytes);
    return true;
}

bool KeyFileNameFromHeader(const TypKeyHeader &header, std::string *fileName) {
    std::string name;
    if (!NameFromHeader(header, &name)) return false;
    *fileName = KeyFileName(name, std::to_string(YearSince1900(header.year)));
    return true;
}

namespace {

bool CanNameKeyFile(const char *name) {
    return name != nullptr && name[0] != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

}  // namespace

bool IsSealingUserName(const char *user) {
    return CanNameKeyFile(user) && std::strcmp(user, kMasterName) != 0;
}

bool IsNewKeyName(const char *name) {
    return CanNameKeyFile(name) && std::strlen(name) <= static_cast<size_t>(kLenMaxName);
}

}  // namespace veltamor::keys
