// Text in a named charset to and from local text, through iconv.
#include "text/Charset.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/Filter.h"

namespace veltamor::text {

namespace {

// ASCII bytes as DecodePlain takes them: each its own local byte, but the line ends.
struct AsciiPlain {
    int16_t bytes[256];
    constexpr AsciiPlain() : bytes() {
        for (int b = 0; b < 256; ++b) bytes[b] = b < 0x80 && b != '\r' && b != '\n' ? b : -1;
    }
};
constexpr AsciiPlain kAsciiPlainTable;

constexpr char kLocalCharset[] = "WINDOWS-1252";
constexpr char kPoints[] = "UTF-32LE";
constexpr size_t kWorkSize = 64 * 1024;
constexpr size_t kPointsSize = 16 * 1024;  // 4096 code points
constexpr size_t kOutSize = 64 * 1024;

iconv_t Handle(void *handle) {
    return static_cast<iconv_t>(handle);
}

bool Valid(void *handle) {
    return handle != reinterpret_cast<void *>(-1);
}

uint32_t PointAt(const unsigned char *bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

void PutPoint(unsigned char *bytes, uint32_t character) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(character >> (8 * i));
}

// One call of iconv over the `*left` bytes at `*src` into `out` (`size` bytes); with none
// left, the closing shift state, *flush then cleared. Answers the bytes written; *error
// receives the call's errno, or 0.
size_t IconvStep(void *handle, char **src, size_t *left, unsigned char *out, size_t size,
                 bool *flush, int *error) {
    char *dst = reinterpret_cast<char *>(out);
    size_t room = size;
    size_t result;
    if (*left > 0) {
        result = iconv(Handle(handle), src, left, &dst, &room);
    } else {
        result = iconv(Handle(handle), nullptr, nullptr, &dst, &room);
        *flush = false;
    }
    *error = result == static_cast<size_t>(-1) ? errno : 0;
    return size - room;
}

// Whether every ASCII byte of the charset is that ASCII character and no character of more
// than one byte holds an ASCII byte: UTF-8, and the charsets of one byte per character. Text
// in such a charset goes to iconv only for its runs of other bytes.
bool AsciiRunsPassAlone(void *handle, const std::string &charset, uint32_t *byteTable,
                        bool *oneByteCharset) {
    std::string name;
    for (char c : charset) {
        if (c != '-' && c != '_') name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    bool oneByte = true;
    for (unsigned b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        char *src = &in;
        unsigned char out[16];
        bool flush = false;
        size_t left = 1;
        int error = 0;
        const size_t made = IconvStep(handle, &src, &left, out, sizeof out, &flush, &error);
        iconv(Handle(handle), nullptr, nullptr, nullptr, nullptr);
        if (b < 0x80 && (error != 0 || made != 4 || PointAt(out) != b)) return false;
        if (b >= 0x80 && error == EINVAL) oneByte = false;
        byteTable[b] = error == 0 && made == 4 ? PointAt(out) : kNoCharacter;
    }
    *oneByteCharset = oneByte && name != "UTF8";
    return oneByte || name == "UTF8";
}

// Windows-1252 as iconv reads it: the code point of every byte, and the bytes by code point.
struct LocalTable {
    std::array<uint32_t, 256> characters{};
    std::array<std::pair<uint32_t, unsigned char>, 256> sorted{};
    size_t defined = 0;
    std::array<unsigned char, 256> openedAs{};
    std::array<int16_t, 256> byLatin1{};  // the byte of each code point below 0x100, or -1

    LocalTable() {
        for (unsigned b = 0; b < 256; ++b) characters[b] = b < 0x80 ? b : kNoCharacter;
        iconv_t cd = iconv_open(kPoints, kLocalCharset);
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            for (unsigned b = 0x80; b < 256; ++b) {
                char in = static_cast<char>(b);
                unsigned char out[8];
                char *src = &in;
                char *dst = reinterpret_cast<char *>(out);
                size_t left = 1, room = sizeof out;
                if (iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) &&
                    room == sizeof out - 4) {
                    characters[b] = PointAt(out);
                }
                iconv(cd, nullptr, nullptr, nullptr, nullptr);
            }
            iconv_close(cd);
        }
        byLatin1.fill(-1);
        for (unsigned b = 0; b < 256; ++b) {
            if (characters[b] == kNoCharacter) continue;
            sorted[defined++] = {characters[b], b};
            if (characters[b] < 0x100) byLatin1[characters[b]] = static_cast<int16_t>(b);
        }
        std::sort(sorted.begin(), sorted.begin() + defined);
        for (unsigned b = 0; b < 256; ++b) {
            unsigned char byte = static_cast<unsigned char>(b);
            SealCharacters(&byte, 1);
            OpenCharacters(&byte, &byte, 1, '\n');
            openedAs[b] = byte;
        }
    }
};

const LocalTable &Table() {
    static const LocalTable table;
    return table;
}

// The code points below 0x800 (ASCII and the two-byte sequences of UTF-8) that are carried
// exactly, as their local bytes; -1 for the others (line ends, the characters the format
// changes, those Windows-1252 has no byte for).
struct UtfPlain {
    int16_t bytes[0x800];
    UtfPlain() {
        for (uint32_t c = 0; c < 0x800; ++c) {
            const int local = LocalByteOf(c);
            const bool plain = local >= 0 && c != '\r' && c != '\n' &&
                               OpenedAs(static_cast<unsigned char>(local)) == local;
            bytes[c] = static_cast<int16_t>(plain ? local : -1);
        }
    }
};

const UtfPlain &UtfPlainTable() {
    static const UtfPlain table;
    return table;
}

}  // namespace

