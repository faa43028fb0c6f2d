// Opening arbitrary blocks (both layers, as the opening drivers do) against a fixture key
// folder: never a crash, never a read outside the key folder, never a key file written.
#include <vector>

#include "FuzzSupport.h"
#include "compat/TypCrypto.h"
#include "compat/TypUtilsUnix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    utils.SetKeyFolderPath(fuzzsupport::FixtureKeyFolder().c_str());
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    std::vector<unsigned char> block(data, data + size);  // the header is converted in place
    unsigned char *inner = nullptr, *message = nullptr;
    uint32_t innerLength = 0, messageLength = 0;
    const int32_t result =
        crypto.UnCrypt(block.data(), static_cast<uint32_t>(block.size()), &inner, &innerLength);
    if (result == kNoErr) {
        fuzzsupport::Require(innerLength + 224 == size, "one layer is 224 bytes");
        crypto.UnCrypt(inner, innerLength, &message, &messageLength);
    }
    utils.MyDisposeptr(&inner, innerLength);
    utils.MyDisposeptr(&message, messageLength);
    return 0;
}
