// Helper of the benchmark scripts: makes key folders and inputs, and runs one driver so that
// the scripts can time it as a whole process.
//
//   vltbench keys KEYDIR/ BYTES NAME...          key files of the current year
//   vltbench text FILE MIB                       French mail-like text, Windows-1252, LF lines
//   vltbench random FILE MIB                     random bytes
//   vltbench seal-text FILE KEYDIR/ USER         crypter2 -> FILE.vlt
//   vltbench seal-mem FILE KEYDIR/ USER          crypterMem3 of the file's text -> FILE.mem.vlt
//   vltbench seal-binary FILE KEYDIR/ USER       crypterbinaire -> FILE.vlb
//   vltbench open-binary FILE.vlb KEYDIR/        decrypterbinaire -> FILE
//   vltbench core-seal FILE TARGET KEYDIR/ USER text|binary tag|notag
//                                                the core's sealing, with a tag or without
//   vltbench core-open FILE TARGET KEYDIR/ text|binary
//                                                the core's opening (checks a tag if any)
//   vltbench rewind KEYFILE...                   position and counter back to 0, and the key
//                                                folder's ledger removed, so that a run seals
//                                                as the first one did (benchmarks only: key
//                                                bytes are used again)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "compat/TypUtilsUnix.h"
#include "core/Core.h"
#include "crypto/KeyMaker.h"
#include "veltamor.h"

