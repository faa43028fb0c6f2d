// Shared by the fuzz targets: a fixture key folder made once per process, with small
// deterministic key files, and a way to abort loudly on a broken promise.
#ifndef VELTAMOR_FUZZ_FUZZSUPPORT_H
#define VELTAMOR_FUZZ_FUZZSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteSink.h"
#include "platform/VeltamorCodes.h"

namespace fuzzsupport {

// Key length of the fixture keys.
constexpr uint32_t kFixtureKeyLength = 4096;
// Year of the fixture keys: their files are "Clefs/Master.124" and "Clefs/user1.124".
constexpr int32_t kFixtureYear = 2024;

// The fixture key folder (ending with "/"), made on first use in a temporary folder. Its key
// files are written afresh with position 0 when `fresh` is set.
const std::string &FixtureKeyFolder(bool fresh = false);

// Keeps every byte of a stream it is handed.
class Collect : public veltamor::ByteSink {
  public:
    int32_t Take(unsigned char *bytes, size_t count) override {
        got.insert(got.end(), bytes, bytes + count);
        return kNoErr;
    }
    std::vector<unsigned char> got;
};

// Aborts with a message when `condition` is false.
void Require(bool condition, const char *what);

}  // namespace fuzzsupport

#endif
