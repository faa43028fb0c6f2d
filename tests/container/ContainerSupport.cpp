/*
 * Builds reference material for the container tests. Containers are made through TypPieceJointe
 * bound to a TypUtils, their stored blocks are copied out, and blocks are assembled field by field
 * in big-endian order. SampleInfo fills records; Add hands data blocks allocated by the utility
 * object to a container, which owns them once AddBlock succeeds. StoredBlock and Pack copy
 * GetStruct's block and dispose of it. BlockWriter's Head writes 80 bytes plus the recipient, and
 * each Entry writes a 52-byte record with the name length, then the name and the data.
 */
#include "container/ContainerSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

namespace containertest {

TypInfo SampleInfo(int32_t seed, int32_t storedLength) {
    TypInfo info{};
    // For seed 0, small(1) is 0x0101 and small(2) is 0x0201. The added 1 keeps every value
    // non-zero.
    auto small = [seed](int k) { return static_cast<int16_t>(0x0100 * k + (seed & 0xFF) + 1); };
    // For seed 0, large(4) is 0x01020300 × 4 + 1 = 0x04080C01. The largest k used, 14, gives
    // 0x0E1C2A01, which still fits 32 bits.
    auto large = [seed](int k) { return static_cast<int32_t>(0x01020300 * k + seed + 1); };
    info.field1 = small(1);
    info.field2 = small(2);
    info.field3 = small(3);
    // The gaps are non-zero too, so a reading that keeps or drops them shows in a byte comparison
    // of records.
    info.gap1 = 0x7777;
    info.field4 = large(4);
    info.field5 = small(5);
    info.field6 = small(6);
    info.field7 = small(7);
    info.gap2 = 0x6666;
    info.field8 = large(8);
    info.field9 = large(9);
    info.field10 = large(10);
    info.field11 = large(11);
    info.field12 = large(12);
    info.storedLength = storedLength;
    info.field14 = -large(14);
    return info;
}

std::unique_ptr<TypPieceJointe> NewContainer(TypUtils &utils, int32_t format) {
    auto container = std::make_unique<TypPieceJointe>();
    EXPECT_EQ(container->InitCreate2(&utils, format), kNoErr);
    return container;
}

int32_t Add(TypUtils &utils, TypPieceJointe &container, const File &file, TypInfo *info) {
    const auto length = static_cast<int32_t>(file.data.size());
    TypInfo own = SampleInfo(0, length);
    // Without a given record the entry uses seed 0.
    if (info == nullptr) info = &own;
    // A given record is changed in place, so the caller sees the length the entry was stored with.
    info->storedLength = length;
    unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(length));
    if (block == nullptr) return kMemErr;
    // An empty entry copies nothing, but its block is still obtained from MyNewPtr and handed
    // over.
    if (length > 0) std::memcpy(block, file.data.data(), file.data.size());
    const int32_t result = container.AddBlock(info, block, length, file.name.c_str());
    // On success the container keeps the block. Only a refused block is disposed of here.
    if (result != kNoErr) utils.MyDisposeptr(&block, static_cast<uint32_t>(length));
    return result;
}

Bytes StoredBlock(TypUtils &utils, TypPieceJointe &container) {
    unsigned char *block = nullptr;
    // If GetStruct fails, a null block gives an empty result.
    int32_t length = -1;
    EXPECT_EQ(container.GetStruct(&block, &length), kNoErr);
    if (block == nullptr) return {};
    Bytes bytes(block, block + length);
    // The bytes are copied first, so the block can go back to the utility object.
    utils.MyDisposeptr(&block, static_cast<uint32_t>(length));
    return bytes;
}

// The recipient parameter comes before the sender, the reverse of Set order. Pack uses its own
// utility object and kills the container before returning.
Bytes Pack(int32_t format, const std::vector<File> &files, const std::string &recipient,
           const std::string &sender) {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    auto container = NewContainer(utils, format);
    container->SetExpediteur(sender.c_str());
    container->SetDestinataire(recipient.c_str());
    for (const File &file : files) EXPECT_EQ(Add(utils, *container, file), kNoErr);
    Bytes bytes = StoredBlock(utils, *container);
    container->Kill();
    return bytes;
}

Bytes DataOf(TypPieceJointe &container, int32_t index) {
    unsigned char *data = nullptr;
    int32_t length = -1;
    // ADD_FAILURE marks the test failed but continues, with empty bytes standing for the entry.
    if (container.GetDataN(index, &data, &length) != kNoErr) {
        ADD_FAILURE() << "no entry " << index;
        return {};
    }
    return Bytes(data, data + length);
}