uint32_t LocalCharacter(unsigned char byte) {
    return Table().characters[byte];
}

int LocalByteOf(uint32_t character) {
    if (character < 0x80) return static_cast<int>(character);
    const LocalTable &t = Table();
    if (character < 0x100) return t.byLatin1[character];
    const auto end = t.sorted.begin() + t.defined;
    const auto at =
        std::lower_bound(t.sorted.begin(), end, std::pair<uint32_t, unsigned char>{character, 0});
    return at != end && at->first == character ? at->second : -1;
}

unsigned char OpenedAs(unsigned char byte) {
    return Table().openedAs[byte];
}

std::string Utf8Of(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string CodePointName(uint32_t character) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(character));
    return name;
}

// ---- To local text ----

ToLocalText::~ToLocalText() {
    if (Valid(iconv_)) iconv_close(Handle(iconv_));
}

bool ToLocalText::Start(const std::string &charset, CharsetMode mode) {
    mode_ = mode;
    (void)Table();
    iconv_ = iconv_open(kPoints, charset.c_str());
    if (!Valid(iconv_)) return Fail(CharsetProblem::Kind::kUnknownCharset, 0);
    asciiRuns_ = AsciiRunsPassAlone(iconv_, charset, byteTable_, &oneByte_);
    utf8_ = asciiRuns_ && !oneByte_;
    // The bytes of a one-byte charset that are carried exactly, as their local bytes.
    for (unsigned b = 0; b < 256; ++b) {
        const uint32_t character = byteTable_[b];
        const int local = character == kNoCharacter ? -1 : LocalByteOf(character);
        const bool plain = local >= 0 && character != '\r' && character != '\n' &&
                           character != 0xFEFF &&
                           OpenedAs(static_cast<unsigned char>(local)) == local;
        plainBytes_[b] = static_cast<int16_t>(plain ? local : -1);
    }
    work_ = SecureBuffer::Allocate(kWorkSize);
    points_ = SecureBuffer::Allocate(kPointsSize);
    if (!work_.ok() || !points_.ok()) return Fail(CharsetProblem::Kind::kMemory, 0);
    return true;
}

bool ToLocalText::Fail(CharsetProblem::Kind kind, uint32_t character) {
    problem_.kind = kind;
    problem_.line = line_;
    problem_.column = column_;
    problem_.character = character;
    return false;
}

