// Text in a named character set (UTF-8, ISO-8859-1, ...) to and from local text: Windows-1252
// with LF line ends, the text that the sealed character set is made from (text/Filter.h).
//
// Both directions go through the system's iconv and work piece by piece: a character or a
// CR LF split between two pieces is converted as a whole.
//
// Towards local text every character is one of three kinds:
//   - carried exactly: its Windows-1252 byte seals and opens back to itself;
//   - changed by the format: it has a Windows-1252 byte, but that byte opens as another
//     character (’ is sealed as an apostrophe; a byte that is the sealed value of a French
//     letter opens as that letter);
//   - not carried: Windows-1252 has no byte for it (emoji, Cyrillic, ...).
// CR LF and a lone CR become LF; a byte order mark at the very start is dropped.
#ifndef VELTAMOR_TEXT_CHARSET_H
#define VELTAMOR_TEXT_CHARSET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ByteSink.h"
#include "platform/SecureBuffer.h"

namespace veltamor::text {

// What is done with characters that do not come back as they are.
enum class CharsetMode {
    kNotice,   // changed characters are converted and counted; uncarried ones refused
    kStrict,   // changed and uncarried characters are refused
    kReplace,  // changed characters as kNotice; uncarried ones (and bytes that are no
               // character of the charset) become "?", counted
};

// Where a conversion stopped, or the first character it replaced.
struct CharsetProblem {
    enum class Kind {
        kNone,
        kUnknownCharset,  // iconv does not know the charset (or cannot convert it)
        kInvalid,         // bytes that are no character of the charset (character: the byte)
        kNotCarried,      // a character Windows-1252 has no byte for
        kChanged,         // kStrict: a character the format changes
        kMemory,          // its working memory could not be had
    } kind = Kind::kNone;
    uint64_t line = 0;       // 1-based
    uint64_t column = 0;     // 1-based, in characters
    uint32_t character = 0;  // the code point (kInvalid: the first byte that is not one)
};

// A character the format changes, what it opens as, and how often the text holds it.
struct CharacterChange {
    uint32_t from = 0;
    uint32_t to = 0;
    uint64_t count = 0;
};

// The code point of a Windows-1252 byte; kNoCharacter for the five bytes it leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D).
constexpr uint32_t kNoCharacter = 0xFFFFFFFF;
uint32_t LocalCharacter(unsigned char byte);
// The Windows-1252 byte of a code point, or -1 when it has none.
int LocalByteOf(uint32_t character);
// The local byte that `byte` comes back as once sealed and opened with LF line ends.
unsigned char OpenedAs(unsigned char byte);
// The code point as UTF-8 bytes.
std::string Utf8Of(uint32_t character);
// "U+00E9".
std::string CodePointName(uint32_t character);

// Text in a charset to local text.
class ToLocalText {
  public:
    // Most bytes held back between pieces: Convert writes at most count + kMaxHeld bytes.
    static constexpr size_t kMaxHeld = 32;

    ToLocalText() = default;
    ~ToLocalText();
    ToLocalText(const ToLocalText &) = delete;
    ToLocalText &operator=(const ToLocalText &) = delete;

    // Starts a conversion from `charset`; false (problem(): kUnknownCharset, or kMemory when
    // its memory cannot be had) when it cannot.
    bool Start(const std::string &charset, CharsetMode mode);
    // Converts the next `count` bytes of the text into `out` (room for count + kMaxHeld
    // bytes); *written receives the bytes written. False at the first problem (problem()).
    bool Convert(const unsigned char *in, size_t count, unsigned char *out, size_t *written);
    // At the end of the text: converts what was held back (at most kMaxHeld bytes).
    bool Finish(unsigned char *out, size_t *written);

    const CharsetProblem &problem() const { return problem_; }
    // The changed characters met so far, in the order of their local bytes.
    std::vector<CharacterChange> changes() const;
    // kReplace: the characters (and invalid bytes) replaced by "?", and the first of them.
    uint64_t replaced() const { return replaced_; }
    const CharsetProblem &firstReplaced() const { return firstReplaced_; }

