// A block of bytes for key bytes and plain text: allocated once at its final size and wiped
// (explicit_bzero) before it goes back to the allocator, whatever path releases it.
//
// A block of kOwnPagesFrom bytes or more (the pieces a stream passes through, whole entries,
// key chunks) starts on a page and owns whole pages, which are marked MADV_DONTDUMP: a core
// dump of the process, should one be made, leaves them out.
//
// Allocation never throws: Allocate hands back an empty buffer when memory cannot be had (and
// when the test fault hook says this allocation fails), and callers answer kMemErr.
#ifndef VELTAMOR_PLATFORM_SECUREBUFFER_H
#define VELTAMOR_PLATFORM_SECUREBUFFER_H

#include <cstddef>

namespace veltamor {

// Overwrites `size` bytes at `bytes` with zeros in a way the compiler cannot leave out.
void Wipe(void *bytes, size_t size);

// Wipes a block of the process heap whole (as much as the allocator gave it, whatever its
// holder thinks its length is) and frees it. A null block does nothing.
void WipeAndFree(void *block);

class SecureBuffer {
  public:
    // Size from which a buffer owns whole pages kept out of core dumps.
    static constexpr size_t kOwnPagesFrom = 64 * 1024;

    SecureBuffer() = default;
    ~SecureBuffer() { Release(); }
    SecureBuffer(SecureBuffer &&other) noexcept : data_(other.data_), size_(other.size_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }
    SecureBuffer &operator=(SecureBuffer &&other) noexcept;
    SecureBuffer(const SecureBuffer &) = delete;
    SecureBuffer &operator=(const SecureBuffer &) = delete;

    // A buffer of `size` bytes (content unspecified), or an empty one when memory cannot be
    // had. A size of 0 gives a valid buffer of no bytes.
    static SecureBuffer Allocate(size_t size);

    unsigned char *data() { return data_; }
    const unsigned char *data() const { return data_; }
    size_t size() const { return size_; }
    // False for a buffer that could not be allocated (or was released).
    bool ok() const { return data_ != nullptr; }

    // Wipes the bytes and gives the block back; the buffer is then empty.
    void Release();

  private:
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace veltamor

#endif
