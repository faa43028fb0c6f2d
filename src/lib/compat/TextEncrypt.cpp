// Sealing a text file: read it, convert it to the sealed character set, append the recipient
// block, seal with the master key and then the user's key of the current year, armour, and
// write the two key comment lines, an empty line and the armour to the target.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "compat/DriverSupport.h"
#include "compat/TypFileRef.h"
#include "veltamor.h"

using veltamor_driver::Block;

extern "C" int32_t crypter3(const char *source, const char *target, const char *user,
                            const char *keyFolderPath, const char *to, const char *cc,
                            const char *bcc, int32_t verbose) {
    if (keyFolderPath == nullptr) keyFolderPath = "";
    if (verbose) {
        std::printf("Veltamor Shell - version 1.01 - DORVAN\n");
        std::printf("Source filename: %s\n", source ? source : "");
        std::printf("Username       : %s\n", user ? user : "");
        std::printf("keyFolderPath       : %s\n", keyFolderPath);
        std::printf("fieldto       : %s\n", to ? to : "");
        std::printf("fieldcc       : %s\n", cc ? cc : "");
        std::printf("fieldbcc       : %s\n", bcc ? bcc : "");
    }
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewUtils();
    if (!utils) return kOtherErr;
    char year[12];
    utils->GetYearAsText(year);
    // Names and paths that cannot be served are refused before any key file is touched.
    if (source == nullptr || target == nullptr || target[0] == '\0' ||
        !veltamor_driver::PathFits(source, 0) || !veltamor_driver::PathFits(target, 0) ||
        !veltamor_driver::UserNameIsSafe(user) ||
        !veltamor_driver::SealingKeyPathsFit(keyFolderPath, user, year)) {
        return kOtherErr;
    }
    if (verbose) {
        std::printf("Len EOL=%d\n", static_cast<int>(std::strlen(utils->GetEOLCar())));
        std::printf("Year-1900: %s\n", year);
    }

    Block message(*utils), outer(*utils), armoured(*utils);
    veltamor_driver::KeyComments comments;
    // The message is the filtered body followed by the recipient block: the file is read
    // into a block with room for the recipient block, which is written after the filtering.
    const uint64_t destLength = TypUtils::DestBlockLength(to, cc, bcc);
    if (destLength > UINT32_MAX) return kMemErr;
    int32_t result = veltamor_driver::ReadWholeFile(*utils, source, message,
                                                    verbose ? "Source Length: %d\n" : nullptr,
                                                    static_cast<uint32_t>(destLength));
    if (result == kNoErr) {
        uint32_t bodyLength = message.length - static_cast<uint32_t>(destLength);
        result = utils->FiltrerTexte(&message.data, &bodyLength);
        utils->WriteDestBlock(message.data + bodyLength, to, cc, bcc);
    }
    if (result == kNoErr) {
        result = veltamor_driver::SealLayers(*utils, keyFolderPath, user, year, message.data,
                                             message.length, &message, outer, comments,
                                             {verbose != 0, false});
    }
    message.Release();
    if (result == kNoErr) result = veltamor_driver::EncodeArmour(*utils, outer, armoured);
    char head[768] = "";
    uint64_t sealedLength = 0;
    if (result == kNoErr) {
        veltamor_driver::MakeHead(*utils, comments, head);
        sealedLength = std::strlen(head) + static_cast<uint64_t>(armoured.length);
        if (sealedLength > UINT32_MAX) result = kMemErr;
    }
    if (verbose) std::printf("End of encoding process\n");

    // Write phase: always removes the old target; writes the sealed text only after success.
    std::unique_ptr<TypFileRefUnix> file(new (std::nothrow) TypFileRefUnix);
    if (!file || file->InitCreate(utils.get()) != kNoErr) return kOtherErr;
    (void)file->SetPath(target);
    (void)file->Delete();
    if (verbose) {
        std::printf("Target File: %s\n", file->path);
        std::printf("Target File Length: %d\n", static_cast<int>(sealedLength));
    }
    if (result == kNoErr) {
        result = file->OpenDF(2);
        if (result == kNoErr) {
            result = file->Write(reinterpret_cast<const unsigned char *>(head),
                                 static_cast<uint32_t>(std::strlen(head)));
            if (result == kNoErr) result = file->Write(armoured.data, armoured.length);
            result = veltamor_driver::CloseTarget(*file, result);
        }
    }
    (void)file->Kill();
    return result;
}

extern "C" int32_t crypter2(const char *source, const char *user, const char *keyFolderPath,
                            const char *to, const char *cc, const char *bcc, int32_t verbose) {
    if (source == nullptr) return kOtherErr;
    char *target = veltamor_driver::NewSuffixedPath(source, ".vlt");
    if (target == nullptr) return kMemErr;
    const int32_t result = crypter3(source, target, user, keyFolderPath, to, cc, bcc, verbose);
    std::free(target);
    return result;
}

extern "C" int32_t crypter(const char *source, const char *user, const char *to, const char *cc,
                           const char *bcc) {
    return crypter2(source, user, "", to, cc, bcc, 0);
}
