// Allocation fault injection for tests: when armed, the k-th allocation of MyNewPtr from now
// answers null. Disarmed it costs one load per allocation. The hook is the calling thread's
// own: arming it in one thread changes nothing in another.
#ifndef VELTAMOR_PLATFORM_ALLOCFAULT_H
#define VELTAMOR_PLATFORM_ALLOCFAULT_H

#include <cstdint>

namespace veltamor_fault {

// Arms the fault: the `k`-th call of MyNewPtr from now (1 = the next one) in this thread
// fails. 0 disarms.
void FailAllocationAt(uint64_t k);
// Number of MyNewPtr calls in this thread since its last FailAllocationAt.
uint64_t AllocationCount();
// True when this allocation is the one to fail. Called by MyNewPtr.
bool AllocShouldFail();

}  // namespace veltamor_fault

#endif
