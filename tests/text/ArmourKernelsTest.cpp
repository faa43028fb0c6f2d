// Every version of the armour kernels against a plain reference written from the armour's rule
// and against the portable version, on random inputs of many lengths and start offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/Armour.h"
#include "text/ArmourKernelTables.h"
#include "text/ArmourKernels.h"

namespace {

namespace armour = veltamor::armour;
using armour::KernelPath;
using Bytes = std::vector<unsigned char>;

// The 64 armour characters. A character's position in this string is the six-bit value it stands
// for, so indexing encodes and find() decodes.
const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNPQRSTUVXYZabcdefhijklmpqrstuvwxyz$*+-()!";

// The reference: the rule, one group and one byte at a time.
std::string ReferenceEncode(const Bytes &in) {
    std::string text;
    // Only whole three-byte groups are encoded; one or two trailing bytes are left out, just as
    // the kernels receive a count of groups.
    for (size_t i = 0; i + 3 <= in.size(); i += 3) {
        // The group read as a big-endian 24-bit number: "abc" gives 0x616263 = 6382179.
        const unsigned long v = in[i] * 65536ul + in[i + 1] * 256ul + in[i + 2];
        // Values go out lowest six bits first. For 6382179 they are 35, 9, 22 and 24, which gives
        // "b9MP", the first known group below.
        text += kAlphabet[v % 64];
        text += kAlphabet[v / 64 % 64];
        text += kAlphabet[v / 4096 % 64];
        text += kAlphabet[v / 262144];
    }
    return text;
}

// Keeps only bytes found in the alphabet, each replaced by its position. NUL is dropped too,
// because the alphabet string holds no NUL to match.
Bytes ReferenceCollect(const Bytes &text) {
    Bytes values;
    for (unsigned char c : text) {
        const size_t at = kAlphabet.find(static_cast<char>(c));
        if (at != std::string::npos) values.push_back(static_cast<unsigned char>(at));
    }
    return values;
}

// Inverse of ReferenceEncode. A last run of fewer than four values is dropped.
Bytes ReferenceDecode(const Bytes &values) {
    Bytes out;
    for (size_t i = 0; i + 4 <= values.size(); i += 4) {
        const unsigned long v =
            values[i] + values[i + 1] * 64ul + values[i + 2] * 4096ul + values[i + 3] * 262144ul;
        // Each value is below 64, so v stays below 2^24 and v / 65536 fits a byte.
        out.push_back(static_cast<unsigned char>(v / 65536));
        out.push_back(static_cast<unsigned char>(v / 256 % 256));
        out.push_back(static_cast<unsigned char>(v % 256));
    }
    return out;
}

Bytes ToBytes(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// The input sizes: every size up to 200 and a few large ones.
std::vector<size_t> Sizes() {
    std::vector<size_t> sizes;
    for (size_t n = 0; n <= 200; ++n) sizes.push_back(n);
    // 201 small sizes plus four large ones, two of them not a multiple of 3 or 4.
    for (size_t n : {1000, 4093, 65536, 100003}) sizes.push_back(n);
    return sizes;
}

// `n` bytes at `offset` into a block that ends right after them, so that a read past the end
// is a heap overflow the address sanitizer sees.
struct Placed {
    // The offset filler bytes come first, so the data starts offset bytes into the allocation and
    // unaligned starts are exercised.
    Placed(const Bytes &bytes, size_t offset) : block(offset, 0xEE) {
        block.insert(block.end(), bytes.begin(), bytes.end());
        // Asks for capacity equal to the size, so no spare capacity hides an over-read.
        block.shrink_to_fit();
        // Taken only after shrink_to_fit, because shrinking may move the buffer.
        at = block.data() + offset;
    }
    Bytes block;
    const unsigned char *at;
};

// Text as armour text mostly is, with now and then other bytes: line ends, quoting, any byte.
Bytes ArmourLikeText(std::mt19937 &random, size_t n) {
    Bytes text(n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned r = random() % 100;
        // Position i % 62 == 61 makes lines of 61 characters, and r == 0 adds stray line ends
        // about once in a hundred bytes.
        if (i % 62 == 61 || r == 0) {
            text[i] = '\n';
        } else if (r == 1) {
            // About 1% of positions get an arbitrary byte, which may or may not be in the
            // alphabet.
            text[i] = static_cast<unsigned char>(random());
        } else if (r == 2) {
            // About 1% get a carriage return, quote mark, space or tab.
            text[i] = "\r> \t"[random() % 4];
        } else {
            text[i] = static_cast<unsigned char>(kAlphabet[random() % 64]);
        }
    }
    return text;
}

Bytes RandomBytes(std::mt19937 &random, size_t n, unsigned bound = 256) {
    Bytes bytes(n);
    // A bound of 64 yields only valid six-bit values, as DecodeMatchesReference needs.
    for (auto &b : bytes) b = static_cast<unsigned char>(random() % bound);
    return bytes;
}

class ArmourKernels : public testing::TestWithParam<KernelPath> {
  protected:
    void SetUp() override {
        // UseKernelPath answers false when it will not switch to the path, and the test is then
        // skipped rather than failed.
        if (!armour::UseKernelPath(GetParam())) GTEST_SKIP() << "not on this processor";
    }
    // Restores the default so later tests, ForcingAPath in particular, start on the best path.
    void TearDown() override { armour::UseKernelPath(armour::BestKernelPath()); }

    // The scalar table is called directly, so it serves as a second reference whatever path is
    // active.
    const veltamor::armour::detail::KernelSet &scalar = veltamor::armour::detail::kScalarKernels;
    // A fixed seed makes every run use the same inputs, so a failure reproduces.
    std::mt19937 random{20240611};
};

TEST_P(ArmourKernels, KnownGroups) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    const Case cases[] = {
        {{'a', 'b', 'c'}, "b9MP"},    {{0xFF, 0x00, 0x00}, "00r!"}, {{0x00, 0x00, 0xFF}, "!300"},
        {{0x00, 0x00, 0x00}, "0000"}, {{0xFF, 0xFF, 0xFF}, "!!!!"}, {{0x12, 0x34, 0x56}, "MHb4"},
        {{0x00, 0x0F, 0xC0}, "0!00"}, {{0x03, 0xF0, 0x00}, "00!0"},
    };
    for (const Case &c : cases) {
        // Forty copies, so that the vector loops take part and not only the ends.
        Bytes bytes, text;
        for (int k = 0; k < 40; ++k) {
            bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
            text.insert(text.end(), c.text.begin(), c.text.end());
        }
        Bytes encoded(text.size());
        // The group count is bytes / 3; here 40 copies of three bytes give 40 groups and 160
        // characters.
        armour::EncodeGroups(bytes.data(), bytes.size() / 3, encoded.data());
        EXPECT_EQ(encoded, text) << c.text;

        // The output is sized with kValuesSlack beyond the text length, as every CollectValues
        // call here is.
        Bytes values(text.size() + armour::kValuesSlack);
        // Every character of these texts is in the alphabet, so the count kept must equal the text
        // length.
        ASSERT_EQ(armour::CollectValues(text.data(), text.size(), values.data()), text.size());
        Bytes decoded(bytes.size());
        armour::DecodeValues(values.data(), text.size() / 4, decoded.data());
        EXPECT_EQ(decoded, bytes) << c.text;
    }
}

TEST_P(ArmourKernels, EncodeMatchesReference) {
    for (size_t n : Sizes()) {
        const size_t groups = n / 3;
        // Three times the group count, so the input has no partial group.
        const Bytes bytes = RandomBytes(random, groups * 3);
        const Placed in(bytes, n % 4);
        Bytes out(4 * groups), fromScalar(4 * groups);
        armour::EncodeGroups(in.at, groups, out.data());
        scalar.encode(in.at, groups, fromScalar.data());
        ASSERT_EQ(out, ToBytes(ReferenceEncode(bytes))) << groups << " groups";
        ASSERT_EQ(out, fromScalar) << groups << " groups";
    }
}

TEST_P(ArmourKernels, CollectMatchesReference) {
    for (size_t n : Sizes()) {
        for (int kind = 0; kind < 3; ++kind) {
            // Kind 0 is armour-like text, kind 1 arbitrary bytes, kind 2 a valid encoding whose
            // length is 4 * (n / 3).
            const Bytes text = kind == 0   ? ArmourLikeText(random, n)
                               : kind == 1 ? RandomBytes(random, n)
                                           : ToBytes(ReferenceEncode(RandomBytes(random, n)));
            const size_t size = text.size();
            // Adding kind to n varies the start offset between the three kinds of the same size.
            const Placed in(text, (n + kind) % 4);
            Bytes values(size + armour::kValuesSlack), fromScalar(size + armour::kValuesSlack);
            // CollectValues returns how many values it kept; the vector is cut to that count.
            values.resize(armour::CollectValues(in.at, size, values.data()));
            fromScalar.resize(scalar.collect(in.at, size, fromScalar.data()));
            ASSERT_EQ(values, ReferenceCollect(text)) << n << " bytes, kind " << kind;
            ASSERT_EQ(values, fromScalar) << n << " bytes, kind " << kind;
        }
    }
}

// Every byte value in every lane of a vector block, among alphabet characters, in runs, and
// all 256 values in a row.
TEST_P(ArmourKernels, CollectEveryByteInEveryLane) {
    Bytes base(96);
    // 7 is odd, so 7 * i mod 64 visits every value once in the first 64 positions, and each
    // alphabet character appears in that stretch.
    for (size_t i = 0; i < base.size(); ++i) base[i] = kAlphabet[(7 * i) % 64];
    for (int c = 0; c < 256; ++c) {
        for (size_t at = 0; at < 64; ++at) {
            Bytes text = base;
            text[at] = static_cast<unsigned char>(c);
            // The second copy sits 17 further on, at most position 80, so it stays inside the 96
            // bytes.
            text[at + 17] = static_cast<unsigned char>(c);
            Bytes values(text.size() + armour::kValuesSlack);
            values.resize(armour::CollectValues(text.data(), text.size(), values.data()));
            ASSERT_EQ(values, ReferenceCollect(text)) << "byte " << c << " at " << at;
        }
        const Bytes run(70, static_cast<unsigned char>(c));
        Bytes values(run.size() + armour::kValuesSlack);
        values.resize(armour::CollectValues(run.data(), run.size(), values.data()));
        ASSERT_EQ(values, ReferenceCollect(run)) << "run of byte " << c;
    }
    Bytes all(256);
    for (int c = 0; c < 256; ++c) all[c] = static_cast<unsigned char>(c);
    Bytes values(all.size() + armour::kValuesSlack);
    values.resize(armour::CollectValues(all.data(), all.size(), values.data()));
    EXPECT_EQ(values, ReferenceCollect(all));
    // Each of the 64 alphabet characters occurs exactly once among the 256 byte values, so exactly
    // 64 values are kept.
    EXPECT_EQ(values.size(), 64u);
}

TEST_P(ArmourKernels, DecodeMatchesReference) {
    for (size_t n : Sizes()) {
        const size_t groups = n / 4;
        const Bytes values = RandomBytes(random, groups * 4, 64);
        // Offsets 0 to 2 here, 0 to 4 for XorFold, so the start alignment varies between kernels.
        const Placed in(values, n % 3);
        Bytes out(3 * groups), fromScalar(3 * groups);
        armour::DecodeValues(in.at, groups, out.data());
        scalar.decode(in.at, groups, fromScalar.data());
        ASSERT_EQ(out, ReferenceDecode(values)) << groups << " groups";
        ASSERT_EQ(out, fromScalar) << groups << " groups";
    }
}

TEST_P(ArmourKernels, XorFoldMatchesReference) {
    for (size_t n : Sizes()) {
        const Bytes bytes = RandomBytes(random, n);
        const Placed in(bytes, n % 5);
        // An empty input folds to 0.
        unsigned char x = 0;
        for (unsigned char b : bytes) x ^= b;
        ASSERT_EQ(armour::XorFold(in.at, n), x) << n << " bytes";
        ASSERT_EQ(scalar.xorFold(in.at, n), x) << n << " bytes";
    }
}

// One instance of each test per path; the parameter name comes from KernelPathName.
INSTANTIATE_TEST_SUITE_P(Paths, ArmourKernels,
                         testing::Values(KernelPath::Scalar, KernelPath::Ssse3, KernelPath::Avx2),
                         [](const testing::TestParamInfo<KernelPath> &info) {
                             return std::string(armour::KernelPathName(info.param));
                         });

TEST(ArmourKernelsChoice, ForcingAPath) {
    // Holds only if every earlier test restored the best path.
    EXPECT_EQ(armour::ActiveKernelPath(), armour::BestKernelPath());
    // The scalar path must always be accepted.
    ASSERT_TRUE(armour::UseKernelPath(KernelPath::Scalar));
    EXPECT_EQ(armour::ActiveKernelPath(), KernelPath::Scalar);
    for (KernelPath path : {KernelPath::Ssse3, KernelPath::Avx2}) {
        if (armour::UseKernelPath(path)) {
            EXPECT_EQ(armour::ActiveKernelPath(), path);
        } else {
            // A refused switch must leave the active path on some other path.
            EXPECT_NE(armour::ActiveKernelPath(), path);
        }
    }
    armour::UseKernelPath(armour::BestKernelPath());
    EXPECT_EQ(armour::ActiveKernelPath(), armour::BestKernelPath());
}

}  // namespace
