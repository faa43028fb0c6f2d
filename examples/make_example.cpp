// Makes the example of examples/: a key folder with this year's master key and the key of the
// user "dupont" (4 KiB each), a French e-mail body in Windows-1252, and that body sealed for
// dupont. The files are kept in the repository as data; run this again only to renew them.
//
//   make_example EXAMPLES_FOLDER/
#include <cstdio>
#include <string>

#include "compat/TypUtilsUnix.h"
#include "crypto/KeyMaker.h"
#include "veltamor.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_example EXAMPLES_FOLDER/\n");
        return 2;
    }
    const std::string folder = argv[1];
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    char yearText[12];
    utils.GetYearAsText(yearText);
    const int year = std::stoi(yearText) + 1900;

    for (const char *name : {"Master", "dupont"}) {
        char made[256];
        const int32_t r = MakeKeyFile(folder.c_str(), name, year, 4096, nullptr, 0, made);
        if (r != kNoErr) {
            std::fprintf(stderr, "make_example: cannot make the key %s (%d)\n", name, r);
            return 1;
        }
    }
    // Windows-1252 text: accents, the oe ligature, a typographic apostrophe, several lines.
    const std::string body =
        "Bonjour Mme Lef\xE8vre,\n"
        "\n"
        "Suite \xE0 notre r\xE9union de jeudi, voici le r\xE9sum\xE9 des d\xE9"
        "cisions :\n"
        "  - la r\xE9vision du budget est report\xE9"
        "e \xE0 f\xE9vrier ;\n"
        "  - le comit\xE9 validera le c\x9C"
        "ur du projet avant No\xEBl ;\n"
        "  - l\x92\xE9quipe technique pr\xE9sentera la maquette \xE0 9h30.\n"
        "\n"
        "Tr\xE8s cordialement,\n"
        "Fran\xE7ois Dupont\n";
    const std::string plain = folder + "courrier.txt";
    std::FILE *f = std::fopen(plain.c_str(), "wb");
    if (f == nullptr) return 1;
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    const int32_t r =
        crypter3(plain.c_str(), (plain + ".vlt").c_str(), "dupont", folder.c_str(),
                 "helene.lefevre@example.org", "direction@example.org", "archives@example.org", 0);
    if (r != kNoErr) {
        std::fprintf(stderr, "make_example: sealing failed (%d)\n", r);
        return 1;
    }
    return 0;
}