  private:
    // The state a fast loop keeps in locals (a store into `out` could otherwise change it in
    // memory), saved from and restored into the members around the slow steps.
    struct Cursor {
        size_t written;
        uint64_t column;
        bool started;
        bool afterCr;
    };
    Cursor Save(size_t written) const { return {written, column_, started_, afterCr_}; }
    void Restore(const Cursor &c, size_t *written) {
        column_ = c.column;
        started_ = c.started;
        afterCr_ = c.afterCr;
        *written = c.written;
    }
    // `count` characters carried exactly, already written at the cursor.
    static void PutRun(Cursor &c, size_t count) {
        c.written += count;
        c.column += count;
        c.started = true;
        c.afterCr = false;
    }
    // A character carried exactly, as its local byte.
    static void Put(Cursor &c, unsigned char *out, unsigned char local) {
        out[c.written] = local;
        PutRun(c, 1);
    }

    bool Decode(bool final, unsigned char *out, size_t *written);
    bool Emit(uint32_t character, unsigned char *out, size_t *written);
    bool Replace(CharsetProblem::Kind kind, uint32_t character, unsigned char *out,
                 size_t *written);
    bool Fail(CharsetProblem::Kind kind, uint32_t character);

    // Decodes `count` bytes of a charset of one byte per character: bytes whose `plain` entry
    // is a local byte (a character carried exactly, no line end) go straight out, the others
    // through Emit (byteTable_ gives their code points; ASCII bytes are their own).
    bool DecodePlain(const unsigned char *bytes, size_t count, const int16_t *plain,
                     unsigned char *out, size_t *written);
    // Decodes UTF-8 from the start of `bytes` while it is ASCII or sequences of two bytes;
    // returns the bytes read (a problem stops it: problem()).
    size_t DecodeUtf8(const unsigned char *bytes, size_t count, unsigned char *out,
                      size_t *written);

    void *iconv_ = reinterpret_cast<void *>(-1);
    CharsetMode mode_ = CharsetMode::kNotice;
    bool asciiRuns_ = false;  // ASCII bytes need no iconv (AsciiRunsPassAlone)
    // What needs no call of iconv for each character: a charset of one byte per character
    // (its bytes' code points, read from iconv once), or UTF-8's sequences of two bytes.
    bool oneByte_ = false;
    bool utf8_ = false;
    uint32_t byteTable_[256] = {};
    int16_t plainBytes_[256] = {};
    SecureBuffer work_;    // bytes waiting to be decoded
    SecureBuffer points_;  // decoded code points, UTF-32LE
    size_t held_ = 0;
    bool started_ = false;  // a character was seen (a byte order mark is dropped before)
    bool afterCr_ = false;
    uint64_t line_ = 1;
    uint64_t column_ = 0;
    uint64_t changed_[256] = {};
    uint64_t replaced_ = 0;
    CharsetProblem firstReplaced_;
    CharsetProblem problem_;
};

// Local text to a charset, written into a sink; LF becomes LF or CR LF.
class FromLocalText {
  public:
    FromLocalText() = default;
    ~FromLocalText();
    FromLocalText(const FromLocalText &) = delete;
    FromLocalText &operator=(const FromLocalText &) = delete;

    // False when iconv does not know the charset, or memory cannot be had.
    bool Start(const std::string &charset, bool crlf);
    // Converts `count` local bytes into `next`: kNoErr or the sink's failure.
    int32_t Put(const unsigned char *in, size_t count, ByteSink &next);
    // Writes what is left (and the charset's closing shift state).
    int32_t Finish(ByteSink &next);
    // Characters the charset has no bytes for, written as "?" (and undefined local bytes).
    uint64_t unwritable() const { return unwritable_; }

  private:
    int32_t Flush(ByteSink &next, bool final);
    int32_t PutThroughTable(const unsigned char *in, size_t count, ByteSink &next);

    void *iconv_ = reinterpret_cast<void *>(-1);
    bool crlf_ = false;
    SecureBuffer points_;  // code points waiting, UTF-32LE
    SecureBuffer out_;
    size_t held_ = 0;  // bytes of points_ in use
    uint64_t unwritable_ = 0;
    // What each local byte is written as, when the charset allows a table (see Start).
    bool table_ = false;
    unsigned char encoded_[256][4] = {};
    unsigned char encodedLength_[256] = {};
    bool unwritableByte_[256] = {};
    size_t outHeld_ = 0;  // bytes of out_ not yet handed on
};

}  // namespace veltamor::text

#endif
