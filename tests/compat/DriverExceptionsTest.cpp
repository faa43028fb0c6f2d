// No exception leaves a C driver. An allocation of the C++ library that throws inside a driver
// comes back as kMemErr, with nothing handed out and no partial file left; whatever else a
// driver's body throws comes back as kOtherErr.
//
// The throwing allocations come from this program's replacement of the global operator new,
// which counts every allocation and throws std::bad_alloc at the one it is armed for.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "compat/DriverSupport.h"
#include "core/Container.h"
#include "support/AppFixture.h"
#include "veltamor.h"

namespace {

uint64_t gNewCalls = 0;
uint64_t gThrowAt = 0;  // 0: none throws

}  // namespace

// Not inlined, so that the compiler never pairs malloc() or free() with operator new or
// delete in a caller.
__attribute__((noinline)) void *operator new(std::size_t size) {
    if (++gNewCalls == gThrowAt) throw std::bad_alloc();
    if (void *block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
__attribute__((noinline)) void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    if (++gNewCalls == gThrowAt) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void operator delete(void *block) noexcept {
    std::free(block);
}
__attribute__((noinline)) void operator delete(void *block, std::size_t) noexcept {
    std::free(block);
}
__attribute__((noinline)) void operator delete(void *block, const std::nothrow_t &) noexcept {
    std::free(block);
}

namespace {

using testsupport::Bytes;

// What a driver run gave: its result and the blocks it handed out (null when none).
struct Ran {
    int32_t result = kOtherErr;
    void *handed[2] = {};
};

struct Driver {
    const char *name;
    std::function<Ran()> run;
    // Checks and clears what a run left, with nothing armed (none when null).
    std::function<void(const Ran &)> after = nullptr;
};

class DriverExceptions : public AppFixture {
  protected:
    // The text drivers leave their target after success only: a failure takes the old one
    // away.
    static std::function<void(const Ran &)> TextTarget(const std::string &path) {
        return [path](const Ran &ran) {
            EXPECT_EQ(testsupport::FileExists(path), ran.result == kNoErr);
        };
    }
    bool PartialLeft() const {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir.path())) {
            if (entry.path().filename().string().find(".partial-") != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(DriverExceptions, AThrowingAllocationInADriverComesBackAsKMemErr) {
    const std::string mail = dir / "mail.txt", sealedMail = dir / "mail.vlt";
    const std::string photo = dir / "photo", sealedPhoto = dir / "photo.vlb";
    testsupport::WriteText(mail, "Ch\xE8re Alice,\nle ch\xE2teau est pr\xEAt.\n");
    testsupport::WriteFile(photo, testsupport::PatternBytes(900, 3));
    ASSERT_EQ(crypter3(mail.c_str(), sealedMail.c_str(), "dupont", keys.c_str(), "a", "b", "c", 0),
              kNoErr);
    ASSERT_EQ(crypterbinaire2(photo.c_str(), sealedPhoto.c_str(), "dupont", keys.c_str(), 0),
              kNoErr);
    const std::string sealedText = testsupport::ReadText(sealedMail);
    const Bytes plainBytes = testsupport::PatternBytes(700, 8);
    const Bytes sealedBytes = testsupport::ReadFile(sealedPhoto);
    Bytes scratch(sealedBytes.size());  // opening a buffer converts its header in place
    const std::string sealedAgain = dir / "again.vlt", sealedPhotoAgain = dir / "again.vlb";
    const char *k = keys.c_str();
    // vlt's unpacking, which removes every file it wrote when it fails.
    const std::string box = dir / "box.vpj", unpacked = dir / "unpacked";
    ASSERT_TRUE(veltamor::PackContainer({{mail, photo}, box, "alice", "bob", true}).ok());
    std::filesystem::create_directory(unpacked);
    const veltamor::UnpackRequest unpack{box, unpacked};

    // The runs allocate nothing themselves: every allocation counted is a driver's.
    const Driver drivers[] = {
        {"crypter3",
         [&] {
             return Ran{crypter3(mail.c_str(), sealedAgain.c_str(), "dupont", k, "a", "b", "c", 0)};
         },
         TextTarget(sealedAgain)},
        {"decrypter2", [&] { return Ran{decrypter2(sealedMail.c_str(), k, 0)}; },
         TextTarget(sealedMail + ".txt")},
        {"crypterbinaire2",
         [&] {
             return Ran{crypterbinaire2(photo.c_str(), sealedPhotoAgain.c_str(), "dupont", k, 0)};
         }},
        {"decrypterbinaire", [&] { return Ran{decrypterbinaire(sealedPhoto.c_str(), k, 0)}; }},
        {"crypterMem3",
         [&] {
             char *sealed = nullptr;
             Ran run{crypterMem3("Bonjour\n", &sealed, "dupont", k, "a", "b", "c", "#P#")};
             run.handed[0] = sealed;
             return run;
         }},
        {"decrypterMem3",
         [&] {
             char *body = nullptr, *params = nullptr;
             Ran run{decrypterMem3(sealedText.c_str(), &body, k, &params)};
             run.handed[0] = body;
             run.handed[1] = params;
             return run;
         }},
        {"crypterbinaireMem2",
         [&] {
             unsigned char *out = nullptr;
             unsigned long outLength = 0;
             Ran run{crypterbinaireMem2(const_cast<unsigned char *>(plainBytes.data()),
                                        plainBytes.size(), &out, &outLength, "dupont", k, 0)};
             run.handed[0] = out;
             if (outLength != 0 && out == nullptr) run.result = kOtherErr;
             return run;
         }},
        {"decrypterbinaireMem2",
         [&] {
             std::memcpy(scratch.data(), sealedBytes.data(), scratch.size());
             unsigned char *out = nullptr;
             unsigned long outLength = 0;
             Ran run{decrypterbinaireMem2(scratch.data(), scratch.size(), &out, &outLength, k, 0)};
             run.handed[0] = out;
             if (outLength != 0 && out == nullptr) run.result = kOtherErr;
             return run;
         }},
        {"UnpackContainer", [&] { return Ran{veltamor::UnpackContainer(unpack).code}; },
         [&](const Ran &ran) {
             const bool empty = std::filesystem::is_empty(unpacked);
             EXPECT_EQ(empty, ran.result != kNoErr);
             for (const auto &entry : std::filesystem::directory_iterator(unpacked)) {
                 std::filesystem::remove(entry.path());
             }
         }},
    };
    uint64_t total = 0;
    for (const Driver &driver : drivers) {
        SCOPED_TRACE(driver.name);
        gNewCalls = 0;
        const Ran clean = driver.run();
        const uint64_t allocations = gNewCalls;
        EXPECT_EQ(clean.result, kNoErr);
        for (void *block : clean.handed) std::free(block);
        if (driver.after) driver.after(clean);
        EXPECT_GT(allocations, 0u);
        std::cout << "[ throws   ] " << driver.name << ": " << allocations << " allocations\n";
        total += allocations;
        for (uint64_t at = 1; at <= allocations; ++at) {
            SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(allocations));
            gNewCalls = 0;
            gThrowAt = at;
            const Ran run = driver.run();
            gThrowAt = 0;
            EXPECT_EQ(run.result, kMemErr);
            for (void *block : run.handed) EXPECT_EQ(block, nullptr);
            EXPECT_FALSE(PartialLeft());
            if (driver.after) driver.after(run);
        }
    }
    std::cout << "[ throws   ] " << total << " allocations in all\n";
    RecordProperty("throwing_allocations", std::to_string(total));
}

TEST(DriverGuard, WhatABodyThrowsBecomesACodeAndItsOutputsAreWithdrawn) {
    const struct {
        const char *what;
        std::function<int32_t()> then;  // after the body has handed out a block
        int32_t code;
    } cases[] = {
        {"success", [] { return kNoErr; }, kNoErr},
        {"a failure", [] { return kPbErr; }, kPbErr},
        {"std::bad_alloc", []() -> int32_t { throw std::bad_alloc(); }, kMemErr},
        {"std::runtime_error", []() -> int32_t { throw std::runtime_error("no"); }, kOtherErr},
        {"an int", []() -> int32_t { throw 7; }, kOtherErr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char *block = reinterpret_cast<unsigned char *>(&gNewCalls);  // not a block
        unsigned long length = 99;
        const int32_t code = veltamor_driver::Guarded(
            [&] {
                EXPECT_EQ(block, nullptr);
                EXPECT_EQ(length, 0u);
                block = static_cast<unsigned char *>(std::malloc(16));
                length = 16;
                return c.then();
            },
            &block, &length);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(block != nullptr, c.code == kNoErr);
        EXPECT_EQ(length, c.code == kNoErr ? 16u : 0u);
        std::free(block);
    }
}

}  // namespace
