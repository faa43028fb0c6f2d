// The stored layout of the attachment container, byte for byte, and the limits a reader
// applies to the signature, the recipient and the sender.
#include <climits>
#include <cstring>

#include "container/ContainerSupport.h"

using namespace containertest;

namespace {

using Layout = ContainerTest;

TEST_F(Layout, EmptyContainerIs88Bytes) {
    const Bytes block = StoredBlock(utils, *box);
    EXPECT_EQ(block.size(), 88u);
    // An empty container stores only the header, a zero entry count and a trailing zero int.
    EXPECT_EQ(block, BlockWriter().Head(1, "", "").Int(0).Int(0).bytes());
}

TEST_F(Layout, FormatIsStoredBigEndian) {
    // 0x01020304 has four distinct bytes, so bytes 8 to 12 must read 01 02 03 04, and any
    // byte-order mistake shows.
    for (int32_t format : {kformatnoncompresse, kformatLZOcompresse, 0x01020304}) {
        auto container = NewContainer(utils, format);
        const Bytes block = StoredBlock(utils, *container);
        EXPECT_EQ(
            Bytes(block.begin() + 8, block.begin() + 12),
            (Bytes{static_cast<unsigned char>(format >> 24),
                   static_cast<unsigned char>(format >> 16),
                   static_cast<unsigned char>(format >> 8), static_cast<unsigned char>(format)}));
    }
}

TEST_F(Layout, EntryIsRecordNameAndData) {
    const Bytes data = testsupport::PatternBytes(10, 1);
    box->SetExpediteur("Alice");
    box->SetDestinataire("bob@exemple.fr,,");
    // The empty block has the same sender and recipient, so the difference is the entry alone: 52
    // + 5 for "a.txt" + 10 data bytes = 67.
    const Bytes empty = StoredBlock(utils, *box);
    TypInfo info = SampleInfo(3, 10);
    ASSERT_EQ(Add(utils, *box, {"a.txt", data}, &info), kNoErr);

    const Bytes block = StoredBlock(utils, *box);
    EXPECT_EQ(block.size(), empty.size() + 67);
    EXPECT_EQ(block, BlockWriter()
                         .Head(1, "Alice", "bob@exemple.fr,,")
                         .Int(1)
                         .Entry("a.txt", data, 3)
                         .Int(0)
                         .bytes());
}

TEST_F(Layout, LengthIs88PlusRecipientPlusEntries) {
    struct Case {
        size_t recipient;
        std::vector<std::pair<size_t, size_t>> entries;  // name length, data length
    };
    const Case cases[] = {
        {0, {}}, {1, {{0, 0}}}, {9999, {{1, 1}, {5, 10}}}, {17, {{200, 3000}, {0, 7}, {9, 0}}}};
    for (const Case &c : cases) {
        auto container = NewContainer(utils, kformatnoncompresse);
        container->SetDestinataire(std::string(c.recipient, 'r').c_str());
        // For the third case: 88 + 9999 + (52 + 1 + 1) + (52 + 5 + 10) = 10208.
        size_t expected = 88 + c.recipient;
        for (const auto &[nameLength, dataLength] : c.entries) {
            ASSERT_EQ(Add(utils, *container, {std::string(nameLength, 'n'), Bytes(dataLength, 7)}),
                      kNoErr);
            expected += 52 + nameLength + dataLength;
        }
        EXPECT_EQ(StoredBlock(utils, *container).size(), expected) << c.recipient;
    }
}

TEST_F(Layout, SignatureIsSearchedInTheFirst72Bytes) {
    const Bytes valid = BlockWriter()
                            .Head(1, "", "")
                            .Int(1)
                            .Entry("f", testsupport::ToBytes("data"))
                            .Int(0)
                            .bytes();
    const struct {
        size_t offset;
        int32_t entries;
    } cases[] = {{0, 1}, {1, 1}, {63, 1}, {64, 1}, {65, 0}, {100, 0}};
    for (const auto &c : cases) {
        auto container = NewContainer(utils, kformatnoncompresse);
        // c.offset bytes of 'V' are put before a valid block. Offsets up to 64 still find the
        // signature; from 65 on the block loads no entries but still gives kNoErr.
        const Bytes block = BlockWriter().Fill(c.offset, 'V').Raw(valid).bytes();
        EXPECT_EQ(container->LoadStruct(block.data(), static_cast<int32_t>(block.size())), kNoErr);
        ASSERT_EQ(container->GetNbFiles(), c.entries) << c.offset;
        if (c.entries == 1) {
            EXPECT_EQ(DataOf(*container, 0), testsupport::ToBytes("data"));
        }
    }
}

TEST_F(Layout, BlockOf72BytesOrFewerLoadsNothing) {
    const Bytes valid = BlockWriter().Head(2, "Alice", "").Int(0).Int(0).bytes();
    for (size_t length : {size_t{0}, size_t{8}, size_t{72}}) {
        // The full header names the sender "Alice", but prefixes of 0, 8 or 72 bytes leave the
        // sender empty, so no header field is read from such short blocks.
        const Bytes block(valid.begin(), valid.begin() + length);
        EXPECT_EQ(Load(block), kNoErr);
        EXPECT_EQ(box->GetNbFiles(), 0);
        char sender[200];
        box->GetExpediteur(sender);
        EXPECT_STREQ(sender, "") << length;
    }
}

TEST_F(Layout, RecipientOf9999LoadsAndOf10000Stops) {
    for (size_t length : {size_t{9999}, size_t{10000}}) {
        const std::string recipient(length, 'd');
        const Bytes block =
            BlockWriter().Head(1, "Zoé", recipient).Int(1).Entry("f", Bytes(3, 1)).Int(0).bytes();
        auto container = NewContainer(utils, kformatnoncompresse);
        EXPECT_EQ(container->LoadStruct(block.data(), static_cast<int32_t>(block.size())), kNoErr);
        char sender[200];
        container->GetExpediteur(sender);
        EXPECT_STREQ(sender, "Zoé");
        // A recipient of 10000 characters still gives kNoErr and keeps the sender, but loads no
        // entries.
        EXPECT_EQ(container->GetNbFiles(), length == 9999 ? 1 : 0);
        if (length == 9999) {
            const Bytes again = StoredBlock(utils, *container);
            // With 9999 characters, storing again gives the very bytes that were loaded.
            EXPECT_EQ(again, block);
        }
    }
}

TEST_F(Layout, LoadedRecipientEndsWhereTheStoredOneEnds) {
    box->SetDestinataire(std::string(50, 'x').c_str());
    // The 50-character recipient set before loading must be replaced by the loaded "abc".
    ASSERT_EQ(Load(BlockWriter().Head(1, "", "abc").Int(0).Int(0).bytes()), kNoErr);
    const Bytes block = StoredBlock(utils, *box);
    // The recipient length is stored big-endian at offset 76, and the block grows by those 3
    // characters.
    EXPECT_EQ(testsupport::BigEndianAt(block, 76), 3);
    EXPECT_EQ(block.size(), 88u + 3);
}

TEST_F(Layout, SenderKeepsAtMost63Characters) {
    for (size_t length : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{300}}) {
        std::string text;
        for (size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
        box->SetExpediteur(text.c_str());
        char sender[200];
        box->GetExpediteur(sender);
        EXPECT_EQ(std::string(sender), text.substr(0, 63)) << length;
        const Bytes block = StoredBlock(utils, *box);
        const std::string field(block.begin() + 12, block.begin() + 76);
        // The stored field is 64 bytes: up to 63 characters, then NULs. For length 300, that is 63
        // letters and one NUL.
        EXPECT_EQ(field, text.substr(0, 63) + std::string(64 - std::min<size_t>(length, 63), '\0'));
    }
}

TEST_F(Layout, RecipientKeepsAtMost9999Characters) {
    // A 12000-character recipient is cut to 9999 when it is set.
    box->SetDestinataire(std::string(12000, 'r').c_str());
    const Bytes block = StoredBlock(utils, *box);
    EXPECT_EQ(testsupport::BigEndianAt(block, 76), 9999);
    EXPECT_EQ(block.size(), 88u + 9999);
}

TEST_F(Layout, StoredRoundTripKeepsNamesRecordsAndBytes) {
    const std::vector<File> files = {{"lettre.txt", testsupport::ToBytes("Chère Anne,\n")},
                                     {"", testsupport::PatternBytes(300, 2)},
                                     {"vide", {}}};
    auto packer = NewContainer(utils, kformatnoncompresse);
    for (size_t i = 0; i < files.size(); ++i) {
        TypInfo info = SampleInfo(static_cast<int32_t>(i), 0);
        ASSERT_EQ(Add(utils, *packer, files[i], &info), kNoErr);
    }
    ASSERT_EQ(Load(StoredBlock(utils, *packer)), kNoErr);
    ASSERT_EQ(box->GetNbFiles(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(NameOf(*box, i), files[i].name);
        EXPECT_EQ(DataOf(*box, i), files[i].data);
        // In the stored format, storedLength is the data length, so the expected record uses each
        // file's size.
        TypInfo expected = SampleInfo(i, static_cast<int32_t>(files[i].data.size()));
        expected.gap1 = expected.gap2 = 0;  // gaps are stored as zero
        TypInfo loaded{};
        ASSERT_EQ(box->GetInfoN(i, &loaded), kNoErr);
        EXPECT_EQ(std::memcmp(&loaded, &expected, sizeof loaded), 0) << i;
    }
}

TEST_F(Layout, AnyFormatButTwoIsReadAsStored) {
    const Bytes data = testsupport::ToBytes("pas compressé");
    // None of these values is kformatLZOcompresse, so each entry comes back exactly as stored.
    for (int32_t format : {0, 1, 3, -2}) {
        auto container = NewContainer(utils, kformatnoncompresse);
        const Bytes block =
            BlockWriter().Head(format, "", "").Int(1).Entry("f", data).Int(0).bytes();
        EXPECT_EQ(container->LoadStruct(block.data(), static_cast<int32_t>(block.size())), kNoErr);
        ASSERT_EQ(container->GetNbFiles(), 1);
        EXPECT_EQ(DataOf(*container, 0), data) << format;
    }
}

TEST_F(Layout, IndexOutsideTheEntriesIsRefused) {
    ASSERT_EQ(Add(utils, *box, {"a", Bytes(4, 1)}), kNoErr);
    ASSERT_EQ(Add(utils, *box, {"b", Bytes(5, 2)}), kNoErr);
    // Includes both int32 extremes. Sentinel values check that refused calls leave every output
    // untouched.
    for (int32_t index : {2, 3, -1, INT32_MIN, INT32_MAX}) {
        unsigned char sentinel = 0;
        unsigned char *data = &sentinel;
        int32_t length = 77;
        const char *name = "untouched";
        TypInfo info = SampleInfo(9, 9);
        EXPECT_EQ(box->GetDataN(index, &data, &length), kOtherErr);
        EXPECT_EQ(box->GetNameN(index, &name), kOtherErr);
        EXPECT_EQ(box->GetInfoN(index, &info), kOtherErr);
        EXPECT_EQ(data, &sentinel);
        EXPECT_EQ(length, 77);
        EXPECT_STREQ(name, "untouched");
        EXPECT_EQ(info.storedLength, 9) << index;
    }
}

TEST_F(Layout, StoredFormatNeedsTheRecordToGiveTheDataLength) {
    TypInfo info = SampleInfo(0, 11);
    unsigned char *block = utils.MyNewPtr(10);
    // The record claims 11 bytes for a 10-byte block. The refusal leaves the block with the
    // caller, who disposes of it.
    EXPECT_EQ(box->AddBlock(&info, block, 10, "f"), kPbErr);
    EXPECT_EQ(box->GetNbFiles(), 0);
    utils.MyDisposeptr(&block, 10);
}

TEST_F(Layout, RecordGapsNeverTravel) {
    const TypInfo info = SampleInfo(5, 42);
    unsigned char stored[ksizeofTypInfo];
    box->InternalFillBufferFromInfo(&info, stored);
    Bytes expected(reinterpret_cast<const unsigned char *>(&info),
                   reinterpret_cast<const unsigned char *>(&info) + sizeof info);
    // Bytes 6–7 and 18–19 are the gap positions, and they must be written as zero whatever the
    // record holds.
    expected[6] = expected[7] = expected[18] = expected[19] = 0;
    EXPECT_EQ(Bytes(stored, stored + sizeof stored), expected);

    // Gap bytes set to 0xFF in the buffer still read back as zero gaps, while field14 is kept.
    std::memset(stored + 6, 0xFF, 2);
    std::memset(stored + 18, 0xFF, 2);
    TypInfo back{};
    box->InternalFillInfoFromBuffer(stored, &back);
    EXPECT_EQ(back.gap1, 0);
    EXPECT_EQ(back.gap2, 0);
    EXPECT_EQ(back.field14, info.field14);
}

}  // namespace
