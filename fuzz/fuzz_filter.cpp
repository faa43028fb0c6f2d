// The opening filter over any bytes: same length with a one-byte line end, no CR left.
#include <cstring>

#include "FuzzSupport.h"
#include "compat/TypUtilsUnix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    uint32_t length = static_cast<uint32_t>(size);
    unsigned char *block = utils.MyNewPtr(length);
    fuzzsupport::Require(block != nullptr, "block");
    if (size) std::memcpy(block, data, size);
    fuzzsupport::Require(utils.FiltrerTexteInverse(&block, &length) == kNoErr, "filter succeeds");
    fuzzsupport::Require(length == size, "length kept with a one-byte line end");
    fuzzsupport::Require(size == 0 || std::memchr(block, 0x0D, length) == nullptr, "no CR left");
    utils.MyDisposeptr(&block, length);
    return 0;
}
