// Any bytes armour and decode back to themselves.
#include <cstring>

#include "FuzzSupport.h"
#include "compat/TypBinASCII.h"
#include "compat/TypUtilsUnix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    TypBinASCII armour;
    armour.InitCreate(&utils);
    unsigned char *text = nullptr, *back = nullptr;
    uint32_t textLength = 0, backLength = 0;
    // Both steps must succeed for every input, empty included; the memcmp is skipped for size 0,
    // where there are no bytes to compare.
    fuzzsupport::Require(
        armour.BinToASCII(data, static_cast<uint32_t>(size), &text, &textLength) == kNoErr,
        "armouring succeeds");
    fuzzsupport::Require(armour.ASCIIToBin(text, textLength, &back, &backLength) == kNoErr,
                         "armour decodes");
    fuzzsupport::Require(backLength == size && (size == 0 || std::memcmp(back, data, size) == 0),
                         "decoded bytes equal the input");
    // Each buffer is freed with the length it was handed out with.
    utils.MyDisposeptr(&text, textLength);
    utils.MyDisposeptr(&back, backLength);
    return 0;
}
