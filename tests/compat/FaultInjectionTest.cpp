// Scarce memory along every driver path: each allocation of a successful run is made to fail in
// turn. A failing run gives kMemErr, hands out nothing, leaves no partly written target, and
// advances only the key files of the layers that were sealed; a run that still succeeds gives
// exactly what an undisturbed run gives.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"
#include "platform/AllocFault.h"
#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

using testsupport::Bytes;
using testsupport::FileExists;
using testsupport::PatternBytes;
using testsupport::ReadFile;
using testsupport::ToBytes;
using testsupport::WriteFile;

// What a run left behind: its result, whether it handed something out (a block, or a file at
// its target) and those bytes.
struct Left {
    int32_t result = kOtherErr;
    bool handedOut = false;
    Bytes output;
};

// The target of a file driver as it stands: present with its bytes, or absent.
Left TargetOf(int32_t result, const std::string &path) {
    Left left{result, FileExists(path), {}};
    if (left.handedOut) left.output = ReadFile(path);
    return left;
}

// A heap block handed out by a driver: its bytes, then released.
template <typename T>
void TakeBlock(T *block, size_t length, Left *left) {
    if (block == nullptr) return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(block);
    left->handedOut = true;
    left->output.insert(left->output.end(), bytes, bytes + length);
    std::free(block);
}

void TakeText(char *text, Left *left) {
    TakeBlock(text, text == nullptr ? 0 : std::strlen(text) + 1, left);
}

// Whether a path may change key files: sealing advances them, nothing else writes them.
enum class Keys { kUnchanged, kSealing };

struct Path {
    std::string name;
    Keys keys;
    std::function<void()> prepare;  // puts back what a run may have changed or used up
    std::function<Left()> run;
    // Checks what a failing run left at its output.
    std::function<void(const Left &)> failed;
};

// A failing run hands out no block and leaves no file at its target.
void HandsOutNothing(const Left &left) {
    EXPECT_FALSE(left.handedOut);
}

// A failing run leaves the file that was at its target before, as it was.
std::function<void(const Left &)> Leaves(const Bytes &before) {
    return [before](const Left &left) {
        EXPECT_TRUE(left.handedOut);
        EXPECT_EQ(left.output, before);
    };
}

struct Attachment {
    std::string name;
    Bytes data;
};

// Loads a stored container block: the result and the entries it holds.
struct Loaded {
    int32_t result = kOtherErr;
    std::vector<Attachment> entries;
};

Loaded LoadBlock(TypUtils &utils, const Bytes &block) {
    auto box = std::make_unique<TypPieceJointe>();
    box->InitCreate(&utils);
    Loaded loaded;
    loaded.result = box->LoadStruct(block.data(), static_cast<int32_t>(block.size()));
    for (int32_t i = 0; i < box->GetNbFiles(); ++i) {
        const char *name = nullptr;
        unsigned char *data = nullptr;
        int32_t length = 0;
        EXPECT_EQ(box->GetNameN(i, &name), kNoErr);
        EXPECT_EQ(box->GetDataN(i, &data, &length), kNoErr);
        loaded.entries.push_back({name, Bytes(data, data + length)});
    }
    box->Kill();
    return loaded;
}

class FaultInjection : public AppFixture {
  protected:
    void SetUp() override {
        AppFixture::SetUp();
        utils.InitCreate(nullptr);
        testsupport::WriteText(mail,
                               "Ch\xE8re Alice,\r\nle ch\xE2teau est pr\xEAt.\n\xC0 bient\xF4t\n");
        WriteFile(photo, PatternBytes(700, 5));
        // Sealed inputs of the opening paths, made before the key files are noted.
        ASSERT_EQ(
            crypter3(mail.c_str(), sealedMail.c_str(), "dupont", keys.c_str(), "a", "b", "c", 0),
            kNoErr);
        ASSERT_EQ(crypterbinaire2(photo.c_str(), sealedPhoto.c_str(), "dupont", keys.c_str(), 0),
                  kNoErr);
        sealedText = testsupport::ReadText(sealedMail);
        sealedBytes = ReadFile(sealedPhoto);
        masterBefore = ReadFile(masterKey);
        userBefore = ReadFile(userKey);
    }

