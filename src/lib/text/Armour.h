// The binary-to-text armour, as streams.
//
// An armoured text is "#BINASCII1#", a line end, the body, a line end, "#ENDBINASCII1#", a
// line end and a few fill spaces. The body is the length field (the byte count L as 8
// hexadecimal digits), four characters of the 64-character alphabet kSafe per group of three
// bytes (least significant six bits first; a last group of one or two bytes is completed
// with zeros) and the checksum field (0xFFFFFFFF exclusive-or every byte). It is broken into a
// first line of 60 characters and further lines of 61. The total length T is
// 25 + 3|E| + S + floor(S / 60)|E| for a body of S characters and a line end E; the fill is
// what T holds beyond the laid-out text.
//
// Decoding finds the first start marker and the first end marker of a text (the end marker
// must begin after the start marker has ended), skips every byte between them that is not in
// the alphabet (line ends, spaces, "> " quoting), and checks the byte count and the checksum.
// Both directions stream: the encoder knows L before the first byte, the decoder learns it
// from the length field and hands the bytes on as they come; only at the end of the text is
// it known whether the armour holds.
#ifndef VELTAMOR_TEXT_ARMOUR_H
#define VELTAMOR_TEXT_ARMOUR_H

#include <cstddef>
#include <cstdint>

#include "platform/ByteSink.h"
#include "platform/SecureBuffer.h"
#include "platform/VeltamorCodes.h"
#include "text/Search.h"

namespace veltamor::armour {

// The alphabet: character v stands for the 6-bit value v.
inline constexpr char kSafe[65] =
    "0123456789ABCDEFGHIJKLMNPQRSTUVXYZabcdefhijklmpqrstuvwxyz$*+-()!";
inline constexpr char kStartMarker[] = "#BINASCII1#";
inline constexpr char kEndMarker[] = "#ENDBINASCII1#";
constexpr size_t kStartMarkerLength = sizeof kStartMarker - 1;
constexpr size_t kEndMarkerLength = sizeof kEndMarker - 1;
// Longest line end the armour lays out.
constexpr size_t kMaxLineEnd = 7;

// Characters of the body for L bytes: S = 4 ceil(L / 3) + 16.
uint64_t BodyLength(uint64_t length);
// The armoured length T for L bytes and a line end of `lineEndLength` bytes.
uint64_t ArmouredLength(uint64_t length, size_t lineEndLength);

// Armours a stream of bytes whose length is known before the first of them.
class Encoder {
  public:
    // Most bytes Put writes for `count` input bytes (the head included, line ends counted).
    static size_t MaxPut(size_t count, size_t lineEndLength);
    // Most bytes Finish writes (the line end at its longest).
    static constexpr size_t kMaxFinish =
        kStartMarkerLength + kEndMarkerLength + 3 * 8 + 8 * kMaxLineEnd;

    // `length` bytes will follow; `lineEnd` is 1 to kMaxLineEnd bytes.
    Encoder(uint64_t length, const char *lineEnd);
    // Armours the next `count` bytes into `out` (room: MaxPut(count)); returns the bytes
    // written.
    size_t Put(const unsigned char *data, size_t count, unsigned char *out);
    // After all `length` bytes: the last group, the checksum field and the end marker (room:
    // kMaxFinish). Returns the bytes written. The fill spaces follow (fill()).
    size_t Finish(unsigned char *out);
    // The spaces that end the text after Finish: the armoured length counts a line end per 60
    // body characters while the lines after the first hold 61. It grows with the text (about
    // one line end per 3660 body characters), so the caller writes it in pieces.
    uint64_t fill() const { return armouredLength_ - written_; }

    // Lays out again, before Finish, the characters of bytes [offset, offset + count) that
    // were put as `before` and now hold `bytes` (an authenticator known only at the end): the
    // checksum follows the new bytes. `offset` and `count` are whole groups of three already
    // laid out. `out` receives the characters with the line ends between them (room:
    // MaxPut(count)) and *at their place from the start of the armoured text; returns the
    // bytes in `out`, 0 when the bytes are not whole groups already laid out.
    size_t Relay(uint64_t offset, const unsigned char *before, const unsigned char *bytes,
                 size_t count, unsigned char *out, uint64_t *at);

    uint64_t armouredLength() const { return armouredLength_; }

  private:
    size_t PutGroups(const unsigned char *data, size_t count, unsigned char *out);
    // Copies body characters to `out`, breaking lines; returns the bytes written.
    size_t Lay(const unsigned char *chars, size_t count, unsigned char *out);
    size_t Head(unsigned char *out);

    char lineEnd_[kMaxLineEnd + 1] = {};
    size_t lineEndLength_ = 0;
    uint64_t length_;
    uint64_t armouredLength_;
    uint64_t written_ = 0;
    size_t room_;  // characters left on the current body line
    bool started_ = false;
    unsigned char carry_[3] = {};
    size_t carried_ = 0;
    uint64_t taken_ = 0;  // bytes put so far
    unsigned char folded_ = 0;
};

// Decodes the first armour found in a text fed in pieces, handing the decoded bytes to a sink.
class Decoder {
  public:
    explicit Decoder(ByteSink &sink);
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Takes the next piece of text. Returns false once the end marker has been seen (the rest
    // of the text is not needed) or the armour is known to be damaged.
    bool Feed(const unsigned char *text, size_t count);
    // At the end of the text: kNoErr, kCRCErr (the bytes do not match their checksum) or
    // kPbErr (no armour, markers out of order, too few characters, a length field larger than
    // the characters can hold); kMemErr when no working memory could be had. Every byte that
    // was handed to the sink is one of the first L decoded bytes; after kNoErr or kCRCErr the
    // sink has had all L of them.
    int32_t Finish();

    // True once a start marker was found.
    bool started() const { return started_; }
    // The sink's own failure, when it refused bytes (decoding went on without it).
    int32_t sinkStatus() const { return sinkStatus_; }
    // The byte count of the length field, once read.
    bool lengthKnown() const { return lengthKnown_; }
    uint64_t length() const { return length_; }

  private:
    void TakeData(const unsigned char *text, size_t count, uint64_t offset);
    void DecodeHeld(bool last);
    void Deliver(unsigned char *bytes, size_t count);

    ByteSink &sink_;
    text::StreamSearch start_{kStartMarker};
    text::StreamSearch end_{kEndMarker};
    bool started_ = false;
    uint64_t dataFrom_ = 0;  // stream offset just after the start marker
    uint64_t fed_ = 0;       // stream bytes fed so far
    bool ended_ = false;
    bool broken_ = false;  // markers out of order
    int32_t memory_ = kNoErr;
    SecureBuffer valueBuffer_;
    SecureBuffer byteBuffer_;
    unsigned char *values_ = nullptr;  // collected 6-bit values not yet decoded
    size_t held_ = 0;
    unsigned char *bytes_ = nullptr;  // decoded bytes on their way to the sink
    uint64_t collected_ = 0;          // n: alphabet characters between the markers
    unsigned char field_[8] = {};
    size_t fieldCount_ = 0;
    bool lengthKnown_ = false;
    uint64_t length_ = 0;
    uint64_t produced_ = 0;  // decoded bytes so far (at most L count)
    unsigned char folded_ = 0;
    int32_t sinkStatus_ = kNoErr;
};

// A whole armoured text in memory: the first armour's byte count, checked against the
// characters between the markers, without decoding anything. kNoErr with *length, or kPbErr.
int32_t MeasureArmour(const unsigned char *text, size_t count, uint64_t *length);

}  // namespace veltamor::armour

#endif
