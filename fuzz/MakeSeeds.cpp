// Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: armoured texts,
// sealed blocks made with the fixture keys, containers of both formats, argument vectors and
// sealed text. Run once to renew the seeds: make_seeds FUZZ_FOLDER/
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "compat/TypBinASCII.h"
#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Folder given on the command line; every seed goes under root + "corpus/<target>/".
std::string root;
// Shared by every helper below; main initialises it before any of them runs.
TypUtilsUnix utils;

// Creates the target folder as needed and writes the bytes; a file that cannot be opened is
// skipped without notice.
void Seed(const std::string &target, const std::string &name, const Bytes &bytes) {
    const std::string folder = root + "corpus/" + target + "/";
    std::filesystem::create_directories(folder);
    std::FILE *f = std::fopen((folder + name).c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

Bytes B(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

Bytes Armour(const Bytes &data) {
    TypBinASCII armour;
    armour.InitCreate(&utils);
    unsigned char *text = nullptr;
    uint32_t length = 0;
    armour.BinToASCII(data.data(), static_cast<uint32_t>(data.size()), &text, &length);
    Bytes out(text, text + length);
    utils.MyDisposeptr(&text, length);
    return out;
}

// Seals through a key file of the fixture folder, so the sealing uses and advances that key; seeds
// sealed later depend on those sealed before. The block handed out by the library is copied, then
// freed with its length.
Bytes Seal(const Bytes &data, const char *keyName) {
    TypCryptoUnix crypto;
    crypto.InitCreate(&utils);
    TypFileRefUnix key;
    key.InitCreate(&utils);
    key.SetPathParts(fuzzsupport::FixtureKeyFolder().c_str(), "Clefs/", keyName);
    unsigned char *block = nullptr;
    uint32_t length = 0;
    crypto.Crypt(data.data(), static_cast<uint32_t>(data.size()), &block, &length, &key);
    Bytes out(block, block + length);
    utils.MyDisposeptr(&block, length);
    return out;
}

// Packs the files in the given format with a fixed sender and recipient: each file gets its own
// buffer from utils, its length in the info record, and its name. The stored container is copied
// out, then its buffer and the container are released.
Bytes Container(int32_t format, const std::vector<std::pair<std::string, Bytes>> &files) {
    auto c = std::make_unique<TypPieceJointe>();
    c->InitCreate2(&utils, format);
    c->SetExpediteur("expediteur@example.org");
    c->SetDestinataire("destinataire@example.org");
    for (const auto &file : files) {
        unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(file.second.size()));
        if (!file.second.empty()) std::memcpy(block, file.second.data(), file.second.size());
        TypInfo info{};
        info.storedLength = static_cast<int32_t>(file.second.size());
        c->AddBlock(&info, block, static_cast<int32_t>(file.second.size()), file.first.c_str());
    }
    unsigned char *stored = nullptr;
    int32_t length = 0;
    c->GetStruct(&stored, &length);
    Bytes out(stored, stored + length);
    utils.MyDisposeptr(&stored, static_cast<uint32_t>(length));
    c->Kill();
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FUZZ_FOLDER/\n");
        return 2;
    }
    root = argv[1];
    utils.InitCreate(nullptr);
    const Bytes text =
        B("Bonjour,\rla r\x8Eunion est d\x8Eplac\x8E"
          "e.\r#DESTBEGIN#a,b,c#DESTEND#");

    Seed("armour_decode", "abc", B("#BINASCII1#\n00000003b9MPFFFFFF9F\n#ENDBINASCII1#\n"));
    Seed("armour_decode", "empty", B("#BINASCII1#\n00000000FFFFFFFF\n#ENDBINASCII1#\n"));
    Seed("armour_decode", "quoted",
         B("> #BINASCII1#\r\n> 00000003b9MP\r\n> FFFFFF9F\r\n> #ENDBINASCII1#\r\n"));
    Seed("armour_decode", "long", Armour(Bytes(200, 0x5A)));
    Seed("armour_roundtrip", "text", text);
    Seed("armour_roundtrip", "binary", Bytes{0, 1, 2, 0xFF, 0xFE, 0x80});

    // Two layers: the text sealed with the master key, then that block sealed again with user1's
    // key.
    const Bytes inner = Seal(text, "Master.124");
    const Bytes outer = Seal(inner, "user1.124");
    Seed("uncrypt", "two-layers", outer);
    Seed("uncrypt", "one-layer", inner);
    Seed("uncrypt", "header-only", Seal(Bytes(), "user1.124"));
    // The stream targets: a first byte that chooses the pieces, then the text; the opening job
    // takes sealed blocks as they are and armoured.
    for (const char *piece : {"\x01", "\x3C"}) {
        // The stream target takes its piece size as 1 + first byte % 97, so 0x01 cuts the text
        // into 2-byte pieces and 0x3C into 61-byte pieces; the armoured two-layer block follows
        // that byte.
        Bytes cut = B(piece);
        const Bytes armoured = Armour(outer);
        cut.insert(cut.end(), armoured.begin(), armoured.end());
        Seed("armour_stream", piece[0] == 1 ? "single-bytes" : "sixty-bytes", cut);
    }
    Seed("open_stream", "block", outer);
    Seed("open_stream", "armoured", Armour(outer));
    Seed("crypt_roundtrip", "text", text);
    Seed("crypt_roundtrip", "empty", Bytes());

    Seed("filter", "sealed-text", text);
    Seed("filter", "crlf", B("a\r\nb\rc\n"));

    // The explicit lengths keep the embedded NULs that separate the arguments: 2+1+8+1+2+1+6 = 21
    // bytes here; the 11 below also takes the literal's final NUL.
    Seed("option_parser", "s-k", B(std::string("-s\0mail.txt\0-k\0/keys/", 21)));
    Seed("option_parser", "glued", B(std::string("-smail\0-kkeys/\0stray", 20)));
    Seed("option_parser", "refused", B(std::string("-v\0-s\0-k\0-", 11)));

    const std::vector<std::pair<std::string, Bytes>> files = {
        {"lettre.txt", text}, {"vide", Bytes()}, {"binaire.bin", Bytes{0, 1, 2, 3, 250, 251}}};
    // The same three files, one of them empty, in both formats; the empty container has no entries
    // at all.
    Seed("container_load", "stored", Container(kformatnoncompresse, files));
    Seed("container_load", "lzo", Container(kformatLZOcompresse, files));
    Seed("container_load", "empty", Container(kformatnoncompresse, {}));
    Seed("container_stream", "stored", Container(kformatnoncompresse, files));
    Seed("container_stream", "lzo", Container(kformatLZOcompresse, files));
    // The round-trip target reads the low bit of the first byte for the format and cuts the rest
    // at 0xFF: these give "ab" and "c" stored, and "aaaa", an empty file and "z" with LZO.
    Seed("container_roundtrip", "stored", Bytes{0, 'a', 'b', 0xFF, 'c'});
    Seed("container_roundtrip", "lzo", Bytes{1, 'a', 'a', 'a', 'a', 0xFF, 0xFF, 'z'});
    std::printf("seeds written under %scorpus/\n", root.c_str());
    return 0;
}
