// `vlt inspect`: what a file is and what it holds. Nothing is ever written, and files are read
// a piece at a time (a container's pieces excepted).
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "compat/TypUtilsUnix.h"
#include "core/Core.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

void Line(const char *label, const std::string &value) {
    std::printf("  %-18s%s\n", label, value.c_str());
}

std::string ByteCount(int64_t count) { return std::to_string(count) + " bytes"; }

// The fields a key header tells about a key and where in it a sealing starts or stands.
void PrintKeyFields(const char *keyLabel, const TypKeyHeader &header) {
    Line(keyLabel, KeyNameOf(header));
    Line("year:", std::to_string(header.year));
    Line("position:", std::to_string(header.position));
    Line("counter:", std::to_string(header.counter));
}

int PrintKeyFile(const std::string &path, const TypKeyHeader &header, uint64_t size,
                 const std::string &reason) {
    std::printf("%s: key file (%s)\n", path.c_str(), reason.c_str());
    PrintKeyFields("key:", header);
    Line("key length:", ByteCount(header.keyLength));
    const int64_t left = BytesBeforeWrap(header);
    if (header.keyLength <= 0 || left < 0 || header.position < 0) {
        Line("left:", "none: the position lies outside the key");
    } else if (left == 0) {
        Line("left:", "0 bytes: the next sealing wraps the key round and uses key bytes a "
                      "second time");
    } else {
        Line("left:", ByteCount(left) + " before the key wraps round; past them key bytes are "
                                     "used a second time");
    }
    const int64_t needed = static_cast<int64_t>(kKeyHeaderSize) + header.keyLength;
    if (static_cast<int64_t>(size) < needed) {
        const int64_t held = static_cast<int64_t>(size) - kKeyHeaderSize;
        Line("warning:",
             "the file holds " + ByteCount(held) + " of key, fewer than its header says");
    }
    return 0;
}

// The outer layer of a sealed block: its key header and its size.
int PrintOuterLayer(const std::string &path, const char *kind, const std::string &reason,
                    const TypKeyHeader &header, uint64_t length) {
    if (length < kKeyHeaderSize) {
        return Fail(path, std::string(kind) + " whose sealed block is too short: " +
                              ByteCount(static_cast<int64_t>(length)), kFrameTooShort);
    }
    if (header.version != kVersion) {
        return Fail(path, std::string(kind) + " with a bad key header", kBadKeyHeader);
    }
    std::printf("%s: %s%s\n", path.c_str(), kind, reason.c_str());
    PrintKeyFields("outer key:", header);
    const int64_t sealed = static_cast<int64_t>(length) - 2 * kKeyHeaderSize;
    Line("outer layer:", ByteCount(static_cast<int64_t>(length)) + " (" +
                             (sealed >= 0 ? ByteCount(sealed) : std::string("no bytes")) +
                             " sealed inside two key headers)");
    return 0;
}

int InspectSealedText(const std::string &path) {
    TypKeyHeader header{};
    uint64_t length = 0;
    const veltamor::Outcome outcome = veltamor::ReadSealedText(path, &header, &length);
    if (outcome.stage == veltamor::Stage::kArmour) {
        return Fail(path, "sealed text whose armour does not decode", outcome.code);
    }
    if (outcome.stage == veltamor::Stage::kSource) {
        return Fail(path, "cannot read the file: " + SystemWords(outcome.systemError), outcome.code);
    }
    if (!outcome.ok() && outcome.stage != veltamor::Stage::kOuterLayer) {
        return Fail(path, VeltamorCodeMeaning(outcome.code), outcome.code);
    }
    return PrintOuterLayer(path, "sealed text file", "", header, length);
}

// A key header at the start: a key file (224 bytes of header, then the key) or a sealed
// binary file (the header, then the payload). The name and size tell which.
int InspectKeyHeader(const std::string &path, const TypKeyHeader &header, uint64_t size) {
    const std::string keyName = KeyNameOf(header);
    const int64_t keyFileSize = static_cast<int64_t>(kKeyHeaderSize) + header.keyLength;
    const auto length = static_cast<int64_t>(size);
    if (path == "Clefs/" + keyName || EndsWith(path, "/Clefs/" + keyName)) {
        return PrintKeyFile(path, header, size,
                            "guessed from its name, Clefs/" + keyName + ", the key's own");
    }
    if (EndsWith(path, ".vlb")) {
        return PrintOuterLayer(path, "sealed binary file", " (guessed from its name ending in .vlb)",
                               header, size);
    }
    if (length < keyFileSize) {
        return PrintOuterLayer(path, "sealed binary file",
                               " (guessed: shorter than the key header and the " +
                                   ByteCount(header.keyLength) + " of key its header names)",
                               header, size);
    }
    return PrintKeyFile(path, header, size,
                        length == keyFileSize
                            ? "guessed: its size is the key header and its key length"
                            : "guessed: it holds at least the key header and its key length");
}

