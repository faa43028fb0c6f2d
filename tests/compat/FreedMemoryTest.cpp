// No plain text and no key byte is left in memory that a driver gives back to the allocator.
//
// This program replaces free(): while a driver runs, every block freed is searched for the
// marker that fills the message and for any 63 bytes in a row of either key file before it goes
// back to the C library. Every block freed is zeroed after the search, so that a block
// allocated later cannot hold what the test itself left behind. Not built under the
// sanitizers, which own the allocator.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "support/AppFixture.h"
#include "veltamor.h"

extern "C" void __libc_free(void *block);

namespace {

constexpr char kMarker[] = "<<plain text that must not linger: 7F3A>>";

// The keys' bytes as stretches of 32 that start at multiples of 32, found by their first 8
// bytes: any 63 key bytes in a row hold a whole stretch. Filled with the search off; free()
// itself allocates nothing.
constexpr size_t kStretch = 32;
constexpr size_t kSlotBits = 14;
constexpr size_t kSlots = size_t{1} << kSlotBits;  // more than twice the stretches of both keys
const unsigned char *gStretches[kSlots];           // null: an empty slot
int gOwners[kSlots];                               // 1 master key, 2 user key

// What the search found: blocks holding [0] the marker, [1] master key bytes, [2] user key
// bytes, and the largest of them.
struct Found {
    uint64_t blocks[3] = {};
    size_t largest = 0;
};
bool gSearching = false;
Found gFound;

uint64_t Head(const unsigned char *at) {
    uint64_t head;
    std::memcpy(&head, at, sizeof head);
    return head;
}

size_t SlotOf(uint64_t head) {
    return static_cast<size_t>((head * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

void AddStretches(const unsigned char *key, size_t length, int owner) {
    for (size_t at = 0; at + kStretch <= length; at += kStretch) {
        size_t slot = SlotOf(Head(key + at));
        while (gStretches[slot] != nullptr) slot = (slot + 1) % kSlots;
        gStretches[slot] = key + at;
        gOwners[slot] = owner;
    }
}

// The key a whole stretch at `at` belongs to, or 0.
int KeyAt(const unsigned char *at) {
    const uint64_t head = Head(at);
    for (size_t slot = SlotOf(head); gStretches[slot] != nullptr; slot = (slot + 1) % kSlots) {
        if (Head(gStretches[slot]) == head && std::memcmp(gStretches[slot], at, kStretch) == 0) {
            return gOwners[slot];
        }
    }
    return 0;
}

void SearchBlock(const unsigned char *block, size_t size) {
    bool holds[3] = {::memmem(block, size, kMarker, sizeof kMarker - 1) != nullptr};
    for (size_t at = 0; at + kStretch <= size && !(holds[1] && holds[2]); ++at) {
        if (const int key = KeyAt(block + at)) holds[key] = true;
    }
    for (size_t i = 0; i < 3; ++i) {
        if (!holds[i]) continue;
        ++gFound.blocks[i];
        if (size > gFound.largest) gFound.largest = size;
    }
}

}  // namespace

extern "C" void free(void *block) {
    if (block == nullptr) return;
    const size_t size = ::malloc_usable_size(block);
    if (gSearching) SearchBlock(static_cast<const unsigned char *>(block), size);
    std::memset(block, 0, size);
    __libc_free(block);
}

namespace {

using testsupport::Bytes;

class FreedMemory : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        // Sealings move the keys' positions, never their bytes.
        masterBytes = testsupport::ReadFile(masterKey);
        userBytes = testsupport::ReadFile(userKey);
        AddStretches(masterBytes.data() + kKeyHeaderSize, masterBytes.size() - kKeyHeaderSize, 1);
        AddStretches(userBytes.data() + kKeyHeaderSize, userBytes.size() - kKeyHeaderSize, 2);
    }

    // Runs `driver` with the search on; gives back what it returned.
    static int32_t Searched(const std::function<int32_t()> &driver) {
        gFound = Found{};
        gSearching = true;
        const int32_t result = driver();
        gSearching = false;
        return result;
    }

    Bytes masterBytes, userBytes;  // the key files, read before any search
};

// One driver run: `prepare` (search off) makes its input, `run` is searched.
struct Driver {
    const char *name;
    std::function<void()> prepare;
    std::function<int32_t()> run;
};

TEST_F(FreedMemory, NoPlainTextOrKeyByteInABlockADriverFrees) {
    // About 60 KiB of text: it passes through buffers of 64 KiB and more and through smaller
    // ones, and takes most of each key.
    std::string text;
    while (text.size() < 60000) text += std::string(kMarker) + " ligne\n";
    const Bytes bytes(text.begin(), text.end());
    const std::string mail = dir / "mail.txt", sealedMail = dir / "mail.vlt";
    const std::string photo = dir / "photo", sealedPhoto = dir / "photo.vlb";
    testsupport::WriteText(mail, text);
    testsupport::WriteFile(photo, bytes);
    const char *k = keys.c_str();

    std::string sealedText;
    Bytes sealedBytes;
    char *textOut = nullptr, *params = nullptr;
    unsigned char *bytesOut = nullptr;
    unsigned long bytesOutLength = 0;
    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    utils.SetKeyFolderPath(k);
    TypCryptoUnix cipher;
    cipher.InitCreate(&utils);
    TypFileRefUnix keyRef;
    keyRef.InitCreate(&utils);
    keyRef.SetPath(masterKey.c_str());
    uint32_t blockLength = 0;

    const Driver drivers[] = {
        {"crypterMem3", [] {},
         [&] { return crypterMem3(text.c_str(), &textOut, "dupont", k, "a", "b", "c", ""); }},
        {"decrypterMem3",
         [&] {
             char *sealed = nullptr;
             ASSERT_EQ(crypterMem3(text.c_str(), &sealed, "dupont", k, "a", "b", "c", ""), kNoErr);
             sealedText = sealed;
             std::free(sealed);
         },
         [&] { return decrypterMem3(sealedText.c_str(), &textOut, k, &params); }},
        {"crypterbinaireMem2", [] {},
         [&] {
             return crypterbinaireMem2(const_cast<unsigned char *>(bytes.data()), bytes.size(),
                                       &bytesOut, &bytesOutLength, "dupont", k, 0);
         }},
        {"decrypterbinaireMem2",
         [&] {
             ASSERT_EQ(crypterbinaireMem2(const_cast<unsigned char *>(bytes.data()), bytes.size(),
                                          &bytesOut, &bytesOutLength, "dupont", k, 0),
                       kNoErr);
             sealedBytes.assign(bytesOut, bytesOut + bytesOutLength);
             std::free(bytesOut);
             bytesOut = nullptr;
         },
         [&] {
             return decrypterbinaireMem2(sealedBytes.data(), sealedBytes.size(), &bytesOut,
                                         &bytesOutLength, k, 0);
         }},
        {"crypter3", [] {},
         [&] { return crypter3(mail.c_str(), sealedMail.c_str(), "dupont", k, "a", "b", "c", 0); }},
        {"decrypter2",
         [&] {
             ASSERT_EQ(crypter3(mail.c_str(), sealedMail.c_str(), "dupont", k, "a", "b", "c", 0),
                       kNoErr);
         },
         [&] { return decrypter2(sealedMail.c_str(), k, 0); }},
        {"crypterbinaire2", [] {},
         [&] { return crypterbinaire2(photo.c_str(), sealedPhoto.c_str(), "dupont", k, 0); }},
        {"decrypterbinaire",
         [&] {
             ASSERT_EQ(crypterbinaire2(photo.c_str(), sealedPhoto.c_str(), "dupont", k, 0), kNoErr);
         },
         [&] { return decrypterbinaire(sealedPhoto.c_str(), k, 0); }},
        // The cipher class reads key files through file references.
        {"TypCrypto::Crypt", [] {},
         [&] {
             return cipher.Crypt(bytes.data(), static_cast<uint32_t>(bytes.size()), &bytesOut,
                                 &blockLength, &keyRef);
         }},
        {"TypCrypto::UnCrypt",
         [&] {
             ASSERT_EQ(cipher.Crypt(bytes.data(), static_cast<uint32_t>(bytes.size()), &bytesOut,
                                    &blockLength, &keyRef),
                       kNoErr);
             sealedBytes.assign(bytesOut, bytesOut + blockLength);
             std::free(bytesOut);
             bytesOut = nullptr;
         },
         [&] {
             return cipher.UnCrypt(sealedBytes.data(), static_cast<uint32_t>(sealedBytes.size()),
                                   &bytesOut, &blockLength);
         }},
    };
    // The search finds what a block holds: the marker, 63 user key bytes from any place.
    EXPECT_EQ(Searched([&] {
                  auto *block = static_cast<unsigned char *>(std::malloc(200));
                  std::memcpy(block, kMarker, sizeof kMarker);
                  std::memcpy(block + 100, userBytes.data() + kKeyHeaderSize + 1001, 63);
                  std::free(block);
                  return kNoErr;
              }),
              kNoErr);
    EXPECT_EQ(gFound.blocks[0], 1u);
    EXPECT_EQ(gFound.blocks[1], 0u);
    EXPECT_EQ(gFound.blocks[2], 1u);

    for (const Driver &driver : drivers) {
        SCOPED_TRACE(driver.name);
        // Fresh keys (the same bytes) for each driver: a key file seals each byte once only.
        testsupport::WriteFile(masterKey, masterBytes);
        testsupport::WriteFile(userKey, userBytes);
        driver.prepare();
        EXPECT_EQ(Searched(driver.run), kNoErr);
        for (char **handed : {&textOut, &params}) {
            std::free(*handed);
            *handed = nullptr;
        }
        std::free(bytesOut);
        bytesOut = nullptr;
        const char *what[] = {"plain text", "master key bytes", "user key bytes"};
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(gFound.blocks[i], 0u)
                << what[i] << " in freed blocks, the largest of " << gFound.largest << " bytes";
        }
    }
}

}  // namespace
