/*
 * Runs vltopt::OptionParser over argument vectors with the option string "s:k:". Every getopt
 * step, code and value, is compared against the expected list, as is the text the parser writes to
 * its error stream. Unknown letters and missing values give "?" and an "illegal option" line. A
 * plain argument comes back as -1 with its text, and the end as -1 with null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vltuncrypt/OptionParser.h"

namespace {

// The result of one getopt call.
struct Step {
    int32_t code;
    const char *value;  // null: no value
};

struct Case {
    std::vector<const char *> argv;
    // The list ends with (-1, null), the step at which Parse stops.
    std::vector<Step> steps;  // up to and including the end (-1, null)
    const char *errors;
};

std::string Parse(const Case &c, std::vector<Step> &got) {
    // The parser writes its diagnostics to a temporary file, which is read back after a rewind.
    std::FILE *errors = std::tmpfile();
    vltopt::OptionParser parser(static_cast<int>(c.argv.size()), c.argv.data(), "s:k:", errors);
    // Capped at 32 calls, so a parser that never reports the end cannot loop forever.
    for (int guard = 0; guard < 32; ++guard) {
        // The value starts as the non-null pointer 1. Every expected null therefore proves that
        // getopt itself wrote the value.
        const char *value = reinterpret_cast<const char *>(1);
        const int32_t code = parser.getopt(&value);
        got.push_back({code, value});
        // -1 alone does not end the run: -1 with "abc" is a plain argument, and calls continue.
        if (code == -1 && value == nullptr) break;
    }
    std::rewind(errors);
    std::string text;
    for (int ch; (ch = std::fgetc(errors)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(errors);
    return text;
}

TEST(OptionParser, ArgumentVectors) {
    const Case cases[] = {
        {{"vltuncrypt"}, {{-1, nullptr}}, ""},
        {{"vltuncrypt", "-s", "mail.txt", "-k", "/keys/"},
         {{'s', "mail.txt"}, {'k', "/keys/"}, {-1, nullptr}},
         ""},
        {{"vltuncrypt", "-smail.txt"}, {{'s', "mail.txt"}, {-1, nullptr}}, ""},
        {{"vltuncrypt", "-s", "a", "-s", "b"}, {{'s', "a"}, {'s', "b"}, {-1, nullptr}}, ""},
        {{"vltuncrypt", "-v", "-s", "m"},
         {{'?', nullptr}, {0, nullptr}, {'s', "m"}, {-1, nullptr}},
         "\nvltuncrypt: illegal option -- v"},
        {{"vltuncrypt", "-s", "-k"},
         {{'?', "-k"}, {0, nullptr}, {-1, nullptr}},
         "\nvltuncrypt: illegal option -- s"},
        {{"vltuncrypt", "abc"}, {{-1, "abc"}, {-1, nullptr}}, ""},
        {{"vltuncrypt", "-"}, {{0, nullptr}, {-1, nullptr}}, ""},
        // A value missing at the very end is refused; nothing is read past the vector.
        {{"vltuncrypt", "-k"},
         {{'?', nullptr}, {-1, nullptr}},
         "\nvltuncrypt: illegal option -- k"},
        // ":" is found in the option string "s:k:", where no ":" follows it: an option without
        // a value.
        {{"vltuncrypt", "-:", "-s", "m"}, {{':', nullptr}, {'s', "m"}, {-1, nullptr}}, ""},
        // Letters grouped behind one "-", the value in the next argument.
        {{"vltuncrypt", "-xs", "f"},
         {{'?', nullptr}, {'s', "f"}, {-1, nullptr}},
         "\nvltuncrypt: illegal option -- x"},
    };
    for (const Case &c : cases) {
        std::vector<Step> got;
        const std::string errors = Parse(c, got);
        std::string where;
        for (const char *a : c.argv) where += std::string(a) + " ";
        // Sizes are checked first, so indexing c.steps by i stays in range.
        ASSERT_EQ(got.size(), c.steps.size()) << where;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, c.steps[i].code) << where << " step " << i;
            // An expected null is compared as a pointer. Otherwise ASSERT_NE stops the test before
            // STREQ could read a null.
            if (c.steps[i].value == nullptr) {
                EXPECT_EQ(got[i].value, nullptr) << where << " step " << i;
            } else {
                ASSERT_NE(got[i].value, nullptr) << where << " step " << i;
                EXPECT_STREQ(got[i].value, c.steps[i].value) << where << " step " << i;
            }
        }
        EXPECT_EQ(errors, c.errors) << where;
    }
}

}  // namespace
