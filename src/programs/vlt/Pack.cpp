// `vlt pack` and `vlt unpack`: files into an attachment container and back, an entry at a time.
#include "core/Container.h"
#include "vlt/Vlt.h"

namespace vlt {

namespace {

using veltamor::Stage;

// Turns a failed pack outcome into one line on standard error, worded by the stage that failed,
// and returns the exit status that Fail derives from the code. Any stage not listed gets the
// generic wording with the code's meaning.
int PackFailure(const veltamor::Outcome &o) {
    switch (o.stage) {
        case Stage::kName:
            return Fail(o.path, "cannot be stored under the name '" + o.name + "'", o.code);
        case Stage::kDuplicate:
            return Fail(o.path, "another file is already stored as '" + o.name + "'", o.code);
        case Stage::kSource:
            return Fail(o.path, "cannot read the file: " + SystemWords(o.systemError), o.code);
        case Stage::kTooLong:
            // The kTooLong stage covers two cases. Any code other than kAttachmentToBig means the
            // container as a whole would be too large. kAttachmentToBig means one file is too
            // large.
            if (o.code != kAttachmentToBig) {
                return Fail(o.path,
                            "cannot make the container: it would be larger than "
                            "2147483647 bytes",
                            o.code);
            }
            // Within kAttachmentToBig, a length equal to kMaxUnpacked picks the compressed-entry
            // advice to drop --lzo. Any other length gets the plain per-file wording.
            if (o.length == static_cast<uint64_t>(veltamor::container::kMaxUnpacked)) {
                return Fail(o.path,
                            "a compressed entry unpacks to at most 32000000 bytes: "
                            "store this file without --lzo",
                            o.code);
            }
            return Fail(o.path, "file larger than 2147483647 bytes", o.code);
        case Stage::kEntry:
            return Fail(o.path, std::string("cannot add the file: ") + VeltamorCodeMeaning(o.code),
                        o.code);
        case Stage::kExists:
            return Fail(o.path, kExistsWords, o.code);
        // Both stages come with a system error from making or writing the container, so they share
        // one message built from it.
        case Stage::kTarget:
        case Stage::kWrite:
            return Fail(o.path, "cannot write the container: " + SystemWords(o.systemError),
                        o.code);
        default:
            return Fail(o.path,
                        std::string("cannot make the container: ") + VeltamorCodeMeaning(o.code),
                        o.code);
    }
}

// The written argument counts files UnpackContainer wrote before it failed, and it picks the
// suffix. For example, 0 gives "; nothing written" and 3 gives "; nothing kept".
int UnpackFailure(const veltamor::Outcome &o, uint32_t written) {
    // Files written before a failure are removed again: nothing is kept.
    const std::string after = written == 0 ? "; nothing written" : "; nothing kept";
    switch (o.stage) {
        case Stage::kSource:
            // A read failure before any file was written gets no suffix at all. Once files exist,
            // it gets "; nothing kept".
            return Fail(o.path,
                        "cannot read the container: " + SystemWords(o.systemError) +
                            (written == 0 ? "" : after),
                        o.code);
        case Stage::kName:
            return Fail(
                o.path,
                "refused entry name '" + Printable(o.name) + "': not a plain file name" + after,
                o.code);
        case Stage::kDuplicate:
            return Fail(o.path, "two entries named '" + Printable(o.name) + "'" + after, o.code);
        case Stage::kExists:
            return Fail(o.path, "file exists, not overwritten" + after, o.code);
        case Stage::kTarget:
        case Stage::kWrite:
            // This suffix is fixed at "; nothing kept" whatever written holds.
            return Fail(o.path,
                        "cannot write the file: " + SystemWords(o.systemError) + "; nothing kept",
                        o.code);
        // The remaining codes are worded by ContainerFailureWords. A non-container input gets no
        // suffix.
        default:
            return Fail(
                o.path,
                ContainerFailureWords(o.code) + (o.code == kNonVeltamoredAttachement ? "" : after),
                o.code);
    }
}

}  // namespace

// Gives its own wording for three codes met when reading a container, and falls back to
// VeltamorCodeMeaning for every other code.
std::string ContainerFailureWords(int32_t code) {
    switch (code) {
        case kPbErr:
            return "damaged or truncated container";
        case kErrLZOCompress:
            return "an entry does not unpack";
        case kNonVeltamoredAttachement:
            return "not an attachment container";
        default:
            return VeltamorCodeMeaning(code);
    }
}

// The sender, recipient and operand-count limits are checked before PackContainer runs, so an
// oversized request is a usage error and no container is begun. The comparisons are strict:
// exactly kMaxEntries operands pass, and one more fails.
int RunPack(const Command &command, const Arguments &args) {
    veltamor::PackRequest request;
    request.sender = args.Value("from");
    request.recipient = args.Value("to");
    if (request.sender.size() > veltamor::container::kMaxSender) {
        return UsageError(command, "a sender is at most 63 characters");
    }
    if (request.recipient.size() > static_cast<size_t>(veltamor::container::kMaxRecipient)) {
        return UsageError(command, "a recipient is at most 9999 characters");
    }
    if (args.operands.size() > static_cast<size_t>(veltamor::container::kMaxEntries)) {
        return UsageError(command, "a container holds at most 1000 files");
    }
    // The operands are stored as given. Name clashes and unreadable files come back later as the
    // kDuplicate and kSource stages that PackFailure words.
    request.files = args.operands;
    request.target = args.Value("output");
    request.lzo = args.Has("lzo");
    request.replace = args.Has("force");
    const veltamor::Outcome outcome = veltamor::PackContainer(request);
    // Success exits 0. A failure exits with Fail's status, the low byte of the outcome code.
    return outcome.ok() ? 0 : PackFailure(outcome);
}

// Exactly one container must be named, either through --source or as a single operand. For
// example, --source plus one operand counts 2 and is refused.
int RunUnpack(const Command &command, const Arguments &args) {
    if (args.operands.size() + (args.Has("source") ? 1 : 0) != 1) {
        return UsageError(command, "give one container to unpack");
    }
    veltamor::UnpackRequest request;
    request.source = args.Has("source") ? args.Value("source") : args.operands.front();
    // Without --dir, files are unpacked into the current folder.
    request.folder = args.Value("dir", ".");
    // The counter starts at 0 and is filled in by UnpackContainer, so UnpackFailure can tell
    // whether any file had been written.
    uint32_t written = 0;
    const veltamor::Outcome outcome = veltamor::UnpackContainer(request, &written);
    return outcome.ok() ? 0 : UnpackFailure(outcome, written);
}

}  // namespace vlt
