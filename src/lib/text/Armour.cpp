/*
 * Implements the armour's two streaming directions and a whole-text measure. Encoder is given the
 * byte count up front and writes the start marker and length field on the first Put or Finish. It
 * turns each three bytes into four kSafe characters, which Lay breaks into lines, carries up to
 * two bytes between pieces, and closes with the checksum and end marker; Relay can lay out again
 * groups already written. Decoder feeds every piece to two marker searches and collects alphabet
 * values after the start marker into fixed working buffers. It reads the length field, decodes
 * whole groups while holding back the last eight values as a possible checksum, and settles
 * everything in Finish; MeasureArmour repeats its count checks on text held in memory.
 */
#include "text/Armour.h"

#include <algorithm>
#include <cstring>

#include "platform/SecureBuffer.h"
#include "text/ArmourKernels.h"
#include "text/Markers.h"

namespace veltamor::armour {

namespace {

// Length field and checksum field: 8 hexadecimal characters each.
constexpr size_t kFieldLength = 8;
// Characters of the first body line; every further line holds one more.
constexpr size_t kFirstLine = 60;
// Lay and Relay both place a line end before body index 60, 121, 182 and so on.
constexpr size_t kLaterLine = kFirstLine + 1;
// The checksum field written is this value exclusive-or the one-byte fold of every data byte.
constexpr uint32_t kCheckStart = 0xFFFFFFFFu;

// Groups encoded per step: the characters stay in the first-level cache.
constexpr size_t kEncodeGroups = 1024;
// Text characters collected per step, and the decoded bytes they can give.
constexpr size_t kCollectStep = 64 * 1024;
// Values held between steps: fewer than a group, and the 8 that may be the checksum field.
constexpr size_t kHeldValues = 3 + kFieldLength;
// Room for one collect step, plus the up to 11 values DecodeHeld(false) leaves behind (fewer than
// four of a group and the eight kept back), plus kValuesSlack, which MeasureArmour's step buffer
// also adds.
constexpr size_t kValueCapacity = kCollectStep + kHeldValues + kValuesSlack;
// Every full group those values can give, three bytes per four values: (65536 + 11) / 4 * 3 =
// 49158 bytes.
constexpr size_t kByteCapacity = (kCollectStep + kHeldValues) / 4 * 3;

}  // namespace

// Example: L = 10 gives 4 * 4 + 16 = 32 characters; L = 0 still gives the two 8-character fields,
// 16.
uint64_t BodyLength(uint64_t length) {
    return 4 * ((length + 2) / 3) + 2 * kFieldLength;
}

// Example with L = 10 and a two-byte line end: S = 32, so 11 + 14 + 6 + 32 + 0 = 63.
uint64_t ArmouredLength(uint64_t length, size_t lineEndLength) {
    const uint64_t s = BodyLength(length);
    return kStartMarkerLength + kEndMarkerLength + 3 * uint64_t{lineEndLength} + s +
           (s / kFirstLine) * lineEndLength;
}

// ---- Encoder ----

size_t Encoder::MaxPut(size_t count, size_t lineEndLength) {
    // Head, length field, the characters of every group this piece may complete, and a line
    // end before each of them at worst every 60 characters.
    const size_t chars = kFieldLength + 4 * (count / 3 + 1);
    // For count = 10 and a two-byte line end: chars = 8 + 16 = 24, giving 11 + 2 + 24 + 1 * 2 =
    // 39. The bound also covers a later piece, which writes no head.
    return kStartMarkerLength + lineEndLength + chars + (chars / kFirstLine + 1) * lineEndLength;
}

// room_ starts at 60 for the first body line. The line end is read up to kMaxLineEnd bytes only.
Encoder::Encoder(uint64_t length, const char *lineEnd) : length_(length), room_(kFirstLine) {
    lineEndLength_ = strnlen(lineEnd, kMaxLineEnd);
    std::memcpy(lineEnd_, lineEnd, lineEndLength_);
    armouredLength_ = ArmouredLength(length, lineEndLength_);
}

// Fills the current line up to room_. Once it is full, each further line is a line end followed by
// its characters, so a line end is only laid when a character follows it.
size_t Encoder::Lay(const unsigned char *chars, size_t count, unsigned char *out) {
    unsigned char *at = out;
    while (count > 0) {
        if (room_ == 0) {
            // Whole lines of 61 characters: fixed-size copies, two overlapping halves each.
            static_assert(kLaterLine <= 64 && kLaterLine > 32, "a line is two 32-byte halves");
            for (; count >= kLaterLine; count -= kLaterLine, chars += kLaterLine) {
                std::memcpy(at, lineEnd_, lineEndLength_);
                at += lineEndLength_;
                std::memcpy(at, chars, 32);
                // The two 32-byte copies start at 0 and 29 and overlap by three bytes, covering
                // all 61.
                std::memcpy(at + kLaterLine - 32, chars + kLaterLine - 32, 32);
                at += kLaterLine;
            }
            // With room_ still 0, the line end for the next line waits until a character is there
            // to follow it.
            if (count == 0) break;
            std::memcpy(at, lineEnd_, lineEndLength_);
            at += lineEndLength_;
            room_ = kLaterLine;
        }
        const size_t run = std::min(room_, count);
        std::memcpy(at, chars, run);
        at += run;
        chars += run;
        count -= run;
        room_ -= run;
    }
    return static_cast<size_t>(at - out);
}

size_t Encoder::Head(unsigned char *out) {
    started_ = true;
    unsigned char *at = out;
    std::memcpy(at, kStartMarker, kStartMarkerLength);
    at += kStartMarkerLength;
    std::memcpy(at, lineEnd_, lineEndLength_);
    at += lineEndLength_;
    unsigned char field[kFieldLength];
    // Only the low 32 bits of the length go into the field.
    text::PutHexField(static_cast<uint32_t>(length_), field);
    at += Lay(field, sizeof field, at);
    return static_cast<size_t>(at - out);
}

size_t Encoder::Put(const unsigned char *data, size_t count, unsigned char *out) {
    const size_t written = PutGroups(data, count, out);
    written_ += written;
    return written;
}

size_t Encoder::PutGroups(const unsigned char *data, size_t count, unsigned char *out) {
    // The head goes out with the first call, even for an empty piece, so later positions can count
    // on it.
    size_t written = started_ ? 0 : Head(out);
    if (count == 0) return written;
    // The checksum and taken_ follow the raw input, including bytes held back in carry_.
    folded_ ^= XorFold(data, count);
    taken_ += count;

    unsigned char chars[4 * kEncodeGroups];
    // A group begun by the previous piece.
    if (carried_ > 0) {
        // Example: one byte carried and a piece of 5: take 2 and complete the group, then 3 bytes
        // remain for one whole group and nothing is carried.
        const size_t take = std::min(count, 3 - carried_);
        std::memcpy(carry_ + carried_, data, take);
        carried_ += take;
        data += take;
        count -= take;
        // The piece was too short to complete the group, so it stays carried.
        if (carried_ < 3) return written;
        EncodeGroups(carry_, 1, chars);
        written += Lay(chars, 4, out + written);
        carried_ = 0;
    }
    const size_t groups = count / 3;
    for (size_t g = 0; g < groups;) {
        // At most kEncodeGroups per pass, so that chars (4096 bytes on the stack) holds them.
        const size_t n = std::min(kEncodeGroups, groups - g);
        EncodeGroups(data + 3 * g, n, chars);
        written += Lay(chars, 4 * n, out + written);
        g += n;
    }
    // 0 to 2 bytes of an unfinished group wait for the next piece or for Finish.
    carried_ = count - 3 * groups;
    std::memcpy(carry_, data + 3 * groups, carried_);
    return written;
}

size_t Encoder::Relay(uint64_t offset, const unsigned char *before, const unsigned char *bytes,
                      size_t count, unsigned char *out, uint64_t *at) {
    // Only groups already encoded qualify: taken_ - carried_ bytes have been laid out, and offset
    // and count must fit inside them.
    if (offset % 3 != 0 || count % 3 != 0 || offset > taken_ - carried_ ||
        count > taken_ - carried_ - offset) {
        return 0;
    }
    // Swapping the old bytes' fold for the new keeps the checksum as if the new bytes had been put
    // in the first place.
    folded_ ^= static_cast<unsigned char>(XorFold(before, count) ^ XorFold(bytes, count));
    const uint64_t first = kFieldLength + offset / 3 * 4;  // body index of the first character
    // Counts the line ends before body index i: none below 60, then one more every 61 (index 64
    // has one before it, index 121 two).
    const auto breaksBefore = [](uint64_t i) {
        return i < kFirstLine ? 0 : (i - kFirstLine) / kLaterLine + 1;
    };
    *at = kStartMarkerLength + lineEndLength_ + first + breaksBefore(first) * lineEndLength_;
    unsigned char chars[4];
    size_t written = 0;
    for (size_t g = 0; g < count / 3; ++g) {
        EncodeGroups(bytes + 3 * g, 1, chars);
        for (size_t k = 0; k < 4; ++k) {
            const uint64_t i = first + 4 * g + k;
            // A line end falls before each index 60 + 61k, except before the first character,
            // whose line end breaksBefore already counted into *at.
            if (i != first && i >= kFirstLine && (i - kFirstLine) % kLaterLine == 0) {
                std::memcpy(out + written, lineEnd_, lineEndLength_);
                written += lineEndLength_;
            }
            out[written++] = chars[k];
        }
    }
    return written;
}

size_t Encoder::Finish(unsigned char *out) {
    // An empty stream still gets the head, so the text always holds both fields.
    size_t written = started_ ? 0 : Head(out);
    unsigned char chars[4];
    if (carried_ > 0) {
        // A last group of one or two bytes is completed with zero bytes; these zeros were never
        // folded into the checksum.
        for (size_t i = carried_; i < 3; ++i) carry_[i] = 0;
        EncodeGroups(carry_, 1, chars);
        written += Lay(chars, 4, out + written);
        carried_ = 0;
    }
    unsigned char field[kFieldLength];
    // Only the field's low byte depends on the data, since the fold is one byte.
    text::PutHexField(kCheckStart ^ folded_, field);
    written += Lay(field, sizeof field, out + written);
    unsigned char *at = out + written;
    std::memcpy(at, lineEnd_, lineEndLength_);
    at += lineEndLength_;
    std::memcpy(at, kEndMarker, kEndMarkerLength);
    at += kEndMarkerLength;
    std::memcpy(at, lineEnd_, lineEndLength_);
    at += lineEndLength_;
    written = static_cast<size_t>(at - out);
    // written_ counts head, body and close together; fill() subtracts it from the armoured length.
    written_ += written;
    return written;
}

// ---- Decoder ----

Decoder::Decoder(ByteSink &sink) : sink_(sink) {}

bool Decoder::Feed(const unsigned char *text, size_t count) {
    // Once ended, broken or out of memory, further text is refused.
    if (ended_ || broken_ || memory_ != kNoErr) return false;
    // fed_ counts every byte fed, so pieceStart and dataFrom_ are positions in the whole stream.
    const uint64_t pieceStart = fed_;
    fed_ += count;

    if (!started_) {
        size_t ignoredReleased = 0;
        size_t ignoredPass = 0;
        unsigned char scratch[text::StreamSearch::kMaxPattern];
        // The start search's output is not needed, only where the marker ends.
        if (start_.Feed(text, count, scratch, &ignoredReleased, &ignoredPass)) {
            started_ = true;
            dataFrom_ = start_.offset() + kStartMarkerLength;
            // Working memory is taken only once an armour has begun. A failure is kept in memory_
            // and reported first by Finish.
            valueBuffer_ = SecureBuffer::Allocate(kValueCapacity);
            byteBuffer_ = SecureBuffer::Allocate(kByteCapacity);
            if (!valueBuffer_.ok() || !byteBuffer_.ok()) {
                memory_ = kMemErr;
                return false;
            }
            values_ = valueBuffer_.data();
            bytes_ = byteBuffer_.data();
        }
    }

    // The end marker is looked for from the first byte of the text on: an end marker that
    // begins before the start marker has ended breaks the armour.
    unsigned char released[text::StreamSearch::kMaxPattern];
    size_t releasedCount = 0;
    size_t passCount = 0;
    // The end search hands back text it held as a possible marker start and now knows is not one
    // (from releasedAt()), and how much of this piece passes. Both go to TakeData in stream order.
    const bool found = end_.Feed(text, count, released, &releasedCount, &passCount);
    if (started_) {
        TakeData(released, releasedCount, end_.releasedAt());
        TakeData(text, passCount, pieceStart);
    }
    if (found) {
        // An end marker seen before any start, or beginning inside the start marker's bytes,
        // breaks the armour.
        if (!started_ || end_.offset() < dataFrom_) {
            broken_ = true;
            return false;
        }
        ended_ = true;
        return false;
    }
    return true;
}

void Decoder::TakeData(const unsigned char *text, size_t count, uint64_t offset) {
    // Only what lies after the start marker counts.
    if (offset + count <= dataFrom_) return;
    if (offset < dataFrom_) {
        const size_t skip = static_cast<size_t>(dataFrom_ - offset);
        text += skip;
        count -= skip;
    }
    while (count > 0) {
        const size_t step = std::min(count, kCollectStep);
        const size_t got = CollectValues(text, step, values_ + held_);
        collected_ += got;
        held_ += got;
        text += step;
        count -= step;
        // The length field: the first 8 characters.
        if (fieldCount_ < kFieldLength && held_ > 0) {
            const size_t take = std::min(kFieldLength - fieldCount_, held_);
            for (size_t i = 0; i < take; ++i) {
                field_[fieldCount_ + i] = static_cast<unsigned char>(kSafe[values_[i]]);
            }
            fieldCount_ += take;
            std::memmove(values_, values_ + take, held_ - take);
            held_ -= take;
            if (fieldCount_ == kFieldLength) {
                length_ = text::GetHexField(field_);
                lengthKnown_ = true;
            }
        }
        // Decoding after every step keeps held_ at most kHeldValues before the next collect.
        DecodeHeld(false);
    }
}

void Decoder::Deliver(unsigned char *bytes, size_t count) {
    folded_ ^= XorFold(bytes, count);
    // Once the sink refuses, it is not called again. The fold still takes every byte, so the
    // checksum verdict stands.
    if (sinkStatus_ == kNoErr) sinkStatus_ = sink_.Take(bytes, count);
}

void Decoder::DecodeHeld(bool last) {
    if (!lengthKnown_) return;
    // The last 8 values may be the checksum field: they stay until the text ends.
    const size_t usable = last ? held_ : (held_ > kFieldLength ? held_ - kFieldLength : 0);
    const size_t groups = usable / 4;
    if (groups > 0) {
        // Groups past the first L bytes are consumed but not delivered, so the sink never gets
        // more than L bytes.
        if (produced_ < length_) {
            const uint64_t wanted = length_ - produced_;
            const size_t decodeGroups =
                static_cast<size_t>(std::min<uint64_t>(groups, (wanted + 2) / 3));
            DecodeValues(values_, decodeGroups, bytes_);
            const size_t count =
                static_cast<size_t>(std::min<uint64_t>(3 * uint64_t{decodeGroups}, wanted));
            Deliver(bytes_, count);
            produced_ += count;
        }
        const size_t used = 4 * groups;
        std::memmove(values_, values_ + used, held_ - used);
        held_ -= used;
    }
}

int32_t Decoder::Finish() {
    if (memory_ != kNoErr) return memory_;
    if (!ended_ || broken_) return kPbErr;
    // At least 16 values are needed for the two fields, and L may not exceed the number of values
    // between them.
    if (collected_ < 2 * kFieldLength || !lengthKnown_) return kPbErr;
    if (length_ > collected_ - 2 * kFieldLength) return kPbErr;
    // The last 8 values held are the checksum field; the data values before them end here
    // (a last group of fewer than four is ignored).
    unsigned char checksum[kFieldLength];
    for (size_t i = 0; i < kFieldLength; ++i) {
        // held_ holds at least eight values here, because DecodeHeld(false) never leaves fewer
        // once eight data values have arrived.
        checksum[i] = static_cast<unsigned char>(kSafe[values_[held_ - kFieldLength + i]]);
    }
    held_ -= kFieldLength;
    DecodeHeld(true);
    held_ = 0;
    // Bytes the groups could not give keep the value of an unfilled block: spaces.
    while (produced_ < length_) {
        const size_t count =
            static_cast<size_t>(std::min<uint64_t>(length_ - produced_, kByteCapacity));
        std::memset(bytes_, ' ', count);
        Deliver(bytes_, count);
        produced_ += count;
    }
    return (kCheckStart ^ folded_) == text::GetHexField(checksum) ? kNoErr : kCRCErr;
}

int32_t MeasureArmour(const unsigned char *text, size_t count, uint64_t *length) {
    const int64_t start = text::FindFirst(text, count, kStartMarker, kStartMarkerLength);
    const int64_t end = text::FindFirst(text, count, kEndMarker, kEndMarkerLength);
    // Each marker is searched in the whole text; the end must begin no earlier than the byte right
    // after the start marker.
    if (start < 0 || end < 0 || end < start + static_cast<int64_t>(kStartMarkerLength)) {
        return kPbErr;
    }
    const auto from = static_cast<size_t>(start) + kStartMarkerLength;
    const auto to = static_cast<size_t>(end);
    // Counted in steps through a small buffer: the values themselves are not kept.
    unsigned char values[4096 + kValuesSlack];
    uint64_t n = 0;
    unsigned char field[kFieldLength];
    size_t fieldCount = 0;
    for (size_t at = from; at < to;) {
        const size_t step = std::min<size_t>(to - at, 4096);
        const size_t got = CollectValues(text + at, step, values);
        // Only the first eight values are kept, as the length field's characters; the rest are
        // only counted.
        for (size_t i = 0; i < got && fieldCount < kFieldLength; ++i) {
            field[fieldCount++] = static_cast<unsigned char>(kSafe[values[i]]);
        }
        n += got;
        at += step;
    }
    if (n < 2 * kFieldLength) return kPbErr;
    const uint64_t l = text::GetHexField(field);
    // The same checks as Decoder::Finish: enough values for both fields, and L no larger than the
    // values between them.
    if (l > n - 2 * kFieldLength) return kPbErr;
    *length = l;
    return kNoErr;
}

}  // namespace veltamor::armour