int32_t BigEndianInt(TypUtils &utils, const Bytes &bytes, size_t offset) {
    int32_t value = 0;
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, &bytes[offset], sizeof value);
    utils.swaplong(&value);
    return value;
}

std::string FormatWords(int32_t format) {
    const std::string number = std::to_string(format);
    if (format == kformatLZOcompresse) return number + " (LZO1X-compressed)";
    if (format == kformatnoncompresse) return number + " (stored as they are)";
    return number + " (unknown: read as stored)";
}

int InspectContainer(TypUtilsUnix &utils, const std::string &path, const Bytes &bytes) {
    // The stored sizes are read from a copy marked as stored as is, so that nothing unpacks.
    const size_t formatAt = static_cast<size_t>(SignatureAt(bytes)) +
                            std::strlen(TypPieceJointe::kSignature);
    const int32_t format = BigEndianInt(utils, bytes, formatAt);
    Bytes copy = bytes;
    int32_t stored = kformatnoncompresse;
    utils.swaplong(&stored);
    if (formatAt + sizeof stored <= copy.size()) {
        std::memcpy(&copy[formatAt], &stored, sizeof stored);
    }

    auto packed = NewContainer(utils, kformatnoncompresse);
    const int32_t read = packed->LoadStruct(copy.data(), static_cast<int32_t>(copy.size()));
    if (read != kNoErr) return Fail(path, ContainerFailureWords(read), read);
    auto unpacked = NewContainer(utils, kformatnoncompresse);
    const int32_t unpacking =
        format == kformatLZOcompresse
            ? unpacked->LoadStruct(bytes.data(), static_cast<int32_t>(bytes.size()))
            : kNoErr;

    char sender[200];
    packed->GetExpediteur(sender);
    std::printf("%s: attachment container\n", path.c_str());
    Line("format:", FormatWords(format));
    Line("sender:", Printable(sender));
    Line("recipient:", Printable(packed->Destinataire()));
    Line("entries:", std::to_string(packed->GetNbFiles()));
    for (int32_t i = 0; i < packed->GetNbFiles(); ++i) {
        const Entry entry = EntryAt(*packed, i);
        std::string original = ByteCount(entry.length);
        if (format == kformatLZOcompresse && i >= unpacked->GetNbFiles()) {
            original = "unknown";
        } else if (format == kformatLZOcompresse) {
            const Entry plain = EntryAt(*unpacked, i);
            const bool stayedPacked =
                plain.length == entry.length &&
                (entry.length == 0 || std::memcmp(plain.data, entry.data, entry.length) == 0);
            original = stayedPacked ? "unknown (does not unpack)" : ByteCount(plain.length);
        }
        std::printf("    %s: stored %s, original %s\n", Printable(entry.name).c_str(),
                    ByteCount(entry.length).c_str(), original.c_str());
    }
    if (unpacking != kNoErr) return Fail(path, ContainerFailureWords(unpacking), unpacking);
    return 0;
}

int InspectFile(const std::string &path) {
    veltamor::FileLook look;
    const veltamor::Outcome outcome = veltamor::LookAt(path, &look);
    if (!outcome.ok()) {
        return Fail(path, "cannot read the file: " + SystemWords(outcome.systemError), outcome.code);
    }
    using Kind = veltamor::FileLook::Kind;
    switch (look.kind) {
        case Kind::kContainer: {
            Bytes bytes;
            std::string why;
            if (!ReadAll(path, bytes, why)) return Fail(path, "cannot read the file: " + why, kOtherErr);
            TypUtilsUnix utils;
            (void)utils.InitCreate(nullptr);
            return InspectContainer(utils, path, bytes);
        }
        case Kind::kSealedText: return InspectSealedText(path);
        case Kind::kKeyHeader: return InspectKeyHeader(path, look.header, look.size);
        case Kind::kUnknown: break;
    }
    std::printf("%s: unknown: not a key file, a sealed file or an attachment container (%s)\n",
                path.c_str(), ByteCount(static_cast<int64_t>(look.size)).c_str());
    return 0;
}

}  // namespace

int RunInspect(const Command &, const Arguments &args) {
    int status = 0;
    for (const std::string &path : args.operands) {
        const int one = InspectFile(path);
        if (one != 0) status = one;
    }
    return status;
}

}  // namespace vlt
