// The portable kernels and the choice of version.
#include "text/ArmourKernels.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "text/ArmourKernelTables.h"

namespace veltamor::armour {
namespace detail {
namespace {

// V holds the group as one 24-bit number, and its fields go out from bit 0 upwards; for bytes 0x00
// 0x00 0x01, V is 1, so the output is kAlphabet[1] followed by kAlphabet[0] three times.
void EncodeScalar(const unsigned char *in, size_t groups, unsigned char *out) {
    for (size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
        out[0] = static_cast<unsigned char>(kAlphabet[v & 63]);
        out[1] = static_cast<unsigned char>(kAlphabet[(v >> 6) & 63]);
        out[2] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
        out[3] = static_cast<unsigned char>(kAlphabet[v >> 18]);
    }
}

// Every byte's value is stored at the next place; only a character moves the place on.
size_t CollectScalar(const unsigned char *text, size_t n, unsigned char *values) {
    // kept never passes i, so the store at values[kept] stays inside values[0, n); the slot after
    // the last kept value may hold kNotInAlphabet from a skipped byte.
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char v = kValueOf[text[i]];
        values[kept] = v;
        kept += v != kNotInAlphabet;
    }
    return kept;
}

void DecodeScalar(const unsigned char *values, size_t groups, unsigned char *out) {
    for (size_t g = 0; g < groups; ++g, values += 4, out += 3) {
        // The values must be 0..63 so that their fields do not overlap; then v is below 2^24, and
        // the three bytes come out as b0 b1 b2, undoing EncodeScalar.
        const uint32_t v = uint32_t{values[0]} | uint32_t{values[1]} << 6 |
                           uint32_t{values[2]} << 12 | uint32_t{values[3]} << 18;
        out[0] = static_cast<unsigned char>(v >> 16);
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
    }
}

unsigned char XorFoldScalar(const unsigned char *data, size_t n) {
    uint64_t word = 0;
    size_t i = 0;
    // The bytes are XORed eight at a time through memcpy, which needs no alignment; the byte order
    // of the load does not matter, because all eight lanes are folded together afterwards.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        word ^= w;
    }
    // Folding the halves at 32, 16 and 8 bits leaves the XOR of all eight byte lanes in the low
    // byte; the tail loop then takes the last n % 8 bytes, and for n == 0 the result is 0.
    word ^= word >> 32;
    word ^= word >> 16;
    word ^= word >> 8;
    auto x = static_cast<unsigned char>(word);
    for (; i < n; ++i) x ^= data[i];
    return x;
}

}  // namespace

const KernelSet kScalarKernels = {EncodeScalar, CollectScalar, DecodeScalar, XorFoldScalar};

}  // namespace detail

namespace {

using detail::KernelSet;

bool Runs(KernelPath path) {
    switch (path) {
        case KernelPath::Scalar:
            return true;
#if defined(__x86_64__) || defined(__i386__)
        case KernelPath::Ssse3:
            // __builtin_cpu_supports reads the features that __builtin_cpu_init records, so the
            // init call comes first.
            __builtin_cpu_init();
            return __builtin_cpu_supports("ssse3");
        case KernelPath::Avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif
        // Any other path, including Ssse3 and Avx2 on a build outside x86, is reported as not
        // runnable.
        default:
            return false;
    }
}

struct Choice {
    const KernelSet *kernels;
    KernelPath path;
};

// The scalar entry is first, because ChoiceFor falls back to kChoices[0].
constexpr Choice kChoices[] = {
    {&detail::kScalarKernels, KernelPath::Scalar},
#if defined(__x86_64__) || defined(__i386__)
    {&detail::kSsse3Kernels, KernelPath::Ssse3},
    {&detail::kAvx2Kernels, KernelPath::Avx2},
#endif
};

// Only for a path that Runs().
const Choice &ChoiceFor(KernelPath path) {
    for (const Choice &choice : kChoices) {
        if (choice.path == path) return choice;
    }
    return kChoices[0];
}

// Null until the first call chooses (constant-initialised, so no start-up order matters).
std::atomic<const Choice *> g_choice{nullptr};

const Choice &Chosen() {
    const Choice *choice = g_choice.load(std::memory_order_acquire);
    // The release store pairs with the acquire load; first calls that race both store the same
    // pointer, since BestKernelPath is computed only once.
    if (choice == nullptr) {
        choice = &ChoiceFor(BestKernelPath());
        g_choice.store(choice, std::memory_order_release);
    }
    return *choice;
}

}  // namespace

KernelPath BestKernelPath() {
    // The static is initialised once; Avx2 is tried first, then Ssse3, so the first runnable path
    // in that order is kept.
    static const KernelPath best = Runs(KernelPath::Avx2)    ? KernelPath::Avx2
                                   : Runs(KernelPath::Ssse3) ? KernelPath::Ssse3
                                                             : KernelPath::Scalar;
    return best;
}

bool UseKernelPath(KernelPath path) {
    // The path is checked before the store, so on failure g_choice keeps its old value.
    if (!Runs(path)) return false;
    g_choice.store(&ChoiceFor(path), std::memory_order_release);
    return true;
}

KernelPath ActiveKernelPath() {
    return Chosen().path;
}

const char *KernelPathName(KernelPath path) {
    switch (path) {
        case KernelPath::Ssse3:
            return "ssse3";
        case KernelPath::Avx2:
            return "avx2";
        default:
            return "scalar";
    }
}

void EncodeGroups(const unsigned char *in, size_t groups, unsigned char *out) {
    // Each entry point goes through Chosen, so the first call of any of them makes the choice.
    Chosen().kernels->encode(in, groups, out);
}

size_t CollectValues(const unsigned char *text, size_t n, unsigned char *values) {
    return Chosen().kernels->collect(text, n, values);
}

void DecodeValues(const unsigned char *values, size_t groups, unsigned char *out) {
    Chosen().kernels->decode(values, groups, out);
}

unsigned char XorFold(const unsigned char *data, size_t n) {
    return Chosen().kernels->xorFold(data, n);
}

}  // namespace veltamor::armour
