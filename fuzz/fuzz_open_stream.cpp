// Opening arbitrary input through the core's opening job, as a sealed text and as a sealed
// binary block, against a fixture key folder: never a crash, never a key file written, and
// never more message bytes than the input can hold.
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "core/Jobs.h"

namespace {

class Count : public veltamor::ByteSink {
  public:
    int32_t Take(unsigned char *, size_t count) override {
        counted += count;
        return kNoErr;
    }
    uint64_t counted = 0;
};

// Modification time of a fixture key, to see that opening never writes one.
long Stamp(const std::string &folder, const char *name) {
    struct stat st {};
    if (::stat((folder + "Clefs/" + name).c_str(), &st) != 0) return -1;
    return static_cast<long>(st.st_mtim.tv_sec) * 1000000000L + st.st_mtim.tv_nsec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &folder = fuzzsupport::FixtureKeyFolder();
    const long master = Stamp(folder, "Master.124"), user = Stamp(folder, "user1.124");
    for (const bool armoured : {true, false}) {
        veltamor::core::OpeningJob job(folder, 0);
        fuzzsupport::Require(job.PrepareBuffers() == kNoErr, "buffers");
        Count message;
        job.Run(data, size, armoured, message);
        fuzzsupport::Require(job.result() != kNoErr || armoured || message.counted + 448 == size,
                             "an opened block is the message and two headers");
        fuzzsupport::Require(message.counted <= size, "no more bytes than the input holds");
    }
    fuzzsupport::Require(
        Stamp(folder, "Master.124") == master && Stamp(folder, "user1.124") == user,
        "opening never writes a key file");
    return 0;
}
