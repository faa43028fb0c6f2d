// Loading any block as an attachment container (both formats): never a crash, never a read
// past the block, and every entry handed out is whole.
#include <memory>

#include "FuzzSupport.h"
#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > INT32_MAX) return 0;
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    auto container = std::make_unique<TypPieceJointe>();
    container->InitCreate(&utils);
    container->LoadStruct(data, static_cast<int32_t>(size));
    const int32_t count = container->GetNbFiles();
    fuzzsupport::Require(count >= 0 && count <= knbmaxpj, "entry count within the slots");
    for (int32_t i = 0; i < count; ++i) {
        unsigned char *entry = nullptr;
        int32_t length = -1;
        const char *name = nullptr;
        fuzzsupport::Require(container->GetDataN(i, &entry, &length) == kNoErr, "entry readable");
        fuzzsupport::Require(container->GetNameN(i, &name) == kNoErr && name != nullptr, "name");
        fuzzsupport::Require(length >= 0, "entry length");
        volatile unsigned char sum = 0;
        for (int32_t j = 0; j < length; ++j) sum = static_cast<unsigned char>(sum + entry[j]);
    }
    container->Kill();
    return 0;
}