bool ToLocalText::Convert(const unsigned char *in, size_t count, unsigned char *out,
                          size_t *written) {
    *written = 0;
    if (problem_.kind != CharsetProblem::Kind::kNone) return false;
    // A charset of one byte per character holds nothing back: its bytes are read where they
    // are.
    if (oneByte_) return DecodePlain(in, count, plainBytes_, out, written);
    do {
        const size_t take = std::min(count, work_.size() - held_);
        std::memcpy(work_.data() + held_, in, take);
        held_ += take;
        in += take;
        count -= take;
        if (!Decode(false, out, written)) return false;
    } while (count > 0);
    return true;
}

bool ToLocalText::Finish(unsigned char *out, size_t *written) {
    *written = 0;
    if (problem_.kind != CharsetProblem::Kind::kNone) return false;
    return Decode(true, out, written);
}

size_t ToLocalText::DecodeUtf8(const unsigned char *bytes, size_t count, unsigned char *out,
                               size_t *written) {
    const UtfPlain &plain = UtfPlainTable();
    Cursor c = Save(*written);
    size_t i = 0;
    while (i < count) {
        // A run of ASCII characters carried exactly.
        unsigned char *to = out + c.written;
        size_t end = i;
        for (int16_t local;
             end < count && bytes[end] < 0x80 && (local = plain.bytes[bytes[end]]) >= 0; ++end) {
            *to++ = static_cast<unsigned char>(local);
        }
        if (end > i) {
            PutRun(c, end - i);
            i = end;
            continue;
        }
        uint32_t character = bytes[i];
        size_t length = 1;
        if (character >= 0x80) {
            if (character < 0xC2 || character > 0xDF || i + 1 >= count ||
                (bytes[i + 1] & 0xC0) != 0x80) {
                break;  // a longer sequence, a broken one, or one the next piece ends
            }
            character = (character & 0x1F) << 6 | (bytes[i + 1] & 0x3Fu);
            length = 2;
        }
        const int16_t local = plain.bytes[character];
        i += length;
        if (local >= 0) {
            Put(c, out, static_cast<unsigned char>(local));
            continue;
        }
        Restore(c, written);
        if (!Emit(character, out, written)) return i;
        c = Save(*written);
    }
    Restore(c, written);
    return i;
}

bool ToLocalText::DecodePlain(const unsigned char *bytes, size_t count, const int16_t *plain,
                              unsigned char *out, size_t *written) {
    Cursor c = Save(*written);
    for (size_t i = 0; i < count; ++i) {
        // A run of characters carried exactly: a table look-up and a store each.
        unsigned char *to = out + c.written;
        size_t end = i;
        for (int16_t local; end < count && (local = plain[bytes[end]]) >= 0; ++end) {
            *to++ = static_cast<unsigned char>(local);
        }
        if (end > i) {
            PutRun(c, end - i);
            i = end;
            if (i == count) break;
        }
        Restore(c, written);
        const uint32_t character = oneByte_ ? byteTable_[bytes[i]] : bytes[i];
        bool held;
        if (character != kNoCharacter) {
            held = Emit(character, out, written);
        } else {
            ++column_;
            held = Replace(CharsetProblem::Kind::kInvalid, bytes[i], out, written);
        }
        if (!held) return false;
        c = Save(*written);
    }
    Restore(c, written);
    return true;
}

