// Inputs shared by the benchmark programs.
#ifndef VELTAMOR_BENCH_BENCHDATA_H
#define VELTAMOR_BENCH_BENCHDATA_H

#include <cstdint>
#include <vector>

namespace benchdata {

// n deterministic pseudo-random bytes (xorshift).
inline std::vector<unsigned char> RandomBytes(uint32_t n) {
    std::vector<unsigned char> bytes(n);
    uint32_t x = 2463534242u;
    for (auto &b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<unsigned char>(x >> 11);
    }
    return bytes;
}

}  // namespace benchdata

#endif
