// Reading any file as an attachment container with the streaming reader, entry by entry:
// never a crash, and every entry it reads whole is the one the class loads from the same bytes
// (name and data), in the same order.
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "compat/TypPieceJointe.h"
#include "compat/TypUtilsUnix.h"
#include "container/Reader.h"

namespace {

// The file the input is written to, made once per process.
const std::string &InputPath() {
    static const std::string path = fuzzsupport::FixtureKeyFolder() + "input.vpj";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const int fd = ::open(InputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fuzzsupport::Require(
        fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size) && ::close(fd) == 0,
        "input written");

    TypUtilsUnix utils;
    utils.InitCreate(nullptr);
    auto loaded = std::make_unique<TypPieceJointe>();
    loaded->InitCreate(&utils);
    loaded->LoadStruct(data, static_cast<int32_t>(size));

    veltamor::InputFile in;
    fuzzsupport::Require(in.Open(InputPath()) == kNoErr, "input opens");
    veltamor::container::Reader reader(in);
    if (reader.ReadHead() == kNoErr && reader.found()) {
        while (reader.NextEntry()) {
            fuzzsupport::Collect entry;
            const int32_t read = reader.ReadData(entry);
            if (read != kNoErr) continue;
            const int32_t i = reader.index();
            unsigned char *bytes = nullptr;
            int32_t length = 0;
            const char *name = nullptr;
            fuzzsupport::Require(loaded->GetDataN(i, &bytes, &length) == kNoErr &&
                                     loaded->GetNameN(i, &name) == kNoErr,
                                 "every entry read whole is one the class loads");
            fuzzsupport::Require(reader.name() == name, "the same name");
            fuzzsupport::Require(entry.got == std::vector<unsigned char>(bytes, bytes + length),
                                 "the same data");
        }
    }
    loaded->Kill();
    return 0;
}
