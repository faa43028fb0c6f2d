// Sealing and opening e-mail body text held in memory. The sealed text is exactly what the
// file drivers write and read, so either side may be a file or memory.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "compat/DriverSupport.h"
#include "veltamor.h"

using veltamor_driver::Block;

using veltamor_driver::OrEmpty;

namespace {

// Hands out a copy of `length` bytes of `bytes` followed by a NUL, or null.
char *NulTerminatedCopy(TypUtils &utils, const unsigned char *bytes, uint64_t length) {
    if (length >= UINT32_MAX) return nullptr;
    unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(length + 1));
    if (block == nullptr) return nullptr;
    utils.MyBlockMove(bytes, block, static_cast<uint32_t>(length));
    block[length] = '\0';
    return reinterpret_cast<char *>(block);
}

}  // namespace

extern "C" int32_t crypterMem3(const char *text, char **result, const char *user,
                               const char *keyFolderPath, const char *to, const char *cc,
                               const char *bcc, const char *params) {
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewUtils();
    if (!utils || result == nullptr) return kOtherErr;
    *result = nullptr;
    keyFolderPath = OrEmpty(keyFolderPath);
    char year[12];
    utils->GetYearAsText(year);
    if (text == nullptr || !veltamor_driver::UserNameIsSafe(user) ||
        !veltamor_driver::SealingKeyPathsFit(keyFolderPath, user, year)) {
        return kOtherErr;
    }
    const size_t textLength = std::strlen(text);
    if (textLength > UINT32_MAX) return kMemErr;

    Block message(*utils), outer(*utils), armoured(*utils);
    int32_t status = utils->AddDestToMessage(reinterpret_cast<const unsigned char *>(text),
                                             static_cast<uint32_t>(textLength), &message.data,
                                             &message.length, OrEmpty(to), OrEmpty(cc),
                                             OrEmpty(bcc));
    if (status == kNoErr) {
        Block withParams(*utils);
        status = utils->AddParamToMessage(message.data, message.length, &withParams.data,
                                          &withParams.length, OrEmpty(params));
        if (status == kNoErr) message.Replace(withParams);
    }
    if (status == kNoErr) status = utils->FiltrerTexte(&message.data, &message.length);
    veltamor_driver::KeyComments comments;
    if (status == kNoErr) {
        status = veltamor_driver::SealLayers(*utils, keyFolderPath, user, year, message.data,
                                             message.length, &message, outer, comments, {});
    }
    message.Release();
    if (status == kNoErr) status = veltamor_driver::EncodeArmour(*utils, outer, armoured);
    if (status == kNoErr) {
        char head[768];
        veltamor_driver::MakeHead(*utils, comments, head);
        const size_t headLength = std::strlen(head);
        const uint64_t total = headLength + static_cast<uint64_t>(armoured.length);
        if (total >= UINT32_MAX) return kMemErr;
        unsigned char *sealed = utils->MyNewPtr(static_cast<uint32_t>(total + 1));
        if (sealed == nullptr) return kMemErr;
        utils->MyBlockMove(reinterpret_cast<const unsigned char *>(head), sealed,
                           static_cast<uint32_t>(headLength));
        utils->MyBlockMove(armoured.data, sealed + headLength, armoured.length);
        sealed[total] = '\0';
        *result = reinterpret_cast<char *>(sealed);
    }
    return status;
}

extern "C" int32_t crypterMem2(const char *text, char **result, const char *user,
                               const char *keyFolderPath, const char *to, const char *cc,
                               const char *bcc) {
    return crypterMem3(text, result, user, keyFolderPath, to, cc, bcc, "");
}

extern "C" int32_t crypterMem(const char *text, char **result, const char *user, const char *to,
                              const char *cc, const char *bcc) {
    return crypterMem2(text, result, user, "", to, cc, bcc);
}

extern "C" int32_t decrypterMem3(const char *text, char **result, const char *keyFolderPath,
                                 char **params) {
    if (params != nullptr) *params = nullptr;
    if (result != nullptr) *result = nullptr;
    keyFolderPath = OrEmpty(keyFolderPath);
    if (text == nullptr || result == nullptr || params == nullptr ||
        !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
        return kOtherErr;
    }
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewOpeningUtils(keyFolderPath, nullptr);
    if (!utils) return kOtherErr;
    const size_t textLength = std::strlen(text);
    if (textLength > UINT32_MAX) return kMemErr;

    Block sealed(*utils), message(*utils);
    int32_t status = veltamor_driver::DecodeArmour(
        *utils, reinterpret_cast<const unsigned char *>(text), static_cast<uint32_t>(textLength),
        sealed);
    if (status == kNoErr) {
        status = veltamor_driver::OpenLayers(*utils, sealed.data, sealed.length, &sealed, message,
                                             false);
    }
    if (status != kNoErr) return status;
    // Without the restored text, handing out the sealed character set would be wrong.
    status = utils->FiltrerTexteInverse(&message.data, &message.length);
    if (status != kNoErr) return status;

    // The parameter block and the body are made independently, but handed out together: when
    // either cannot be had (kMemErr), the caller receives neither.
    Block part(*utils);
    if (utils->GetAllParamFromMessage(message.data, message.length, &part.data, &part.length) !=
            kNoErr ||
        (*params = NulTerminatedCopy(*utils, part.data, part.length)) == nullptr) {
        status = kMemErr;
    }
    part.Release();
    if (utils->RemoveParamFromMessage(message.data, message.length, &part.data, &part.length) !=
            kNoErr ||
        (*result = NulTerminatedCopy(*utils, part.data, part.length)) == nullptr) {
        status = kMemErr;
    }
    if (status != kNoErr) {
        for (char **handed : {params, result}) {
            auto *block = reinterpret_cast<unsigned char *>(*handed);
            utils->MyDisposeptr(&block, 0);
            *handed = nullptr;
        }
    }
    return status;
}

extern "C" int32_t decrypterMem2(const char *text, char **result, const char *keyFolderPath) {
    char *params = nullptr;
    const int32_t status = decrypterMem3(text, result, keyFolderPath, &params);
    std::free(params);
    return status;
}

extern "C" int32_t decrypterMem(const char *text, char **result) {
    return decrypterMem2(text, result, "");
}
