// A key folder in a temporary folder, with the utility object and the cipher bound to it, and
// helpers that run the cipher into plain byte vectors.
#ifndef VELTAMOR_TESTS_CRYPTO_CIPHERFIXTURE_H
#define VELTAMOR_TESTS_CRYPTO_CIPHERFIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypUtilsUnix.h"
#include "support/TestSupport.h"

namespace cipherfixture {

using testsupport::Bytes;

// What Crypt or UnCrypt handed out: the status, whether a block came out, and its bytes.
struct Result {
    int32_t status = 0;
    bool handedOut = false;
    Bytes bytes;
};

// Offsets of the stored key header fields.
constexpr size_t kPositionAt = 92;
constexpr size_t kCounterAt = 96;

inline bool AllUnfilled(const Bytes &bytes, size_t from = 0) {
    for (size_t i = from; i < bytes.size(); ++i) {
        if (bytes[i] != 0x20) return false;
    }
    return true;
}

class CipherTest : public ::testing::Test {
  protected:
    CipherTest() {
        utils.InitCreate(nullptr);
        utils.SetKeyFolderPath(dir.path().c_str());
        crypto.InitCreate(&utils);
        ::mkdir((dir / "Clefs").c_str(), 0700);
    }

    // Path of the key file that a header with this name and full year names.
    std::string KeyPath(const std::string &name = "Master", int year = 2024) const {
        return dir / ("Clefs/" + name + "." + std::to_string(year - 1900));
    }

    std::unique_ptr<TypFileRefUnix> Ref(const std::string &path) {
        auto ref = std::make_unique<TypFileRefUnix>();
        ref->InitCreate(&utils);
        EXPECT_EQ(ref->SetPath(path.c_str()), kNoErr);
        return ref;
    }

    Result Take(int32_t status, unsigned char *out, uint32_t length) {
        Result r;
        r.status = status;
        r.handedOut = out != nullptr;
        if (out != nullptr)
            r.bytes.assign(out, out + length);
        else
            EXPECT_EQ(length, 0u);
        utils.MyDisposeptr(&out, length);
        return r;
    }

    Result Seal(const Bytes &data, const std::string &keyPath) {
        auto key = Ref(keyPath);
        unsigned char *out = nullptr;
        uint32_t length = 0;
        const int32_t status =
            crypto.Crypt(data.data(), static_cast<uint32_t>(data.size()), &out, &length, key.get());
        return Take(status, out, length);
    }

    // Opens a copy of `block`; the copy's header (converted in place) goes back in *block.
    Result Open(Bytes *block) {
        unsigned char *out = nullptr;
        uint32_t length = 0;
        const int32_t status =
            crypto.UnCrypt(block->data(), static_cast<uint32_t>(block->size()), &out, &length);
        return Take(status, out, length);
    }

    Result Open(Bytes block) { return Open(&block); }

    testsupport::TempDir dir;
    TypUtilsUnix utils;
    TypCryptoUnix crypto;
};

}  // namespace cipherfixture

#endif
