// The year of the key files that sealing uses now.
#ifndef VELTAMOR_PLATFORM_CLOCK_H
#define VELTAMOR_PLATFORM_CLOCK_H

#include <cstdint>

namespace veltamor {

// The current local year counted from 1900 (124 in 2024), read as a 16-bit value; a value of
// 89 or less is taken as a two-digit year of the 2000s and raised by 100.
int32_t LocalYearSince1900();

}  // namespace veltamor

#endif
