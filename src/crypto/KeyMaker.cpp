// Making key files.
#include "crypto/KeyMaker.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/TypCrypto.h"
#include "platform/TypUtilsUnix.h"

namespace {

// Key bytes are drawn and written this many at a time.
constexpr uint32_t kChunkSize = 1u << 20;
// Longest path a file reference holds.
constexpr size_t kMaxPathLength = 255;

// Only names of 1 to kLenMaxName bytes with no "/" that are not "." or ".." pass, so
// "<folder>Clefs/<name>.<year>" always names a file directly inside Clefs/; a null name is
// refused.
bool AcceptableName(const char *name) {
    if (name == nullptr) return false;
    const size_t length = std::strlen(name);
    if (length == 0 || length > static_cast<size_t>(kLenMaxName)) return false;
    if (std::strchr(name, '/') != nullptr) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// getrandom may hand back fewer bytes than asked, so the loop continues from where it stopped; an
// interrupted call is retried and any other failure gives kOtherErr.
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

// Partial writes resume at the first unwritten byte; a write of zero bytes counts as a failure so
// the loop cannot spin forever.
int32_t WriteAll(int fd, const unsigned char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t w = ::write(fd, bytes, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return kOtherErr;
        bytes += w;
        count -= static_cast<size_t>(w);
    }
    return kNoErr;
}

// Writes the header and keyLength random key bytes, then pushes them to the disk. The key
// bytes are wiped from memory once written.
int32_t WriteKey(TypUtils &utils, int fd, const TypKeyHeader &stored, uint32_t keyLength) {
    int32_t status = WriteAll(fd, reinterpret_cast<const unsigned char *>(&stored),
                              kKeyHeaderSize);
    // A key under 1 MiB uses a buffer of its own size; otherwise, for example, 3 MiB + 5 bytes is
    // written as three 1 MiB parts and then 5 bytes.
    const uint32_t chunkSize = keyLength < kChunkSize ? keyLength : kChunkSize;
    unsigned char *chunk = utils.MyNewPtr(chunkSize);
    if (chunk == nullptr) return kMemErr;
    // The loop stops at the first failure, including a failed header write, so no key bytes follow
    // a broken header.
    for (uint32_t written = 0; status == kNoErr && written < keyLength;) {
        const uint32_t part = keyLength - written < chunkSize ? keyLength - written : chunkSize;
        status = FillRandom(chunk, part);
        if (status == kNoErr) status = WriteAll(fd, chunk, part);
        written += part;
    }
    ::explicit_bzero(chunk, chunkSize);
    utils.MyDisposeptr(&chunk, chunkSize);
    // fsync runs only once every byte was written, and its failure is reported like a failed
    // write.
    if (status == kNoErr && ::fsync(fd) != 0) status = kOtherErr;
    return status;
}

}  // namespace

int32_t MakeKeyFile(const char *keyFolderPath, const char *name, int32_t year,
                    uint32_t keyLength, const unsigned char *identifier, int32_t idLength,
                    char *madePath) {
    // Emptied first so a caller sees "" on every failure.
    if (madePath != nullptr) madePath[0] = '\0';
    // A year below 1900 would make a negative year text, and idLength must fit the identifier
    // field.
    if (!AcceptableName(name) || year < 1900 || keyLength == 0 ||
        keyLength > kMaxMadeKeyLength || idLength < 0 || idLength > kLenMaxID ||
        (idLength > 0 && identifier == nullptr)) {
        return kOtherErr;
    }
    if (keyFolderPath == nullptr) keyFolderPath = "";

    TypUtilsUnix utils;
    (void)utils.InitCreate(nullptr);
    TypCryptoUnix crypto;
    (void)crypto.InitCreate(&utils);

    char yearText[12];
    // For 2026 the text is "126", giving for example "keys/Clefs/alice.126".
    utils.MyNumToString(year - 1900, yearText);
    char path[kMaxPathLength + 1];
    const int pathLength = std::snprintf(path, sizeof path, "%sClefs/%s.%s", keyFolderPath,
                                         name, yearText);
    // snprintf returns the length it wanted, so a path cut short at 255 bytes is refused rather
    // than made under a wrong name.
    if (pathLength < 0 || static_cast<size_t>(pathLength) > kMaxPathLength) return kOtherErr;
    char folder[kMaxPathLength + 1];
    std::snprintf(folder, sizeof folder, "%sClefs", keyFolderPath);
    // An existing Clefs is taken as it is; a new one is owner-only.
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST) return kOtherErr;

    // Zeroed so the position, the counter and unused name and identifier bytes are stored as 0.
    TypKeyHeader header{};
    header.version = kVersion;
    header.year = year;
    header.idLength = idLength;
    utils.MyBlockMove(identifier, header.identifier, static_cast<uint32_t>(idLength));
    header.nameLength = static_cast<int32_t>(std::strlen(name));
    utils.MyBlockMove(reinterpret_cast<const unsigned char *>(name), header.name,
                      static_cast<uint32_t>(header.nameLength));
    header.keyLength = static_cast<int32_t>(keyLength);
    // Once converted, the fields are in file byte order and must not be read as numbers here.
    crypto.ConvertHeaderToStandard(&header);

    // O_EXCL keeps any existing key file; the new one is owner-only.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return kOtherErr;
    int32_t status = WriteKey(utils, fd, header, keyLength);
    // A failed close is reported only when nothing failed before it, keeping the first error.
    if (::close(fd) != 0 && status == kNoErr) status = kOtherErr;
    // A partial file is removed, so no short key stays under the name.
    if (status != kNoErr) {
        (void)::unlink(path);
        return status;
    }
    // The copy includes the NUL, at most 256 bytes.
    if (madePath != nullptr) {
        utils.MyBlockMove(reinterpret_cast<const unsigned char *>(path),
                          reinterpret_cast<unsigned char *>(madePath),
                          static_cast<uint32_t>(pathLength) + 1);
    }
    return kNoErr;
}
