// What a program of the system does to its own process before it touches a key or a message.
#ifndef VELTAMOR_PLATFORM_PROCESS_H
#define VELTAMOR_PLATFORM_PROCESS_H

namespace veltamor {

// Keeps key bytes and plain text out of core dumps: the process is made non-dumpable (no core
// dump, no attaching by other processes of the same user) and its core size limit is set to 0,
// soft and hard. True when both held.
bool DisableCoreDumps();

}  // namespace veltamor

#endif
