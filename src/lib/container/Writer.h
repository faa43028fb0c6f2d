// Writing an attachment container front to back, an entry at a time, from files.
//
// The head tells the format, the sender, the recipient and how many entries follow; then each
// entry is written whole before the next one is read. A stored entry streams from its file
// through a fixed piece, its record's stored length being the file's size. An LZO entry is read
// whole (at most kMaxUnpacked bytes: no reader could unpack more), packed by one
// lzo1x_1_compress into a block of the worst-case packed size, and written with the packed
// length in its record. Memory holds one entry's buffers at most, reused from entry to entry
// and wiped when the writer goes.
//
// The bytes written are those TypPieceJointe::GetStruct gives for the same head and entries.
// Each writer has its own compression work area: writers in several threads share nothing.
#ifndef VELTAMOR_CONTAINER_WRITER_H
#define VELTAMOR_CONTAINER_WRITER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/Format.h"
#include "platform/ByteSink.h"
#include "platform/Files.h"
#include "platform/SecureBuffer.h"

namespace veltamor::container {

class Writer {
  public:
    // Writes into `out`, which must outlive the writer.
    explicit Writer(ByteSink &out) : out_(out) {}
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // The head. Entries are LZO-packed when `format` is kformatLZOcompresse and stored as they
    // are otherwise. kPbErr when the head is written already, for a sender longer than
    // kMaxSender or a recipient longer than kMaxRecipient characters, a text holding a NUL, or
    // a count outside 0..kMaxEntries; kMemErr; the sink's failure.
    int32_t WriteHead(int32_t format, const std::string &sender, const std::string &recipient,
                      int32_t entries);

    // One entry: `record` (carried as it is, but for its stored length, set here), `name` (no
    // NUL) and the bytes of `source`, a file opened and not read yet: the size it had when it
    // was opened. Failures: kPbErr (no head, every announced entry written already, a name
    // holding a NUL); kAttachmentToBig (a file larger than an entry holds: 2147483647 bytes
    // stored, kMaxUnpacked packed); kFrameTooLong (the container would pass kMaxBlock);
    // kMemErr; kErrLZOInit or kErrLZOCompress; kOtherErr when the file cannot be read whole
    // (readFailed(), source.error()); the sink's failure. A failure before any byte of the
    // entry reaches the sink leaves the writer as it was; after one while the entry is being
    // written the writer answers every call with that failure.
    int32_t WriteEntry(const TypInfo &record, const std::string &name, InputFile &source);

    // The end marker, once every announced entry is written (kPbErr before).
    int32_t Finish();

    // Bytes handed to the sink so far.
    uint64_t written() const { return written_; }
    // Whether the last failure was reading an entry's file.
    bool readFailed() const { return readFailed_; }

  private:
    int32_t Put(unsigned char *bytes, size_t count);
    // Stops the writer for good with `code`.
    int32_t Stop(int32_t code);
    // Reads the whole file into plain_ and packs it into packed_.
    int32_t Pack(InputFile &source, size_t size, size_t *packedLength);
    // Streams `size` bytes of the file to the sink through piece_.
    int32_t Stream(InputFile &source, uint64_t size);

    ByteSink &out_;
    bool headWritten_ = false;
    bool packing_ = false;
    int32_t announced_ = 0;
    int32_t entries_ = 0;
    uint64_t written_ = 0;
    int32_t stopped_ = kNoErr;
    bool readFailed_ = false;
    SecureBuffer piece_;   // a stored entry's bytes on their way
    SecureBuffer plain_;   // an LZO entry's bytes, whole
    SecureBuffer packed_;  // and packed
    SecureBuffer work_;    // the compression work area
};

}  // namespace veltamor::container

#endif
