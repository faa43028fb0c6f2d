/*
 * Implements the stages of a sealing or opening stream. Most sinks change or inspect the bytes
 * they are handed, often in place, then pass them to the next sink they hold by reference; stages
 * that hold bytes back have a Finish to call at the end. Rewrite carries a late change to bytes
 * already passed on down the chain, and ArmourSink maps block offsets to armour offsets. The layer
 * sinks combine data with a key stream one piece at a time, and OpenLayerSink also checks a tagged
 * block's Poly1305 tag. MessageReader supplies the message to seal, reading its parts in order.
 */
#include "core/Stream.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "crypto/BlockTag.h"
#include "crypto/KeyHeader.h"
#include "crypto/KeyNames.h"
#include "crypto/KeyRing.h"
#include "text/Filter.h"

namespace veltamor::core {

int32_t BlockSink::Take(unsigned char *bytes, size_t count) {
    // The whole piece is refused, and none of it written, when it does not fit in what is left.
    if (count > left_) return kMemErr;
    std::memcpy(at_, bytes, count);
    at_ += count;
    left_ -= count;
    written_ += count;
    return kNoErr;
}

int32_t BlockSink::Rewrite(uint64_t offset, const unsigned char *, const unsigned char *bytes,
                           size_t count) {
    // Only bytes already written can be replaced. Comparing count with written_ - offset, once
    // offset is known not to pass written_, cannot overflow the way offset + count could.
    if (offset > written_ || count > written_ - offset) return kOtherErr;
    std::memcpy(block_ + offset, bytes, count);
    return kNoErr;
}

int32_t LocalTextSink::Take(unsigned char *bytes, size_t count) {
    text::OpenCharacters(bytes, bytes, count, '\n');
    return next_.Take(bytes, count);
}

void CutSink::Keep(const unsigned char *bytes, size_t count) {
    // Never negative: once rest_ holds restLimit_ bytes, room is 0 and nothing more is kept.
    const size_t room = restLimit_ - std::min(restLimit_, rest_->size());
    rest_->append(reinterpret_cast<const char *>(bytes), std::min(room, count));
}

int32_t CutSink::Take(unsigned char *bytes, size_t count) {
    // The stream offset of this piece's first byte, used to place the marker's end within the
    // piece.
    const uint64_t at = fed_;
    fed_ += count;
    // From the marker on, bytes only go to rest_, never to the next sink.
    if (search_.found()) {
        if (rest_ != nullptr) Keep(bytes, count);
        return kNoErr;
    }
    // Bytes the search releases go on before this piece's passCount bytes, which keeps the
    // stream's order. They are wiped afterwards because they may hold plain text.
    unsigned char released[text::StreamSearch::kMaxPattern];
    size_t releasedCount = 0;
    size_t passCount = 0;
    if (search_.Feed(bytes, count, released, &releasedCount, &passCount) && rest_ != nullptr) {
        // The marker ends in this piece: keep it and the bytes after it.
        const size_t markerLength = std::strlen(marker_);
        // For example, a piece starting at stream offset 100 and an 8-byte marker found at offset
        // 95 give after = 95 + 8 - 100 = 3. The marker is copied from marker_ because its first
        // bytes may lie in earlier pieces.
        const size_t after = static_cast<size_t>(search_.offset() + markerLength - at);
        Keep(reinterpret_cast<const unsigned char *>(marker_), markerLength);
        Keep(bytes + after, count - after);
    }
    int32_t status = releasedCount > 0 ? next_.Take(released, releasedCount) : kNoErr;
    if (status == kNoErr && passCount > 0) status = next_.Take(bytes, passCount);
    Wipe(released, sizeof released);
    return status;
}

int32_t CutSink::Finish() {
    unsigned char released[text::StreamSearch::kMaxPattern];
    // Without a marker, the bytes held back as a possible marker start belong to the text and must
    // still go on.
    const size_t count = search_.Flush(released);
    const int32_t status = count > 0 ? next_.Take(released, count) : kNoErr;
    Wipe(released, sizeof released);
    return status;
}

size_t ArmourSink::BufferSize() {
    // Take never puts more than kPieceSize bytes at a time, so the output of one Put, or of
    // Finish, fits in buffer_.
    return armour::Encoder::MaxPut(kPieceSize, 1) + armour::Encoder::kMaxFinish;
}

int32_t ArmourSink::Take(unsigned char *bytes, size_t count) {
    while (count > 0) {
        const size_t step = std::min(count, kPieceSize);
        const size_t n = encoder_.Put(bytes, step, buffer_);
        const int32_t status = next_.Take(buffer_, n);
        if (status != kNoErr) return status;
        bytes += step;
        count -= step;
    }
    return kNoErr;
}

int32_t ArmourSink::Rewrite(uint64_t offset, const unsigned char *before,
                            const unsigned char *bytes, size_t count) {
    // The original bytes are required. A count of at most kPieceSize keeps the laid-out armour
    // within buffer_. The offset at is shifted by startOffset_, past what the next sink took
    // before the armour.
    if (before == nullptr || count > kPieceSize) return kOtherErr;
    uint64_t at = 0;
    const size_t laid = encoder_.Relay(offset, before, bytes, count, buffer_, &at);
    if (laid == 0 && count > 0) return kOtherErr;
    return next_.Rewrite(startOffset_ + at, nullptr, buffer_, laid);
}

int32_t ArmourSink::Finish() {
    size_t n = encoder_.Finish(buffer_);
    int32_t status = next_.Take(buffer_, n);
    // The fill spaces, a buffer at a time.
    for (uint64_t fill = encoder_.fill(); status == kNoErr && fill > 0; fill -= n) {
        // Each Take writes at most BufferSize() spaces. With fill = BufferSize() + 10 there are
        // two Takes: BufferSize() spaces, then 10. A failed Take ends the loop.
        n = static_cast<size_t>(std::min<uint64_t>(fill, BufferSize()));
        std::memset(buffer_, ' ', n);
        status = next_.Take(buffer_, n);
    }
    return status;
}

int32_t FingerprintSink::Take(unsigned char *bytes, size_t count) {
    // Only the first kSpan bytes are kept, but total_ counts every byte, so the block's length
    // enters the digest.
    const size_t take = std::min(count, kSpan - held_);
    std::memcpy(head_ + held_, bytes, take);
    held_ += take;
    total_ += count;
    return next_.Take(bytes, count);
}

int32_t FingerprintSink::Rewrite(uint64_t offset, const unsigned char *before,
                                 const unsigned char *bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Changes inside the kept head are mirrored, so the fingerprint matches the block as
        // finally written.
        if (offset + i < held_) head_[offset + i] = bytes[i];
    }
    return next_.Rewrite(offset, before, bytes, count);
}

