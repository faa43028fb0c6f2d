// Files cut from the input pack (the first byte chooses stored or LZO) and load back with
// their names and bytes.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // At least one byte is needed for the format choice; inputs over 1 MiB are skipped.
    if (size < 1 || size > (1u << 20)) return 0;
    // Only the low bit of the first byte counts: odd chooses LZO, even chooses stored.
    const int32_t format = (data[0] & 1) ? kformatLZOcompresse : kformatnoncompresse;
    // The rest is cut into files at each 0xFF byte (at most 8 files).
    std::vector<std::vector<unsigned char>> files(1);
    // Once there are eight files, a 0xFF is kept as data. For 00 61 FF FF 62 the files are "a", ""
    // and "b", stored.
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0xFF && files.size() < 8) {
            files.emplace_back();
        } else {
            files.back().push_back(data[i]);
        }
    }
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    auto packer = std::make_unique<TypPieceJointe>();
    // Each file is copied into its own buffer and added under the name fileN, N being its index,
    // with its length in the info record.
    packer->InitCreate2(&utils, format);
    packer->SetExpediteur("fuzz@example.org");
    packer->SetDestinataire("dest@example.org");
    for (size_t f = 0; f < files.size(); ++f) {
        const uint32_t length = static_cast<uint32_t>(files[f].size());
        unsigned char *block = utils.MyNewPtr(length);
        fuzzsupport::Require(block != nullptr, "block");
        if (length) std::memcpy(block, files[f].data(), length);
        TypInfo info{};
        info.storedLength = static_cast<int32_t>(length);
        const std::string name = "file" + std::to_string(f);
        fuzzsupport::Require(
            packer->AddBlock(&info, block, static_cast<int32_t>(length), name.c_str()) == kNoErr,
            "entry added");
    }
    unsigned char *stored = nullptr;
    int32_t storedLength = 0;
    fuzzsupport::Require(packer->GetStruct(&stored, &storedLength) == kNoErr, "container stored");
    // The packer is released before loading; the stored bytes stay in use until the end and are
    // freed with their length.
    packer->Kill();

    auto loader = std::make_unique<TypPieceJointe>();
    loader->InitCreate(&utils);
    fuzzsupport::Require(loader->LoadStruct(stored, storedLength) == kNoErr, "container loads");
    // One entry per cut file, empty ones included, each at the index it was added with.
    fuzzsupport::Require(loader->GetNbFiles() == static_cast<int32_t>(files.size()), "entry count");
    for (size_t f = 0; f < files.size(); ++f) {
        unsigned char *entry = nullptr;
        int32_t length = 0;
        const char *name = nullptr;
        loader->GetDataN(static_cast<int32_t>(f), &entry, &length);
        loader->GetNameN(static_cast<int32_t>(f), &name);
        fuzzsupport::Require(
            length == static_cast<int32_t>(files[f].size()) &&
                (length == 0 || std::memcmp(entry, files[f].data(), files[f].size()) == 0),
            "entry bytes restored");
        // A const char * compared with a std::string compares the text, not the pointer.
        fuzzsupport::Require(name == "file" + std::to_string(f), "entry name restored");
    }
    loader->Kill();
    utils.MyDisposeptr(&stored, static_cast<uint32_t>(storedLength));
    return 0;
}
