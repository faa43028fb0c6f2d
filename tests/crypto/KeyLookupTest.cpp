// Finding the key file that a header names.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "compat/TypFileRef.h"
#include "compat/TypUtilsUnix.h"
#include "crypto/TypKeyHeader.h"

namespace {

struct LookupCase {
    const char *what;
    const char *keyFolder;
    int32_t version;
    std::string name;  // bytes of the name field (up to 40)
    int32_t nameLength;
    int32_t idLength;
    const char *path;  // null: no key file reference
    int32_t nameLengthAfter;
    int32_t idLengthAfter;
};

void PrintTo(const LookupCase &c, std::ostream *os) {
    *os << c.what;
}

TypKeyHeader Header(const LookupCase &c) {
    TypKeyHeader h;
    std::memset(&h, 0, sizeof h);
    h.version = c.version;
    h.year = 2024;
    h.idLength = c.idLength;
    h.nameLength = c.nameLength;
    std::memcpy(h.name, c.name.data(), c.name.size() < 40 ? c.name.size() : 40);
    return h;
}

class KeyLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(KeyLookupTest, HeaderNamesItsKeyFile) {
    const LookupCase &c = GetParam();
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    utils.SetKeyFolderPath(c.keyFolder);
    TypKeyHeader h = Header(c);

    std::unique_ptr<TypFileRef> ref(utils.GetKeyFileRef(&h));
    if (c.path == nullptr) {
        EXPECT_EQ(ref, nullptr) << c.what;
    } else {
        ASSERT_NE(ref, nullptr) << c.what;
        EXPECT_STREQ(static_cast<TypFileRefUnix *>(ref.get())->path, c.path) << c.what;
        EXPECT_EQ(ref->IsOpend(), kFileClosed);
    }
    EXPECT_EQ(h.nameLength, c.nameLengthAfter) << c.what;
    EXPECT_EQ(h.idLength, c.idLengthAfter) << c.what;
}

const std::string kForty(40, 'k');
const std::string kFortyPath = "Clefs/" + kForty + ".124";

INSTANTIATE_TEST_SUITE_P(
    Lookups, KeyLookupTest,
    ::testing::Values(
        LookupCase{"master key", "", 1, "Master", 6, 0, "Clefs/Master.124", 6, 0},
        LookupCase{"key folder prefix", "/keys/", 1, "user1", 5, 0, "/keys/Clefs/user1.124", 5, 0},
        LookupCase{"prefix without slash", "/keys", 1, "user1", 5, 0, "/keysClefs/user1.124", 5, 0},
        LookupCase{"other version", "", 2, "Master", 6, 0, nullptr, 6, 0},
        // The capped name runs on past its field into the key length's zero bytes, and ends
        // at the first of them.
        LookupCase{"long lengths are capped", "", 1, kForty, 70, 40, kFortyPath.c_str(), 63, 32},
        LookupCase{"negative name length", "", 1, "Master", -4, -9, "Clefs/.124", -4, -9},
        LookupCase{"climbing out", "", 1, "../x", 4, 0, nullptr, 4, 0},
        LookupCase{"a folder in the name", "", 1, "a/b", 3, 0, nullptr, 3, 0},
        // "." and ".." make plain names inside the key folder.
        LookupCase{"dot", "", 1, ".", 1, 0, "Clefs/..124", 1, 0},
        LookupCase{"dot dot", "", 1, "..", 2, 0, "Clefs/...124", 2, 0},
        // The name ends at its first NUL: NUL padding within the length is no part of it.
        LookupCase{"NUL inside the name", "", 1, std::string("ab\0c", 4), 4, 0, "Clefs/ab.124", 4,
                   0},
        LookupCase{"NUL padding", "", 1, std::string("dupont") + std::string(34, '\0'), 40, 0,
                   "Clefs/dupont.124", 40, 0}));

}  // namespace