std::string FingerprintSink::Hex() const {
    unsigned char length[8];
    // The length goes in as 8 big-endian bytes: a total of 300 gives 00 00 00 00 00 00 01 2C.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(total_ >> (56 - 8 * i));
    unsigned char digest[16];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, head_, held_);
    crypto_generichash_update(&state, length, sizeof length);
    crypto_generichash_final(&state, digest, sizeof digest);
    char hex[2 * sizeof digest + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// The header does not include sodium.h and declares state_ as a raw 256-byte buffer; this check
// makes sure the libsodium state fits in it.
static_assert(sizeof(crypto_onetimeauth_state) <= 256, "the tag's state fits");

TagSink::TagSink(const unsigned char *key, ByteSink &next) : next_(next) {
    // Picks the fastest implementation the processor runs (once; safe from several threads).
    if (sodium_init() < 0) {
        // Without it the portable implementation serves: slower, the same tags.
    }
    crypto_onetimeauth_init(reinterpret_cast<crypto_onetimeauth_state *>(state_), key);
}

TagSink::~TagSink() {
    sodium_memzero(state_, sizeof state_);
}

int32_t TagSink::Take(unsigned char *bytes, size_t count) {
    auto *state = reinterpret_cast<crypto_onetimeauth_state *>(state_);
    crypto_onetimeauth_update(state, bytes, count);
    return next_.Take(bytes, count);
}

void TagSink::Final(unsigned char *tag) {
    crypto_onetimeauth_final(reinterpret_cast<crypto_onetimeauth_state *>(state_), tag);
}

int32_t SealLayerSink::Start() {
    unsigned char header[kKeyHeaderSize];
    // The header is copied, so marking the tag record leaves key_.blockHeader unchanged.
    std::memcpy(header, key_.blockHeader, sizeof header);
    if (tagged_) keys::PutTagRecord(header);
    return next_.Take(header, sizeof header);
}

int32_t SealLayerSink::Take(unsigned char *bytes, size_t count) {
    while (count > 0) {
        const size_t step = std::min(count, kPieceSize);
        // Each step draws as many key bytes as data bytes into scratch_ and combines them in
        // place; a key-stream failure stops the layer.
        int32_t status = key_.stream.Read(scratch_, step);
        if (status != kNoErr) return status;
        keys::XorInto(bytes, scratch_, step);
        status = next_.Take(bytes, step);
        if (status != kNoErr) return status;
        bytes += step;
        count -= step;
    }
    return kNoErr;
}

int32_t OpenLayerSink::Take(unsigned char *bytes, size_t count) {
    // Failures stick: every later piece gets the same status, and status() and nextStatus() tell
    // which side failed.
    if (status_ != kNoErr) return status_;
    if (nextStatus_ != kNoErr) return nextStatus_;
    // The header may arrive split over several pieces. Nothing is passed on until the header is
    // whole and its key checked.
    if (headerHeld_ < kKeyHeaderSize) {
        const size_t take = std::min(count, kKeyHeaderSize - headerHeld_);
        std::memcpy(header_ + headerHeld_, bytes, take);
        headerHeld_ += take;
        bytes += take;
        count -= take;
        if (headerHeld_ < kKeyHeaderSize) return kNoErr;
        status_ = keys::FindForOpening(keyFolder_, header_, 0, &key_, maxKeyPath_);
        // A key that does not fit the role turns any other status, a failed lookup included, into
        // kBadKeyHeader.
        if (status_ != kBadKeyHeader && !KeyFitsRole()) status_ = kBadKeyHeader;
        if (status_ == kNoErr) status_ = StartTag();
        if (status_ != kNoErr) return status_;
    }
    while (count > 0) {
        const size_t step = std::min(count, kPieceSize);
        status_ = key_.stream.Read(scratch_, step);
        if (status_ != kNoErr) return status_;
        // The tag is fed the bytes before the key stream is combined in, so it covers the block as
        // received.
        if (tag_) tag_->Take(bytes, step);
        keys::XorInto(bytes, scratch_, step);
        payload_ += step;
        nextStatus_ = next_.Take(bytes, step);
        if (nextStatus_ != kNoErr) return nextStatus_;
        bytes += step;
        count -= step;
    }
    return kNoErr;
}

TypKeyHeader OpenLayerSink::blockHeader() const {
    return keys::HeaderFromStored(header_);
}

bool OpenLayerSink::KeyFitsRole() const {
    const TypKeyHeader header = keys::HeaderFromStored(header_);
    // An inner layer passes only when its header names the master key and the outer layer's header
    // has the same year; without outer_, it is refused.
    const bool master = keys::NameBytesOfHeader(header) == keys::kMasterName;
    switch (role_) {
        case Role::kOuter:
            return !master;
        case Role::kInner:
            return master && outer_ != nullptr &&
                   header.year == keys::HeaderFromStored(outer_->header_).year;
        case Role::kAny:
            break;
    }
    return true;
}

int32_t OpenLayerSink::StartTag() {
    if (!blockLength_) return kNoErr;
    tagged_ = keys::HasTagRecord(header_);
    if (!tagged_) return requireTag_ ? kCRCErr : kNoErr;
    const uint64_t length = blockLength_();
    if (length < kKeyHeaderSize) return kCRCErr;
    // The rest of the announced length, after the header, is the payload length the tag must end
    // up covering; Finish compares payload_ with it.
    expected_ = length - kKeyHeaderSize;
    unsigned char key[keys::kTagKeySize];
    int32_t status = key_.stream.ReadAhead(expected_, key, sizeof key);
    if (status == kNoErr) {
        // The tag sink passes its bytes to a NullSink, since only the tag is kept. A failed
        // allocation gives kMemErr.
        tag_.reset(new (std::nothrow) TagSink(key, tagSink_));
        if (!tag_) status = kMemErr;
    }
    if (status == kNoErr) {
        unsigned char header[kKeyHeaderSize];
        std::memcpy(header, header_, sizeof header);
        // The tag bytes are zeroed because the tag cannot cover itself.
        std::memset(header + keys::kTagOffset, 0, keys::kTagSize);
        status = tag_->Take(header, sizeof header);
    }
    Wipe(key, sizeof key);
    return status;
}

int32_t OpenLayerSink::Finish() {
    // A block that ends inside its header gives kFrameTooShort, even though every Take returned
    // kNoErr.
    if (status_ == kNoErr && headerHeld_ < kKeyHeaderSize) status_ = kFrameTooShort;
    if (status_ == kNoErr && tag_) {
        unsigned char tag[keys::kTagSize];
        tag_->Final(tag);
        // The payload length and the tag must both match. crypto_verify_16 compares in constant
        // time.
        if (payload_ != expected_ || crypto_verify_16(tag, header_ + keys::kTagOffset) != 0) {
            status_ = kCRCErr;
        }
    }
    return status_;
}

void MessageReader::AddFile(InputFile &file, uint64_t length, bool toSealedText) {
    parts_.push_back({&file, nullptr, length, toSealedText, nullptr});
    length_ += length;
}

int32_t MessageReader::AddConvertedFile(InputFile &file, uint64_t length,
                                        text::ToLocalText &converter) {
    // The buffers are allocated once, by the first converted part, and shared by all converted
    // parts.
    if (!raw_.ok()) {
        raw_ = SecureBuffer::Allocate(kPieceSize);
        staged_ = SecureBuffer::Allocate(kPieceSize + text::ToLocalText::kMaxHeld);
        if (!raw_.ok() || !staged_.ok()) return kMemErr;
    }
    parts_.push_back({&file, nullptr, length, true, &converter});
    length_ += length;
    return kNoErr;
}

bool MessageReader::Stage(const Part &part) {
    stagedAt_ = stagedEnd_ = 0;
    // Reads until the converter yields bytes or the file ends; at the end, the converter's Finish
    // gives what it held back. True with nothing staged makes Read fail.
    while (stagedEnd_ == 0 && !fileEnded_) {
        size_t got = 0;
        if (part.file->Read(raw_.data(), raw_.size(), &got) != kNoErr) return false;
        bool converted;
        if (got == 0) {
            fileEnded_ = true;
            converted = part.converter->Finish(staged_.data(), &stagedEnd_);
        } else {
            converted = part.converter->Convert(raw_.data(), got, staged_.data(), &stagedEnd_);
        }
        Wipe(raw_.data(), got);
        if (!converted) return false;
    }
    return true;
}

void MessageReader::AddBytes(const unsigned char *bytes, uint64_t length, bool toSealedText) {
    parts_.push_back({nullptr, bytes, length, toSealedText, nullptr});
    length_ += length;
}

int32_t MessageReader::Read(unsigned char *into, size_t room, size_t *got) {
    *got = 0;
    while (room > 0 && current_ < parts_.size()) {
        const Part &part = parts_[current_];
        // The count is bounded by room and by what remains of the measured length. A zero-length
        // part gives want 0 and is skipped.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(room, part.length - done_));
        size_t n = want;
        if (want > 0 && part.converter != nullptr) {
            if (stagedAt_ == stagedEnd_ && !Stage(part)) return kOtherErr;
            n = std::min(want, stagedEnd_ - stagedAt_);
            if (n == 0) return kOtherErr;  // the text ended before its measured length
            std::memcpy(into, staged_.data() + stagedAt_, n);
            Wipe(staged_.data() + stagedAt_, n);
            stagedAt_ += n;
        } else if (want > 0 && part.file != nullptr) {
            if (part.file->Read(into, want, &n) != kNoErr) return kOtherErr;
            if (n == 0) return kOtherErr;  // the file ended before its measured length
        } else if (want > 0) {
            std::memcpy(into, part.bytes + done_, want);
        }
        // Conversion to the sealed character set happens in the caller's buffer, whatever the
        // source of the bytes.
        if (part.toSealedText) text::SealCharacters(into, n);
        into += n;
        room -= n;
        *got += n;
        done_ += n;
        // Resetting the staging state drops any converted bytes beyond the measured length, so the
        // next part starts fresh.
        if (done_ == part.length) {
            ++current_;
            done_ = 0;
            stagedAt_ = stagedEnd_ = 0;
            fileEnded_ = false;
        }
    }
    return kNoErr;
}

}  // namespace veltamor::core
