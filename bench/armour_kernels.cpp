// Throughput of the armour kernels, each version the processor runs, over 1 MiB (in cache) and
// 64 MiB (in memory). Bytes per second count the data side: the bytes read by EncodeGroups, the
// text read by CollectValues, the bytes written by DecodeValues and the bytes XorFold reads.
//
//   build/bench/bench_armour_kernels --benchmark_repetitions=3
//   build/bench/bench_armour_kernels --benchmark_filter='Collect/avx2'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchData.h"
#include "text/ArmourKernels.h"

namespace {

namespace armour = veltamor::armour;
using armour::KernelPath;
using benchdata::RandomBytes;

// 64 characters, so text[i] % 64 in ArmourText can pick any of them.
const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNPQRSTUVXYZabcdefhijklmpqrstuvwxyz$*+-()!";

// Armour text as it is sent: lines of 61 alphabet characters, each followed by "\n".
std::vector<unsigned char> ArmourText(uint32_t n) {
    std::vector<unsigned char> text = RandomBytes(n);
    for (uint32_t i = 0; i < n; ++i) {
        // Every 62nd byte (indices 61, 123, ...) is a newline, which gives lines of 61 characters.
        text[i] = i % 62 == 61 ? '\n' : static_cast<unsigned char>(kAlphabet[text[i] % 64]);
    }
    return text;
}

// Switches the kernels to the given version. On a processor that lacks it, the benchmark is marked
// skipped and the caller returns before doing any work.
bool Use(benchmark::State &state, KernelPath path) {
    if (armour::UseKernelPath(path)) return true;
    state.SkipWithError("the processor cannot run this version");
    return false;
}

void Encode(benchmark::State &state, KernelPath path, uint32_t size) {
    if (!Use(state, path)) return;
    const std::vector<unsigned char> in = RandomBytes(size);
    // Only whole 3-byte groups are encoded, each into 4 characters. For 1 MiB: 1,048,576 / 3 =
    // 349,525 groups, so 1,048,575 bytes go in and 1,398,100 come out.
    std::vector<unsigned char> out(size / 3 * 4);
    for (auto _ : state) {
        armour::EncodeGroups(in.data(), size / 3, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (size / 3 * 3));
}

void Collect(benchmark::State &state, KernelPath path, uint32_t size) {
    if (!Use(state, path)) return;
    const std::vector<unsigned char> text = ArmourText(size);
    // One value slot per text byte, plus kValuesSlack bytes of room past the end.
    std::vector<unsigned char> values(size + armour::kValuesSlack);
    for (auto _ : state) {
        // The result of CollectValues goes to DoNotOptimize so the call cannot be dropped.
        // ClobberMemory does the same for the values it wrote.
        benchmark::DoNotOptimize(armour::CollectValues(text.data(), size, values.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

void Decode(benchmark::State &state, KernelPath path, uint32_t size) {
    if (!Use(state, path)) return;
    const size_t groups = size / 3;
    std::vector<unsigned char> values = RandomBytes(static_cast<uint32_t>(groups * 4));
    // Masked to 0..63 so that each value fits in 6 bits.
    for (auto &v : values) v &= 63;
    std::vector<unsigned char> out(groups * 3);
    for (auto _ : state) {
        armour::DecodeValues(values.data(), groups, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Counted as the bytes written: three per group of four values.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * groups * 3));
}

void Fold(benchmark::State &state, KernelPath path, uint32_t size) {
    if (!Use(state, path)) return;
    const std::vector<unsigned char> data = RandomBytes(size);
    for (auto _ : state) benchmark::DoNotOptimize(armour::XorFold(data.data(), size));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

}  // namespace

int main(int argc, char **argv) {
    using Kernel = void (*)(benchmark::State &, KernelPath, uint32_t);
    // Four kernels, three versions and two sizes register 24 benchmarks, each named
    // kernel/version/size.
    const struct {
        const char *name;
        Kernel kernel;
    } kernels[] = {{"Encode", Encode}, {"Collect", Collect}, {"Decode", Decode}, {"XorFold", Fold}};
    const struct {
        const char *name;
        uint32_t bytes;
    } sizes[] = {{"1MiB", 1u << 20}, {"64MiB", 64u << 20}};

    for (const auto &kernel : kernels) {
        for (KernelPath path : {KernelPath::Scalar, KernelPath::Ssse3, KernelPath::Avx2}) {
            for (const auto &size : sizes) {
                const std::string name =
                    std::string(kernel.name) + "/" + armour::KernelPathName(path) + "/" + size.name;
                // The path and the size are passed on to the kernel function as its extra
                // arguments.
                benchmark::RegisterBenchmark(name.c_str(), kernel.kernel, path, size.bytes)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    // Registration comes before Initialize, so the filter flag can choose among these names. Any
    // argument the library does not recognise ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