    void TearDown() override { veltamor_fault::FailAllocationAt(0); }

    void PutBackKeys() {
        WriteFile(masterKey, masterBefore);
        WriteFile(userKey, userBefore);
    }

    // Makes every allocation of `path`'s successful run fail in turn; returns how many.
    uint64_t FailEachAllocation(const Path &path);
    // Blocks holding the attachments' bytes, for a container to take.
    void MakeBlocks();
    // Packs the attachments in the LZO format: AddBlock of each block, then GetStruct.
    Left Pack();

    std::vector<Path> Paths();

    TypUtilsUnix utils;
    const std::string mail = dir / "mail.txt";
    const std::string sealedMail = dir / "sealed.vlt";
    const std::string photo = dir / "photo.jpg";
    const std::string sealedPhoto = dir / "photo.jpg.vlb";
    const Bytes oldTarget = ToBytes("a file that was there before");
    const std::vector<Attachment> attachments = {
        {"lettre.txt", ToBytes("Ch\xE8re Alice, voici les photos du ch\xE2teau.\n")},
        {"vide", {}},
        {"photo.jpg", PatternBytes(3000, 4)}};
    std::vector<unsigned char *> blocks;
    std::string sealedText;
    Bytes sealedBytes, masterBefore, userBefore;
};

uint64_t FaultInjection::FailEachAllocation(const Path &path) {
    path.prepare();
    veltamor_fault::FailAllocationAt(0);
    const Left clean = path.run();
    const uint64_t points = veltamor_fault::AllocationCount();
    EXPECT_EQ(clean.result, kNoErr);
    EXPECT_TRUE(clean.handedOut);
    const Bytes masterSealed = ReadFile(masterKey), userSealed = ReadFile(userKey);
    if (path.keys == Keys::kSealing) {
        EXPECT_TRUE(masterSealed != masterBefore);
        EXPECT_TRUE(userSealed != userBefore);
    }

    // Layers sealed by the failing runs so far: 0 none, 1 the master key's, 2 both. A later
    // failure can only come after as many layers.
    int sealedLayers = 0;
    for (uint64_t k = 1; k <= points; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " of " + std::to_string(points));
        path.prepare();
        veltamor_fault::FailAllocationAt(k);
        const Left left = path.run();
        const bool reached = veltamor_fault::AllocationCount() >= k;
        veltamor_fault::FailAllocationAt(0);
        EXPECT_TRUE(reached);

        const Bytes master = ReadFile(masterKey), user = ReadFile(userKey);
        if (path.keys == Keys::kSealing) {
            // Each key file is as it was, or advanced by exactly this one sealing.
            EXPECT_TRUE(master == masterBefore || master == masterSealed);
            EXPECT_TRUE(user == userBefore || user == userSealed);
            const int layers = user != userBefore ? 2 : master != masterBefore ? 1 : 0;
            if (layers == 2) {
                EXPECT_TRUE(master != masterBefore);
            }
            EXPECT_GE(layers, sealedLayers);
            sealedLayers = layers;
        } else {
            EXPECT_TRUE(master == masterBefore);
            EXPECT_TRUE(user == userBefore);
        }

        if (left.result == kNoErr) {
            EXPECT_TRUE(left.handedOut);
            EXPECT_EQ(left.output, clean.output);
            continue;
        }
        EXPECT_EQ(left.result, kMemErr);
        path.failed(left);
    }
    return points;
}

void FaultInjection::MakeBlocks() {
    blocks.clear();
    for (const Attachment &a : attachments) {
        unsigned char *block = utils.MyNewPtr(static_cast<uint32_t>(a.data.size()));
        std::copy(a.data.begin(), a.data.end(), block);
        blocks.push_back(block);
    }
}

