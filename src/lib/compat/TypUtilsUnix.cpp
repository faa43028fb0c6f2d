// The utility object over the system library.
#include "compat/TypUtilsUnix.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/AllocFault.h"
#include "platform/Clock.h"
#include "platform/SecureBuffer.h"

int32_t TypUtilsUnix::InitCreate(unsigned char *) {
    keyFolderPath_[0] = '\0';
    return kNoErr;
}

namespace {

// Blocks of this size or more ask the kernel for huge pages: a 64 MiB block is then filled
// through 32 page faults instead of 16384.
constexpr uint32_t kHugePageBlock = 8u << 20;
constexpr uintptr_t kHugePage = 2u << 20;

void PreferHugePages(unsigned char *block, uint32_t size) {
    const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
    if (end > start) (void)madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace

unsigned char *TypUtilsUnix::MyNewPtr(uint32_t size) {
    if (veltamor_fault::AllocShouldFail()) return nullptr;
    // malloc(0) may answer null; a block of length 0 is still a valid block.
    auto *block = static_cast<unsigned char *>(std::malloc(size == 0 ? 1 : size));
    if (block == nullptr) return nullptr;
    if (size >= kHugePageBlock) PreferHugePages(block, size);
    std::memset(block, ' ', size);
    return block;
}

void TypUtilsUnix::MyDisposeptr(unsigned char **block, uint32_t) {
    if (block == nullptr) return;
    // A block may hold key bytes or plain text: it is wiped whole before it goes back, however
    // long its holder says it is.
    veltamor::WipeAndFree(*block);
    *block = nullptr;
}

void TypUtilsUnix::MyBlockMove(const unsigned char *source, unsigned char *destination,
                               uint32_t count) {
    if (count != 0) std::memcpy(destination, source, count);
}

void TypUtilsUnix::GetYearAsText(char *buffer) {
    MyNumToString(veltamor::LocalYearSince1900(), buffer);
}

void TypUtilsUnix::SetKeyFolderPath(const char *path) {
    if (path == nullptr) path = "";
    std::snprintf(keyFolderPath_, sizeof keyFolderPath_, "%s", path);
}
