// Helper of the benchmark scripts: makes key folders and inputs, and runs one driver so that
// the scripts can time it as a whole process.
//
//   vltbench keys KEYDIR/ BYTES NAME...          key files of the current year
//   vltbench text FILE MIB                       French-like text, Windows-1252, LF lines
//   vltbench random FILE MIB                     random bytes
//   vltbench seal-text FILE KEYDIR/ USER         crypter2 -> FILE.vlt
//   vltbench seal-mem FILE KEYDIR/ USER          crypterMem3 of the file's text -> FILE.mem.vlt
//   vltbench seal-binary FILE KEYDIR/ USER       crypterbinaire -> FILE.vlb
//   vltbench open-binary FILE.vlb KEYDIR/        decrypterbinaire -> FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypto/KeyMaker.h"
#include "compat/TypUtilsUnix.h"
#include "veltamor.h"

namespace {

bool WriteAll(const std::string &path, const std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool ReadAll(const std::string &path, std::string &bytes) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    const bool ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    return ok;
}

std::string FrenchText(size_t size) {
    static const char *const words[] = {
        "le", "la", "les", "de", "des", "et", "\xE0", "un", "une", "r\xE9union", "\xE9t\xE9",
        "d\xE9""cision", "projet", "comit\xE9", "budget", "f\xE9vrier", "No\xEBl", "c\x9C""ur",
        "tr\xE8s", "cordialement", "l\x92\xE9quipe", "pr\xE9sentera", "maquette", "jeudi",
        "mati\xE8re", "o\xF9", "gar\xE7on", "for\xEAt", "na\xEFve", "h\xF4tel", "s\xFBr"};
    std::mt19937 random(42);
    std::string text;
    text.reserve(size + 32);
    size_t line = 0;
    while (text.size() < size) {
        const std::string word = words[random() % (sizeof words / sizeof *words)];
        text += word;
        line += word.size() + 1;
        if (line > 70) {
            text += random() % 4 == 0 ? ".\n" : "\n";
            line = 0;
        } else {
            text += random() % 9 == 0 ? ", " : " ";
        }
    }
    text.resize(size);
    return text;
}

int Fail(const char *what, int32_t code) {
    std::fprintf(stderr, "vltbench: %s failed (%d)\n", what, code);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() >= 4 && a[0] == "keys") {
        TypUtilsUnix utils;
        utils.InitCreate(nullptr);
        char year[12];
        utils.GetYearAsText(year);
        for (size_t i = 3; i < a.size(); ++i) {
            const int32_t r = MakeKeyFile(a[1].c_str(), a[i].c_str(), std::atoi(year) + 1900,
                                          static_cast<uint32_t>(std::stoul(a[2])), nullptr, 0, nullptr);
            if (r != kNoErr) return Fail("keys", r);
        }
        return 0;
    }
    if (a.size() == 3 && (a[0] == "text" || a[0] == "random")) {
        const size_t size = std::stoul(a[2]) << 20;
        std::string bytes;
        if (a[0] == "text") {
            bytes = FrenchText(size);
        } else {
            bytes.resize(size);
            std::mt19937_64 random(7);
            for (size_t i = 0; i + 8 <= size; i += 8) {
                const uint64_t v = random();
                std::memcpy(&bytes[i], &v, 8);
            }
        }
        return WriteAll(a[1], bytes) ? 0 : Fail(a[0].c_str(), -1);
    }
    if (a.size() == 4 && a[0] == "seal-text") {
        const int32_t r = crypter2(a[1].c_str(), a[3].c_str(), a[2].c_str(), "a@example.org", "", "", 0);
        return r == kNoErr ? 0 : Fail("crypter2", r);
    }
    if (a.size() == 4 && a[0] == "seal-mem") {
        std::string text;
        if (!ReadAll(a[1], text)) return Fail("reading", -1);
        char *sealed = nullptr;
        const int32_t r = crypterMem3(text.c_str(), &sealed, a[3].c_str(), a[2].c_str(),
                                      "a@example.org", "", "", "");
        if (r != kNoErr) return Fail("crypterMem3", r);
        const bool ok = WriteAll(a[1] + ".mem.vlt", sealed);
        std::free(sealed);
        return ok ? 0 : Fail("writing", -1);
    }
    if (a.size() == 4 && a[0] == "seal-binary") {
        const int32_t r = crypterbinaire(a[1].c_str(), a[3].c_str(), a[2].c_str(), 0);
        return r == kNoErr ? 0 : Fail("crypterbinaire", r);
    }
    if (a.size() == 3 && a[0] == "open-binary") {
        const int32_t r = decrypterbinaire(a[1].c_str(), a[2].c_str(), 0);
        return r == kNoErr ? 0 : Fail("decrypterbinaire", r);
    }
    std::fprintf(stderr, "usage: see the head of bench/tools/vltbench.cpp\n");
    return 2;
}
