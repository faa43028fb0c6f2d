// Opening a sealed text file: read it, decode the armour, open the outer (user key) and
// inner (master key) layers, restore local text, cut the recipient block, and write the body
// to the source path with ".txt" appended.
#include <cstdio>
#include <cstring>
#include <new>

#include "compat/DriverSupport.h"
#include "compat/TypFileRef.h"
#include "veltamor.h"

using veltamor_driver::Block;

extern "C" int32_t decrypter2(const char *source, const char *keyFolderPath, int32_t verbose) {
    if (keyFolderPath == nullptr) keyFolderPath = "";
    // Paths that cannot be served are refused before any file is touched; an empty source
    // path would make the target ".txt", a file that no source names.
    if (source == nullptr || source[0] == '\0' || !veltamor_driver::PathFits(source, 4) ||
        !veltamor_driver::KeyFolderPathFits(keyFolderPath)) {
        return kOtherErr;
    }
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewOpeningUtils(
        keyFolderPath, verbose ? "VELTAMOR DECRYPTAGE - v1.01 - DORVAN\n" : nullptr);
    if (!utils) return kOtherErr;

    Block text(*utils), sealed(*utils), message(*utils);
    int32_t result = veltamor_driver::ReadWholeFile(*utils, source, text,
                                                    verbose ? "Source Length: %d\n" : nullptr);
    if (result == kNoErr) result = veltamor_driver::DecodeArmour(*utils, text.data, text.length, sealed);
    text.Release();
    if (result == kNoErr) {
        result = veltamor_driver::OpenLayers(*utils, sealed.data, sealed.length, &sealed, message,
                                             verbose != 0);
    }
    sealed.Release();

    // Write phase: always removes the old target; writes the body only after success.
    std::unique_ptr<TypFileRefUnix> target(new (std::nothrow) TypFileRefUnix);
    if (!target || target->InitCreate(utils.get()) != kNoErr) return kOtherErr;
    (void)target->SetPathParts(source, ".txt");
    (void)target->Delete();
    if (verbose) {
        std::printf("Target File: %s\n", target->path);
        std::printf("Target File Length: %d\n", static_cast<int>(message.length));
    }
    if (result == kNoErr) {
        result = target->OpenDF(2);
        if (result == kNoErr) {
            // Without the restored text, writing the sealed character set would be wrong.
            result = utils->FiltrerTexteInverse(&message.data, &message.length);
            // The body is the message up to its recipient block, written from where it lies.
            if (result == kNoErr) {
                result = target->Write(message.data,
                                       utils->MessageBodyLength(message.data, message.length));
            }
            result = veltamor_driver::CloseTarget(*target, result);
        }
    }
    (void)target->Kill();
    return result;
}

extern "C" int32_t decrypter(const char *source) { return decrypter2(source, "", 0); }
