// Buffers for key bytes and plain text: one allocation at the final size, wiped on release.
#include <gtest/gtest.h>

#include <cstring>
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
    SecureBuffer b = std::move(a);
    EXPECT_FALSE(a.ok());
    EXPECT_EQ(a.size(), 0u);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(b.data()[63], 0xA5);
    b.Release();
    EXPECT_FALSE(b.ok());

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
    veltamor_fault::FailAllocationAt(1);
    SecureBuffer failed = SecureBuffer::Allocate(16);
    veltamor_fault::FailAllocationAt(0);
    EXPECT_FALSE(failed.ok());
    EXPECT_TRUE(SecureBuffer::Allocate(16).ok());
}

}  // namespace
