#include "platform/AllocFault.h"

namespace veltamor_fault {
namespace {
// Each thread has its own count and armed fault: a test arms the allocations of the thread
// that runs the path, and calls in other threads neither count nor fail.
thread_local uint64_t failAt = 0;
thread_local uint64_t calls = 0;
}  // namespace

void FailAllocationAt(uint64_t k) {
    failAt = k;
    calls = 0;
}

uint64_t AllocationCount() {
    return calls;
}

bool AllocShouldFail() {
    ++calls;
    return failAt != 0 && calls == failAt;
}

}  // namespace veltamor_fault
