// The text filtering slots of the utility object, over the text subsystem.
#include <cstdio>
#include <cstring>

#include "compat/TypUtils.h"
#include "text/Filter.h"

const char *TypUtils::GetEOLCar() {
    eol_[0] = '\n';
    eol_[1] = '\0';
    return eol_;
}

int32_t TypUtils::FiltrerTexte(unsigned char **block, uint32_t *length) {
    if (block == nullptr || length == nullptr || *block == nullptr) return kNoErr;
    veltamor::text::SealCharacters(*block, *length);
    return kNoErr;
}

int32_t TypUtils::FiltrerTexteInverse(unsigned char **block, uint32_t *length) {
    if (block == nullptr || length == nullptr) return kNoErr;
    const unsigned char *in = *block;
    const uint32_t n = (in == nullptr) ? 0 : *length;

    char eol[16];
    std::snprintf(eol, sizeof eol, "%s", GetEOLCar());
    const size_t m = std::strlen(eol);

    // The text grows only when a line end is longer than the CR it replaces.
    uint64_t newLength = n;
    if (m != 1) {
        newLength = n + (static_cast<uint64_t>(m) - 1) * veltamor::text::CountSealedLineEnds(in, n);
        if (newLength > UINT32_MAX) return kMemErr;
    }
    // The new block is reserved before anything is changed: without it the caller's block
    // stays as it was.
    unsigned char *out = MyNewPtr(static_cast<uint32_t>(newLength));
    if (out == nullptr) return kMemErr;
    veltamor::text::OpenCharactersWithLineEnd(in, n, out, eol, m);
    MyDisposeptr(block, n);
    *block = out;
    *length = static_cast<uint32_t>(newLength);
    return kNoErr;
}
