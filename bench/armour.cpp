// Throughput of the armour in both directions and of the text filter that opens a message,
// over 64 MiB.
//
//   build-bench/bench/bench_armour --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "BenchData.h"
#include "compat/TypUtilsUnix.h"
#include "compat/TypBinASCII.h"

namespace {

constexpr uint32_t kSize = 64u << 20;

using benchdata::RandomBytes;

// Text in the sealed character set: printable letters, a CR about every 70 characters and
// now and then one of the accented letters under their sealed byte values.
std::vector<unsigned char> SealedText(uint32_t n) {
    static const unsigned char kAccents[] = {0x88, 0x8E, 0x8F, 0x90, 0x8D, 0x9D, 0xA1};
    std::vector<unsigned char> text = RandomBytes(n);
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char r = text[i];
        if (i % 71 == 70) {
            text[i] = 0x0D;
        } else if (r < 5) {
            text[i] = kAccents[r];
        } else {
            text[i] = static_cast<unsigned char>(' ' + r % 95);
        }
    }
    return text;
}

struct Bound {
    Bound() {
        utils.InitCreate(nullptr);
        armour.InitCreate(&utils);
    }
    TypUtilsUnix utils;
    TypBinASCII armour;
};

void BM_BinToASCII(benchmark::State &state) {
    Bound b;
    const std::vector<unsigned char> data = RandomBytes(kSize);
    for (auto _ : state) {
        unsigned char *out = nullptr;
        uint32_t outLength = 0;
        if (b.armour.BinToASCII(data.data(), kSize, &out, &outLength) != kNoErr) {
            state.SkipWithError("BinToASCII failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        b.utils.MyDisposeptr(&out, outLength);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_ASCIIToBin(benchmark::State &state) {
    Bound b;
    const std::vector<unsigned char> data = RandomBytes(kSize);
    unsigned char *text = nullptr;
    uint32_t textLength = 0;
    b.armour.BinToASCII(data.data(), kSize, &text, &textLength);
    for (auto _ : state) {
        unsigned char *out = nullptr;
        uint32_t outLength = 0;
        if (b.armour.ASCIIToBin(text, textLength, &out, &outLength) != kNoErr) {
            state.SkipWithError("ASCIIToBin failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        b.utils.MyDisposeptr(&out, outLength + 3);
    }
    b.utils.MyDisposeptr(&text, textLength);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * textLength);
}

void BM_FiltrerTexteInverse(benchmark::State &state) {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    const std::vector<unsigned char> sealed = SealedText(kSize);
    for (auto _ : state) {
        // The filter disposes of the block it is given: each round gets a fresh copy.
        state.PauseTiming();
        unsigned char *block = utils.MyNewPtr(kSize);
        std::memcpy(block, sealed.data(), kSize);
        uint32_t length = kSize;
        state.ResumeTiming();
        if (utils.FiltrerTexteInverse(&block, &length) != kNoErr) {
            state.SkipWithError("FiltrerTexteInverse failed");
            break;
        }
        benchmark::DoNotOptimize(block);
        state.PauseTiming();
        utils.MyDisposeptr(&block, length);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

}  // namespace

BENCHMARK(BM_BinToASCII)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ASCIIToBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiltrerTexteInverse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
