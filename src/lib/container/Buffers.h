// Working buffers of the container's writer and reader: wiped when released, grown only when an
// entry needs more than they hold, so that one buffer serves entry after entry.
#ifndef VELTAMOR_CONTAINER_BUFFERS_H
#define VELTAMOR_CONTAINER_BUFFERS_H

#include <cstddef>

#include "platform/SecureBuffer.h"

namespace veltamor::container {

// Makes `buffer` hold at least `size` bytes; its bytes are lost when it grows. False when the
// memory cannot be had (the buffer is then empty).
inline bool Reserve(SecureBuffer &buffer, size_t size) {
    if (buffer.ok() && buffer.size() >= size) return true;
    buffer.Release();
    buffer = SecureBuffer::Allocate(size);
    return buffer.ok();
}

// Bytes a stored entry streams through at a time.
constexpr size_t kPieceSize = 256 * 1024;

}  // namespace veltamor::container

#endif
