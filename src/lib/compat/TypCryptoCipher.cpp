// The pad cipher: key stream fills, sealing and opening of blocks.
//
// Key file safety:
// - A sealing holds an exclusive lock on its key file from the read of the stored position
//   until the rewritten header is on the disk, so two sealings running at once never take the
//   same key bytes. Opening takes no lock and never writes a key file.
// - A sealing never reaches the key's end (or its slice's): the stored position never wraps
//   round to key bytes used before.
// - A key file is believed only as far as its own size: a key length or position outside it
//   fails the fill before any key byte is read, and a failed fill never rewrites the header.
// - A failed fill leaves neither key bytes nor plain bytes in the block handed out.
#include <cstdint>
#include <cstring>

#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "compat/TypUtils.h"
#include "crypto/KeyRing.h"
#include "crypto/KeySlice.h"

namespace {

// What an unfilled byte of a block holds (the fill of a new block).
constexpr unsigned char kUnfilled = 0x20;

void Unfill(unsigned char *bytes, size_t count) {
    if (count != 0) std::memset(bytes, kUnfilled, count);
}

}  // namespace

int32_t TypCrypto::ReadKeyStream(TypFileRef *key, unsigned char *stream, uint32_t n,
                                 int32_t keyLength, int32_t *position) {
    auto at = static_cast<uint32_t>(*position);
    const int32_t status = veltamor::keys::ReadRing(
        keyLength, &at, stream, n, [key](uint32_t offset, unsigned char *into, size_t run) {
            int32_t read = key->SetFilePos(kKeyHeaderSize + offset);
            if (read == kNoErr) read = key->Read(into, static_cast<uint32_t>(run));
            return read;
        });
    if (status == kNoErr) *position = static_cast<int32_t>(at);
    return status;
}

int32_t TypCrypto::RewriteHeader(TypFileRef *key, const TypKeyHeader &local) {
    int32_t status = key->OpenDF(0);
    if (status != kNoErr) return status;
    TypKeyHeader stored;
    utils_->MyBlockMove(reinterpret_cast<const unsigned char *>(&local),
                        reinterpret_cast<unsigned char *>(&stored), kKeyHeaderSize);
    ConvertHeaderToStandard(&stored);
    status = key->SetFilePos(0);
    if (status == kNoErr) {
        status = key->Write(reinterpret_cast<const unsigned char *>(&stored), kKeyHeaderSize);
    }
    // The advanced position must be on the disk before the block that used the key bytes
    // leaves this process.
    if (status == kNoErr) status = key->Sync();
    const int32_t closed = key->CloseDF();
    return status != kNoErr ? status : closed;
}

int32_t TypCrypto::FillFromKey(unsigned char *headerBytes, unsigned char *stream, uint32_t n,
                               TypFileRef *key, uint32_t start, int32_t flag) {
    if (key == nullptr) return kOtherErr;
    const bool seal = flag != 0;
    if (seal) {
        const int32_t locked = key->LockExclusive();
        if (locked != kNoErr) return locked;
    }
    int32_t status = key->OpenDF(1);
    if (status != kNoErr) {
        if (seal) (void)key->Unlock();
        return status;
    }

    (void)key->SetFilePos(0);
    status = key->Read(headerBytes, kKeyHeaderSize);
    TypKeyHeader header;
    TakeBlockHeader(headerBytes, &header);
    const int32_t storedPosition = header.position;
    if (!seal) header.position = static_cast<int32_t>(start);

    // A header that could not be read whole tells nothing about the key.
    const uint32_t from = seal ? static_cast<uint32_t>(storedPosition) : start;
    if (status == kNoErr && veltamor::keys::StartsOutsideKey(header.keyLength, from, n)) {
        status = kOffsetOutOfRangeErr;
    }
    // A sealing ends strictly before the key's (or its slice's) end: no key byte is handed out
    // twice.
    if (status == kNoErr && seal && !veltamor::keys::FitsForSealing(header, n)) {
        status = kOffsetOutOfRangeErr;
    }
    if (status == kNoErr) {
        int32_t fileLength = 0;
        status = key->GetLength(&fileLength);
        if (status == kNoErr &&
            fileLength < static_cast<int64_t>(kKeyHeaderSize) + header.keyLength) {
            status = kOtherErr;  // the key file holds fewer key bytes than its header says
        }
    }
    int32_t position = static_cast<int32_t>(from);
    if (status == kNoErr) status = ReadKeyStream(key, stream, n, header.keyLength, &position);
    (void)key->CloseDF();

    if (seal) {
        if (status == kNoErr) {
            header.position = position;
            header.counter = veltamor::keys::NextCounter(header.counter);
            status = RewriteHeader(key, header);
        }
        (void)key->Unlock();
    }

    header.position = storedPosition;
    ConvertHeaderToStandard(&header);
    PutBackHeader(header, headerBytes);
    return status;
}

int32_t TypCrypto::GetLinearKey(unsigned char *buffer, uint32_t n, TypFileRef *key, uint32_t start,
                                int32_t flag) {
    if (n > UINT32_MAX - kKeyHeaderSize) return kMemErr;
    return FillFromKey(buffer, buffer + kKeyHeaderSize, n, key, start, flag);
}

int32_t TypCrypto::Crypt(const unsigned char *data, uint32_t n, unsigned char **out,
                         uint32_t *outLength, TypFileRef *key) {
    *out = nullptr;
    *outLength = 0;
    if (n > UINT32_MAX - kKeyHeaderSize) return kMemErr;
    unsigned char *block = utils_->MyNewPtr(n + kKeyHeaderSize);
    if (block == nullptr) return kMemErr;

    const int32_t status = GetLinearKey(block, n, key, 0, 1);
    if (status == kNoErr) {
        veltamor::keys::XorInto(block + kKeyHeaderSize, data, n);
    } else {
        Unfill(block + kKeyHeaderSize, n);
    }
    *out = block;
    *outLength = n + kKeyHeaderSize;
    return status;
}

int32_t TypCrypto::UnCrypt(unsigned char *block, uint32_t length, unsigned char **out,
                           uint32_t *outLength) {
    *out = nullptr;
    *outLength = 0;
    if (length < kKeyHeaderSize) return kFrameTooShort;

    // The block keeps its header in local order, with the caps key lookup puts on lengths.
    TypKeyHeader header;
    TakeBlockHeader(block, &header);
    TypFileRef *key = header.version == kVersion ? utils_->GetKeyFileRef(&header) : nullptr;
    PutBackHeader(header, block);
    if (header.version != kVersion) return kBadKeyHeader;

    const uint32_t payload = length - kKeyHeaderSize;
    unsigned char *plain = utils_->MyNewPtr(payload);
    int32_t status;
    if (plain == nullptr) {
        status = kMemErr;
    } else if (key == nullptr || key->Exists() != kNoErr) {
        status = KeyNotFoundErr;
    } else {
        // The key stream goes straight into the output and the payload is combined into it.
        TypKeyHeader keyHeader;
        status = FillFromKey(reinterpret_cast<unsigned char *>(&keyHeader), plain, payload, key,
                             static_cast<uint32_t>(header.position), 0);
        if (status == kNoErr) {
            veltamor::keys::XorInto(plain, block + kKeyHeaderSize, payload);
        } else {
            Unfill(plain, payload);
        }
    }
    if (key != nullptr) {
        (void)key->Kill();
        delete key;
    }
    if (plain == nullptr) return status;
    *out = plain;
    *outLength = payload;
    return status;
}
