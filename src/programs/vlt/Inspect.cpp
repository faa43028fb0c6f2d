// `vlt inspect`: what a file is and what it holds. Nothing is ever written, and files are read
// a piece at a time (a container an entry at a time).
#include <cinttypes>
#include <cstdio>

#include "core/Container.h"
#include "core/Core.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

// The label is padded to 18 columns after a two-space indent, so the values of every line start in
// one column.
void Line(const char *label, const std::string &value) {
    std::printf("  %-18s%s\n", label, value.c_str());
}

// Signed, so a negative count (a short key file's held bytes) prints with its minus sign.
std::string ByteCount(int64_t count) {
    return std::to_string(count) + " bytes";
}

// The fields a key header tells about a key and where in it a sealing starts or stands.
void PrintKeyFields(const char *keyLabel, const TypKeyHeader &header) {
    Line(keyLabel, KeyNameOf(header));
    Line("year:", std::to_string(header.year));
    Line("position:", std::to_string(header.position));
    Line("counter:", std::to_string(header.counter));
}

// What a key has left: a sealing ends strictly before the key's (or slice's) end.
void PrintKeyRoom(const veltamor::KeyRoom &room) {
    // The slice's end is taken as one past its last key byte, hence the 1 subtracted, after
    // widening to int64_t.
    if (room.slice) {
        Line("slice:", "part " + std::to_string(room.part) + " of " + std::to_string(room.parts) +
                           ": key bytes " + std::to_string(room.sliceStart) + " to " +
                           std::to_string(int64_t{room.sliceEnd} - 1));
    }
    // An invalid room stops the listing after the slice line: used and left are printed only for a
    // position inside the key.
    if (!room.valid) {
        Line("left:", "none: the position lies outside the key");
        return;
    }
    Line("used:", ByteCount(static_cast<int64_t>(room.used)));
    Line("left:", ByteCount(static_cast<int64_t>(room.left)) +
                      (room.exhausted ? ": exhausted, no sealing fits any more"
                                      : " for sealings; key bytes are never used twice"));
}

// Always returns 0: a file shorter than its header claims is still described, with a warning
// rather than a failure.
int PrintKeyFile(const std::string &path, const TypKeyHeader &header, uint64_t size,
                 const std::string &reason) {
    std::printf("%s: key file (%s)\n", path.c_str(), reason.c_str());
    PrintKeyFields("key:", header);
    Line("key length:", ByteCount(header.keyLength));
    PrintKeyRoom(veltamor::RoomOf(header));
    // Example: a header naming 4096 bytes of key in a file of kKeyHeaderSize + 1000 bytes gives
    // needed above size, held 1000, and the warning.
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
    // The length is checked before the version, and either failure returns before anything is
    // printed.
    if (length < kKeyHeaderSize) {
        return Fail(path,
                    std::string(kind) + " whose sealed block is too short: " +
                        ByteCount(static_cast<int64_t>(length)),
                    kFrameTooShort);
    }
    if (header.version != kVersion) {
        return Fail(path, std::string(kind) + " with a bad key header", kBadKeyHeader);
    }
    std::printf("%s: %s%s\n", path.c_str(), kind, reason.c_str());
    PrintKeyFields("outer key:", header);
    // Negative when the block holds one key header but not two; for example, length kKeyHeaderSize
    // + 10 prints "no bytes" instead of a negative count.
    const int64_t sealed = static_cast<int64_t>(length) - 2 * kKeyHeaderSize;
    Line("outer layer:", ByteCount(static_cast<int64_t>(length)) + " (" +
                             (sealed >= 0 ? ByteCount(sealed) : std::string("no bytes")) +
                             " sealed inside two key headers)");
    Line("tag:", veltamor::HasTag(header) ? "authenticated (the tag is checked when it is opened)"
                                          : "not authenticated: sealed without a tag");
    return 0;
}

int InspectSealedText(const std::string &path) {
    TypKeyHeader header{};
    uint64_t length = 0;
    const veltamor::Outcome outcome = veltamor::ReadSealedText(path, &header, &length);
    // Armour and read failures get their own words; any other failure ends here unless it arose at
    // the outer layer, whose header and length are still printed, and PrintOuterLayer then applies
    // its own length and version checks.
    if (outcome.stage == veltamor::Stage::kArmour) {
        return Fail(path, "sealed text whose armour does not decode", outcome.code);
    }
    if (outcome.stage == veltamor::Stage::kSource) {
        return Fail(path, "cannot read the file: " + SystemWords(outcome.systemError),
                    outcome.code);
    }
    if (!outcome.ok() && outcome.stage != veltamor::Stage::kOuterLayer) {
        return Fail(path, VeltamorCodeMeaning(outcome.code), outcome.code);
    }
    return PrintOuterLayer(path, "sealed text file", "", header, length);
}

