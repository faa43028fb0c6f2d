/*
 * XORs a source buffer into a destination, 32 bytes per step where GCC vector types exist, then
 * byte by byte.
 */
#include "crypto/KeyRing.h"

#include <cstring>

namespace veltamor::keys {

void XorInto(unsigned char *destination, const unsigned char *source, size_t count) {
    size_t i = 0;
#if defined(__GNUC__)
    using Lanes = unsigned char __attribute__((vector_size(32)));
    for (; i + sizeof(Lanes) <= count; i += sizeof(Lanes)) {
        Lanes a;
        Lanes b;
        // memcpy into the vector means neither buffer needs any alignment.
        std::memcpy(&a, destination + i, sizeof a);
        std::memcpy(&b, source + i, sizeof b);
        a ^= b;
        std::memcpy(destination + i, &a, sizeof a);
    }
#endif
    for (; i < count; ++i) destination[i] ^= source[i];
}

}  // namespace veltamor::keys
