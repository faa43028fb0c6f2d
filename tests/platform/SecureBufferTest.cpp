// Buffers for key bytes and plain text: one allocation at the final size, wiped on release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "platform/AllocFault.h"
#include "platform/SecureBuffer.h"

namespace {

using veltamor::SecureBuffer;

TEST(SecureBuffer, HoldsItsBytesMovesAndReleases) {
    SecureBuffer a = SecureBuffer::Allocate(64);
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.size(), 64u);
    std::memset(a.data(), 0xA5, a.size());
    // Moving hands the bytes to `b` and leaves `a` empty: not ok, size 0.
    SecureBuffer b = std::move(a);
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.size(), 0u);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.data()[63], 0xA5);
    b.Release();
    EXPECT_FALSE(b.ok());

    // A zero-size allocation is ok, which tells it apart from a failed one.
    SecureBuffer empty = SecureBuffer::Allocate(0);
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.size(), 0u);
}

TEST(SecureBuffer, WipeZeroesTheBytes) {
    unsigned char bytes[32];
    std::memset(bytes, 0xFF, sizeof bytes);
    veltamor::Wipe(bytes, sizeof bytes);
    for (unsigned char b : bytes) EXPECT_EQ(b, 0);
}

TEST(SecureBuffer, AnAllocationMadeToFailGivesAnEmptyBuffer) {
    // With the fault set to 1, the Allocate between the two calls fails. Setting it back to 0
    // turns the fault off, as the last Allocate succeeds.
    veltamor_fault::FailAllocationAt(1);
    SecureBuffer failed = SecureBuffer::Allocate(16);
    veltamor_fault::FailAllocationAt(0);
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(SecureBuffer::Allocate(16).ok());
}

// The VmFlags line of the mapping of /proc/self/smaps that holds `address` ("" when none).
std::string FlagsOfMappingAt(const void *address) {
    // Lines that parse as "from-to" in hex start a new mapping and set `inside` when the address
    // falls in [from, to). Other lines, such as "VmFlags:", fail that parse, and the first VmFlags
    // line inside the mapping is returned.
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST(SecureBuffer, ALargeBufferOwnsPagesKeptOutOfCoreDumps) {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Five bytes past kOwnPagesFrom, so the buffer gets pages of its own, starting on a page
    // boundary.
    SecureBuffer large = SecureBuffer::Allocate(SecureBuffer::kOwnPagesFrom + 5);
    ASSERT_TRUE(large.ok());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data()) % page, 0u);
    std::memset(large.data(), 0x5A, large.size());
    // Checks the last byte, which the memset above has touched. In smaps VmFlags, "dd" marks an
    // area left out of core dumps.
    const std::string flags = FlagsOfMappingAt(large.data() + large.size() - 1);
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
}

}  // namespace
