// Throughput of the armour in both directions and of the text filter that opens a message,
// over 64 MiB.
//
//   build-bench/bench/bench_armour --benchmark_repetitions=5
#include "text/Armour.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "BenchData.h"
#include "compat/TypBinASCII.h"
#include "compat/TypUtilsUnix.h"
#include "core/Stream.h"

namespace {

// 64 MiB, or 67,108,864 bytes. Every benchmark here measures its throughput against this size or
// against the armour text made from it.
constexpr uint32_t kSize = 64u << 20;

using benchdata::RandomBytes;

// Text in the sealed character set: printable letters, a CR about every 70 characters and
// now and then one of the accented letters under their sealed byte values.
std::vector<unsigned char> SealedText(uint32_t n) {
    static const unsigned char kAccents[] = {0x88, 0x8E, 0x8F, 0x90, 0x8D, 0x9D, 0xA1};
    std::vector<unsigned char> text = RandomBytes(n);
    for (uint32_t i = 0; i < n; ++i) {
        const unsigned char r = text[i];
        // Every 71st byte (indices 70, 141, ...) is a CR, so each line holds 70 characters. The
        // other bytes keep their random value r to decide what goes there.
        if (i % 71 == 70) {
            text[i] = 0x0D;
        } else if (r < 5) {
            // About 5 random bytes in 256 (those with r below 5) become an accented letter, and r
            // itself picks the table entry.
            text[i] = kAccents[r];
        } else {
            // The remaining bytes map onto the 95 printable characters 0x20 to 0x7E. For example,
            // r = 200 gives 200 % 95 = 10, and ' ' + 10 = '*'.
            text[i] = static_cast<unsigned char>(' ' + r % 95);
        }
    }
    return text;
}

// Binds the armour to a utility object. utils is declared first, so it is built before armour and
// outlives it, and it is initialised before armour.InitCreate receives its address.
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
        // The armour allocates the text and hands it back through out and outLength. The utility
        // object disposes of it each round, so memory does not grow with the iteration count.
        if (b.armour.BinToASCII(data.data(), kSize, &out, &outLength) != kNoErr) {
            state.SkipWithError("BinToASCII failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        b.utils.MyDisposeptr(&out, outLength);
    }
    // Throughput counts the binary input side, kSize bytes per round.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

void BM_ASCIIToBin(benchmark::State &state) {
    Bound b;
    const std::vector<unsigned char> data = RandomBytes(kSize);
    unsigned char *text = nullptr;
    uint32_t textLength = 0;
    // The text to decode is made once, outside the timed loop. Its length, not kSize, is what this
    // benchmark's throughput is counted against.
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
        // Allocating and filling the block happens with timing paused, as does the disposal below,
        // so only the filter itself is measured.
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
        // The filter receives the block and its length through pointers, so the block is disposed
        // with whatever length the filter left there.
        utils.MyDisposeptr(&block, length);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

// The armour as the core streams it: pieces of the core's size, the text laid out in one
// buffer that the pieces reuse.
void BM_EncodeStream(benchmark::State &state) {
    const std::vector<unsigned char> data = RandomBytes(kSize);
    constexpr size_t kPiece = veltamor::core::kPieceSize;
    // One buffer holds the largest text a single piece can produce plus what Finish may add. Each
    // Put writes from the buffer's start, overwriting the previous piece's text.
    std::vector<unsigned char> out(veltamor::armour::Encoder::MaxPut(kPiece, 1) +
                                   veltamor::armour::Encoder::kMaxFinish);
    for (auto _ : state) {
        // A new encoder each round, given the whole input length and the line end up front.
        veltamor::armour::Encoder encoder(kSize, "\n");
        size_t laid = 0;
        // The last piece is shortened to what remains, min(kPiece, kSize - at). Summing the
        // returned lengths into laid keeps the work observable.
        for (size_t at = 0; at < kSize; at += kPiece) {
            laid += encoder.Put(data.data() + at, std::min<size_t>(kPiece, kSize - at), out.data());
        }
        laid += encoder.Finish(out.data());
        benchmark::DoNotOptimize(laid);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

// A sink that accepts and drops every decoded piece, so only decoding is timed.
class Discard : public veltamor::ByteSink {
  public:
    int32_t Take(unsigned char *bytes, size_t) override {
        benchmark::DoNotOptimize(bytes);
        return kNoErr;
    }
};

void BM_DecodeStream(benchmark::State &state) {
    Bound b;
    const std::vector<unsigned char> data = RandomBytes(kSize);
    unsigned char *text = nullptr;
    uint32_t textLength = 0;
    b.armour.BinToASCII(data.data(), kSize, &text, &textLength);
    constexpr size_t kPiece = veltamor::core::kPieceSize;
    for (auto _ : state) {
        Discard sink;
        veltamor::armour::Decoder decoder(sink);
        // The text goes in pieces of the core's size, with the last one shortened to what remains
        // of the text.
        for (size_t at = 0; at < textLength; at += kPiece) {
            decoder.Feed(text + at, std::min<size_t>(kPiece, textLength - at));
        }
        if (decoder.Finish() != kNoErr) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
    b.utils.MyDisposeptr(&text, textLength);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * textLength);
}

}  // namespace

// Benchmarks run in the order they are registered here, and each reports milliseconds.
BENCHMARK(BM_EncodeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinToASCII)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ASCIIToBin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FiltrerTexteInverse)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
