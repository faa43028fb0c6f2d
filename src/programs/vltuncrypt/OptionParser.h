// The command line's own option parser (kept apart from the system library's getopt, whose
// behaviour differs): one pass over one argument vector.
//
// Each call answers:
//   an option letter   a known option; for an option with a value, *value points at it
//   '?' (63)           an illegal letter, or an option whose value begins with "-" or is
//                      missing; the message "\n<program>: illegal option -- <letter>" has been
//                      written to the error stream
//   -1, *value null    end of the arguments
//   -1, *value set     a non-option argument (not beginning with "-"), *value points at it
//   0                  the argument ended after an illegal letter or a refused value, or is a
//                      lone "-"; the parser moved on to the next argument
// Letters may be grouped behind one "-"; a value may follow its letter in the same argument
// or stand in the next one. An option with a value given as the very last argument is refused
// like a value beginning with "-": nothing is read past the argument vector.
#ifndef VELTAMOR_APP_CLI_OPTIONPARSER_H
#define VELTAMOR_APP_CLI_OPTIONPARSER_H

#include <cstdint>
#include <cstdio>

namespace vltopt {

class OptionParser {
  public:
    // `errors` receives the illegal-option messages (standard error in the program).
    OptionParser(int argc, const char *const *argv, const char *options, std::FILE *errors = stderr)
        : argc_(argc), argv_(argv), options_(options), errors_(errors) {}

    int32_t getopt(const char **value);

    int32_t optind() const { return optind_; }

  private:
    void ReportIllegal(char letter);

    int argc_;
    const char *const *argv_;
    const char *options_;
    std::FILE *errors_;
    int32_t optind_ = 1;
    int32_t offset_ = 0;
};

}  // namespace vltopt

#endif
