// The pad cipher: key stream fills, sealing and opening of blocks.
//
// Key file safety:
// - A sealing holds an exclusive lock on its key file from the read of the stored position
//   until the rewritten header is on the disk, so two sealings running at once never take the
//   same key bytes. Opening takes no lock and never writes a key file.
// - A key file is believed only as far as its own size: a key length or position outside it
//   fails the fill before any key byte is read, and a failed fill never rewrites the header.
// - A failed fill leaves neither key bytes nor plain bytes in the block handed out.
#include <cstdint>
#include <cstring>

#include "crypto/TypCrypto.h"
#include "platform/TypFileRef.h"
#include "platform/TypUtils.h"

namespace {

// What an unfilled byte of a block holds (the fill of a new block).
constexpr unsigned char kUnfilled = 0x20;

// destination[i] ^= source[i], eight bytes at a time.
void XorInto(unsigned char *destination, const unsigned char *source, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t a;
        uint64_t b;
        std::memcpy(&a, destination + i, 8);
        std::memcpy(&b, source + i, 8);
        a ^= b;
        std::memcpy(destination + i, &a, 8);
    }
    for (; i < count; ++i) destination[i] ^= source[i];
}

void Unfill(unsigned char *bytes, size_t count) {
    if (count != 0) std::memset(bytes, kUnfilled, count);
}

// True when a key of keyLength bytes cannot give n stream bytes from `from`. Positions are
// compared as unsigned: a negative position read from a header is always too great.
bool StartsOutsideKey(int32_t keyLength, uint32_t from, uint32_t n) {
    return keyLength < 0 || from > static_cast<uint32_t>(keyLength) || (keyLength == 0 && n != 0);
}

// The counter after one more sealing: it never goes negative, it starts again at 0.
int32_t NextCounter(int32_t counter) {
    const int64_t next = static_cast<int64_t>(counter) + 1;
    return next < 0 || next > INT32_MAX ? 0 : static_cast<int32_t>(next);
}

}  // namespace

int32_t TypCrypto::ReadKeyStream(TypFileRef *key, unsigned char *stream, uint32_t n,
                                 int32_t keyLength, int32_t *position) {
    int32_t at = *position;
    uint32_t copied = 0;
    while (copied < n) {
        if (at == keyLength) at = 0;
        const uint32_t toEnd = static_cast<uint32_t>(keyLength - at);
        const uint32_t run = n - copied < toEnd ? n - copied : toEnd;
        int32_t status = key->SetFilePos(kKeyHeaderSize + static_cast<uint32_t>(at));
        if (status == kNoErr) status = key->Read(stream + copied, run);
        if (status != kNoErr) return status;
        copied += run;
        at += static_cast<int32_t>(run);
        if (at == keyLength) at = 0;
    }
    *position = at;
    return kNoErr;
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
    if (status == kNoErr && StartsOutsideKey(header.keyLength, from, n)) {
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
            header.counter = NextCounter(header.counter);
            status = RewriteHeader(key, header);
        }
        (void)key->Unlock();
    }

    header.position = storedPosition;
    ConvertHeaderToStandard(&header);
    PutBackHeader(header, headerBytes);
    return status;
}

int32_t TypCrypto::GetLinearKey(unsigned char *buffer, uint32_t n, TypFileRef *key,
                                uint32_t start, int32_t flag) {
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
        XorInto(block + kKeyHeaderSize, data, n);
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
            XorInto(plain, block + kKeyHeaderSize, payload);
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
