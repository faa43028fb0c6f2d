// The armour object: whole blocks armoured and decoded through the text subsystem's armour
// (text/Armour.h tells the layout). The line end is the utility object's GetEOLCar.
#ifndef VELTAMOR_COMPAT_TYPBINASCII_H
#define VELTAMOR_COMPAT_TYPBINASCII_H

#include <cstdint>

#include "platform/VeltamorCodes.h"
#include "text/Armour.h"

class TypUtils;

class TypBinASCII {
  public:
    TypBinASCII() = default;
    TypBinASCII(const TypBinASCII &) = delete;
    TypBinASCII &operator=(const TypBinASCII &) = delete;
    virtual ~TypBinASCII() = default;

    // Slot 0: binds the utility object. Returns kNoErr.
    virtual int32_t InitCreate(TypUtils *utils);
    // Slot 1: armours `length` bytes into a new block of T bytes (no NUL). kNoErr, or kMemErr
    // (nothing handed out) when a block cannot be had or the text would not fit 32 bits.
    virtual int32_t BinToASCII(const unsigned char *data, uint32_t length, unsigned char **out,
                               uint32_t *outLength);
    // Slot 2: decodes the first armoured text in `text`. kNoErr or kCRCErr hand out a block of
    // L + 3 bytes whose first L = *outLength bytes are the data; kPbErr (undecodable) and
    // kMemErr hand out nothing (*out is null).
    virtual int32_t ASCIIToBin(const unsigned char *text, uint32_t length, unsigned char **out,
                               uint32_t *outLength);
    // Slot 3: releases nothing. Returns kNoErr.
    virtual int32_t Kill();

  private:
    TypUtils *utils_ = nullptr;
};

// The armour's alphabet: character v stands for the 6-bit value v.
using veltamor::armour::kSafe;

#endif
