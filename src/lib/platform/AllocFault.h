// Allocation fault injection for tests: when armed, the k-th allocation of MyNewPtr from now
// answers null. Disarmed it costs one load per allocation.
#ifndef VELTAMOR_PLATFORM_ALLOCFAULT_H
#define VELTAMOR_PLATFORM_ALLOCFAULT_H

#include <cstdint>

namespace veltamor_fault {

// Arms the fault: the `k`-th call of MyNewPtr from now (1 = the next one) fails. 0 disarms.
void FailAllocationAt(uint64_t k);
// Number of MyNewPtr calls since the last FailAllocationAt.
uint64_t AllocationCount();
// True when this allocation is the one to fail. Called by MyNewPtr.
bool AllocShouldFail();

}  // namespace veltamor_fault

#endif