Left FaultInjection::Pack() {
    auto box = std::make_unique<TypPieceJointe>();
    box->InitCreate2(&utils, kformatLZOcompresse);
    box->SetExpediteur("Alice");
    box->SetDestinataire("dupont,martin");
    Left left{kNoErr, false, {}};
    for (size_t i = 0; i < attachments.size(); ++i) {
        const auto length = static_cast<int32_t>(attachments[i].data.size());
        TypInfo info{};
        info.storedLength = length;
        if (left.result == kNoErr) {
            left.result = box->AddBlock(&info, blocks[i], length, attachments[i].name.c_str());
        }
        // A block the container did not take stays the caller's.
        if (left.result != kNoErr) utils.MyDisposeptr(&blocks[i], static_cast<uint32_t>(length));
    }
    blocks.clear();
    if (left.result == kNoErr) {
        unsigned char *out = nullptr;
        int32_t length = 0;
        left.result = box->GetStruct(&out, &length);
        TakeBlock(out, out == nullptr ? 0 : static_cast<size_t>(length), &left);
    }
    box->Kill();
    return left;
}

std::vector<Path> FaultInjection::Paths() {
    std::vector<Path> paths;
    const auto keysPrepared = [this](std::function<void()> more) {
        return [this, more] {
            PutBackKeys();
            if (more) more();
        };
    };

    // ---- Text files ----
    const std::string mailTarget = mail + ".vlt";
    paths.push_back({"crypter2 (sealing a text file through crypter3)", Keys::kSealing,
                     keysPrepared([=] { WriteFile(mailTarget, oldTarget); }),
                     [=] {
                         return TargetOf(
                             crypter2(mail.c_str(), "dupont", keys.c_str(), "to", "cc", "bcc", 0),
                             mailTarget);
                     },
                     HandsOutNothing});
    const std::string openedMail = sealedMail + ".txt";
    paths.push_back(
        {"decrypter2 (opening a text file)", Keys::kUnchanged,
         keysPrepared([=] { WriteFile(openedMail, oldTarget); }),
         [=] { return TargetOf(decrypter2(sealedMail.c_str(), keys.c_str(), 0), openedMail); },
         HandsOutNothing});

    // ---- Text in memory ----
    paths.push_back({"crypterMem3 (sealing text in memory)", Keys::kSealing, keysPrepared(nullptr),
                     [=] {
                         char *sealed = nullptr;
                         Left left;
                         left.result =
                             crypterMem3("Bonjour \xE9t\xE9\n", &sealed, "dupont", keys.c_str(),
                                         "to", "cc", "bcc", "#PBEGIN#p#PEND#");
                         TakeText(sealed, &left);
                         return left;
                     },
                     HandsOutNothing});
    paths.push_back(
        {"decrypterMem3 (opening text in memory)", Keys::kUnchanged, keysPrepared(nullptr),
         [=] {
             char *body = nullptr, *params = nullptr;
             Left left;
             left.result = decrypterMem3(sealedText.c_str(), &body, keys.c_str(), &params);
             TakeText(body, &left);
             TakeText(params, &left);
             return left;
         },
         HandsOutNothing});

    // ---- Binary files and buffers ----
    const std::string photoTarget = dir / "photo.out.vlb";
    paths.push_back({"crypterbinaire2 (sealing a file)", Keys::kSealing,
                     keysPrepared([=] { WriteFile(photoTarget, oldTarget); }),
                     [=] {
                         return TargetOf(crypterbinaire2(photo.c_str(), photoTarget.c_str(),
                                                         "dupont", keys.c_str(), 0),
                                         photoTarget);
                     },
                     Leaves(oldTarget)});
    // The target of the opening is the user's own plain file: a failure leaves it alone.
    paths.push_back(
        {"decrypterbinaire (opening a file)", Keys::kUnchanged,
         keysPrepared([=] { WriteFile(photo, oldTarget); }),
         [=] { return TargetOf(decrypterbinaire(sealedPhoto.c_str(), keys.c_str(), 0), photo); },
         Leaves(oldTarget)});
    auto data = std::make_shared<Bytes>();
    paths.push_back({"crypterbinaireMem2 (sealing a buffer)", Keys::kSealing,
                     keysPrepared([=] { *data = PatternBytes(500, 9); }),
                     [=] {
                         unsigned char *out = nullptr;
                         unsigned long outLength = 0;
                         Left left;
                         left.result = crypterbinaireMem2(data->data(), data->size(), &out,
                                                          &outLength, "dupont", keys.c_str(), 0);
                         EXPECT_EQ(outLength == 0, out == nullptr);
                         TakeBlock(out, outLength, &left);
                         return left;
                     },
                     HandsOutNothing});
    // The opening converts the outer header of the caller's buffer in place: a fresh copy
    // for every run.
    paths.push_back({"decrypterbinaireMem2 (opening a buffer)", Keys::kUnchanged,
                     keysPrepared([=] { *data = sealedBytes; }),
                     [=] {
                         unsigned char *out = nullptr;
                         unsigned long outLength = 0;
                         Left left;
                         left.result = decrypterbinaireMem2(data->data(), data->size(), &out,
                                                            &outLength, keys.c_str(), 0);
                         EXPECT_EQ(outLength == 0, out == nullptr);
                         TakeBlock(out, outLength, &left);
                         return left;
                     },
                     HandsOutNothing});

    // ---- The attachment container, LZO format ----
    paths.push_back({"TypPieceJointe AddBlock + GetStruct (packing)", Keys::kUnchanged,
                     keysPrepared([=] { MakeBlocks(); }), [=] { return Pack(); }, HandsOutNothing});
    // The stored block, and the same block read as stored as is: each entry's packed bytes.
    auto packed = std::make_shared<Bytes>();
    auto stillPacked = std::make_shared<Loaded>();
    paths.push_back({"TypPieceJointe LoadStruct (unpacking)", Keys::kUnchanged, keysPrepared([=] {
                         if (!packed->empty()) return;
                         MakeBlocks();
                         *packed = Pack().output;
                         Bytes asStored = *packed;
                         asStored[11] = kformatnoncompresse;
                         *stillPacked = LoadBlock(utils, asStored);
                     }),
                     [=] {
                         // Every entry kept is whole; only the last one of a failed load may
                         // have stayed packed. Something counts as handed out when every
                         // attachment came out unpacked.
                         const Loaded loaded = LoadBlock(utils, *packed);
                         const size_t held = loaded.entries.size();
                         EXPECT_LE(held, attachments.size());
                         Left left{loaded.result, held == attachments.size(), {}};
                         for (size_t i = 0; i < held && i < attachments.size(); ++i) {
                             const Attachment &entry = loaded.entries[i];
                             EXPECT_EQ(entry.name, attachments[i].name);
                             if (loaded.result != kNoErr && i + 1 == held &&
                                 entry.data == stillPacked->entries[i].data) {
                                 left.handedOut = false;
                             } else {
                                 EXPECT_EQ(entry.data, attachments[i].data) << i;
                             }
                             left.output.insert(left.output.end(), entry.data.begin(),
                                                entry.data.end());
                         }
                         return left;
                     },
                     HandsOutNothing});
    return paths;
}

TEST_F(FaultInjection, EveryAllocationOfEveryPathFailsCleanly) {
    uint64_t total = 0;
    for (const Path &path : Paths()) {
        SCOPED_TRACE(path.name);
        const uint64_t points = FailEachAllocation(path);
        EXPECT_GT(points, 0u);
        std::cout << "[ faults   ] " << path.name << ": " << points
                  << " allocation failure points\n";
        total += points;
    }
    std::cout << "[ faults   ] " << total << " allocation failure points in all\n";
    RecordProperty("allocation_failure_points", std::to_string(total));
}

}  // namespace
