// Key headers as vlt shows them and `vlt keygen`.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "core/Core.h"
#include "vlt/Vlt.h"

namespace vlt {

// The core's key name is passed through Printable for display.
std::string KeyNameOf(const TypKeyHeader &header) {
    return Printable(veltamor::KeyNameOf(header));
}

namespace {

// A key length: digits, optionally followed by K, M or G (times 1024, 1024^2, 1024^3).
bool ParseKeyLength(const std::string &text, uint32_t &length) {
    // errno is cleared first so that an ERANGE from strtoull can be told apart from a value left
    // over by earlier calls. The first-digit test rejects spaces and signs, and anything after the
    // digits must be exactly one unit letter. For example, "4K" gives 4096, while "4KB" and "0"
    // are rejected.
    char *end = nullptr;
    errno = 0;
    const unsigned long long digits = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || errno != 0) return false;
    const std::string unit = end;
    unsigned long long scale = 1;
    if (unit == "K" || unit == "k")
        scale = 1ull << 10;
    else if (unit == "M")
        scale = 1ull << 20;
    else if (unit == "G")
        scale = 1ull << 30;
    else if (!unit.empty())
        return false;
    // Dividing the maximum by the scale, instead of multiplying digits by it, keeps the test from
    // overflowing. The product below is therefore at most MaxKeyLength().
    if (digits == 0 || digits > veltamor::MaxKeyLength() / scale) return false;
    length = static_cast<uint32_t>(digits * scale);
    return true;
}

}  // namespace

// Trailing text is rejected, but strtol still lets leading spaces and a sign through, so " 2024"
// passes. The year is only written on success.
bool ParseYear(const std::string &text, int32_t &year) {
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1900 || value > 9999) return false;
    year = static_cast<int32_t>(value);
    return true;
}

int RunKeygen(const Command &command, const Arguments &args) {
    const std::string name = args.Value("name");
    if (!veltamor::IsKeyName(name)) {
        return UsageError(command,
                          "a key name is 1 to 40 characters, without \"/\", and not "
                          "\".\" or \"..\": '" +
                              name + "'");
    }
    uint32_t length = 0;
    if (!ParseKeyLength(args.Value("length"), length)) {
        return UsageError(command, "a key length is a number of bytes from 1 to " +
                                       std::to_string(veltamor::MaxKeyLength()) +
                                       ", optionally followed by K, M or G: '" +
                                       args.Value("length") + "'");
    }
    int32_t year = veltamor::SealingYear();
    if (args.Has("year") && !ParseYear(args.Value("year"), year)) {
        return UsageError(command,
                          "a year is a full year from 1900 to 9999: '" + args.Value("year") + "'");
    }

    const std::string keyDir = args.Value("keys");
    const std::string path = veltamor::KeyFilePath(keyDir, name, year);
    // Only the last folder of the path is made; an existing one is kept as it is, whatever its
    // mode. An empty --keys makes no folder.
    if (!keyDir.empty() && ::mkdir(keyDir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Fail(keyDir, "cannot make the key folder: " + SystemWords(errno), kOtherErr);
    }
    if (path.size() > veltamor::kMaxKeyFilePath) {
        return Fail(path, "key file path longer than 255 characters", kOtherErr);
    }
    // This check comes before MakeKey so that an existing key file is never overwritten.
    if (Exists(path)) return Fail(path, "key file already exists, not overwritten", kOtherErr);

    const veltamor::Outcome made = veltamor::MakeKey(keyDir, name, year, length);
    if (!made.ok()) return Fail(path, "cannot make the key file", made.code);
    std::printf("made key file %s: %" PRIu32 " key bytes\n", path.c_str(), length);
    return 0;
}

}  // namespace vlt
