// Pad cipher throughput: sealing and opening a 64 MiB payload with a 64 MiB key file that
// sits in the page cache. The key folder is made in a temporary folder and removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchData.h"
#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypUtilsUnix.h"
#include "crypto/KeyMaker.h"

namespace {

constexpr uint32_t kPayload = 64u << 20;

std::string keyFolder;  // ends with "/"
std::string keyPath;

std::vector<unsigned char> Payload() {
    return benchdata::RandomBytes(kPayload);
}

struct Bound {
    Bound() {
        utils.InitCreate(nullptr);
        utils.SetKeyFolderPath(keyFolder.c_str());
        crypto.InitCreate(&utils);
        key.InitCreate(&utils);
        key.SetPath(keyPath.c_str());
    }
    TypUtilsUnix utils;
    TypCryptoUnix crypto;
    TypFileRefUnix key;
};

// The payload is as long as the key, so every sealing starts again at key byte 0.
void BM_Crypt(benchmark::State &state) {
    Bound b;
    const std::vector<unsigned char> data = Payload();
    for (auto _ : state) {
        unsigned char *block = nullptr;
        uint32_t length = 0;
        if (b.crypto.Crypt(data.data(), kPayload, &block, &length, &b.key) != kNoErr) {
            state.SkipWithError("Crypt failed");
        }
        benchmark::DoNotOptimize(block);
        b.utils.MyDisposeptr(&block, length);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_Crypt)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnCrypt(benchmark::State &state) {
    Bound b;
    const std::vector<unsigned char> data = Payload();
    unsigned char *block = nullptr;
    uint32_t length = 0;
    if (b.crypto.Crypt(data.data(), kPayload, &block, &length, &b.key) != kNoErr) {
        state.SkipWithError("Crypt failed");
        return;
    }
    // Opening leaves the block's header in local order: each round starts from the stored one.
    const std::vector<unsigned char> header(block, block + kKeyHeaderSize);
    for (auto _ : state) {
        b.utils.MyBlockMove(header.data(), block, kKeyHeaderSize);
        unsigned char *plain = nullptr;
        uint32_t plainLength = 0;
        if (b.crypto.UnCrypt(block, length, &plain, &plainLength) != kNoErr) {
            state.SkipWithError("UnCrypt failed");
        }
        benchmark::DoNotOptimize(plain);
        b.utils.MyDisposeptr(&plain, plainLength);
    }
    b.utils.MyDisposeptr(&block, length);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPayload);
}
BENCHMARK(BM_UnCrypt)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    char folder[] = "/tmp/veltamor-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return 1;
    keyFolder = std::string(folder) + "/";
    char made[256];
    if (MakeKeyFile(keyFolder.c_str(), "Master", 2024, kPayload, nullptr, 0, made) != kNoErr) {
        return 1;
    }
    keyPath = made;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::remove(keyPath.c_str());
    ::rmdir((keyFolder + "Clefs").c_str());
    ::rmdir(folder);
    return 0;
}
