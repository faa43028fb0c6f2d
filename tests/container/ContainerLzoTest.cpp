// The LZO1X format of the attachment container: packing on AddBlock, unpacking on LoadStruct,
// entries that do not unpack, and the bound on an unpacked entry.
#include <cstring>

#include "container/ContainerSupport.h"

using namespace containertest;

namespace {

using Lzo = ContainerTest;

// Builds repeatable text from ten words chosen by (i * 7 + i / 3) % 10, then cuts it to n bytes.
Bytes FrenchText(size_t n) {
    static const char *const kWords[] = {"été", "à",       "très", "château", "forêt,",
                                         "où",  "l'élève", "déjà", "reçu.",   "Noël !"};
    std::string text;
    for (size_t i = 0; text.size() < n; ++i)
        text += std::string(kWords[(i * 7 + i / 3) % 10]) + " ";
    text.resize(n);
    return testsupport::ToBytes(text);
}

// Adds every file in format 2 and gives back each entry's packed length.
std::vector<int32_t> AddAll(TypUtils &utils, TypPieceJointe &container,
                            const std::vector<File> &files) {
    std::vector<int32_t> packed;
    for (size_t i = 0; i < files.size(); ++i) {
        TypInfo info = SampleInfo(static_cast<int32_t>(i), 0);
        EXPECT_EQ(Add(utils, container, files[i], &info), kNoErr);
        // After Add, the caller's record holds the packed length of the entry.
        packed.push_back(info.storedLength);
    }
    return packed;
}

TEST_F(Lzo, RoundTripRestoresEveryFile) {
    const std::vector<File> files = {{"lettre.txt", FrenchText(20000)},
                                     {"bruit.bin", testsupport::PatternBytes(5000, 3)},
                                     {"vide", {}},
                                     {"z", Bytes(100000, 0)},
                                     {"un", {42}}};
    auto packer = NewContainer(utils, kformatLZOcompresse);
    const std::vector<int32_t> packed = AddAll(utils, *packer, files);
    for (int32_t i = 0; i < 5; ++i) {
        // The caller's record, the entry's record and its data all give the packed length.
        TypInfo info{};
        ASSERT_EQ(packer->GetInfoN(i, &info), kNoErr);
        EXPECT_EQ(info.storedLength, packed[i]);
        EXPECT_EQ(static_cast<int32_t>(DataOf(*packer, i).size()), packed[i]);
    }
    EXPECT_LT(packed[0], 20000 / 2);
    // 5000 pattern bytes pack to more than 5000, and the entry is still kept packed.
    EXPECT_GT(packed[1], 5000);  // no fallback to the stored form
    EXPECT_LT(packed[3], 1000);

    ASSERT_EQ(Load(StoredBlock(utils, *packer)), kNoErr);
    ASSERT_EQ(box->GetNbFiles(), 5);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(NameOf(*box, i), files[i].name);
        EXPECT_EQ(DataOf(*box, i), files[i].data) << files[i].name;
        TypInfo info{};
        ASSERT_EQ(box->GetInfoN(i, &info), kNoErr);
        // After loading, each record holds the unpacked length again.
        EXPECT_EQ(info.storedLength, static_cast<int32_t>(files[i].data.size()));
        EXPECT_EQ(info.field14, SampleInfo(i, 0).field14);
    }
}

TEST_F(Lzo, EntryThatDoesNotUnpackStaysPackedAndOthersStillUnpack) {
    const std::vector<File> files = {
        {"a", FrenchText(100)}, {"bb", FrenchText(120)}, {"ccc", FrenchText(90)}};
    for (int32_t corrupt = 0; corrupt < 3; ++corrupt) {
        auto packer = NewContainer(utils, kformatLZOcompresse);
        const std::vector<int32_t> packed = AddAll(utils, *packer, files);
        Bytes block = StoredBlock(utils, *packer);
        size_t at = 84;  // first entry, empty recipient
        for (int32_t i = 0; i < corrupt; ++i) at += 52 + files[i].name.size() + packed[i];
        // Moves past each earlier entry (52 + name + packed length), then past the corrupt entry's
        // own 52 bytes and name to reach its data. For corrupt = 1: 84 + 52 + 1 + packed[0] + 52 +
        // 2.
        at += 52 + files[corrupt].name.size();
        // A literal run longer than the entry: the decompressor runs out of input.
        std::memset(block.data() + at, 0xFF, packed[corrupt]);

        auto container = NewContainer(utils, kformatnoncompresse);
        // The load reports kErrLZOCompress yet keeps all three entries in place.
        EXPECT_EQ(container->LoadStruct(block.data(), static_cast<int32_t>(block.size())),
                  kErrLZOCompress);
        ASSERT_EQ(container->GetNbFiles(), 3);
        for (int32_t i = 0; i < 3; ++i) {
            // The corrupt entry holds its packed bytes, and its record gives the packed length.
            const Bytes expected = i == corrupt ? Bytes(packed[i], 0xFF) : files[i].data;
            EXPECT_EQ(DataOf(*container, i), expected) << corrupt << " " << i;
            TypInfo info{};
            ASSERT_EQ(container->GetInfoN(i, &info), kNoErr);
            EXPECT_EQ(info.storedLength, static_cast<int32_t>(expected.size()));
        }
    }
}

TEST_F(Lzo, UnpackedEntryIsBoundedBy32000000Bytes) {
    // kLZOMacDataSize bytes still unpack; one byte more fails. That entry then keeps its packed
    // length, info.storedLength, while the entry after it still unpacks.
    for (int32_t size : {kLZOMacDataSize, kLZOMacDataSize + 1}) {
        auto packer = NewContainer(utils, kformatLZOcompresse);
        TypInfo info = SampleInfo(0, 0);
        unsigned char *zeros = utils.MyNewPtr(static_cast<uint32_t>(size));
        std::memset(zeros, 0, static_cast<size_t>(size));
        ASSERT_EQ(packer->AddBlock(&info, zeros, size, "zeros"), kNoErr);
        ASSERT_EQ(Add(utils, *packer, {"after", FrenchText(50)}), kNoErr);

        auto container = NewContainer(utils, kformatnoncompresse);
        const Bytes block = StoredBlock(utils, *packer);
        const bool fits = size <= kLZOMacDataSize;
        EXPECT_EQ(container->LoadStruct(block.data(), static_cast<int32_t>(block.size())),
                  fits ? kNoErr : kErrLZOCompress);
        ASSERT_EQ(container->GetNbFiles(), 2);
        unsigned char *data = nullptr;
        int32_t length = 0;
        ASSERT_EQ(container->GetDataN(0, &data, &length), kNoErr);
        EXPECT_EQ(length, fits ? size : info.storedLength);
        EXPECT_EQ(DataOf(*container, 1), FrenchText(50));
    }
}

}  // namespace
