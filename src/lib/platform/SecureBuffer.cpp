#include "platform/SecureBuffer.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/AllocFault.h"

namespace veltamor {

namespace {

size_t PageSize() {
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

// The bytes a buffer of `size` bytes takes: whole pages from kOwnPagesFrom on, 0 when that
// many cannot be counted.
size_t Footprint(size_t size) {
    if (size < SecureBuffer::kOwnPagesFrom) return size;
    const size_t page = PageSize();
    return size > SIZE_MAX - page ? 0 : (size + page - 1) / page * page;
}

}  // namespace

void Wipe(void *bytes, size_t size) {
    if (bytes != nullptr && size != 0) ::explicit_bzero(bytes, size);
}

void WipeAndFree(void *block) {
    if (block == nullptr) return;
    Wipe(block, ::malloc_usable_size(block));
    std::free(block);
}

SecureBuffer &SecureBuffer::operator=(SecureBuffer &&other) noexcept {
    if (this != &other) {
        Release();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

SecureBuffer SecureBuffer::Allocate(size_t size) {
    SecureBuffer buffer;
    if (veltamor_fault::AllocShouldFail()) return buffer;
    if (size < kOwnPagesFrom) {
        // malloc(0) may answer null; a buffer of no bytes is still a valid buffer.
        buffer.data_ = static_cast<unsigned char *>(std::malloc(size == 0 ? 1 : size));
    } else {
        // Whole pages of its own, so that marking them concerns this buffer alone.
        const size_t footprint = Footprint(size);
        void *block = nullptr;
        if (footprint == 0 || ::posix_memalign(&block, PageSize(), footprint) != 0) return buffer;
        (void)::madvise(block, footprint, MADV_DONTDUMP);
        buffer.data_ = static_cast<unsigned char *>(block);
    }
    if (buffer.data_ != nullptr) buffer.size_ = size;
    return buffer;
}

void SecureBuffer::Release() {
    if (data_ == nullptr) return;
    Wipe(data_, size_);
    // The pages go back to the allocator, which may hand them to anything: they are dumped
    // again like the rest of the heap.
    if (size_ >= kOwnPagesFrom) (void)::madvise(data_, Footprint(size_), MADV_DODUMP);
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace veltamor
