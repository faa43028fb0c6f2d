// The utility object: the one service object every other object of a driver call is bound to.
//
// It supplies memory blocks, copies, number text, byte order, the year text and the key folder
// path, and carries the text filtering (src/text/Filter.cpp), message marker
// (src/text/Markers.cpp) and key lookup (src/crypto/KeyLookup.cpp) operations.
//
// Memory blocks are handled as a pointer and an unsigned 32-bit length. A block comes from
// MyNewPtr (filled with spaces, 0x20) and goes back through MyDisposeptr, which releases it to
// the allocator and nulls the caller's pointer. Whoever holds the pointer owns the block.
//
// Every multi-byte integer stored in a file or in sealed data is big-endian; swaplong,
// swapUnsignedlong and swapshort convert in both directions on a little-endian host.
//
// The virtual operations are declared in their fixed slot order.
#ifndef VELTAMOR_PLATFORM_TYPUTILS_H
#define VELTAMOR_PLATFORM_TYPUTILS_H

#include <cstdint>

#include "platform/VeltamorCodes.h"

class TypFileRef;
struct TypKeyHeader;

class TypUtils {
  public:
    TypUtils() = default;
    TypUtils(const TypUtils &) = delete;
    TypUtils &operator=(const TypUtils &) = delete;
    virtual ~TypUtils() = default;

    // Slot 0: binds the object; the argument is not used. Returns kNoErr.
    virtual int32_t InitCreate(unsigned char *unused);
    // Slot 1: a new block of `size` bytes, every byte 0x20, or null. The base gives null.
    virtual unsigned char *MyNewPtr(uint32_t size);
    // Slot 2: releases *block (a block from MyNewPtr, or null) and sets *block to null.
    // A null `block` does nothing. `size` is not used.
    virtual void MyDisposeptr(unsigned char **block, uint32_t size);
    // Slot 3: copies `count` bytes from `source` to `destination` (source first). The areas
    // must not overlap. The base copies nothing.
    virtual void MyBlockMove(const unsigned char *source, unsigned char *destination,
                             uint32_t count);
    // Slot 4: writes `value` as "%d" text into `buffer` (at least 12 bytes).
    virtual void MyNumToString(int32_t value, char *buffer);
    // Slot 5: a new closed file reference for "<key folder>Clefs/<keyName>", or null. The
    // caller owns it (Kill, then delete). The base gives null.
    virtual TypFileRef *GetFileRefForKeyName(const char *keyName);
    // Slot 6: when *position + length <= sourceLength, copies `length` bytes of `source` at
    // *position to `destination` (skips them when destination is null) and advances
    // *position; otherwise does nothing at all.
    virtual void MyExtractFromPtr(const unsigned char *source, int32_t sourceLength,
                                  unsigned char *destination, int32_t length, int32_t *position);
    // Slot 7: when `write` is 1, copies `length` bytes of `source` to destination + *position;
    // in every case adds `length` to *position (a measuring pass uses write = 0).
    virtual void MyAppendToPtr(const unsigned char *source, int32_t length,
                               unsigned char *destination, int32_t *position, int32_t write);
    // Slot 8: a new closed file reference for the key file named by a header in local order,
    // or null when its version is not kVersion or its name cannot name a key file.
    virtual TypFileRef *GetKeyFileRef(TypKeyHeader *header);
    // Slot 9: writes `value` as 8 upper-case hexadecimal digits at *at and advances *at by 8.
    virtual void PushLongHexaAtAddress(uint32_t value, unsigned char **at);
    // Slot 10: reads 8 hexadecimal characters at *at, advances *at by 8, returns the value.
    // Characters outside 0-9/A-F are not refused ("a" counts as 42).
    virtual uint32_t PopHexaFromAddress(const unsigned char **at);
    // Slot 11: offset of the first occurrence of `pattern` in text[0, length), or -1.
    virtual int32_t FindSubString(const unsigned char *text, int32_t length, const char *pattern);
    // Slot 12: offset of the last occurrence of `pattern`, or -1.
    virtual int32_t FindSubStringFromEnd(const unsigned char *text, int32_t length,
                                         const char *pattern);
    // Slots 13-15: reverse the bytes in place when ShouldSwapBytes() is 1.
    virtual void swaplong(int32_t *value);
    virtual void swapUnsignedlong(uint32_t *value);
    virtual void swapshort(int16_t *value);
    // Slot 16: local text to the sealed character set, in place. Returns kNoErr.
    virtual int32_t FiltrerTexte(unsigned char **block, uint32_t *length);
    // Slot 17: sealed character set back to local text. Hands back a new block (the old one
    // is disposed of) and its length. On kMemErr the caller's block is left as it was.
    virtual int32_t FiltrerTexteInverse(unsigned char **block, uint32_t *length);
    // Slot 18: the platform's line end ("\n"), valid until the next call.
    virtual const char *GetEOLCar();
    // Slot 19: 1 on a little-endian host, 0 otherwise.
    virtual int32_t ShouldSwapBytes();

    // Message markers. Every block handed out is new and owned by the caller; the input
    // message is never changed.
    void GetParam(const unsigned char *message, int32_t length, const char *name, char *value);
    int32_t ExistParam(const unsigned char *message, int32_t length, const char *name);
    int32_t RemoveParamFromMessage(const unsigned char *text, uint32_t length, unsigned char **out,
                                   uint32_t *outLength);
    int32_t GetAllParamFromMessage(const unsigned char *text, uint32_t length, unsigned char **out,
                                   uint32_t *outLength);
    int32_t AddDestToMessage(const unsigned char *message, uint32_t length, unsigned char **out,
                             uint32_t *outLength, const char *to, const char *cc, const char *bcc);
    int32_t AddParamToMessage(const unsigned char *message, uint32_t length, unsigned char **out,
                              uint32_t *outLength, const char *params);
    // The recipient block "#DESTBEGIN#to,cc,bcc#DESTEND#": its length, and writing it at `at`
    // (null fields count as empty).
    static uint64_t DestBlockLength(const char *to, const char *cc, const char *bcc);
    void WriteDestBlock(unsigned char *at, const char *to, const char *cc, const char *bcc);
    // Length of the body of a message: the offset of its first "#DESTBEGIN#", or the whole
    // length when there is none (what RemoveParamFromMessage keeps).
    uint32_t MessageBodyLength(const unsigned char *text, uint32_t length);

    // Copies the key name (at most 63 bytes, no year) of a header in local order into `name`
    // (at least 64 bytes); empty when the version is not kVersion.
    void GetKeyNameFromKeyHeader(const TypKeyHeader *header, char *name);

    // Releases nothing. Returns kNoErr.
    int32_t Kill();

  protected:
    char eol_[8] = {};
};

#endif
