// Where a stream of bytes goes, a piece at a time.
#ifndef VELTAMOR_PLATFORM_BYTESINK_H
#define VELTAMOR_PLATFORM_BYTESINK_H

#include <cstddef>
#include <cstdint>

namespace veltamor {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes the next `count` bytes of the stream. The bytes are the caller's working buffer:
    // the sink may change them in place (a cipher layer does). kNoErr, or the failure that
    // ends the stream for this sink.
    virtual int32_t Take(unsigned char *bytes, size_t count) = 0;
};

}  // namespace veltamor

#endif
