// The pad cipher and the key file header operations.
//
// Crypt seals n bytes with a key file into an encrypted block of n + 224 bytes: a copy of the
// key file's header (position = first key byte used, counter = the key file's new counter)
// followed by the bytes exclusive-or the key stream. The key is a ring: byte i of the stream
// is key byte (position + i) mod key length. Sealing advances the key file's position and
// counter; UnCrypt opens a block with the key file its header names and never writes a key
// file.
//
// Every block handed out comes from the utility object's MyNewPtr and belongs to the caller.
#ifndef VELTAMOR_CRYPTO_TYPCRYPTO_H
#define VELTAMOR_CRYPTO_TYPCRYPTO_H

#include <cstdint>

#include "crypto/TypKeyHeader.h"
#include "platform/VeltamorCodes.h"

class TypUtils;
class TypFileRef;

class TypCrypto {
  public:
    TypCrypto() = default;
    TypCrypto(const TypCrypto &) = delete;
    TypCrypto &operator=(const TypCrypto &) = delete;
    virtual ~TypCrypto() = default;

    // Slot 0: stores the utility object. Returns kNoErr.
    virtual int32_t InitCreate(TypUtils *utils);
    // Slot 1: holds nothing to release. Returns kNoErr.
    virtual int32_t Kill();
    // Slot 2: hands out a 20-byte block of which 10 bytes count: "DORVAN" and four spaces;
    // writes "DORVAN" into `signature` (at least 7 bytes). Reads nothing of its input.
    virtual int32_t DecrypterPJ(const unsigned char *data, uint32_t length, unsigned char **out,
                                uint32_t *outLength, char *signature);
    // Slot 3: fills buffer[0, 224) with the key file's header and buffer[224, 224 + n) with n
    // key stream bytes. `flag` 1 (seal): the stream starts at the key file's stored position,
    // and the header is rewritten with the advanced position and counter (under an exclusive
    // lock, synced to disk before returning). `flag` 0 (open): the stream starts at `start`
    // and the key file is not changed. The buffer's header is left in standard order with
    // the stream's starting position.
    virtual int32_t GetLinearKey(unsigned char *buffer, uint32_t n, TypFileRef *key, uint32_t start,
                                 int32_t flag);
    // Slot 4: seals n bytes with the key file into *out (n + 224 bytes). On failure the block
    // is still handed out (meaningless) unless it could not be had (kMemErr).
    virtual int32_t Crypt(const unsigned char *data, uint32_t n, unsigned char **out,
                          uint32_t *outLength, TypFileRef *key);
    // Slot 5: opens one encrypted block of `length` bytes. The block's header is converted to
    // local order in place. kFrameTooShort below 224 bytes, kBadKeyHeader for a version other
    // than kVersion (nothing handed out); KeyNotFoundErr when the named key file is missing
    // and other fill failures hand out an unfilled block of length - 224 bytes.
    virtual int32_t UnCrypt(unsigned char *block, uint32_t length, unsigned char **out,
                            uint32_t *outLength);
    // Slot 6: reads a key file's header (mode 1) and converts it to local order.
    virtual int32_t GetKeyKeyHeader(TypKeyHeader *header, TypFileRef *key);
    // Slot 7: standard order to local order, in place.
    virtual void ConvertHeaderForLocalOS(TypKeyHeader *header);
    // Slot 8: local order to standard order, in place.
    virtual void ConvertHeaderToStandard(TypKeyHeader *header);
    // Slot 9: writes the key comment of a key file into `buffer` (256 bytes):
    // "$VELTAMOR initial, clef v1 Master.124 MID 7" and the line end; "Erreur Clef" and the
    // line end when the header cannot be read or has no name.
    virtual int32_t GetKeyComment(char *buffer, TypFileRef *key);
    // Slot 10: the name (at most 40 bytes) of the key that sealed a block, into `name` (at
    // least 41 bytes). The block's header is converted to local order in place.
    virtual int32_t GetCryptedFor(unsigned char *block, uint32_t length, char *name);

  protected:
    TypUtils *utils_ = nullptr;

  private:
    // The fill behind GetLinearKey, with the header and the key stream in two places:
    // `headerBytes` (224 bytes) receives the key file's header, left in standard order with
    // the stream's starting position; `stream` receives the n key stream bytes. On failure
    // the stream holds nothing that counts.
    int32_t FillFromKey(unsigned char *headerBytes, unsigned char *stream, uint32_t n,
                        TypFileRef *key, uint32_t start, int32_t flag);
    // Reads the n key stream bytes from `position` on, one read per stretch up to the key's
    // end. Every run is read even after a short one; any short run fails the whole fill.
    int32_t ReadKeyStream(TypFileRef *key, unsigned char *stream, uint32_t n, int32_t keyLength,
                          int32_t *position);
    // Writes the advanced header (local order) back at the start of the key file, in
    // standard order, and pushes it to the disk.
    int32_t RewriteHeader(TypFileRef *key, const TypKeyHeader &local);
    // Copies a block's header out into an aligned header and converts it to local order;
    // PutBackHeader stores it into the block again.
    void TakeBlockHeader(const unsigned char *block, TypKeyHeader *header);
    void PutBackHeader(const TypKeyHeader &header, unsigned char *block);
};

// The class the drivers create; it behaves as its base.
class TypCryptoUnix : public TypCrypto {};

#endif
