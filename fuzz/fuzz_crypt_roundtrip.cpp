// Any bytes sealed with a key file open back to themselves and the key advances by their
// length; bytes that would reach the key's end are refused and the key file stays as it was.
#include <cstring>

#include "FuzzSupport.h"
#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypUtilsUnix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    // Fresh keys for every input: a key file seals each of its bytes once only.
    utils.SetKeyFolderPath(fuzzsupport::FixtureKeyFolder(true).c_str());
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    TypFileRefUnix key;
    key.InitCreate(&utils);
    key.SetPathParts(fuzzsupport::FixtureKeyFolder().c_str(), "Clefs/user1.124");

    TypKeyHeader before{}, after{};
    fuzzsupport::Require(crypto.GetKeyKeyHeader(&before, &key) == kNoErr, "key header reads");
    unsigned char *block = nullptr, *back = nullptr;
    uint32_t blockLength = 0, backLength = 0;
    const int32_t sealed =
        crypto.Crypt(data, static_cast<uint32_t>(size), &block, &blockLength, &key);
    fuzzsupport::Require(crypto.GetKeyKeyHeader(&after, &key) == kNoErr, "key header reads");
    if (before.position + size >= fuzzsupport::kFixtureKeyLength) {
        fuzzsupport::Require(sealed == kOffsetOutOfRangeErr, "a sealing never reaches the end");
        fuzzsupport::Require(std::memcmp(&before, &after, sizeof before) == 0,
                             "a refused sealing leaves the key file alone");
        utils.MyDisposeptr(&block, blockLength);
        return 0;
    }
    fuzzsupport::Require(sealed == kNoErr, "sealing succeeds");
    fuzzsupport::Require(static_cast<uint32_t>(after.position) == before.position + size,
                         "the key advances by the sealed length");
    fuzzsupport::Require(crypto.UnCrypt(block, blockLength, &back, &backLength) == kNoErr,
                         "the block opens");
    fuzzsupport::Require(backLength == size && (size == 0 || std::memcmp(back, data, size) == 0),
                         "opened bytes equal the input");
    utils.MyDisposeptr(&block, blockLength);
    utils.MyDisposeptr(&back, backLength);
    return 0;
}
