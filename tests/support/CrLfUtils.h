// A utility object whose line end is CR LF, as a platform with two-character line ends has.
#ifndef VELTAMOR_TESTS_CRLFUTILS_H
#define VELTAMOR_TESTS_CRLFUTILS_H

#include <cstring>

#include "compat/TypUtilsUnix.h"

namespace testsupport {

class CrLfUtils : public TypUtilsUnix {
  public:
    const char *GetEOLCar() override {
        std::strcpy(eol_, "\r\n");
        return eol_;
    }
};

}  // namespace testsupport

#endif
