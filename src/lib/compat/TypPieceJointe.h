// The attachment container: several files, each with its name and information record, packed
// into one self-describing block, stored as they are or LZO1X-1-compressed.
//
// The stored block is laid out as container/Format.h writes it down: signature, format, sender
// field, recipient, entry count, the entries (record, name, data) and the end marker, every
// integer big-endian. A reader finds the signature anywhere in the first 72 bytes of a block
// longer than 72 bytes.
//
// Packing: create, InitCreate2 with the format, SetExpediteur, SetDestinataire, AddBlock for
// each file, GetStruct, Kill, destroy. Unpacking: create, InitCreate, LoadStruct, GetNbFiles,
// GetDataN / GetNameN / GetInfoN for each index, Kill, destroy.
//
// The object holds its per-entry tables inline (knbmaxpj slots, about 80 KB): create it with
// new or std::make_unique, not on the stack. The utility object must outlive it.
//
// Blocks given to LoadStruct may come from anyone: every stored count, length and field is
// checked against the block before it is used, and a block that breaks a bound gives kPbErr
// with the entries read before the fault kept.
//
// Every packing has its own LZO work area: containers in several threads share nothing.
#ifndef VELTAMOR_CONTAINER_TYPPIECEJOINTE_H
#define VELTAMOR_CONTAINER_TYPPIECEJOINTE_H

#include <cstdint>

#include "compat/TypUtils.h"
#include "container/Format.h"
#include "container/TypInfo.h"

class TypPieceJointe {
  public:
    // Longest sender text (the field holds it and a NUL).
    static constexpr int32_t kLenMaxExpediteur = veltamor::container::kMaxSender;
    // Longest recipient text (the field holds it and a NUL).
    static constexpr int32_t kLenMaxDestinataire = veltamor::container::kMaxRecipient;
    // The signature that opens every stored block.
    static constexpr const char (&kSignature)[sizeof veltamor::container::kSignature] =
        veltamor::container::kSignature;

    TypPieceJointe() = default;
    TypPieceJointe(const TypPieceJointe &) = delete;
    TypPieceJointe &operator=(const TypPieceJointe &) = delete;

    // Slot 0: InitCreate through the object's own slot, then the format. Returns the result
    // of InitCreate.
    virtual int32_t InitCreate2(TypUtils *utils, int32_t format);
    // Slot 1: the sender text; a longer text is cut to kLenMaxExpediteur characters.
    virtual void SetExpediteur(const char *text);
    // Slot 2: copies the sender text with its NUL into `buffer` (at least 200 bytes).
    virtual void GetExpediteur(char *buffer);
    // Slot 3: the recipient text; a longer text is cut to kLenMaxDestinataire characters.
    virtual void SetDestinataire(const char *text);
    // Slot 4: appends one entry. `info` is copied into the entry's record; `name` is copied.
    // Format 1: the entry's data is the caller's block itself, and info->storedLength must
    // equal `length`. Format 2: the data is compressed into a new block, info->storedLength
    // (the caller's record) is set to the packed length and the caller's block is disposed of.
    // On success the container owns the caller's block in both formats. On failure nothing
    // is counted and the caller keeps its block: kPbErr (container full, negative length,
    // stored length other than the length in format 1, null record or name), kMemErr,
    // kErrLZOInit, kErrLZOCompress.
    virtual int32_t AddBlock(TypInfo *info, unsigned char *data, int32_t length, const char *name);
    // Slot 5: reads a stored block into the container (the caller keeps its block).
    // kNoErr with nothing loaded when the block is 72 bytes or shorter or has no signature in
    // its first 72 bytes; kNoErr with no entry when the recipient length is above 9999.
    // An LZO entry that does not unpack stays packed and gives kErrLZOCompress (or
    // kErrLZOInit) while later entries still load; a block that breaks a bound (truncated
    // field, negative or oversized length or count) gives kPbErr and an allocation failure
    // kMemErr, both ending the reading with the entries read so far kept. The result is the
    // last failure's code.
    virtual int32_t LoadStruct(const unsigned char *block, int32_t length);
    // Slot 6: serialises the container into a new block of exactly the needed length, which
    // the caller owns. kMemErr when it cannot be obtained or would exceed INT32_MAX bytes.
    virtual int32_t GetStruct(unsigned char **block, int32_t *length);
    // Slot 7: disposes of every entry's name and data and empties the container.
    virtual int32_t Kill();
    // Slot 8: the entry count.
    virtual int32_t GetNbFiles();
    // Slot 9: the entry's data and length; the data still belongs to the container.
    // kOtherErr, outputs untouched, when the index is not an entry's.
    virtual int32_t GetDataN(int32_t index, unsigned char **data, int32_t *length);
    // Slot 10: a record from its 48 stored bytes, gaps skipped (zero in the record), no swap.
    virtual void InternalFillInfoFromBuffer(const unsigned char *buffer, TypInfo *info);
    // Slot 11: the 48 stored bytes of a record, gaps zero, no swap.
    virtual void InternalFillBufferFromInfo(const TypInfo *info, unsigned char *buffer);
    // Slot 12: swaps the six 16-bit and eight 32-bit fields in place (both directions).
    virtual void SwapInfoBlock(TypInfo *info);
    // Slot 13: binds the utility object; format 1, empty sender, no entry. The recipient is
    // left as it is.
    virtual int32_t InitCreate(TypUtils *utils);

    // Releases entries still held (a caller that skipped Kill).
    virtual ~TypPieceJointe();

    // The entry's name (NUL-terminated, still the container's). kOtherErr, output untouched,
    // when the index is not an entry's.
    int32_t GetNameN(int32_t index, const char **name) const;
    // A copy of the entry's record. kOtherErr, output untouched, when the index is not an
    // entry's.
    int32_t GetInfoN(int32_t index, TypInfo *info) const;
    // The recipient text (NUL-terminated, still the container's): what SetDestinataire or
    // LoadStruct put there, empty in a new container.
    const char *Destinataire() const { return destinataire_; }

  private:
    bool IsEntry(int32_t index) const { return index >= 0 && index < count_; }
    // A reading position in a stored block (defined with the operations).
    class Cursor;

    // Runs the serialisation sequence through MyAppendToPtr (write 0 measures, 1 copies).
    // False when the position would pass INT32_MAX.
    bool Serialise(unsigned char *destination, int32_t *position, int32_t write);
    // Reads `entries` entries from the cursor on (see LoadStruct).
    int32_t LoadEntries(Cursor &in, int32_t entries);
    // The decompression block of one LoadStruct, grown on demand up to kLZOMacDataSize.
    struct WorkArea {
        unsigned char *block = nullptr;
        uint32_t capacity = 0;
    };
    // Unpacks `packedLength` LZO1X bytes (at most kLZOMacDataSize unpacked) into a new block
    // of the exact unpacked length, through the reusable decompression block `work`.
    int32_t Unpack(const unsigned char *packed, int32_t packedLength, WorkArea *work,
                   unsigned char **unpacked, int32_t *unpackedLength);

    TypUtils *utils_ = nullptr;
    int32_t format_ = kformatnoncompresse;
    char expediteur_[kLenMaxExpediteur + 1] = {};
    char destinataire_[klenmaxdest] = {};
    int32_t count_ = 0;
    unsigned char *data_[knbmaxpj] = {};
    int32_t lengths_[knbmaxpj] = {};
    unsigned char *names_[knbmaxpj] = {};
    TypInfo infos_[knbmaxpj] = {};
};

#endif
