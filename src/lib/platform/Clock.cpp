/*
 * Gives the local year as years since 1900, for picking the current key files.
 */
#include "platform/Clock.h"

#include <ctime>

namespace veltamor {

int32_t LocalYearSince1900() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year already counts from 1900.
    auto year = static_cast<int16_t>(local.tm_year);
    if (year <= 89) year = static_cast<int16_t>(year + 100);
    return year;
}

}  // namespace veltamor
