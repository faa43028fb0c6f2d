// `vlt pack` and `vlt unpack`: files into an attachment container and back.
#include <cstdio>
#include <set>

#include "compat/TypUtilsUnix.h"
#include "crypto/KeyNames.h"
#include "text/Search.h"
#include "vlt/Vlt.h"
#include "compat/TypFileRef.h"

namespace vlt {

namespace {

// Files written by an unpacking, removed again unless the unpacking ends well.
class WrittenFiles {
public:
    ~WrittenFiles() {
        for (const std::string &path : paths_) (void)std::remove(path.c_str());
    }
    void Add(const std::string &path) { paths_.push_back(path); }
    void Keep() { paths_.clear(); }

private:
    std::vector<std::string> paths_;
};

// Adds the file at `path` to `box` under its base name.
int AddFile(TypUtils &utils, TypPieceJointe &box, int32_t format, const std::string &path,
            std::set<std::string> &names) {
    const std::string name = BaseName(path);
    if (!veltamor::keys::IsSealingUserName(name.c_str())) {
        return Fail(path, "cannot be stored under the name '" + name + "'", kOtherErr);
    }
    if (!names.insert(name).second) {
        return Fail(path, "another file is already stored as '" + name + "'", kOtherErr);
    }
    Bytes bytes;
    std::string why;
    if (!ReadAll(path, bytes, why)) return Fail(path, "cannot read the file: " + why, kOtherErr);
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        return Fail(path, "file larger than 2147483647 bytes", kAttachmentToBig);
    }
    if (format == kformatLZOcompresse && bytes.size() > static_cast<size_t>(kLZOMacDataSize)) {
        return Fail(path, "a compressed entry unpacks to at most 32000000 bytes: store this file "
                          "without --lzo",
                    kAttachmentToBig);
    }
    const auto length = static_cast<uint32_t>(bytes.size());
    unsigned char *data = utils.MyNewPtr(length);
    if (data == nullptr) return Fail(path, VeltamorCodeMeaning(kMemErr), kMemErr);
    utils.MyBlockMove(bytes.data(), data, length);
    TypInfo info{};
    info.storedLength = static_cast<int32_t>(length);
    const int32_t result = box.AddBlock(&info, data, info.storedLength, name.c_str());
    if (result != kNoErr) {
        utils.MyDisposeptr(&data, length);  // not taken by the container
        return Fail(path, std::string("cannot add the file: ") + VeltamorCodeMeaning(result),
                    result);
    }
    return -1;
}

}  // namespace

int32_t SignatureAt(const Bytes &block) {
    if (block.size() <= kContainerSignatureWindow) return -1;
    return static_cast<int32_t>(veltamor::text::FindFirst(block.data(), kContainerSignatureWindow,
                                                          TypPieceJointe::kSignature, 8));
}

std::unique_ptr<TypPieceJointe> NewContainer(TypUtils &utils, int32_t format) {
    auto box = std::make_unique<TypPieceJointe>();
    (void)box->InitCreate2(&utils, format);
    return box;
}

Entry EntryAt(TypPieceJointe &box, int32_t index) {
    Entry entry;
    (void)box.GetNameN(index, &entry.name);
    (void)box.GetDataN(index, &entry.data, &entry.length);
    return entry;
}

std::string ContainerFailureWords(int32_t code) {
    switch (code) {
        case kPbErr: return "damaged or truncated container";
        case kErrLZOCompress: return "an entry does not unpack";
        default: return VeltamorCodeMeaning(code);
    }
}

int RunPack(const Command &command, const Arguments &args) {
    const std::string sender = args.Value("from");
    const std::string recipient = args.Value("to");
    if (sender.size() > static_cast<size_t>(TypPieceJointe::kLenMaxExpediteur)) {
        return UsageError(command, "a sender is at most 63 characters");
    }
    if (recipient.size() > static_cast<size_t>(TypPieceJointe::kLenMaxDestinataire)) {
        return UsageError(command, "a recipient is at most 9999 characters");
    }
    if (args.operands.size() > static_cast<size_t>(knbmaxpj)) {
        return UsageError(command, "a container holds at most 1000 files");
    }
    auto utils = std::make_unique<TypUtilsUnix>();
    (void)utils->InitCreate(nullptr);
    const int32_t format = args.Has("lzo") ? kformatLZOcompresse : kformatnoncompresse;
    auto box = NewContainer(*utils, format);
    box->SetExpediteur(sender.c_str());
    box->SetDestinataire(recipient.c_str());
    std::set<std::string> names;
    for (const std::string &path : args.operands) {
        const int added = AddFile(*utils, *box, format, path, names);
        if (added >= 0) return added;
    }

    const std::string output = args.Value("output");
    unsigned char *stored = nullptr;
    int32_t length = 0;
    const int32_t result = box->GetStruct(&stored, &length);
    if (result != kNoErr) {
        return Fail(output, std::string("cannot make the container: ") +
                                VeltamorCodeMeaning(result), result);
    }
    std::string why;
    const bool written = ReplaceFile(output, stored, static_cast<size_t>(length), why);
    utils->MyDisposeptr(&stored, static_cast<uint32_t>(length));
    if (!written) return Fail(output, "cannot write the container: " + why, kOtherErr);
    return 0;
}

int RunUnpack(const Command &, const Arguments &args) {
    const std::string source = args.Value("source");
    const std::string folder = args.Value("dir", ".");
    Bytes stored;
    std::string why;
    if (!ReadAll(source, stored, why)) {
        return Fail(source, "cannot read the container: " + why, kOtherErr);
    }
    auto utils = std::make_unique<TypUtilsUnix>();
    (void)utils->InitCreate(nullptr);
    if (stored.size() > static_cast<size_t>(INT32_MAX) || SignatureAt(stored) < 0) {
        return Fail(source, "not an attachment container", kNonVeltamoredAttachement);
    }
    auto box = NewContainer(*utils, kformatnoncompresse);
    const int32_t loaded = box->LoadStruct(stored.data(), static_cast<int32_t>(stored.size()));
    if (loaded != kNoErr) {
        return Fail(source, ContainerFailureWords(loaded) + "; nothing written", loaded);
    }

    // Every entry is checked before anything is written.
    std::set<std::string> names;
    for (int32_t i = 0; i < box->GetNbFiles(); ++i) {
        const char *name = EntryAt(*box, i).name;
        if (!veltamor::keys::IsSealingUserName(name)) {
            return Fail(source, "refused entry name '" + Printable(name) +
                                    "': not a plain file name; nothing written", kPbErr);
        }
        if (!names.insert(name).second) {
            return Fail(source, "two entries named '" + Printable(name) + "'; nothing written",
                        kPbErr);
        }
        const std::string target = folder + "/" + name;
        if (Exists(target)) {
            return Fail(target, "file exists, not overwritten; nothing written", kOtherErr);
        }
    }
    WrittenFiles written;
    for (int32_t i = 0; i < box->GetNbFiles(); ++i) {
        const Entry entry = EntryAt(*box, i);
        const std::string target = folder + "/" + entry.name;
        if (!WriteNewFile(target, entry.data, static_cast<size_t>(entry.length), why)) {
            return Fail(target, "cannot write the file: " + why + "; nothing kept", kOtherErr);
        }
        written.Add(target);
    }
    written.Keep();
    return 0;
}

}  // namespace vlt
