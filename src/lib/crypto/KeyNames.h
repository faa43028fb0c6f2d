// How key files are named and found: "<key folder>Clefs/<name>.<year - 1900>".
//
// The key folder is a plain prefix: empty for the current folder, otherwise ending with "/".
// The master key of a year is named "Master"; every user has a key of the same year under
// the user's name.
//
// A sealed block names its keys in its headers, that is anyone may write them: a name from a
// header ends at its first NUL and is refused when it holds "/", so that no header can name a
// file outside "Clefs/". "." and ".." are plain names there ("Clefs/..126").
#ifndef VELTAMOR_CRYPTO_KEYNAMES_H
#define VELTAMOR_CRYPTO_KEYNAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/TypKeyHeader.h"

namespace veltamor::keys {

constexpr char kKeyFolder[] = "Clefs/";
constexpr char kMasterName[] = "Master";
// Most name bytes a key lookup takes from a header: a name length above the 40-byte field runs
// on into the header bytes that follow it, up to this many.
constexpr int32_t kMaxLookupNameBytes = 63;
// Longest key file path the driver library's file references hold.
constexpr size_t kMaxDriverPath = 255;

// The year text of a full year: the year minus 1900 ("124" for 2024).
int32_t YearSince1900(int32_t fullYear);
// "<name>.<yearText>".
std::string KeyFileName(const std::string &name, const std::string &yearText);
// "<prefix>Clefs/<name>.<yearText>".
std::string KeyFilePath(const std::string &prefix, const std::string &name,
                        const std::string &yearText);
// The same from a full year.
std::string KeyFilePathForYear(const std::string &prefix, const std::string &name,
                               int32_t fullYear);
// The key folder prefix for a folder named on a command line: empty, or ending with "/".
std::string KeyFolderPrefix(const std::string &folder);

// The name bytes a header in local order holds: at most kMaxLookupNameBytes bytes from the name
// field on, ending at the first NUL; a negative length counts as 0.
std::string NameBytesOfHeader(const TypKeyHeader &header);
// The key name (without the year) that a header names, into `name`; false when the name
// bytes hold "/".
bool NameFromHeader(const TypKeyHeader &header, std::string *name);
// The key file name "<name>.<year - 1900>" a header names, or false (see NameFromHeader).
bool KeyFileNameFromHeader(const TypKeyHeader &header, std::string *fileName);

// A user name that can name a key file for sealing: not empty, without "/", not "." or "..",
// and not the master key's name (the outer layer is never the master key).
bool IsSealingUserName(const char *user);
// A name for a new key file ("Master" included): not empty, without "/", not "." or "..", at
// most kLenMaxName bytes.
bool IsNewKeyName(const char *name);

}  // namespace veltamor::keys

#endif
