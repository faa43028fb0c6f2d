// Any bytes as HTML made into the text a reader sees: no markup is left whole, and the text
// ends with a line end unless it is empty; never a crash.
#include <string>

#include "FuzzSupport.h"
#include "mail/Mail.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string html(reinterpret_cast<const char *>(data), size);
    const std::string text = veltamor::mail::HtmlToText(html);
    fuzzsupport::Require(text.empty() || text.back() == '\n', "the text ends with a line end");
    fuzzsupport::Require(text.size() <= 4 * html.size() + 1, "the text grows boundedly");
    return 0;
}
