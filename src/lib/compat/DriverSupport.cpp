#include "compat/DriverSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypBinASCII.h"

namespace veltamor_driver {

std::unique_ptr<TypUtilsUnix> NewUtils() {
    std::unique_ptr<TypUtilsUnix> utils(new (std::nothrow) TypUtilsUnix);
    if (utils) (void)utils->InitCreate(nullptr);
    return utils;
}

std::unique_ptr<TypUtilsUnix> NewOpeningUtils(const char *keyFolderPath, const char *banner) {
    std::unique_ptr<TypUtilsUnix> utils = NewUtils();
    if (utils) {
        utils->SetKeyFolderPath(keyFolderPath);
        if (banner != nullptr) std::printf("%s", banner);
    }
    return utils;
}

char *NewSuffixedPath(const char *path, const char *suffix) {
    const size_t n = std::strlen(path);
    const size_t m = std::strlen(suffix);
    auto *joined = static_cast<char *>(std::malloc(n + m + 1));
    if (joined == nullptr) return nullptr;
    std::memcpy(joined, path, n);
    std::memcpy(joined + n, suffix, m + 1);
    return joined;
}

bool PathFits(const char *path, size_t suffixLength) {
    return path != nullptr && std::strlen(path) + suffixLength <= TypFileRefUnix::kMaxPath;
}

bool KeyFolderPathFits(const char *keyFolderPath) {
    return keyFolderPath != nullptr && std::strlen(keyFolderPath) <= kMaxKeyFolderPath;
}

bool UserNameIsSafe(const char *user) {
    return user != nullptr && user[0] != '\0' && std::strchr(user, '/') == nullptr &&
           std::strcmp(user, ".") != 0 && std::strcmp(user, "..") != 0;
}

bool SealingKeyPathsFit(const char *keyFolderPath, const char *user, const char *yearText) {
    if (keyFolderPath == nullptr || user == nullptr) return false;
    const size_t folder = std::strlen(keyFolderPath) + std::strlen("Clefs/");
    const size_t year = 1 + std::strlen(yearText);
    const size_t longestName = std::max(std::strlen(user), std::strlen("Master"));
    return folder + longestName + year <= TypFileRefUnix::kMaxPath;
}

int32_t ReadWholeFile(TypUtilsUnix &utils, const char *path, Block &out,
                      const char *lengthFormat, uint32_t room) {
    std::unique_ptr<TypFileRefUnix> source(new (std::nothrow) TypFileRefUnix);
    if (!source) return kMemErr;
    if (source->InitCreate(&utils) != kNoErr) return kOtherErr;

    int32_t result = kOtherErr;
    if (source->SetPath(path) == kNoErr && source->Exists() == kNoErr) {
        result = source->OpenDF(0);
        if (result == kNoErr) {
            int32_t length = 0;
            result = source->GetLength(&length);
            if (lengthFormat != nullptr) std::printf(lengthFormat, static_cast<int>(length));
            const uint64_t size = static_cast<uint64_t>(length) + room;
            if (result == kNoErr) {
                out.data = size > UINT32_MAX ? nullptr : utils.MyNewPtr(static_cast<uint32_t>(size));
                if (out.data == nullptr) {
                    result = kMemErr;
                } else {
                    out.length = static_cast<uint32_t>(size);
                    (void)source->SetFilePos(0);
                    result = source->Read(out.data, static_cast<uint32_t>(length));
                }
            }
            (void)source->CloseDF();
        }
    }
    (void)source->Kill();
    return result;
}

int32_t CloseTarget(TypFileRef &target, int32_t result) {
    const int32_t closed = target.CloseDF();
    if (result == kNoErr) result = closed;
    if (result != kNoErr) (void)target.Delete();
    return result;
}

namespace {

struct Layer {
    const char *pathFormat;   // "Master Key: %s\n" / "User Key: %s\n"
    const char *lengthFormat;  // "Crypt datalen2: %d\n" / "Crypt datalen: %d\n"
};

// One sealing layer: the key file must exist; Crypt; then the key comment.
int32_t SealLayer(TypUtilsUnix &utils, TypCrypto &crypto, const Layer &layer,
                  const char *const (&pathParts)[4], const unsigned char *data, uint32_t length,
                  Block &out, char (&comment)[256], const SealReport &report, bool master) {
    std::unique_ptr<TypFileRefUnix> key(new (std::nothrow) TypFileRefUnix);
    if (!key) return kMemErr;
    if (key->InitCreate(&utils) != kNoErr) return kOtherErr;
    int32_t result = kOtherErr;
    if (key->SetPathParts(pathParts[0], pathParts[1], pathParts[2], pathParts[3]) == kNoErr) {
        if (report.verbose) std::printf(layer.pathFormat, key->path);
        if (key->Exists() != kNoErr) {
            result = kFNFErr;
        } else {
            result = crypto.Crypt(data, length, &out.data, &out.length, key.get());
            if (result == kNoErr) {
                if (report.verbose) std::printf(layer.lengthFormat, static_cast<int>(out.length));
                (void)crypto.GetKeyComment(comment, key.get());
                if (report.verbose) std::printf("GetKeyComment: %s\n", comment);
            } else if (master && report.verbose && report.reportMasterFailure) {
                std::printf("VELTAMOR ERR - Crypt (Master) failed \n\r");
            }
        }
    }
    (void)key->Kill();
    return result;
}

}  // namespace

int32_t SealLayers(TypUtilsUnix &utils, const char *keyFolderPath, const char *user,
                   const char *yearText, const unsigned char *data, uint32_t length,
                   Block *releaseData, Block &outer, KeyComments &comments,
                   const SealReport &report) {
    std::unique_ptr<TypCrypto> crypto(new (std::nothrow) TypCryptoUnix);
    if (!crypto) return kOtherErr;
    if (crypto->InitCreate(&utils) != kNoErr) return kOtherErr;

    Block inner(utils);
    const char *const masterPath[4] = {keyFolderPath, "Clefs/Master.", yearText, ""};
    int32_t result = SealLayer(utils, *crypto, {"Master Key: %s\n", "Crypt datalen2: %d\n"},
                               masterPath, data, length, inner, comments.master, report, true);
    if (releaseData != nullptr) releaseData->Release();
    if (result == kNoErr) {
        char userName[256];
        std::snprintf(userName, sizeof userName, "%s.", user);
        const char *const userPath[4] = {keyFolderPath, "Clefs/", userName, yearText};
        result = SealLayer(utils, *crypto, {"User Key: %s\n", "Crypt datalen: %d\n"}, userPath,
                           inner.data, inner.length, outer, comments.user, report, false);
    }
    (void)crypto->Kill();
    return result;
}

int32_t OpenLayers(TypUtilsUnix &utils, unsigned char *sealed, uint32_t sealedLength,
                   Block *releaseSealed, Block &opened, bool verbose) {
    std::unique_ptr<TypCrypto> crypto(new (std::nothrow) TypCryptoUnix);
    if (!crypto) return kOtherErr;
    if (crypto->InitCreate(&utils) != kNoErr) return kOtherErr;

    Block inner(utils);
    int32_t result = crypto->UnCrypt(sealed, sealedLength, &inner.data, &inner.length);
    if (releaseSealed != nullptr) releaseSealed->Release();
    if (result == kNoErr) {
        if (verbose) std::printf("UnCrypt datalen2: %d\n", static_cast<int>(inner.length));
        result = crypto->UnCrypt(inner.data, inner.length, &opened.data, &opened.length);
        if (result == kNoErr && verbose) {
            std::printf("UnCrypt datalen: %d\n", static_cast<int>(opened.length));
        }
    }
    (void)crypto->Kill();
    return result;
}

int32_t EncodeArmour(TypUtilsUnix &utils, Block &outer, Block &armoured) {
    std::unique_ptr<TypBinASCII> armour(new (std::nothrow) TypBinASCII);
    if (!armour) return kMemErr;
    if (armour->InitCreate(&utils) != kNoErr) return kOtherErr;
    const int32_t result =
        armour->BinToASCII(outer.data, outer.length, &armoured.data, &armoured.length);
    (void)armour->Kill();
    outer.Release();
    return result;
}

int32_t DecodeArmour(TypUtilsUnix &utils, const unsigned char *text, uint32_t length,
                     Block &sealed) {
    std::unique_ptr<TypBinASCII> armour(new (std::nothrow) TypBinASCII);
    if (!armour) return kMemErr;
    if (armour->InitCreate(&utils) != kNoErr) return kOtherErr;
    const int32_t result = armour->ASCIIToBin(text, length, &sealed.data, &sealed.length);
    (void)armour->Kill();
    return result;
}

void MakeHead(TypUtils &utils, const KeyComments &comments, char (&head)[768]) {
    std::snprintf(head, sizeof head, "%s%s%s", comments.master, comments.user, utils.GetEOLCar());
}

}  // namespace veltamor_driver
