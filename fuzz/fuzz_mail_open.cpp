// Any bytes as an e-mail message handed to the opening of sealed messages: it passes
// unchanged, or fails with a result code and makes no target; never a crash.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "mail/Mail.h"
#include "mail/Mime.h"

namespace {

// Reads the whole file in 4096-byte pieces; a file that cannot be opened gives an empty string.
std::string Contents(const std::string &path) {
    std::string text;
    if (std::FILE *in = std::fopen(path.c_str(), "rb")) {
        char piece[4096];
        for (size_t got; (got = std::fread(piece, 1, sizeof piece, in)) > 0;)
            text.append(piece, got);
        std::fclose(in);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One scratch folder per process; every input reuses the same two paths inside it.
    static veltamor::mail::ScratchFolder folder;
    const std::string source = folder.Path("message");
    const std::string target = folder.Path("opened");
    // The request names paths, not bytes, so the input is written to a file first; an empty input
    // gives an empty file.
    std::FILE *out = std::fopen(source.c_str(), "wb");
    fuzzsupport::Require(out != nullptr, "a temporary file");
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);

    veltamor::mail::MailOpenRequest request;
    request.source = source;
    request.target = target;
    request.keyFolder = fuzzsupport::FixtureKeyFolder();
    veltamor::mail::MailOpenReport report;
    const veltamor::Outcome outcome = veltamor::mail::OpenMessage(request, &report);
    // A failed outcome must leave no file at the target; a message judged not sealed must reach
    // the target byte for byte.
    if (!outcome.ok()) {
        fuzzsupport::Require(::access(target.c_str(), F_OK) != 0, "no target after a failure");
    } else if (report.result == veltamor::mail::MailOpenReport::Result::kNotSealed) {
        fuzzsupport::Require(
            Contents(target) == std::string(reinterpret_cast<const char *>(data), size),
            "a message that is not sealed passes unchanged");
    }
    ::unlink(source.c_str());
    ::unlink(target.c_str());
    return 0;
}
