#include "platform/SecureBuffer.h"

#include <cstdlib>
#include <cstring>

#include "platform/AllocFault.h"

namespace veltamor {

void Wipe(void *bytes, size_t size) {
    if (bytes != nullptr && size != 0) ::explicit_bzero(bytes, size);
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
    // malloc(0) may answer null; a buffer of no bytes is still a valid buffer.
    buffer.data_ = static_cast<unsigned char *>(std::malloc(size == 0 ? 1 : size));
    if (buffer.data_ != nullptr) buffer.size_ = size;
    return buffer;
}

void SecureBuffer::Release() {
    if (data_ == nullptr) return;
    Wipe(data_, size_);
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace veltamor
