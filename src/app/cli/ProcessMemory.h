// Memory settings of the command-line programs. The drivers hold whole files in a few large
// blocks, one released as the next is made: kept in the process heap instead of being handed
// back to the system, a released block's pages serve the next one, already mapped, rather
// than each block costing a fresh set of page faults.
#ifndef VELTAMOR_APP_CLI_PROCESSMEMORY_H
#define VELTAMOR_APP_CLI_PROCESSMEMORY_H

#include <malloc.h>

namespace vltopt {

inline void KeepLargeBlocksInTheHeap() {
    (void)mallopt(M_MMAP_MAX, 0);
    (void)mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

}  // namespace vltopt

#endif
