// The hot loops of the binary-to-text armour, each in a portable version and, on x86, in
// SSSE3 and AVX2 versions. The best version the processor runs is chosen once, at the first
// call; tests and benchmarks may force another with UseKernelPath.
//
// A group of three bytes b0 b1 b2 is the number V = b0 * 65536 + b1 * 256 + b2 and is written
// as four characters of the alphabet kSafe: the six bits of V from bit 0, then from bit 6,
// bit 12 and bit 18 (least significant field first).
#ifndef VELTAMOR_TEXT_ARMOURKERNELS_H
#define VELTAMOR_TEXT_ARMOURKERNELS_H

#include <cstddef>

namespace veltamor::armour {

// Writes the 4 * groups characters of `groups` whole groups of three bytes from `in` to `out`.
void EncodeGroups(const unsigned char *in, size_t groups, unsigned char *out);

// Stores, in text order, the 6-bit value of every alphabet character of text[0, n) at `values`
// and returns how many it stored; every other byte (line ends, spaces, "> " quoting, bytes of
// 0x80 and above) is skipped. `values` has room for n values plus kValuesSlack bytes.
size_t CollectValues(const unsigned char *text, size_t n, unsigned char *values);
// No version writes past values + n.
constexpr size_t kValuesSlack = 0;

// Writes the 3 * groups bytes of `groups` groups of four values (each 0..63) to `out`; writes
// no byte past out + 3 * groups.
void DecodeValues(const unsigned char *values, size_t groups, unsigned char *out);

// The exclusive-or of all n bytes (0 for n == 0).
unsigned char XorFold(const unsigned char *data, size_t n);

// For tests and benchmarks: the versions of the kernels.
enum class KernelPath { Scalar, Ssse3, Avx2 };

// Makes every later call use `path`. False (nothing changes) when the processor cannot run it
// or the build has no such version.
bool UseKernelPath(KernelPath path);
// The version in use.
KernelPath ActiveKernelPath();
// The version chosen when none is forced: the fastest the processor runs.
KernelPath BestKernelPath();
// "scalar", "ssse3" or "avx2".
const char *KernelPathName(KernelPath path);

}  // namespace veltamor::armour

#endif
