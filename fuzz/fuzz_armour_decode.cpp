// The armour decoder over any text: never a crash, never more data than the text can hold.
#include "FuzzSupport.h"
#include "compat/TypBinASCII.h"
#include "compat/TypUtilsUnix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    TypBinASCII armour;
    armour.InitCreate(&utils);
    unsigned char *out = nullptr;
    uint32_t length = 0;
    const int32_t result = armour.ASCIIToBin(data, static_cast<uint32_t>(size), &out, &length);
    if (result == kNoErr || result == kCRCErr) {
        fuzzsupport::Require(out != nullptr, "decoded data handed out");
        fuzzsupport::Require(length <= size, "no more data than the text holds");
    } else {
        fuzzsupport::Require(out == nullptr, "nothing handed out on failure");
    }
    utils.MyDisposeptr(&out, length);
    return 0;
}
