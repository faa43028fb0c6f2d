// A temporary folder with a key folder "keys/Clefs/" holding this year's master key and the
// key of the user "dupont", for the driver and program tests.
#ifndef VELTAMOR_TESTS_SUPPORT_APPFIXTURE_H
#define VELTAMOR_TESTS_SUPPORT_APPFIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "compat/TypBinASCII.h"
#include "compat/TypUtilsUnix.h"
#include "platform/VeltamorCodes.h"
#include "support/TestSupport.h"

// The armoured text of `block`, as a sealed text carries it.
inline std::string ArmouredText(const testsupport::Bytes &block) {
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    TypBinASCII armour;
    armour.InitCreate(&utils);
    unsigned char *text = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(armour.BinToASCII(block.data(), static_cast<uint32_t>(block.size()), &text, &length),
              kNoErr);
    const std::string armoured(text, text + length);
    utils.MyDisposeptr(&text, length);
    return armoured;
}

// A sealed block of 300 bytes whose key header carries `version`.
inline testsupport::Bytes BlockWithVersion(int32_t version) {
    testsupport::KeyFields fields;
    fields.version = version;
    testsupport::Bytes block = testsupport::HeaderBytes(fields);
    block.resize(300, 'x');
    return block;
}

// `sealed` with the last digit of its armour's check value changed.
inline std::string WithBadCheckValue(std::string sealed) {
    const size_t at = sealed.find("\n#ENDBINASCII1#") - 1;
    sealed[at] = sealed[at] == '0' ? '1' : '0';
    return sealed;
}

class AppFixture : public ::testing::Test {
  protected:
    static constexpr size_t kKeyBytes = 64 * 1024;

    void SetUp() override {
        keys = dir / "keys/";
        ASSERT_EQ(::mkdir(keys.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((keys + "Clefs").c_str(), 0700), 0);
        masterKey = KeyPath("Master");
        userKey = KeyPath("dupont");
        WriteKey("Master", 1);
        WriteKey("dupont", 2);
    }
    std::string KeyPath(const std::string &name) const {
        return keys + "Clefs/" + name + "." + testsupport::CurrentYearText();
    }
    void WriteKey(const std::string &name, uint32_t seed, size_t bytes = kKeyBytes,
                  int32_t position = 0) {
        testsupport::KeyFields fields;
        fields.name = name;
        fields.year = testsupport::CurrentYear();
        fields.position = position;
        testsupport::WriteKeyFile(KeyPath(name), fields, testsupport::PatternBytes(bytes, seed));
    }
    // A key file of `bytes` zero key bytes that takes no room on the disk: room for sealings of
    // any size a test makes (a sealing never reaches its key's end).
    void WriteSparseKey(const std::string &name, int32_t bytes) {
        testsupport::KeyFields fields;
        fields.name = name;
        fields.year = testsupport::CurrentYear();
        fields.keyLength = bytes;
        testsupport::WriteKeyFile(KeyPath(name), fields, {});
        ASSERT_EQ(::truncate(KeyPath(name).c_str(), off_t{224} + bytes), 0);
    }
    // Stored position and counter of a key file.
    int32_t Position(const std::string &path) const {
        return testsupport::BigEndianAt(testsupport::ReadFile(path), 92);
    }
    int32_t Counter(const std::string &path) const {
        return testsupport::BigEndianAt(testsupport::ReadFile(path), 96);
    }

    testsupport::TempDir dir;
    std::string keys, masterKey, userKey;
};

#endif
