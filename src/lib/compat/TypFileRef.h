// File references: one object per file, giving whole-file access by path.
//
// Open modes of OpenDF: 0 existing file read/write ("r+b"), 1 read only ("rb"), 2 created or
// emptied, read/write ("w+b"). Every failure is a result code (kOtherErr from the system);
// nothing is printed. Positions and lengths are 32-bit: the largest file handled is 2147483647
// bytes.
//
// Key files and plain text go through these references: reads and writes go straight between
// the caller's buffers and the file, through no buffer of a stream library that would keep
// copies of the bytes and release them unwiped.
//
// Calling order: create; InitCreate and set the path (either order); Exists/Delete/OpenDF;
// GetLength, SetFilePos, Read, Write; CloseDF; Kill; delete. Kill never closes the file, but
// the destructor does, so a reference can never leak an open file.
#ifndef VELTAMOR_PLATFORM_TYPFILEREF_H
#define VELTAMOR_PLATFORM_TYPFILEREF_H

#include <cstdint>

#include "platform/VeltamorCodes.h"

class TypUtils;

// Portable base: every operation does nothing and succeeds, GetLength gives 0.
class TypFileRef {
  public:
    TypFileRef() = default;
    TypFileRef(const TypFileRef &) = delete;
    TypFileRef &operator=(const TypFileRef &) = delete;
    virtual ~TypFileRef() = default;

    virtual int32_t InitCreate(TypUtils *utils);                         // slot 0
    virtual int32_t Kill();                                              // slot 1
    virtual int32_t OpenDF(int32_t mode);                                // slot 2
    virtual int32_t GetLength(int32_t *length);                          // slot 3
    virtual int32_t SetFilePos(uint32_t offset);                         // slot 4
    virtual int32_t Read(unsigned char *buffer, uint32_t count);         // slot 5
    virtual int32_t Write(const unsigned char *buffer, uint32_t count);  // slot 6
    virtual int32_t CloseDF();                                           // slot 7
    virtual int32_t Exists();                                            // slot 8
    virtual int32_t Delete();                                            // slot 9
    virtual int32_t IsOpend();                                           // slot 10

    // Key file safety, after the classic slots. LockExclusive takes an exclusive advisory
    // lock on the file (waiting for it) until Unlock; Sync pushes what was written to the
    // disk. The base does nothing and succeeds.
    virtual int32_t LockExclusive();
    virtual int32_t Unlock();
    virtual int32_t Sync();

  protected:
    TypUtils *utils_ = nullptr;
};

// The implementation over file descriptors.
class TypFileRefUnix : public TypFileRef {
  public:
    static constexpr uint32_t kMaxPath = 255;

    ~TypFileRefUnix() override;

    int32_t InitCreate(TypUtils *utils) override;
    int32_t OpenDF(int32_t mode) override;
    int32_t GetLength(int32_t *length) override;
    int32_t SetFilePos(uint32_t offset) override;
    int32_t Read(unsigned char *buffer, uint32_t count) override;
    int32_t Write(const unsigned char *buffer, uint32_t count) override;
    int32_t CloseDF() override;
    int32_t Exists() override;
    // Removes the file or link at `path`. kNoErr when there is nothing to remove or it is not
    // writable (nothing removed); kOtherErr, nothing removed, for anything else (a device, a
    // pipe, a folder).
    int32_t Delete() override;
    int32_t IsOpend() override;
    int32_t LockExclusive() override;
    int32_t Unlock() override;
    int32_t Sync() override;

    // Slot 11: 0 -> kNoErr, -43 -> kFNFErr, anything else -> kOtherErr.
    virtual int32_t MacOStoPrivateError(int16_t status);

    // Bounded copy into `path`: kOtherErr (path left empty) when `text` is null or longer
    // than kMaxPath characters.
    int32_t SetPath(const char *text);
    // Bounded concatenation of up to four parts into `path`, with the same refusal.
    int32_t SetPathParts(const char *a, const char *b, const char *c = "", const char *d = "");

    // Path of the file, at most kMaxPath characters and a NUL. Public: callers set it (with
    // SetPath) before Exists, Delete or OpenDF.
    char path[kMaxPath + 1] = {};

  private:
    int16_t open_ = 0;
    int fd_ = -1;
    int lockFd_ = -1;
};

#endif