std::string NameOf(TypPieceJointe &container, int32_t index) {
    const char *name = nullptr;
    if (container.GetNameN(index, &name) != kNoErr) {
        ADD_FAILURE() << "no entry " << index;
        return {};
    }
    return name;
}

void PutInt(Bytes &bytes, size_t offset, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    // The most significant byte first: 1 becomes 00 00 00 01, and -1 becomes FF FF FF FF.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

Bytes TwoEntryBlock() {
    // The head with sender "Alice" and recipient "r" ends at 81, where the count of 2 goes. The
    // first entry follows at 85.
    return BlockWriter()
        .Head(1, "Alice", "r")
        .Int(2)
        .Entry("un", Bytes(5, 'a'))
        .Entry("deux", Bytes(6, 'b'))
        .Int(0)
        .bytes();
}

// Fields by offset: 76 is the recipient length, 81 the count, 125 and 133 entry 0's stored and
// name lengths, 184 and 192 entry 1's. Recipient lengths of 10000 or more give kNoErr with no
// entries, while 200 overruns the block.
const std::vector<FieldCase> kOutOfBoundFields = {
    {76, -1, kPbErr, 0},
    {76, INT32_MIN, kPbErr, 0},
    {76, 10000, kNoErr, 0},
    {76, INT32_MAX, kNoErr, 0},
    {76, 200, kPbErr, 0},  // recipient running past the block
    {81, -1, kPbErr, 0},
    {81, INT32_MIN, kPbErr, 0},
    {81, knbmaxpj + 1, kPbErr, 0},
    {81, INT32_MAX, kPbErr, 0},
    {81, 3, kPbErr, 2},  // the block ends inside the third record
    {81, 1, kNoErr, 1},
    {133, -1, kPbErr, 0},
    {133, INT32_MIN, kPbErr, 0},
    {133, INT32_MAX, kPbErr, 0},
    {133, 210 - 137 + 1, kPbErr, 0},  // name one byte longer than what is left
    {125, -1, kPbErr, 0},
    {125, INT32_MIN, kPbErr, 0},
    {125, INT32_MAX, kPbErr, 0},
    {125, 210 - 139 + 1, kPbErr, 0},  // data one byte longer than what is left
    {192, INT32_MAX, kPbErr, 1},
    {184, 1 << 30, kPbErr, 1},
    {184, -7, kPbErr, 1},
};

BlockWriter &BlockWriter::Raw(const Bytes &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

BlockWriter &BlockWriter::Text(const std::string &text) {
    return Raw(testsupport::ToBytes(text));
}

BlockWriter &BlockWriter::Int(int32_t value) {
    // The 4 bytes are made first, then filled at the new end.
    bytes_.resize(bytes_.size() + 4);
    PutInt(bytes_, bytes_.size() - 4, value);
    return *this;
}

BlockWriter &BlockWriter::Fill(size_t count, unsigned char byte) {
    bytes_.insert(bytes_.end(), count, byte);
    return *this;
}

BlockWriter &BlockWriter::Head(int32_t format, const std::string &sender,
                               const std::string &recipient) {
    // The sender text is followed by zeros up to 64 bytes. For "Alice" that is 59 zeros, which
    // puts the recipient length at 76.
    Text("VELT-200").Int(format).Text(sender).Fill(64 - sender.size(), 0);
    return Int(static_cast<int32_t>(recipient.size())).Text(recipient);
}

BlockWriter &BlockWriter::Entry(const std::string &name, const Bytes &data, int32_t seed) {
    const TypInfo info = SampleInfo(seed, static_cast<int32_t>(data.size()));
    // Writes 16 bits most significant byte first, as Int does for 32 bits.
    auto shortField = [this](int16_t v) {
        const auto u = static_cast<uint16_t>(v);
        bytes_.push_back(static_cast<unsigned char>(u >> 8));
        bytes_.push_back(static_cast<unsigned char>(u));
    };
    shortField(info.field1);
    shortField(info.field2);
    shortField(info.field3);
    // The gap goes to the block as zero, whatever SampleInfo put in gap1.
    shortField(0);
    Int(info.field4);
    shortField(info.field5);
    shortField(info.field6);
    shortField(info.field7);
    shortField(0);
    // Seven 32-bit fields, the stored length the sixth of them. That puts it at record offset 20 +
    // 20 = 40.
    for (int32_t v : {info.field8, info.field9, info.field10, info.field11, info.field12,
                      info.storedLength, info.field14}) {
        Int(v);
    }
    // The name has no terminator: its length field alone bounds it, and the data follows at once.
    return Int(static_cast<int32_t>(name.size())).Text(name).Raw(data);
}

}  // namespace containertest
