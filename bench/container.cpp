// Packing and unpacking speed of the attachment container in its LZO format, on French-like
// text: 16 files of 16 MiB (256 MiB) per iteration.
//
//   bench_container                          runs the benchmarks
//   bench_container --write-text=PATH        writes the 256 MiB of text the benchmarks use, so
//                                            that other tools can be timed on the same bytes
//
// VELTAMOR_BENCH_MIB=N in the environment makes each file N MiB instead of 16.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"

namespace {

// Files per container. With the default 16 MiB per file, each round handles 256 MiB.
constexpr int kFiles = 16;

// Read from the environment on each call. A missing, non-numeric or non-positive value falls back
// to 16; for example, VELTAMOR_BENCH_MIB=4 gives 4 << 20 = 4,194,304 bytes.
size_t FileBytes() {
    const char *mib = std::getenv("VELTAMOR_BENCH_MIB");
    const long n = mib == nullptr ? 16 : std::strtol(mib, nullptr, 10);
    return static_cast<size_t>(n > 0 ? n : 16) << 20;
}

// Mail-like French prose: words of a small vocabulary (accents in UTF-8), commas, sentences
// with a capital, French spacing before ; : ! ?, lines of about 72 columns and paragraphs.
std::string FrenchText(size_t bytes) {
    static const char *const kWords[] = {
        "le",         "la",        "les",     "de",       "des",      "du",       "un",
        "une",        "et",        "à",       "où",       "est",      "été",      "très",
        "pour",       "avec",      "dans",    "sur",      "pas",      "plus",     "déjà",
        "après",      "être",      "avoir",   "fait",     "château",  "forêt",    "élève",
        "garçon",     "cœur",      "hôpital", "fenêtre",  "maître",   "œuvre",    "problème",
        "réunion",    "société",   "numéro",  "qualité",  "première", "dernière", "bientôt",
        "pièce",      "jointe",    "message", "courrier", "clé",      "fichier",  "envoyé",
        "reçu",       "ça",        "voilà",   "Noël",     "août",     "décembre", "lundi",
        "matin",      "réponse",   "demande", "dossier",  "rapport",  "équipe",   "projet",
        "semaine",    "prochaine", "naïf",    "français", "intérêt",  "système",  "sécurité",
        "entreprise", "lettre",    "madame",  "monsieur", "Paris",    "Lyon",     "2024",
        "12",         "vous",      "nous"};
    constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
    std::string text;
    text.reserve(bytes + 64);
    // A fixed xorshift seed, so every run and every --write-text output get the same text.
    uint32_t x = 0x2545F491u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    size_t column = 0;
    bool sentenceStart = true;
    while (text.size() < bytes) {
        std::string word = kWords[next() % kWordCount];
        // Only a word starting with an ASCII lower-case letter is capitalised. A word starting
        // with a multi-byte letter such as "à" stays as it is.
        if (sentenceStart && word[0] >= 'a' && word[0] <= 'z')
            word[0] = static_cast<char>(word[0] - 32);
        sentenceStart = false;
        // Columns count bytes, so each accented letter takes two. A word that would pass column 72
        // starts a new line, and one break in nine is a blank line that ends a paragraph.
        if (column + word.size() > 72) {
            text += next() % 9 == 0 ? "\n\n" : "\n";
            column = 0;
        } else if (column > 0) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        // p picks how the word ends: 0-7 a comma, 8-13 a full stop, 14 a spaced ! or ?, 15 a
        // spaced colon, and 84 words in 100 get nothing.
        const uint32_t p = next() % 100;
        if (p < 8) {
            text += ',';
        } else if (p < 14) {
            text += '.';
            sentenceStart = true;
        } else if (p < 15) {
            text += next() % 2 ? " !" : " ?";
            sentenceStart = true;
        } else if (p < 16) {
            text += " :";
        }
    }
    // The loop overshoots by at most one word and its punctuation, which reserve(bytes + 64)
    // leaves room for. The extra is cut off here.
    text.resize(bytes);
    return text;
}

const std::string &Text() {
    // Built once, on first use, and shared by both benchmarks and by --write-text. Its size is
    // fixed by FileBytes at that moment.
    static const std::string text = FrenchText(kFiles * FileBytes());
    return text;
}

// A utility object that is initialised as soon as it is built.
struct Utils : TypUtilsUnix {
    Utils() { InitCreate(nullptr); }
};

// Packs the text into a new stored block (format 2) and gives back its length, and its bytes
// into *keep when given; `copyIn` brackets the caller's work of putting each file into a block
// of the utility object.
template <typename Bracket>
int32_t Pack(TypUtils &utils, Bracket &&copyIn, std::vector<unsigned char> *keep) {
    const std::string &text = Text();
    const size_t fileBytes = FileBytes();
    auto container = std::make_unique<TypPieceJointe>();
    // The format kformatLZOcompresse is set when the container is created, before any file is
    // added.
    container->InitCreate2(&utils, kformatLZOcompresse);
    container->SetExpediteur("bench@exemple.fr");
    for (int i = 0; i < kFiles; ++i) {
        unsigned char *block = nullptr;
        // File i is the i-th slice of the shared text, so the 16 files together are exactly
        // Text(). Only the allocation and the copy run inside the bracket.
        copyIn([&] {
            block = utils.MyNewPtr(static_cast<uint32_t>(fileBytes));
            std::memcpy(block, text.data() + i * fileBytes, fileBytes);
        });
        TypInfo info{};
        const std::string name = "texte" + std::to_string(i) + ".txt";
        // Files are named texte0.txt to texte15.txt. A failure ends the whole process, because it
        // happens inside a benchmark loop.
        if (container->AddBlock(&info, block, static_cast<int32_t>(fileBytes), name.c_str()) !=
            kNoErr) {
            std::fprintf(stderr, "AddBlock failed\n");
            std::exit(1);
        }
    }
    unsigned char *out = nullptr;
    int32_t length = 0;
    // GetStruct lays out the whole container. Its bytes are copied into keep when asked, then
    // disposed, and Kill releases the container.
    if (container->GetStruct(&out, &length) != kNoErr) {
        std::fprintf(stderr, "GetStruct failed\n");
        std::exit(1);
    }
    if (keep != nullptr) keep->assign(out, out + length);
    benchmark::DoNotOptimize(out);
    utils.MyDisposeptr(&out, static_cast<uint32_t>(length));
    container->Kill();
    return length;
}

void BM_PackLzo(benchmark::State &state) {
    Utils utils;
    int32_t stored = 0;
    for (auto _ : state) {
        stored = Pack(
            utils,
            [&state](auto &&copy) {
                state.PauseTiming();
                copy();
                state.ResumeTiming();
            },
            nullptr);
    }
    // The ratio of the last round's stored length to the input. For example, 80 MiB stored from
    // 256 MiB gives 0.3125.
    state.counters["packed_ratio"] = static_cast<double>(stored) / (kFiles * FileBytes());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * FileBytes());
}

