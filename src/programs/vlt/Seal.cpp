// `vlt seal`, `open`, `seal-binary` and `open-binary`: the sealing and opening drivers, with
// checks beforehand that name what is missing and warn when a key will wrap round, and, when
// an opening fails, a look through the sealed layers for the step that failed.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "compat/DriverSupport.h"
#include "vlt/Vlt.h"
#include "compat/TypCrypto.h"
#include "compat/TypFileRef.h"
#include "veltamor.h"

namespace vlt {

namespace {

using veltamor_driver::Block;

// What a sealing needs: the files, the user and the key folder prefix.
struct Sealing {
    std::string source;
    std::string target;
    std::string user;
    std::string prefix;
};

// Checks what the sealing driver will need, before any key byte is used: the source, the
// user's name, the two key files of this year and the target's folder. Warns when a key will
// wrap round: the master key seals the source and `added` bytes, the user key that and one
// key header more. Answers -1 when the sealing may go on, otherwise the exit status of the
// failure reported.
int CheckSealing(const Sealing &s, uint64_t added) {
    std::string why;
    struct stat st {};
    if (!OpensForUpdate(s.source, why) || ::stat(s.source.c_str(), &st) != 0) {
        return Fail(s.source, "cannot open the source file: " + why, kOtherErr);
    }
    if (!veltamor_driver::PathFits(s.source.c_str(), 0) ||
        !veltamor_driver::PathFits(s.target.c_str(), 0)) {
        return Fail(s.source, "source or target path longer than 255 characters", kOtherErr);
    }
    if (!veltamor_driver::UserNameIsSafe(s.user.c_str())) {
        return Fail(s.source, "user name cannot name a key file: '" + s.user + "'", kOtherErr);
    }
    std::unique_ptr<TypUtilsUnix> utils = veltamor_driver::NewUtils();
    if (!utils) return Fail(s.source, VeltamorCodeMeaning(kMemErr), kMemErr);
    char yearText[12];
    utils->GetYearAsText(yearText);
    if (!veltamor_driver::SealingKeyPathsFit(s.prefix.c_str(), s.user.c_str(), yearText)) {
        return Fail(s.source, "key file paths longer than 255 characters", kOtherErr);
    }

    const int32_t year = SealingYear(*utils);
    const uint64_t masterBytes = static_cast<uint64_t>(st.st_size) + added;
    const struct {
        std::string name;
        uint64_t consumed;
    } layers[] = {{"Master", masterBytes}, {s.user, masterBytes + kKeyHeaderSize}};
    for (const auto &layer : layers) {
        const std::string path = KeyFilePath(s.prefix, layer.name, year);
        if (!Exists(path)) return Fail(s.source, "key file missing: " + path, kFNFErr);
        TypKeyHeader header;
        if (ReadKeyHeader(*utils, path, header) == kNoErr) {
            WarnOfWrap(s.source, path, header, layer.consumed);
        }
    }
    if (!FolderTakesNewFile(s.target, why)) {
        return Fail(s.target, "cannot make the sealed file: " + why, kOtherErr);
    }
    return -1;
}

Sealing SealingOf(const Arguments &args, const char *suffix) {
    const std::string source = args.Value("source");
    return {source, args.Value("output", source + suffix), args.Value("user"),
            KeyFolderPrefix(args.Value("keys"))};
}

// The first step of an opening that fails, found again with the library's own classes.
struct Finding {
    int32_t code = kNoErr;
    std::string words;
};

// Opens the sealed layers of `block` one after the other as the drivers do, keeping each
// layer's key header to name its key file.
Finding WalkLayers(TypUtilsUnix &utils, Bytes block) {
    TypCryptoUnix crypto;
    (void)crypto.InitCreate(&utils);
    for (const char *layer : {"outer", "inner"}) {
        if (block.size() < kKeyHeaderSize) {
            return {kFrameTooShort, std::string(layer) + " sealed block too short: " +
                                        std::to_string(block.size()) + " bytes"};
        }
        TypKeyHeader header = HeaderFromBytes(utils, block.data());
        if (header.version != kVersion) {
            return {kBadKeyHeader, std::string("bad key header in the ") + layer + " layer"};
        }
        std::unique_ptr<TypFileRef> key(utils.GetKeyFileRef(&header));
        const auto *unixKey = dynamic_cast<const TypFileRefUnix *>(key.get());
        const std::string path = unixKey != nullptr ? unixKey->path : KeyNameOf(utils, header);
        if (!key || key->Exists() != kNoErr) return {KeyNotFoundErr, "key file not found: " + path};
        (void)key->Kill();

        Block opened(utils);
        const int32_t result = crypto.UnCrypt(block.data(), static_cast<uint32_t>(block.size()),
                                              &opened.data, &opened.length);
        if (result != kNoErr) {
            return {result, std::string(VeltamorCodeMeaning(result)) + ": " + path};
        }
        block.assign(opened.data, opened.data + opened.length);
    }
    return {};
}

// Finds why opening `source` failed with `code`; `target` is the file it was to write.
std::string ExplainOpening(const std::string &source, const std::string &prefix, bool armoured,
                           const std::string &target, int32_t code) {
    std::string why;
    Bytes file;
    if (!ReadAll(source, file, why) || !OpensForUpdate(source, why)) {
        return "cannot open the sealed file: " + why;
    }
    std::unique_ptr<TypUtilsUnix> utils =
        veltamor_driver::NewOpeningUtils(prefix.c_str(), nullptr);
    if (!utils) return VeltamorCodeMeaning(code);

    Finding found;
    if (armoured) {
        Block sealed(*utils);
        if (!HoldsArmour(*utils, file)) {
            found = {kPbErr, "no armour found: not a sealed text"};
        } else if ((found.code = veltamor_driver::DecodeArmour(
                        *utils, file.data(), static_cast<uint32_t>(file.size()), sealed)) !=
                   kNoErr) {
            found.words = found.code == kCRCErr ? "armour check value does not match: the "
                                                  "text was changed on its way"
                                                : "damaged armour";
        } else {
            found = WalkLayers(*utils, Bytes(sealed.data, sealed.data + sealed.length));
        }
    } else {
        found = WalkLayers(*utils, file);
    }
    if (found.code == code && !found.words.empty()) return found.words;
    if (code == kOtherErr && !FolderTakesNewFile(target, why)) {
        return "cannot make the opened file " + target + ": " + why;
    }
    return VeltamorCodeMeaning(code);
}

// The exit status of a sealing whose driver answered `result`.
int SealingStatus(const Sealing &s, int32_t result) {
    if (result == kNoErr) return 0;
    return Fail(s.source, std::string("sealing failed: ") + VeltamorCodeMeaning(result), result);
}

}  // namespace

bool HoldsArmour(TypUtils &utils, const Bytes &text) {
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    return utils.FindSubString(text.data(), length, "#BINASCII1#") >= 0;
}

int RunSeal(const Command &, const Arguments &args) {
    const Sealing s = SealingOf(args, ".vlt");
    const int checked = CheckSealing(
        s, TypUtils::DestBlockLength(args.Value("to").c_str(), args.Value("cc").c_str(),
                                     args.Value("bcc").c_str()));
    if (checked >= 0) return checked;
    return SealingStatus(
        s, crypter3(s.source.c_str(), s.target.c_str(), s.user.c_str(), s.prefix.c_str(),
                    args.Value("to").c_str(), args.Value("cc").c_str(),
                    args.Value("bcc").c_str(), args.Has("verbose") ? 1 : 0));
}

int RunSealBinary(const Command &, const Arguments &args) {
    const Sealing s = SealingOf(args, ".vlb");
    const int checked = CheckSealing(s, 0);
    if (checked >= 0) return checked;
    return SealingStatus(s, crypterbinaire2(s.source.c_str(), s.target.c_str(), s.user.c_str(),
                                            s.prefix.c_str(), args.Has("verbose") ? 1 : 0));
}

int RunOpen(const Command &, const Arguments &args) {
    const std::string source = args.Value("source");
    const std::string prefix = KeyFolderPrefix(args.Value("keys"));
    const int32_t result =
        decrypter2(source.c_str(), prefix.c_str(), args.Has("verbose") ? 1 : 0);
    if (result == kNoErr) return 0;
    return Fail(source, ExplainOpening(source, prefix, true, source + ".txt", result), result);
}

int RunOpenBinary(const Command &, const Arguments &args) {
    const std::string source = args.Value("source");
    const std::string prefix = KeyFolderPrefix(args.Value("keys"));
    if (source.size() <= 4) {
        return Fail(source, "the opened file is named after the sealed one without its last "
                            "four characters (\".vlb\"): this name is too short",
                    kOtherErr);
    }
    const int32_t result =
        decrypterbinaire(source.c_str(), prefix.c_str(), args.Has("verbose") ? 1 : 0);
    if (result == kNoErr) return 0;
    const std::string target = source.substr(0, source.size() - 4);
    return Fail(source, ExplainOpening(source, prefix, false, target, result), result);
}

}  // namespace vlt