bool ToLocalText::Decode(bool final, unsigned char *out, size_t *written) {
    if (oneByte_) {
        // No character of such a charset is split between pieces: nothing is held back.
        const size_t count = held_;
        held_ = 0;
        return DecodePlain(work_.data(), count, plainBytes_, out, written);
    }
    char *src = reinterpret_cast<char *>(work_.data());
    size_t left = held_;
    for (bool flush = final; left > 0 || flush;) {
        if (utf8_ && left > 0) {
            // ASCII and the sequences of two bytes (every Latin letter with its accents) are
            // read here; iconv reads the rest.
            const size_t done =
                DecodeUtf8(reinterpret_cast<const unsigned char *>(src), left, out, written);
            if (problem_.kind != CharsetProblem::Kind::kNone) return false;
            src += done;
            left -= done;
            if (done > 0) continue;
        }
        size_t run = left;
        if (asciiRuns_ && left > 0) {
            // A run of ASCII bytes is converted here, a run of other bytes by iconv.
            const auto *bytes = reinterpret_cast<const unsigned char *>(src);
            const bool ascii = bytes[0] < 0x80;
            for (run = 1; run < left && (bytes[run] < 0x80) == ascii; ++run) {
            }
            if (ascii) {
                // Every ASCII character but the line ends is carried exactly.
                if (!DecodePlain(bytes, run, kAsciiPlainTable.bytes, out, written)) return false;
                src += run;
                left -= run;
                continue;
            }
        }
        size_t runLeft = run;
        int error = 0;
        const size_t points =
            IconvStep(iconv_, &src, &runLeft, points_.data(), points_.size(), &flush, &error) / 4;
        left -= run - runLeft;
        for (size_t i = 0; i < points; ++i) {
            if (!Emit(PointAt(points_.data() + 4 * i), out, written)) return false;
        }
        if (error == 0 || error == E2BIG) continue;
        // A character that the next piece ends.
        if (error == EINVAL && !final && runLeft == left) break;
        // Bytes that are no character of the charset (or that the text ends inside).
        ++column_;
        const uint32_t byte = static_cast<unsigned char>(*src);
        if (!Replace(CharsetProblem::Kind::kInvalid, byte, out, written)) return false;
        ++src;
        --left;
    }
    std::memmove(work_.data(), src, left);
    held_ = left;
    if (held_ > kMaxHeld) {
        // A character longer than any charset has: no character.
        ++column_;
        return Fail(CharsetProblem::Kind::kInvalid, work_.data()[0]);
    }
    return true;
}

bool ToLocalText::Replace(CharsetProblem::Kind kind, uint32_t character, unsigned char *out,
                          size_t *written) {
    if (mode_ != CharsetMode::kReplace) return Fail(kind, character);
    if (replaced_++ == 0) {
        firstReplaced_ = {kind, line_, column_, character};
    }
    out[(*written)++] = '?';
    return true;
}

bool ToLocalText::Emit(uint32_t character, unsigned char *out, size_t *written) {
    if (character == '\r' || character == '\n') {
        const bool second = character == '\n' && afterCr_;
        afterCr_ = character == '\r';
        started_ = true;
        if (second) return true;
        out[(*written)++] = '\n';
        ++line_;
        column_ = 0;
        return true;
    }
    afterCr_ = false;
    if (!started_) {
        started_ = true;
        if (character == 0xFEFF) return true;  // a byte order mark
    }
    ++column_;
    const int byte = LocalByteOf(character);
    if (byte < 0) return Replace(CharsetProblem::Kind::kNotCarried, character, out, written);
    const auto b = static_cast<unsigned char>(byte);
    if (OpenedAs(b) != b) {
        if (mode_ == CharsetMode::kStrict) return Fail(CharsetProblem::Kind::kChanged, character);
        ++changed_[b];
    }
    out[(*written)++] = b;
    return true;
}

std::vector<CharacterChange> ToLocalText::changes() const {
    std::vector<CharacterChange> list;
    for (unsigned b = 0; b < 256; ++b) {
        if (changed_[b] == 0) continue;
        const auto byte = static_cast<unsigned char>(b);
        list.push_back({LocalCharacter(byte), LocalCharacter(OpenedAs(byte)), changed_[b]});
    }
    return list;
}

// ---- From local text ----

FromLocalText::~FromLocalText() {
    if (Valid(iconv_)) iconv_close(Handle(iconv_));
}

