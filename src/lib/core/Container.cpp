/*
 * Packs files into a container, unpacks a container into a folder, and describes a container, all
 * on top of container::Writer and container::Reader. Each failure code becomes an Outcome naming a
 * Stage and a path. Every operation runs inside Guarded, so a bad_alloc while building names or
 * lists becomes a kMemory outcome instead of an exception. Packing checks every file and every
 * limit before the target is created. Unpacking reads the container twice: once to check names and
 * targets, then once to write, while WrittenFiles removes what the second pass wrote unless it
 * ends well. Describing reads each LZO entry into a NullSink only to learn its unpacked length.
 */
#include "core/Container.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "container/Lzo.h"
#include "container/Reader.h"
#include "container/Writer.h"
#include "core/Stream.h"
#include "platform/Files.h"
#include "platform/SecureBuffer.h"

namespace veltamor {

namespace {

// Builds a failure and attaches the refused name, which stays empty when the failure is not about
// a name.
Outcome Refused(int32_t code, Stage stage, const std::string &path, const std::string &name = "",
                int systemError = 0) {
    Outcome outcome = Outcome::Failure(code, stage, path, systemError);
    outcome.name = name;
    return outcome;
}

// Runs `work`, answering a lack of memory for names and lists with kMemory.
template <typename Work>
Outcome Guarded(Work &&work) {
    try {
        return work();
    } catch (const std::bad_alloc &) {
        // No path is known at this point, so the outcome carries an empty one.
        return Refused(kMemErr, Stage::kMemory, "");
    }
}

// A name that names a file in a folder, and nothing else.
bool IsFileName(const std::string &name) {
    // For example "notes.txt" and "..x" pass, while "", ".", ".." and "a/b" are refused, since
    // only the exact dot names are excluded.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

bool HoldsNul(const std::string &text) {
    return text.find('\0') != std::string::npos;
}

// Whether anything (a dangling link too) stands at `path`.
bool Stands(const std::string &path) {
    struct stat st {};
    // lstat does not follow links, so a link pointing nowhere still counts as standing.
    return ::lstat(path.c_str(), &st) == 0;
}

// The outcome of a reading that ended on `reader.status()`.
Outcome ReadingFailure(const container::Reader &reader, const InputFile &in,
                       const std::string &source) {
    // kOtherErr from the reader means the file could not be read, so the input's system error is
    // attached. kMemErr is a memory shortage, and every other code is reported against the
    // container.
    switch (reader.status()) {
        case kOtherErr:
            return Refused(kOtherErr, Stage::kSource, source, "", in.error());
        case kMemErr:
            return Refused(kMemErr, Stage::kMemory, source);
        default:
            return Refused(reader.status(), Stage::kContainer, source);
    }
}

// Reads the head of the container in `in`: a failure when there is none or it cannot be read.
Outcome ReadHead(container::Reader &reader, const InputFile &in, const std::string &source) {
    if (reader.ReadHead() != kNoErr) return ReadingFailure(reader, in, source);
    // A read that succeeded but found no signature means the file is not a container.
    if (!reader.found()) return Refused(kNonVeltamoredAttachement, Stage::kContainer, source);
    return {};
}

// The outcome of an entry's data that did not reach its sink.
Outcome DataFailure(int32_t code, const container::Reader &reader, const InputFile &in,
                    const std::string &source) {
    // The reader's own failure is reported first. Otherwise a memory shortage goes to kMemory and
    // any other code is blamed on the entry.
    if (reader.status() != kNoErr) return ReadingFailure(reader, in, source);
    if (code == kMemErr) return Refused(kMemErr, Stage::kMemory, source);
    return Refused(code, Stage::kEntry, source);
}

// ---- Packing ----

// A file too large for its entry: `limit` bytes at most.
Outcome TooLarge(const std::string &path, uint64_t limit) {
    Outcome outcome = Refused(kAttachmentToBig, Stage::kTooLong, path);
    // length carries the limit that was passed, so a message can say how large a file may be.
    outcome.length = limit;
    return outcome;
}

// Checks every file of the request before anything is made; `names` receives their base names.
Outcome CheckFiles(const PackRequest &request, std::vector<std::string> *names) {
    // A packed entry is read whole into memory, so it is bound by kMaxUnpacked. A stored entry
    // streams and is bound by kMaxBlock.
    const uint64_t entryLimit = request.lzo ? container::kMaxUnpacked : container::kMaxBlock;
    std::set<std::string> seen;
    uint64_t total = container::kHeadBytes + request.recipient.size() + container::kEndBytes;
    for (const std::string &path : request.files) {
        const std::string name = BaseNameOf(path);
        if (!IsFileName(name)) return Refused(kOtherErr, Stage::kName, path, name);
        // Two paths with the same base name would give two entries of one name. For example, a/x
        // and b/x are refused here as duplicates.
        if (!seen.insert(name).second) return Refused(kOtherErr, Stage::kDuplicate, path, name);
        // Opened only to learn the size and closed at the end of the round. Pack opens the file
        // again, and the writer works from the size at that second opening.
        InputFile in;
        if (in.Open(path) != kNoErr)
            return Refused(kOtherErr, Stage::kSource, path, "", in.error());
        // kMaxBlock is tested first, so a file over both limits is reported with kMaxBlock. A file
        // over only entryLimit is reported with entryLimit.
        for (const uint64_t limit : {container::kMaxBlock, entryLimit}) {
            if (in.size() > limit) return TooLarge(path, limit);
        }
        // A packed entry's size is known once it is packed.
        total += container::kEntryBytes + name.size() + (request.lzo ? 0 : in.size());
        names->push_back(name);
    }
    // LZO entries are counted without their data, so this sum can pass while the packed container
    // is still too large. WriteEntry then repeats the check with each packed length and answers
    // kFrameTooLong.
    if (total > container::kMaxBlock)
        return Refused(kFrameTooLong, Stage::kTooLong, request.target);
    return {};
}

// The outcome of an entry that the writer did not take.
Outcome EntryFailure(int32_t code, const container::Writer &writer, const std::string &path,
                     const InputFile &in, const PackRequest &request, const AtomicOutput &out) {
    // Memory, compression and limit codes map straight to stages. What remains is a failure either
    // of the file being read or of the sink, and readFailed() tells the two apart.
    switch (code) {
        case kMemErr:
            return Refused(kMemErr, Stage::kMemory, path);
        case kErrLZOCompress:
        case kErrLZOInit:
            return Refused(code, Stage::kEntry, path);
        case kAttachmentToBig:
            return TooLarge(path, request.lzo ? container::kMaxUnpacked : container::kMaxBlock);
        case kFrameTooLong:
            return Refused(code, Stage::kTooLong, request.target);
        default:
            break;
    }
    if (writer.readFailed()) return Refused(code, Stage::kSource, path, "", in.error());
    return Refused(code, Stage::kWrite, request.target, "", out.error());
}

Outcome Pack(const PackRequest &request) {
    // These tests repeat WriteHead's own. With one name per file, the head can then fail only for
    // lack of memory or from the sink, and a bad request is refused before any file is opened.
    const bool fits = request.sender.size() <= container::kMaxSender &&
                      request.recipient.size() <= static_cast<size_t>(container::kMaxRecipient) &&
                      request.files.size() <= static_cast<size_t>(container::kMaxEntries) &&
                      !HoldsNul(request.sender) && !HoldsNul(request.recipient);
    if (!fits) return Refused(kPbErr, Stage::kRequest, request.target);
    std::vector<std::string> names;
    Outcome outcome = CheckFiles(request, &names);
    if (!outcome.ok()) return outcome;

    AtomicOutput out;
    AtomicOutput::Options options;
    options.neverReplace = !request.replace;
    if (out.Create(request.target, options) != kNoErr) {
        // EEXIST is reported as kExists, meaning something stands at the target and replacing was
        // not allowed. Any other error is a failure to make the target.
        const Stage stage = out.error() == EEXIST ? Stage::kExists : Stage::kTarget;
        return Refused(kOtherErr, stage, request.target, "", out.error());
    }
    core::OutputSink sink(out);
    container::Writer writer(sink);
    const int32_t format = request.lzo ? kformatLZOcompresse : kformatnoncompresse;
    int32_t status = writer.WriteHead(format, request.sender, request.recipient,
                                      static_cast<int32_t>(names.size()));
    // The loop runs only while the writer accepts. A failed head skips the loop and is reported
    // below.
    for (size_t i = 0; status == kNoErr && i < names.size(); ++i) {
        // names[i] is the base name of files[i], since CheckFiles pushed them in the same order.
        const std::string &path = request.files[i];
        InputFile in;
        if (in.Open(path) != kNoErr)
            return Refused(kOtherErr, Stage::kSource, path, "", in.error());
        // Every record starts zeroed, and the writer fills in only the stored length.
        status = writer.WriteEntry(TypInfo{}, names[i], in);
        if (status != kNoErr) return EntryFailure(status, writer, path, in, request, out);
    }
    // Finish accepts here because the head announced names.size() entries and each of them was
    // written.
    if (status == kNoErr) status = writer.Finish();
    if (status != kNoErr) {
        // A failure of the head or end marker is either memory or the sink. Every code but kMemErr
        // is reported as kOtherErr on the target, with the output's error.
        return Refused(status == kMemErr ? kMemErr : kOtherErr,
                       status == kMemErr ? Stage::kMemory : Stage::kWrite, request.target, "",
                       out.error());
    }
    // Only a committed output puts the container at the target. Every earlier return leaves it
    // uncommitted.
    if (out.Commit() != kNoErr) {
        return Refused(kOtherErr, Stage::kWrite, request.target, "", out.error());
    }
    return {};
}

// ---- Unpacking ----

// Files written by an unpacking, removed again unless it ends well.
class WrittenFiles {
  public:
    // Room for `files` paths is made at once: a file written is always noted, so that it can
    // be removed again.
    WrittenFiles(uint32_t *count, size_t files) : count_(count) { paths_.reserve(files); }
    ~WrittenFiles() {
        // Runs on every return from Unpack. Removal errors are ignored, and after Keep the list is
        // empty, so nothing is removed.
        for (const std::string &path : paths_) (void)RemoveFileOrLink(path);
    }
    void Add(std::string &&path) {
        // The room reserved in the constructor covers one path per entry, so this push_back needs
        // no allocation and a committed file is noted before anything can throw.
        paths_.push_back(std::move(path));
        // The caller's count follows the list, so after a failure it tells how many files were
        // written and then removed.
        if (count_ != nullptr) *count_ = static_cast<uint32_t>(paths_.size());
    }
    // Called once the last entry is committed. Clearing the list keeps every file.
    void Keep() { paths_.clear(); }

  private:
    uint32_t *count_;
    std::vector<std::string> paths_;
};

// The first pass: the structure from end to end, entries skipped; `names` receives theirs.
Outcome Walk(container::Reader &reader, const InputFile &in, const std::string &source,
             std::vector<std::string> *names) {
    Outcome outcome = ReadHead(reader, in, source);
    if (!outcome.ok()) return outcome;
    while (reader.NextEntry()) names->push_back(reader.name());
    if (reader.status() != kNoErr) return ReadingFailure(reader, in, source);
    return {};
}

// Checks the names and their targets, in the order of the entries.
Outcome CheckTargets(const std::vector<std::string> &names, const std::string &folder,
                     const std::string &source) {
    std::set<std::string> seen;
    for (const std::string &name : names) {
        // Name faults come from the container's bytes, so they are kPbErr. An existing target is
        // kOtherErr and is reported on the target path.
        if (!IsFileName(name)) return Refused(kPbErr, Stage::kName, source, name);
        if (!seen.insert(name).second) return Refused(kPbErr, Stage::kDuplicate, source, name);
        const std::string target = folder + "/" + name;
        // Every entry is checked before any file is made, so one clash refuses the whole unpacking
        // with nothing written.
        if (Stands(target)) return Refused(kOtherErr, Stage::kExists, target, name);
    }
    return {};
}

Outcome Unpack(const UnpackRequest &request, uint32_t *written) {
    const std::string &source = request.source;
    InputFile in;
    if (in.Open(source) != kNoErr)
        return Refused(kOtherErr, Stage::kSource, source, "", in.error());
    container::Reader reader(in);
    std::vector<std::string> names;
    Outcome outcome = Walk(reader, in, source, &names);
    if (!outcome.ok()) return outcome;
    // An empty folder means the current one, so targets read "./name".
    const std::string folder = request.folder.empty() ? "." : request.folder;
    outcome = CheckTargets(names, folder, source);
    if (!outcome.ok()) return outcome;

    // The second pass writes; the entries must be those the first one found.
    WrittenFiles files(written, names.size());
    outcome = ReadHead(reader, in, source);
    if (!outcome.ok()) return outcome;
    // A different entry count, or below a different name, means the source changed between the
    // passes. Files written so far are then removed by WrittenFiles.
    if (reader.entryCount() != static_cast<int32_t>(names.size())) {
        return Refused(kPbErr, Stage::kContainer, source);
    }
    AtomicOutput::Options options;
    // A file that appeared at a target after CheckTargets makes Create fail rather than be
    // replaced.
    options.neverReplace = true;
    for (const std::string &name : names) {
        if (!reader.NextEntry()) return ReadingFailure(reader, in, source);
        if (reader.name() != name) return Refused(kPbErr, Stage::kContainer, source);
        std::string target = folder + "/" + name;
        AtomicOutput out;
        if (out.Create(target, options) != kNoErr) {
            return Refused(kOtherErr, Stage::kTarget, target, "", out.error());
        }
        core::OutputSink sink(out);
        const int32_t status = reader.ReadData(sink);
        // A sink failure is checked first, so it is reported on the target with its system error
        // and not as a reading failure.
        if (status != kNoErr && out.error() != 0) {
            return Refused(kOtherErr, Stage::kWrite, target, "", out.error());
        }
        if (status != kNoErr) return DataFailure(status, reader, in, source);
        if (out.Commit() != kNoErr)
            return Refused(kOtherErr, Stage::kWrite, target, "", out.error());
        // Noted only after Commit, so a later failure removes only files that reached their
        // target.
        files.Add(std::move(target));
    }
    files.Keep();
    return {};
}

// ---- Describing ----

Outcome Describe(const std::string &path, ContainerDescription *description) {
    InputFile in;
    if (in.Open(path) != kNoErr) return Refused(kOtherErr, Stage::kSource, path, "", in.error());
    container::Reader reader(in);
    Outcome outcome = ReadHead(reader, in, path);
    if (!outcome.ok()) return outcome;
    description->format = reader.format();
    description->sender = reader.sender();
    description->recipient = reader.recipient();
    core::NullSink nowhere;
    bool unpacking = true;  // until memory runs short
    while (reader.NextEntry()) {
        ContainerEntry entry;
        entry.name = reader.name();
        entry.storedLength = static_cast<uint64_t>(reader.record().storedLength);
        // This holds for stored entries. ReadData overwrites it for LZO entries.
        entry.unpackedLength = entry.storedLength;
        using Unpacked = ContainerEntry::Unpacked;
        // Once memory ran short, later LZO entries are listed as kNotTried without reading their
        // data.
        if (reader.packed() && !unpacking) {
            entry.unpacked = Unpacked::kNotTried;
        } else if (reader.packed()) {
            // Unpacks into a NullSink only to measure. A failure of the reader ends the
            // description, while a bad entry is only noted.
            const int32_t status = reader.ReadData(nowhere, &entry.unpackedLength);
            if (reader.status() != kNoErr) return ReadingFailure(reader, in, path);
            entry.unpacked = status == kNoErr ? Unpacked::kUnpacked : Unpacked::kDoesNotUnpack;
            // Each failure overwrites the last one, so only the latest failing status survives.
            if (status != kNoErr) description->unpacking = status;
            // A memory shortage says nothing about the entry itself, so the entry is kNotTried
            // rather than kDoesNotUnpack.
            if (status == kMemErr) {
                entry.unpacked = Unpacked::kNotTried;
                unpacking = false;
            }
        }
        description->entries.push_back(entry);
    }
    if (reader.status() != kNoErr) return ReadingFailure(reader, in, path);
    return {};
}

}  // namespace

bool CompressesWell(const std::string &path) {
    constexpr size_t kSample = 64 * 1024;
    InputFile in;
    if (in.Open(path) != kNoErr) return false;
    // The sample is plain text: wiped when it goes, packed or not.
    SecureBuffer sample = SecureBuffer::Allocate(kSample);
    SecureBuffer packed = SecureBuffer::Allocate(container::lzo::PackedCapacity(kSample));
    SecureBuffer work = SecureBuffer::Allocate(container::lzo::kCompressWork);
    size_t got = 0;
    size_t packedLength = 0;
    // One Read of up to kSample bytes forms the sample. An empty or unreadable file, a failed
    // allocation or a failed compression answers false.
    if (!sample.ok() || !packed.ok() || !work.ok() ||
        in.Read(sample.data(), sample.size(), &got) != kNoErr || got == 0 ||
        container::lzo::Compress(sample.data(), got, packed.data(), &packedLength, work.data()) !=
            kNoErr) {
        return false;
    }
    // At least a sixteenth must be saved. With got = 65536 the packed sample may be at most 65536
    // − 4096 = 61440 bytes; with got = 100, at most 94.
    return packedLength <= got - got / 16;
}

Outcome PackContainer(const PackRequest &request) {
    return Guarded([&] { return Pack(request); });
}

Outcome UnpackContainer(const UnpackRequest &request, uint32_t *written) {
    // Zeroed first, so an early failure reports no file written.
    if (written != nullptr) *written = 0;
    return Guarded([&] { return Unpack(request, written); });
}

Outcome DescribeContainer(const std::string &path, ContainerDescription *description) {
    *description = {};
    return Guarded([&] { return Describe(path, description); });
}

}  // namespace veltamor
