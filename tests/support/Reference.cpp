/*
 * Rebuilds, byte by byte from whole buffers, what the sealing code must produce, so tests can
 * compare its output. SealedText chains the steps in order: text conversion, destination record, a
 * layer with the master key, a layer of that with the user key, an optional tag, key comment lines
 * and armour. Every function takes key files as they were before the sealing and changes none of
 * its inputs.
 */
#include "support/Reference.h"

#include <sodium.h>

#include <cstdint>

namespace reference {

namespace {

// Header length; key bytes and block payloads start at this offset.
constexpr size_t kHeader = 224;
const std::string kAlphabet = "0123456789ABCDEFGHIJKLMNPQRSTUVXYZabcdefhijklmpqrstuvwxyz$*+-()!";

uint32_t Get(const Bytes &b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

void Put(Bytes &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Eight uppercase hex digits, most significant first: 300 gives "0000012C".
std::string Hex(uint32_t v) {
    std::string s;
    for (int i = 7; i >= 0; --i) s += "0123456789ABCDEF"[(v >> (4 * i)) & 15];
    return s;
}

}  // namespace

// The copied header keeps the stored start position, which OpenLayer reads back; the key wraps, so
// key length 10, position 8 and 3 data bytes use key bytes 8, 9 and 0.
Bytes SealLayer(const Bytes &keyFile, const Bytes &data) {
    const uint32_t keyLength = Get(keyFile, 88);
    const uint32_t position = Get(keyFile, 92);
    Bytes block(keyFile.begin(), keyFile.begin() + kHeader);
    Put(block, 96, Get(keyFile, 96) + 1);
    for (size_t i = 0; i < data.size(); ++i) {
        block.push_back(data[i] ^ keyFile[kHeader + (position + i) % keyLength]);
    }
    return block;
}

Bytes KeyFileAfter(const Bytes &keyFile, size_t sealed) {
    Bytes after = keyFile;
    const uint32_t keyLength = Get(keyFile, 88);
    // With key length 10, position 8 and 3 sealed bytes the new position is 1; sealing nothing
    // keeps the position but still raises the counter.
    if (sealed > 0) Put(after, 92, static_cast<uint32_t>((Get(keyFile, 92) + sealed) % keyLength));
    Put(after, 96, Get(keyFile, 96) + 1);
    return after;
}

Bytes OpenLayer(const Bytes &keyFile, const Bytes &block) {
    const uint32_t keyLength = Get(keyFile, 88);
    // The start position comes from the block's own header, so a block still opens after its key
    // file has moved on.
    const uint32_t position = Get(block, 92);
    Bytes payload;
    for (size_t i = kHeader; i < block.size(); ++i) {
        payload.push_back(block[i] ^ keyFile[kHeader + (position + i - kHeader) % keyLength]);
    }
    return payload;
}

std::string Armour(const Bytes &block) {
    // Length first, then four characters per three bytes, low six bits first, a short last group
    // padded with zeros: the single byte 0x41 gives alphabet indices 0, 0, 16, 16.
    std::string body = Hex(static_cast<uint32_t>(block.size()));
    unsigned char folded = 0;
    for (unsigned char b : block) folded ^= b;
    for (size_t i = 0; i < block.size(); i += 3) {
        const uint32_t v = (uint32_t{block[i]} << 16) |
                           (i + 1 < block.size() ? uint32_t{block[i + 1]} << 8 : 0) |
                           (i + 2 < block.size() ? block[i + 2] : 0);
        for (int k = 0; k < 4; ++k) body += kAlphabet[(v >> (6 * k)) & 63];
    }
    // For the single byte 0x41 the check value is "FFFFFFBE".
    body += Hex(0xFFFFFFFFu ^ folded);
    std::string text = "#BINASCII1#\n";
    for (size_t i = 0; i < body.size(); ++i) {
        if (i >= 60 && (i - 60) % 61 == 0) text += '\n';
        text += body[i];
    }
    text += "\n#ENDBINASCII1#\n";
    // The 28 covers both marker lines; one break is reserved per 60 body characters and spaces
    // fill whatever the breaks written fall short of, so a 20-character body gets neither break
    // nor fill.
    const size_t reserved = 28 + body.size() + body.size() / 60;
    text.append(reserved - text.size(), ' ');
    return text;
}

std::string KeyComment(const Bytes &keyFile) {
    // The year at offset 4 is shown less 1900: 2024 gives 124.
    const std::string name(keyFile.begin() + 48, keyFile.begin() + 48 + Get(keyFile, 44));
    return "$VELTAMOR initial, clef v" + std::to_string(Get(keyFile, 0)) + " " + name + "." +
           std::to_string(static_cast<int32_t>(Get(keyFile, 4)) - 1900) + " MID " +
           std::to_string(Get(keyFile, 96)) + "\n";
}

namespace {

const unsigned char kSealPairs[][2] = {
    {0x0A, 0x0D}, {0x8C, 0xCE}, {0x92, 0x27}, {0x9C, 0xCF}, {0xB0, 0xA1}, {0xE0, 0x88},
    {0xE2, 0x89}, {0xE7, 0x8D}, {0xE8, 0x8F}, {0xE9, 0x8E}, {0xEA, 0x90}, {0xEB, 0x91},
    {0xEE, 0x94}, {0xEF, 0x95}, {0xF4, 0x99}, {0xF9, 0x9D}, {0xFB, 0x9F}};

}  // namespace

Bytes ToSealedText(const Bytes &local) {
    Bytes sealed = local;
    for (unsigned char &c : sealed) {
        for (const auto &pair : kSealPairs) {
            if (c == pair[0]) {
                c = pair[1];
                break;
            }
        }
    }
    return sealed;
}

Bytes ToLocalText(const Bytes &sealed) {
    Bytes local = sealed;
    for (unsigned char &c : local) {
        if (c == 0x0D) {
            c = 0x0A;
            continue;
        }
        for (const auto &pair : kSealPairs) {
            // The apostrophe stays an apostrophe; LF has no sealed value of its own.
            if (c == pair[1] && pair[1] != 0x27 && pair[1] != 0x0D) {
                c = pair[0];
                break;
            }
        }
    }
    return local;
}

Bytes Tagged(const Bytes &outer, const Bytes &user) {
    const uint32_t keyLength = Get(user, 88);
    // The tag key starts where the payload ended in the user key: position 8 and a 100-byte
    // payload give key bytes 108 to 139, wrapping at the key length.
    const uint32_t position = Get(outer, 92);
    unsigned char key[32];
    for (size_t i = 0; i < sizeof key; ++i) {
        key[i] = user[kHeader + (position + outer.size() - kHeader + i) % keyLength];
    }
    Bytes tagged = outer;
    const char magic[] = "VTAG";
    for (size_t i = 0; i < 4; ++i) tagged[192 + i] = static_cast<unsigned char>(magic[i]);
    Put(tagged, 196, 1);
    // Zeroed before the MAC, so the tag covers the record and format but not itself.
    for (size_t i = 200; i < 216; ++i) tagged[i] = 0;
    unsigned char tag[16];
    crypto_onetimeauth(tag, tagged.data(), tagged.size(), key);
    for (size_t i = 0; i < 16; ++i) tagged[200 + i] = tag[i];
    return tagged;
}

std::string SealedText(const Bytes &body, const std::string &to, const std::string &cc,
                       const std::string &bcc, const Bytes &master, const Bytes &user,
                       bool tagged) {
    Bytes message = ToSealedText(body);
    const std::string dest = "#DESTBEGIN#" + to + "," + cc + "," + bcc + "#DESTEND#";
    message.insert(message.end(), dest.begin(), dest.end());
    const Bytes inner = SealLayer(master, message);
    const Bytes outer = SealLayer(user, inner);
    // The comments show each key file after its layer, so each MID is the old counter plus one.
    return KeyComment(KeyFileAfter(master, message.size())) +
           KeyComment(KeyFileAfter(user, inner.size())) + "\n" +
           Armour(tagged ? Tagged(outer, user) : outer);
}

Bytes SealedBinary(const Bytes &data, const Bytes &master, const Bytes &user, bool tagged) {
    const Bytes outer = SealLayer(user, SealLayer(master, data));
    return tagged ? Tagged(outer, user) : outer;
}

}  // namespace reference
