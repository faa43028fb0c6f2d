// Helpers shared by the attachment container tests: containers bound to a utility object,
// entries made from test bytes, whole stored blocks, and blocks written field by field.
#ifndef VELTAMOR_TESTS_CONTAINER_CONTAINERSUPPORT_H
#define VELTAMOR_TESTS_CONTAINER_CONTAINERSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"
#include "support/TestSupport.h"

namespace containertest {

using testsupport::Bytes;

struct File {
    std::string name;
    Bytes data;
};

// A record whose fields all hold distinct non-zero values (the gaps too), seeded by `seed`,
// with the given stored length.
TypInfo SampleInfo(int32_t seed, int32_t storedLength);

// A new container bound to `utils`, created with InitCreate2 and `format`.
std::unique_ptr<TypPieceJointe> NewContainer(TypUtils &utils, int32_t format);

// Adds `file` as an entry: its bytes go into a new block of `utils`, which the container takes
// on success and which is disposed of here on failure. The record is `info` when given (its
// stored length is set to the data length first), else SampleInfo(0, length).
int32_t Add(TypUtils &utils, TypPieceJointe &container, const File &file, TypInfo *info = nullptr);

// The stored block of a container in `format` holding `files`, the sender and the recipient.
Bytes Pack(int32_t format, const std::vector<File> &files, const std::string &recipient = "",
           const std::string &sender = "");

// The stored block of `container` (GetStruct must succeed), bytes copied out.
Bytes StoredBlock(TypUtils &utils, TypPieceJointe &container);

// Entry `index` of a loaded container: its bytes and its name.
Bytes DataOf(TypPieceJointe &container, int32_t index);
std::string NameOf(TypPieceJointe &container, int32_t index);

// Writes the fields of a stored block one after another.
class BlockWriter {
  public:
    BlockWriter &Raw(const Bytes &bytes);
    BlockWriter &Text(const std::string &text);
    BlockWriter &Int(int32_t value);  // big-endian
    BlockWriter &Fill(size_t count, unsigned char byte);
    // A container head: signature, format, sender field (text and zeros), recipient.
    BlockWriter &Head(int32_t format, const std::string &sender, const std::string &recipient);
    // One entry: the stored record (SampleInfo(seed, data length)), the name and the data.
    BlockWriter &Entry(const std::string &name, const Bytes &data, int32_t seed = 0);
    const Bytes &bytes() const { return bytes_; }

  private:
    Bytes bytes_;
};

// A test with a bound utility object and an empty container in format 1.
class ContainerTest : public ::testing::Test {
  protected:
    ContainerTest() { utils.InitCreate(nullptr); }
    // Loads `block` into `box`.
    int32_t Load(const Bytes &block) {
        return box->LoadStruct(block.data(), static_cast<int32_t>(block.size()));
    }

    TypUtilsUnix utils;
    std::unique_ptr<TypPieceJointe> box = NewContainer(utils, kformatnoncompresse);
};

// Overwrites the big-endian 32-bit integer at `offset`.
void PutInt(Bytes &bytes, size_t offset, int32_t value);

// A stored block of 210 bytes whose fields tests set out of bounds one at a time: sender
// "Alice", recipient "r", entry count at 81; entry 0 ("un", 5 bytes 'a') at 85 (stored length
// at 125, name length at 133, name at 137, data at 139, end at 144); entry 1 ("deux", 6 bytes
// 'b') at 144 (stored length at 184, name length at 192, end at 206); end marker at 206.
Bytes TwoEntryBlock();

// One field of TwoEntryBlock() set to `value`, and what LoadStruct then gives: its result and
// the entries it keeps.
struct FieldCase {
    size_t offset;
    int32_t value;
    int32_t result;
    int32_t entries;
};
extern const std::vector<FieldCase> kOutOfBoundFields;

}  // namespace containertest

#endif