bool FromLocalText::Start(const std::string &charset, bool crlf) {
    crlf_ = crlf;
    (void)Table();
    iconv_ = iconv_open(charset.c_str(), kPoints);
    if (!Valid(iconv_)) return false;
    points_ = SecureBuffer::Allocate(kPointsSize);
    out_ = SecureBuffer::Allocate(kOutSize);
    if (!points_.ok() || !out_.ok()) return false;
    // A charset in which every local character is written alone, the same wherever it stands
    // (ASCII as itself: no byte order mark, no shift state), is written through a table of
    // what iconv makes of each local byte.
    table_ = true;
    for (unsigned b = 0; b < 256 && table_; ++b) {
        const uint32_t character = LocalCharacter(static_cast<unsigned char>(b));
        unsigned char point[4];
        PutPoint(point, character == kNoCharacter ? '?' : character);
        char *src = reinterpret_cast<char *>(point);
        size_t left = sizeof point;
        bool flush = false;
        int error = 0;
        size_t made =
            IconvStep(iconv_, &src, &left, encoded_[b], sizeof encoded_[b], &flush, &error);
        unwritableByte_[b] = character == kNoCharacter;
        if (error != 0) {
            // No bytes for it in this charset: "?" in its place.
            iconv(Handle(iconv_), nullptr, nullptr, nullptr, nullptr);
            encoded_[b][0] = '?';
            made = 1;
            unwritableByte_[b] = true;
        }
        encodedLength_[b] = static_cast<unsigned char>(made);
        if (b < 0x80 && (made != 1 || encoded_[b][0] != b)) table_ = false;
        iconv(Handle(iconv_), nullptr, nullptr, nullptr, nullptr);
    }
    return true;
}

int32_t FromLocalText::Put(const unsigned char *in, size_t count, ByteSink &next) {
    if (table_) return PutThroughTable(in, count, next);
    for (size_t i = 0; i < count; ++i) {
        if (held_ + 8 > points_.size()) {
            const int32_t status = Flush(next, false);
            if (status != kNoErr) return status;
        }
        if (in[i] == '\n' && crlf_) {
            PutPoint(points_.data() + held_, '\r');
            held_ += 4;
        }
        uint32_t character = LocalCharacter(in[i]);
        if (character == kNoCharacter) {
            character = '?';
            ++unwritable_;
        }
        PutPoint(points_.data() + held_, character);
        held_ += 4;
    }
    return kNoErr;
}

int32_t FromLocalText::PutThroughTable(const unsigned char *in, size_t count, ByteSink &next) {
    unsigned char *out = out_.data();
    size_t held = outHeld_;
    for (size_t i = 0; i < count; ++i) {
        // Room for the longest character and a CR.
        if (held + sizeof encoded_[0] + 1 > out_.size()) {
            const int32_t status = next.Take(out, held);
            if (status != kNoErr) return status;
            held = 0;
        }
        const unsigned char b = in[i];
        if (b == '\n' && crlf_) out[held++] = '\r';
        std::memcpy(out + held, encoded_[b], sizeof encoded_[b]);
        held += encodedLength_[b];
        unwritable_ += unwritableByte_[b];
    }
    outHeld_ = held;
    return kNoErr;
}

int32_t FromLocalText::Finish(ByteSink &next) {
    if (table_) {
        const int32_t status = outHeld_ > 0 ? next.Take(out_.data(), outHeld_) : kNoErr;
        outHeld_ = 0;
        return status;
    }
    return Flush(next, true);
}

int32_t FromLocalText::Flush(ByteSink &next, bool final) {
    char *src = reinterpret_cast<char *>(points_.data());
    size_t left = held_;
    for (bool flush = final; left > 0 || flush;) {
        int error = 0;
        const size_t made =
            IconvStep(iconv_, &src, &left, out_.data(), out_.size(), &flush, &error);
        if (made > 0) {
            const int32_t status = next.Take(out_.data(), made);
            if (status != kNoErr) return status;
        }
        if (error != 0 && error != E2BIG) {
            // A character the charset cannot hold: "?" in its place.
            if (left < 4 || PointAt(reinterpret_cast<unsigned char *>(src)) == '?') {
                return kOtherErr;
            }
            PutPoint(reinterpret_cast<unsigned char *>(src), '?');
            ++unwritable_;
        }
    }
    held_ = 0;
    return kNoErr;
}

}  // namespace veltamor::text
