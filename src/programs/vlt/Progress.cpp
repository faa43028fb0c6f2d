// The progress bar of long sealings and openings: on standard error, only when it is a
// terminal, only once the work has taken a second, at most ten times a second, and wiped when
// the work ends.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "vlt/Vlt.h"

namespace vlt {

namespace {

constexpr auto kQuietFor = std::chrono::milliseconds(1000);
constexpr auto kEvery = std::chrono::milliseconds(100);
constexpr int kWidth = 30;

}  // namespace

ProgressBar::ProgressBar(const std::string &file, bool quiet)
    : ProgressBar(file, stderr, kQuietFor) {
    shown_ = !quiet && ::isatty(STDERR_FILENO) == 1;
}

ProgressBar::ProgressBar(const std::string &file, std::FILE *out,
                         std::chrono::milliseconds quietFor)
    : file_(Printable(file)),
      out_(out),
      shown_(true),
      quietFor_(quietFor),
      start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() {
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
}

std::function<void(uint64_t, uint64_t)> ProgressBar::Callback() {
    if (!shown_) return {};
    return [this](uint64_t done, uint64_t total) { Show(done, total); };
}

void ProgressBar::Show(uint64_t done, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < quietFor_ || now - last_ < kEvery || total == 0) return;
    last_ = now;
    drawn_ = true;
    const int filled = static_cast<int>(kWidth * (done > total ? total : done) / total);
    std::fprintf(out_, "\rvlt: %s [%.*s%*s] %3d%% of %" PRIu64 " MiB", file_.c_str(), filled,
                 "##############################", kWidth - filled, "",
                 static_cast<int>(100 * done / total), total >> 20);
    std::fflush(out_);
}

}  // namespace vlt
