// The progress bar of long sealings and openings: drawn once the work has taken its time,
// names the file with control characters escaped, and is wiped when the work ends.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "vlt/Vlt.h"

namespace {

std::string Contents(std::FILE *file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char piece[256];
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, file)) > 0;) text.append(piece, got);
    return text;
}

TEST(ProgressBar, DrawsTheShareDoneAndWipesItselfAtTheEnd) {
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        vlt::ProgressBar bar("mail\033[2Jbox", out, std::chrono::milliseconds(0));
        auto callback = bar.Callback();
        ASSERT_TRUE(callback);
        callback(uint64_t{48} << 20, uint64_t{96} << 20);
        // A second call within a tenth of a second is not drawn.
        callback(uint64_t{96} << 20, uint64_t{96} << 20);
    }
    EXPECT_EQ(Contents(out),
              "\rvlt: mail?[2Jbox [###############               ]  50% of 96 MiB"
              "\r\033[K");
    std::fclose(out);
}

TEST(ProgressBar, ShortWorkDrawsNothing) {
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        vlt::ProgressBar bar("mail", out, std::chrono::milliseconds(60000));
        bar.Callback()(1, 2);
    }
    EXPECT_EQ(Contents(out), "");
    std::fclose(out);
}

TEST(ProgressBar, QuietOrNoTerminalDrawsNothing) {
    // The test's standard error is not a terminal under ctest; --quiet silences it anyway.
    vlt::ProgressBar quiet("mail", true);
    EXPECT_FALSE(quiet.Callback());
}

}  // namespace
