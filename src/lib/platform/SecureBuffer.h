// A block of bytes for key bytes and plain text: allocated once at its final size and wiped
// (explicit_bzero) before it goes back to the allocator, whatever path releases it.
//
// Allocation never throws: Allocate hands back an empty buffer when memory cannot be had (and
// when the test fault hook says this allocation fails), and callers answer kMemErr.
#ifndef VELTAMOR_PLATFORM_SECUREBUFFER_H
#define VELTAMOR_PLATFORM_SECUREBUFFER_H

#include <cstddef>

namespace veltamor {

// Overwrites `size` bytes at `bytes` with zeros in a way the compiler cannot leave out.
void Wipe(void *bytes, size_t size);

class SecureBuffer {
  public:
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