namespace {

// Writes the bytes where they lie (no copy: the driver's memory is what is measured).
bool WriteAll(const std::string &path, std::string_view bytes) {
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

// Mail-like French text in Windows-1252 with LF line ends, the same for every run. Words are
// built from French syllables: a lexicon of 40000 drawn by a Zipf law, so that the language's
// small words come back often and most words rarely. Sentences have a capital, commas, French
// spacing before ? and !, now and then a number; lines are at most 72 columns. Each mail has a
// greeting, paragraphs, now and then the previous mail quoted ("> "), a closing formula and its
// writer's signature. LZO1X-1 packs it to 56-58 % of its size, as it packs real mail.
class FrenchWriter {
  public:
    explicit FrenchWriter(uint64_t seed) : random_(seed) { MakeLexicon(); }

    std::string Text(size_t size) {
        text_.clear();
        text_.reserve(size + 128);
        column_ = 0;
        while (text_.size() < size) Message();
        text_.resize(size);
        return std::move(text_);
    }

  private:
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

    std::string Syllable() {
        static const char *const onsets[] = {
            "",   "",   "",   "b",  "c",  "d",  "d",  "f",  "g",  "j",  "l",  "l", "m",
            "m",  "n",  "p",  "p",  "qu", "r",  "r",  "s",  "s",  "t",  "t",  "v", "ch",
            "gn", "pr", "tr", "br", "cr", "gr", "pl", "fl", "bl", "cl", "vr", "st"};
        static const char *const nuclei[] = {"a",  "a",    "e",    "e",    "e",    "i",   "o",
                                             "u",  "\xE9", "\xE9", "\xE8", "\xEA", "ou",  "ai",
                                             "au", "eau",  "oi",   "on",   "an",   "en",  "in",
                                             "eu", "ie",   "\xE0", "\xF4", "\xEE", "\xFB"};
        static const char *const codas[] = {"",  "",  "",  "",  "",  "",  "",  "",   "",   "",
                                            "r", "s", "l", "n", "t", "x", "c", "ll", "nt", "rs"};
        std::string s = onsets[Below(sizeof onsets / sizeof *onsets)];
        s += nuclei[Below(sizeof nuclei / sizeof *nuclei)];
        s += codas[Below(sizeof codas / sizeof *codas)];
        return s;
    }

    void MakeLexicon() {
        // The most frequent words are the language's small words.
        static const char *const small[] = {
            "de",    "la",    "le",     "et",      "les",     "des",        "\xE0",  "un",
            "une",   "du",    "en",     "que",     "qui",     "pour",       "dans",  "est",
            "pas",   "nous",  "vous",   "il",      "elle",    "ce",         "sur",   "par",
            "au",    "avec",  "plus",   "sont",    "ne",      "se",         "mais",  "ou",
            "son",   "sa",    "leur",   "tr\xE8s", "c\x9Cur", "d\xE9j\xE0", "o\xF9", "gar\xE7on",
            "l\x92", "d\x92", "qu\x92", "n\x92"};
        for (const char *word : small) lexicon_.push_back(word);
        while (lexicon_.size() < kLexicon) {
            std::string word;
            const uint32_t draw = Below(10);
            const uint32_t syllables = draw < 3 ? 1 : draw < 7 ? 2 : draw < 9 ? 3 : 4;
            for (uint32_t i = 0; i < syllables; ++i) word += Syllable();
            if (Below(7) == 0) word += "s";
            lexicon_.push_back(word);
        }
        // Zipf: rank r is drawn with weight 1 / (r + 1)^1.1.
        double sum = 0;
        cumulative_.reserve(kLexicon);
        for (size_t r = 0; r < kLexicon; ++r) {
            sum += 1.0 / std::pow(static_cast<double>(r + 1), 1.1);
            cumulative_.push_back(sum);
        }
        for (double &c : cumulative_) c /= sum;
    }

    const std::string &Word() {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
        const auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u);
        return lexicon_[std::min<size_t>(at - cumulative_.begin(), kLexicon - 1)];
    }

    // Appends one token with the space before it, starting a new line past 72 columns.
    void Put(const std::string &token, bool spaceBefore) {
        if (column_ > 0 && column_ + token.size() + 1 > 72) {
            text_ += '\n';
            column_ = 0;
        } else if (column_ > 0 && spaceBefore) {
            text_ += ' ';
            ++column_;
        }
        text_ += token;
        column_ += token.size();
    }

    void Sentence() {
        const uint32_t words = 4 + Below(18);
        bool elided = false;
        std::string last;
        for (uint32_t i = 0; i < words; ++i) {
            std::string word = Word();
            while (word == last) word = Word();  // no "de de"
            last = word;
            if (Below(40) == 0)
                word = std::to_string(Below(3) == 0 ? 1990 + Below(40) : Below(500));
            if (i == 0) word = Capitalised(word);
            if (i + 1 < words && Below(9) == 0) word += ',';
            // An elided word (l', qu') is joined to the next one.
            Put(word, !elided);
            elided = word.back() == '\x92';
        }
        const uint32_t end = Below(12);
        if (end == 0) {
            Put("?", true);
        } else if (end == 1) {
            Put("!", true);
        } else {
            text_ += '.';
            ++column_;
        }
    }

    void Paragraph() {
        const uint32_t sentences = 2 + Below(6);
        for (uint32_t i = 0; i < sentences; ++i) Sentence();
        Line("");
    }

    // Ends the current line and appends `line` as a line of its own.
    void Line(const std::string &line) {
        if (column_ > 0) text_ += '\n';
        text_ += line;
        text_ += '\n';
        column_ = 0;
    }

    std::string Capitalised(std::string word) {
        if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
        return word;
    }

    // One mail: a greeting, a few paragraphs, now and then the previous mail quoted, a closing
    // formula and the writer's signature.
    void Message() {
        static const char *const greetings[] = {
            "Bonjour,", "Bonjour \xE0 tous,", "Chers coll\xE8gues,", "Madame, Monsieur,",
            "Salut,",   "Ch\xE8re Anne,"};
        static const char *const closings[] = {"Cordialement,", "Bien \xE0 vous,",
                                               "Bonne journ\351e,", "Merci d\222avance,",
                                               "\xC0 bient\xF4t,"};
        const uint32_t writer = Below(kWriters);
        Line(greetings[Below(sizeof greetings / sizeof *greetings)]);
        Line("");
        const size_t body = text_.size();
        const uint32_t paragraphs = 1 + Below(5);
        for (uint32_t i = 0; i < paragraphs; ++i) Paragraph();
        const std::string written = text_.substr(body, std::min<size_t>(text_.size() - body, 1500));
        if (!previous_.empty() && Below(3) == 0) {
            Line("Le " + std::to_string(1 + Below(28)) + "/" + std::to_string(1 + Below(12)) +
                 "/20" + std::to_string(10 + Below(15)) + ", " + Name(previousWriter_) +
                 " a \351crit :");
            size_t start = 0;
            for (size_t end; (end = previous_.find('\n', start)) != std::string::npos;
                 start = end + 1) {
                text_ += "> " + previous_.substr(start, end - start) + "\n";
            }
            Line("");
        }
        Line(closings[Below(sizeof closings / sizeof *closings)]);
        Line(Name(writer));
        Line("-- ");
        Line(Name(writer) + " " + Capitalised(lexicon_[500 + writer]) + ", service " +
             lexicon_[1000 + writer % 7]);
        Line("T\xE9l. 01 " + std::to_string(10 + writer) + " 45 67 " +
             std::to_string(10 + writer % 9) + " - " + lexicon_[2000 + writer % 5] + "@exemple.fr");
        Line("");
        previous_ = written;
        previousWriter_ = writer;
    }

    std::string Name(uint32_t writer) { return Capitalised(lexicon_[100 + writer]); }

    static constexpr size_t kLexicon = 40000;
    static constexpr uint32_t kWriters = 40;
    std::string previous_;  // the start of the last mail's body, quoted now and then
    uint32_t previousWriter_ = 0;
    std::mt19937_64 random_;
    std::vector<std::string> lexicon_;
    std::vector<double> cumulative_;
    std::string text_;
    size_t column_ = 0;
};

std::string FrenchText(size_t size) {
    return FrenchWriter(42).Text(size);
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
            const int32_t r =
                MakeKeyFile(a[1].c_str(), a[i].c_str(), std::atoi(year) + 1900,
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
        const int32_t r =
            crypter2(a[1].c_str(), a[3].c_str(), a[2].c_str(), "a@example.org", "", "", 0);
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
    if (a.size() == 7 && a[0] == "core-seal") {
        veltamor::SealRequest r;
        r.source = a[1];
        r.target = a[2];
        r.keyFolder = a[3];
        r.user = a[4];
        r.text = a[5] == "text";
        r.authenticate = a[6] == "tag";
        const veltamor::Outcome o = veltamor::Seal(r);
        return o.ok() ? 0 : Fail("Seal", o.code);
    }
    if (a.size() == 5 && a[0] == "core-open") {
        veltamor::OpenRequest r{a[1], a[2], a[3], a[4] == "text"};
        const veltamor::Outcome o = veltamor::Open(r);
        return o.ok() ? 0 : Fail("Open", o.code);
    }
    if (a.size() >= 2 && a[0] == "rewind") {
        // Position (offset 92) and counter (offset 96) of the stored header.
        static const unsigned char kZeros[8] = {};
        for (size_t i = 1; i < a.size(); ++i) {
            std::FILE *f = std::fopen(a[i].c_str(), "r+b");
            const bool ok = f != nullptr && std::fseek(f, 92, SEEK_SET) == 0 &&
                            std::fwrite(kZeros, 1, sizeof kZeros, f) == sizeof kZeros;
            if (f == nullptr || std::fclose(f) != 0 || !ok) return Fail("rewind", -1);
            // ".../Clefs/NAME": the ledger is beside Clefs/.
            const size_t clefs = a[i].rfind("Clefs/");
            const std::string ledger =
                a[i].substr(0, clefs == std::string::npos ? 0 : clefs) + "vlt-ledger.sqlite";
            for (const char *suffix : {"", "-wal", "-shm"}) {
                std::remove((ledger + suffix).c_str());
            }
        }
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of bench/tools/vltbench.cpp\n");
    return 2;
}
