// Where a stream of bytes goes, a piece at a time.
#ifndef VELTAMOR_PLATFORM_BYTESINK_H
#define VELTAMOR_PLATFORM_BYTESINK_H

#include <cstddef>
#include <cstdint>

#include "platform/VeltamorCodes.h"

namespace veltamor {

class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // Takes the next `count` bytes of the stream. The bytes are the caller's working buffer:
    // the sink may change them in place (a cipher layer does). kNoErr, or the failure that
    // ends the stream for this sink.
    virtual int32_t Take(unsigned char *bytes, size_t count) = 0;
    // Writes `count` bytes again over bytes it took before, at `offset` from the start of the
    // stream (an authenticator known only at the end); `before` holds what was there (null
    // when no sink after this one needs it). Sinks that cannot go back refuse (kOtherErr); a
    // sink that passes bytes on changed passes the rewrite on as they would be.
    virtual int32_t Rewrite(uint64_t offset, const unsigned char *before,
                            const unsigned char *bytes, size_t count) {
        (void)offset;
        (void)before;
        (void)bytes;
        (void)count;
        return kOtherErr;
    }
};

}  // namespace veltamor

#endif