void BM_UnpackLzo(benchmark::State &state) {
    Utils utils;
    std::vector<unsigned char> stored;
    // The container is packed once, untimed, and its stored bytes are kept for every round.
    Pack(
        utils, [](auto &&copy) { copy(); }, &stored);
    state.counters["packed_ratio"] =
        static_cast<double>(stored.size()) / static_cast<double>(kFiles * FileBytes());
    for (auto _ : state) {
        auto container = std::make_unique<TypPieceJointe>();
        container->InitCreate(&utils);
        // A round fails unless loading succeeds and finds all 16 files.
        if (container->LoadStruct(stored.data(), static_cast<int32_t>(stored.size())) != kNoErr ||
            container->GetNbFiles() != kFiles) {
            state.SkipWithError("LoadStruct failed");
            break;
        }
        container->Kill();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFiles * FileBytes());
}

// Each benchmark runs for at least 3 seconds and reports wall-clock time.
BENCHMARK(BM_PackLzo)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_UnpackLzo)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    const std::string flag = "--write-text=";
    // Exactly one argument starting with --write-text= writes the shared text to that path instead
    // of running the benchmarks.
    if (argc == 2 && std::strncmp(argv[1], flag.c_str(), flag.size()) == 0) {
        const char *path = argv[1] + flag.size();
        std::FILE *out = std::fopen(path, "wb");
        const std::string &text = Text();
        const bool ok =
            out != nullptr && std::fwrite(text.data(), 1, text.size(), out) == text.size();
        // The write succeeds only if the file opened, fwrite wrote every byte and fclose
        // succeeded.
        if (out != nullptr && std::fclose(out) != 0) return 1;
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