// A key header at the start: a key file (224 bytes of header, then the key) or a sealed
// binary file (the header, then the payload). The name and size tell which.
int InspectKeyHeader(const std::string &path, const TypKeyHeader &header, uint64_t size) {
    // The checks run in order and the first that holds decides: a name under Clefs/ matching the
    // key's own name, then a .vlb ending, then the size.
    const std::string keyName = KeyNameOf(header);
    const int64_t keyFileSize = static_cast<int64_t>(kKeyHeaderSize) + header.keyLength;
    const auto length = static_cast<int64_t>(size);
    // The first comparison covers a path given relative to the key folder itself, with nothing
    // before "Clefs/".
    if (path == "Clefs/" + keyName || EndsWith(path, "/Clefs/" + keyName)) {
        return PrintKeyFile(path, header, size,
                            "guessed from its name, Clefs/" + keyName + ", the key's own");
    }
    if (EndsWith(path, ".vlb")) {
        return PrintOuterLayer(path, "sealed binary file",
                               " (guessed from its name ending in .vlb)", header, size);
    }
    // Example: a header naming 1000 bytes of key in a file of kKeyHeaderSize + 500 bytes, with no
    // telling name, is taken as a sealed binary file.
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

// Any format other than the two known ones is reported as unknown, with its number.
std::string FormatWords(int32_t format) {
    const std::string number = std::to_string(format);
    if (format == kformatLZOcompresse) return number + " (LZO1X-compressed)";
    if (format == kformatnoncompresse) return number + " (stored as they are)";
    return number + " (unknown: read as stored)";
}

// What an entry unpacks to, in words.
std::string OriginalWords(const veltamor::ContainerEntry &entry) {
    using Unpacked = veltamor::ContainerEntry::Unpacked;
    // Every other state shows the unpacked length.
    switch (entry.unpacked) {
        case Unpacked::kDoesNotUnpack:
            return "unknown (does not unpack)";
        case Unpacked::kNotTried:
            return "unknown";
        default:
            return ByteCount(static_cast<int64_t>(entry.unpackedLength));
    }
}

// The summary and every entry are printed before the unpacking result is checked, so a container
// that fails to unpack is still listed in full but the inspection returns a failure.
int InspectContainer(const std::string &path) {
    veltamor::ContainerDescription box;
    const veltamor::Outcome outcome = veltamor::DescribeContainer(path, &box);
    if (outcome.stage == veltamor::Stage::kSource) {
        return Fail(path, "cannot read the file: " + SystemWords(outcome.systemError),
                    outcome.code);
    }
    if (!outcome.ok()) return Fail(path, ContainerFailureWords(outcome.code), outcome.code);

    std::printf("%s: attachment container\n", path.c_str());
    Line("format:", FormatWords(box.format));
    Line("sender:", Printable(box.sender));
    Line("recipient:", Printable(box.recipient));
    Line("entries:", std::to_string(box.entries.size()));
    for (const veltamor::ContainerEntry &entry : box.entries) {
        std::printf("    %s: stored %s, original %s\n", Printable(entry.name).c_str(),
                    ByteCount(static_cast<int64_t>(entry.storedLength)).c_str(),
                    OriginalWords(entry).c_str());
    }
    // The listing above stays printed; only the returned status reports the unpacking failure.
    if (box.unpacking != kNoErr) {
        return Fail(path, ContainerFailureWords(box.unpacking), box.unpacking);
    }
    return 0;
}

// Only a failure to read the file is an error; an unrecognised file is described and returns 0.
int InspectFile(const std::string &path) {
    veltamor::FileLook look;
    const veltamor::Outcome outcome = veltamor::LookAt(path, &look);
    if (!outcome.ok()) {
        return Fail(path, "cannot read the file: " + SystemWords(outcome.systemError),
                    outcome.code);
    }
    using Kind = veltamor::FileLook::Kind;
    // Each known kind hands the path to its own inspector, which reads the file again.
    switch (look.kind) {
        case Kind::kContainer:
            return InspectContainer(path);
        case Kind::kSealedText:
            return InspectSealedText(path);
        case Kind::kKeyHeader:
            return InspectKeyHeader(path, look.header, look.size);
        // Falls through to the unknown line below, which also reports the file's size.
        case Kind::kUnknown:
            break;
    }
    std::printf("%s: unknown: not a key file, a sealed file or an attachment container (%s)\n",
                path.c_str(), ByteCount(static_cast<int64_t>(look.size)).c_str());
    return 0;
}

}  // namespace

// Every path is inspected even after a failure; the status keeps the last nonzero result, and with
// no operands nothing is printed and 0 is returned.
int RunInspect(const Command &, const Arguments &args) {
    int status = 0;
    for (const std::string &path : args.operands) {
        const int one = InspectFile(path);
        if (one != 0) status = one;
    }
    return status;
}

}  // namespace vlt
