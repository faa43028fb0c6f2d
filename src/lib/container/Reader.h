// Reading an attachment container from a file front to back, an entry at a time.
//
// The reader takes what TypPieceJointe::LoadStruct takes, with the same bounds: a block of 72
// bytes or fewer, or without the signature in its first 72 bytes, holds no container; a
// recipient length above 9999 ends the reading with nothing more to read and no failure; a
// count, length or field that does not fit in what is left of the file is a damaged container
// (kPbErr), found before anything is reserved for it. Files larger than kMaxBlock hold no
// container: no reader of blocks in memory could take them.
//
// For each entry the reader gives the record and the name, and then streams the data to a sink
// or skips it (a seek, nothing read). Stored data goes through a fixed piece. An LZO entry's
// packed bytes are read into a block of their stored length and unpacked into a block that
// starts small and grows up to kMaxUnpacked bytes; an entry that does not unpack stays packed
// and the next one can still be read. Memory holds one entry's buffers at most, reused from
// entry to entry and wiped when the reader goes.
#ifndef VELTAMOR_CONTAINER_READER_H
#define VELTAMOR_CONTAINER_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "container/Format.h"
#include "platform/ByteSink.h"
#include "platform/Files.h"
#include "platform/SecureBuffer.h"

namespace veltamor::container {

class Reader {
  public:
    // Reads `in`, an open file that must outlive the reader.
    explicit Reader(InputFile &in) : in_(in) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Reads the head from the start of the file (again, when called again). kNoErr, found()
    // telling whether the file holds a container; kPbErr for a damaged head; kOtherErr when the
    // file cannot be read (in.error()); status() gives the same.
    int32_t ReadHead();
    bool found() const { return found_; }
    // The head's fields: the format as stored, the sender and the recipient as texts (up to a
    // NUL, as the class gives them; the recipient empty when its length is above 9999), and
    // the number of entries the head announces (0 when nothing is to be read past the
    // recipient).
    int32_t format() const { return format_; }
    bool packed() const { return format_ == kformatLZOcompresse; }
    const std::string &sender() const { return sender_; }
    const std::string &recipient() const { return recipient_; }
    int32_t entryCount() const { return entries_; }

    // Moves to the next entry, past the data of the current one when it was not read, and reads
    // its record and name. False after the last entry, and when the reading ends on a failure
    // (status(): kPbErr, kMemErr, or kOtherErr when the file cannot be read).
    bool NextEntry();
    // The current entry: its place (0 for the first), its record as stored (the stored length
    // is the data's length in the file) and its name (up to a NUL, as the class gives it).
    int32_t index() const { return next_ - 1; }
    const TypInfo &record() const { return record_; }
    const std::string &name() const { return name_; }

    // Streams the current entry's data to `sink`: the stored bytes, or in format 2 the
    // unpacked ones. kNoErr; kErrLZOCompress or kErrLZOInit when the entry does not unpack (its
    // packed bytes are then at packedBytes(), and the next entry can still be read); kMemErr;
    // the sink's failure; kOtherErr when the file cannot be read (the reading ends: status()).
    // *length (when given) receives the bytes handed to the sink.
    int32_t ReadData(ByteSink &sink, uint64_t *length = nullptr);
    // After an entry that did not unpack: its record().storedLength packed bytes.
    const unsigned char *packedBytes() const { return packed_.data(); }

    // kNoErr, or the failure that ended the reading.
    int32_t status() const { return status_; }

  private:
    // Reads `count` bytes that must lie in what is left of the file: kPbErr when they do not,
    // kOtherErr when the file cannot be read. Either ends the reading.
    int32_t Take(unsigned char *into, uint64_t count);
    int32_t TakeInt(int32_t *value);
    // True when `count` bytes (count >= 0) lie in what is left of the file.
    bool Holds(int64_t count) const {
        return count >= 0 && static_cast<uint64_t>(count) <= size_ - position_;
    }
    int32_t End(int32_t code);
    int32_t SeekTo(uint64_t offset);
    int32_t Unpack(ByteSink &sink, uint64_t *length);
    int32_t Stream(ByteSink &sink, uint64_t *length);

    InputFile &in_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
    int32_t status_ = kNoErr;
    bool found_ = false;
    int32_t format_ = 0;
    std::string sender_;
    std::string recipient_;
    int32_t entries_ = 0;
    int32_t next_ = 0;          // entries whose record was read
    uint64_t nextEntryAt_ = 0;  // where the entry after the current one starts
    TypInfo record_{};
    std::string name_;
    SecureBuffer piece_;   // stored data on its way
    SecureBuffer packed_;  // an LZO entry's packed bytes
    SecureBuffer plain_;   // and unpacked
};

}  // namespace veltamor::container

#endif
