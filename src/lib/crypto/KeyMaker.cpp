// Making key files.
#include "crypto/KeyMaker.h"

#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "crypto/KeyHeader.h"
#include "crypto/KeyNames.h"
#include "platform/Files.h"
#include "platform/SecureBuffer.h"

namespace {

// Key bytes are drawn and written this many at a time.
constexpr uint32_t kChunkSize = 1u << 20;

// Loops because getrandom may return fewer bytes than asked. An EINTR interruption is retried; any
// other failure gives kOtherErr.
int32_t FillRandom(unsigned char *bytes, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t r = ::getrandom(bytes + got, count - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return kOtherErr;
        }
        got += static_cast<size_t>(r);
    }
    return kNoErr;
}

}  // namespace

int32_t MakeKeyFile(const char *keyFolderPath, const char *name, int32_t year, uint32_t keyLength,
                    const unsigned char *identifier, int32_t idLength, char *madePath) {
    using namespace veltamor;
    if (madePath != nullptr) madePath[0] = '\0';
    // Every argument is checked before anything touches the disk, so a refused call creates
    // neither the folder nor a file.
    if (!keys::IsNewKeyName(name) || year < 1900 || keyLength == 0 ||
        keyLength > kMaxMadeKeyLength || idLength < 0 || idLength > kLenMaxID ||
        (idLength > 0 && identifier == nullptr)) {
        return kOtherErr;
    }
    const std::string prefix = keyFolderPath == nullptr ? "" : keyFolderPath;
    const std::string path = keys::KeyFilePathForYear(prefix, name, year);
    // The final copy of the path into madePath relies on this bound on its length.
    if (path.size() > keys::kMaxDriverPath) return kOtherErr;
    const std::string folder = prefix + "Clefs";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return kOtherErr;

    // Zero-initialised, so position, counter, unused identifier and name bytes, and reserved words
    // are all stored as zeros.
    TypKeyHeader header{};
    header.version = kVersion;
    header.year = year;
    header.idLength = idLength;
    if (idLength > 0) std::memcpy(header.identifier, identifier, static_cast<size_t>(idLength));
    header.nameLength = static_cast<int32_t>(std::strlen(name));
    std::memcpy(header.name, name, static_cast<size_t>(header.nameLength));
    header.keyLength = static_cast<int32_t>(keyLength);
    unsigned char stored[kKeyHeaderSize];
    keys::HeaderToStored(header, stored);

    // The chunk is never larger than the key: a 1000-byte key gets a 1000-byte buffer rather than
    // 1 MiB.
    SecureBuffer chunk = SecureBuffer::Allocate(keyLength < kChunkSize ? keyLength : kChunkSize);
    if (!chunk.ok()) return kMemErr;
    // A new file beside the key's place, renamed there only when whole; an existing key file is
    // never replaced.
    AtomicOutput out;
    AtomicOutput::Options options;
    options.neverReplace = true;
    int32_t status = out.Create(path, options);
    if (status == kNoErr) status = out.Write(stored, sizeof stored);
    // Each pass draws and writes min(remaining, chunk) bytes. For example, a 2,500,000-byte key
    // with a 1,048,576-byte chunk takes passes of 1,048,576, 1,048,576 and 402,848.
    for (uint32_t written = 0; status == kNoErr && written < keyLength;) {
        const uint32_t part = static_cast<uint32_t>(
            keyLength - written < chunk.size() ? keyLength - written : chunk.size());
        status = FillRandom(chunk.data(), part);
        if (status == kNoErr) status = out.Write(chunk.data(), part);
        written += part;
    }
    if (status == kNoErr) status = out.Commit();
    // Any failure from Create, Write, FillRandom or Commit is reported as kOtherErr, whatever code
    // it returned.
    if (status != kNoErr) return kOtherErr;
    if (madePath != nullptr) std::memcpy(madePath, path.c_str(), path.size() + 1);
    return kNoErr;
}
