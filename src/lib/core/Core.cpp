/*
 * Implements the core layer's sealing, opening and inspection calls. Prepare opens the source and
 * measures the message, converting its charset once if asked. It then computes the sealed length
 * and checks both key files without using a key byte, so PlanSealing and Seal share one set of
 * checks. Seal creates the target, builds a SealingJob from the prepared source, recipients and
 * parameters, reserves the master and then the user key, and streams the job into the target,
 * committing only on success. Open runs an OpeningJob into a chain of sinks for text and names the
 * first failing layer in its Outcome, while LookAt and ReadSealedText read a file only far enough
 * to classify it or recover its outer key header.
 */
#include "core/Core.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "container/Format.h"
#include "core/Jobs.h"
#include "crypto/BlockTag.h"
#include "crypto/KeyFile.h"
#include "crypto/KeyHeader.h"
#include "crypto/KeyMaker.h"
#include "crypto/KeyNames.h"
#include "crypto/KeyRing.h"
#include "platform/Clock.h"
#include "text/Markers.h"
#include "text/Search.h"

namespace veltamor {

namespace {

Outcome Failure(int32_t code, Stage stage, const std::string &path = "", int systemError = 0) {
    return Outcome::Failure(code, stage, path, systemError);
}

// Longest head of a sealed text: two key comments and a line end.
constexpr uint64_t kMaxHead = 2 * keys::kKeyCommentCapacity + 1;

// Why a key file that is there does not open for a sealing (read and write, never through a
// link): the system's error, 0 when it opens (the failure lies in its content).
int SealingOpenError(const std::string &path) {
    // O_NOFOLLOW refuses a link, O_NONBLOCK keeps a FIFO from blocking the open, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. Only errno matters, so the descriptor is
    // closed at once.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// What a sealing reads and where its keys are, checked without using a key byte.
struct Preparation {
    // Stays open from Prepare into Seal, so the sealing reads the same file that was measured.
    InputFile source;
    // Includes the parameters' bytes, and stays zero when sealing is not text.
    uint64_t recipientsLength = 0;  // the recipient block's (text)
    SealPlan plan;
};

// A charset's failure, where it stopped.
Outcome CharsetFailure(const std::string &path, const text::CharsetProblem &problem) {
    Outcome o = Failure(kOtherErr, Stage::kCharset, path);
    o.charset = problem;
    if (problem.kind == text::CharsetProblem::Kind::kNotCarried ||
        problem.kind == text::CharsetProblem::Kind::kChanged) {
        o.name = text::Utf8Of(problem.character);
    }
    return o;
}

// Reads a source in a charset through once, from its start and back to it: checks every
// character and measures the local text it gives.
Outcome MeasureText(const SealRequest &request, InputFile &source, SealPlan *plan) {
    text::ToLocalText converter;
    // A failing Start means either a memory shortage or an unusable charset, and the problem's
    // kind tells them apart.
    if (!converter.Start(request.charset, request.charsetMode)) {
        if (converter.problem().kind == text::CharsetProblem::Kind::kMemory) {
            return Failure(kMemErr, Stage::kMemory);
        }
        return CharsetFailure(request.source, converter.problem());
    }
    SecureBuffer raw = SecureBuffer::Allocate(core::kPieceSize);
    // Room for one whole piece plus the characters the converter may still hold from the piece
    // before.
    SecureBuffer out = SecureBuffer::Allocate(core::kPieceSize + text::ToLocalText::kMaxHeld);
    if (!raw.ok() || !out.ok()) return Failure(kMemErr, Stage::kMemory);
    uint64_t length = 0;
    for (bool more = true; more;) {
        size_t got = 0, written = 0;
        if (source.Read(raw.data(), raw.size(), &got) != kNoErr) {
            return Failure(kOtherErr, Stage::kSource, request.source, source.error());
        }
        // A read of zero bytes is the end. Finish then gives out what the converter holds, and the
        // loop stops after that round.
        more = got > 0;
        const bool converted = more ? converter.Convert(raw.data(), got, out.data(), &written)
                                    : converter.Finish(out.data(), &written);
        if (!converted) return CharsetFailure(request.source, converter.problem());
        length += written;
    }
    // Back to the start, so the sealing reads the file from its first byte.
    if (source.Seek(0) != kNoErr) {
        return Failure(kOtherErr, Stage::kSource, request.source, source.error());
    }
    // Becomes the converted length, the bytes the sealing will carry, and replaces the file's size
    // set by Prepare.
    plan->sourceLength = length;
    plan->changedCharacters = converter.changes();
    plan->replacedCharacters = converter.replaced();
    plan->firstReplaced = converter.firstReplaced();
    return {};
}

Outcome Prepare(const SealRequest &request, Preparation *p) {
    if (p->source.Open(request.source) != kNoErr) {
        return Failure(kOtherErr, Stage::kSource, request.source, p->source.error());
    }
    // Checked after the source opens, so an unreadable source is reported before a bad user name.
    if (!keys::IsSealingUserName(request.user.c_str())) {
        return Failure(kOtherErr, Stage::kUser, request.user);
    }
    SealPlan &plan = p->plan;
    // Without a charset the message is the file's bytes, so its size is the length.
    plan.sourceLength = p->source.size();
    if (request.text && !request.charset.empty()) {
        const Outcome measured = MeasureText(request, p->source, &plan);
        if (!measured.ok()) return measured;
    }
    if (request.text) {
        const Recipients &r = request.recipients;
        // Text adds the recipient block and the parameters. Binary sealing carries neither.
        p->recipientsLength = text::DestBlockLength(r.to.c_str(), r.cc.c_str(), r.bcc.c_str()) +
                              request.parameters.size();
    }
    // Each of the two layers adds one key header around the message.
    const uint64_t message = plan.sourceLength + p->recipientsLength;
    const uint64_t outer = message + 2 * kKeyHeaderSize;
    // Text gets kMaxHead, the longest head possible, because the key comments are not known until
    // the keys are read.
    plan.sealedLength = request.text ? armour::ArmouredLength(outer, 1) + kMaxHead : outer;
    // Refused before any key file is touched.
    if (plan.sealedLength > core::kMaxSealedFile) {
        return Failure(kFrameTooLong, Stage::kTooLong, request.source);
    }

    const std::string prefix = keys::KeyFolderPrefix(request.keyFolder);
    const int32_t year = SealingYear();
    // The master key needs one byte per message byte. The user key needs the message plus one
    // header, plus kTagKeySize when authenticating.
    plan.master = {keys::KeyFilePathForYear(prefix, keys::kMasterName, year), {}, message};
    plan.user = {keys::KeyFilePathForYear(prefix, request.user, year),
                 {},
                 message + kKeyHeaderSize + (request.authenticate ? keys::kTagKeySize : 0)};
    const struct {
        SealPlan::Key &key;
        Stage stage;
    } layers[] = {{plan.master, Stage::kMasterKey}, {plan.user, Stage::kUserKey}};
    // The master is checked before the user, so a missing master is reported first.
    for (const auto &layer : layers) {
        if (!PathExists(layer.key.path)) {
            // Missing, or in a folder that cannot be searched: the system says which.
            const int error = errno;
            return error == ENOENT || error == ENOTDIR
                       ? Failure(kFNFErr, layer.stage, layer.key.path, error)
                       : Failure(kOtherErr, layer.stage, layer.key.path, error);
        }
        // CheckForSealing also fills the header that the plan and the text head will show.
        const int32_t checked =
            keys::CheckForSealing(layer.key.path, layer.key.bytes, &layer.key.header);
        if (checked != kNoErr) {
            // For kOtherErr the file is opened once more, only to learn the system's error.
            return Failure(checked, layer.stage, layer.key.path,
                           checked == kOtherErr ? SealingOpenError(layer.key.path) : 0);
        }
    }
    if (request.text) {
        // The head shows the key comments: the sealed length is now known to the byte.
        TypKeyHeader master = plan.master.header;
        TypKeyHeader user = plan.user.header;
        // Only these copies get counters advanced by NextCounter for measuring the head. The
        // plan's own headers keep the values read from the files.
        master.counter = keys::NextCounter(master.counter);
        user.counter = keys::NextCounter(user.counter);
        // The exact length replaces the kMaxHead estimate that was used for the limit check above.
        plan.sealedLength = armour::ArmouredLength(outer, 1) + core::KeyComment(master).size() +
                            core::KeyComment(user).size() + 1;
    }
    return {};
}

// The outcome of an opening job that failed.
Outcome OpeningFailure(const core::OpeningJob &job, const OpenRequest &request,
                       uint64_t blockLength) {
    // Failures are tried in order: reading, armour, outer key, inner key. The first one set names
    // the stage, and only when all passed is the failure put on writing the message.
    if (job.readStatus() != kNoErr) {
        return Failure(job.readStatus(),
                       job.readStatus() == kMemErr ? Stage::kMemory : Stage::kSource,
                       request.source, job.readError());
    }
    if (job.armourStatus() != kNoErr) {
        Outcome o = Failure(job.armourStatus(), Stage::kArmour, request.source);
        o.armourFound = job.armourFound();
        return o;
    }
    if (job.outerStatus() != kNoErr) {
        // kCRCErr on the outer layer is an authentication failure. tagMissing is set when the
        // block carried no tag.
        const Stage stage =
            job.outerStatus() == kCRCErr ? Stage::kAuthentication : Stage::kOuterLayer;
        Outcome o = Failure(job.outerStatus(), stage, job.outerKeyPath(), job.outerKeyError());
        o.tagMissing = stage == Stage::kAuthentication && !job.outerTagged();
        o.length = blockLength;
        return o;
    }
    if (job.innerStatus() != kNoErr) {
        Outcome o =
            Failure(job.innerStatus(), Stage::kInnerLayer, job.innerKeyPath(), job.innerKeyError());
        // The inner layer reports the length it was given, not the whole block's.
        o.length = job.innerLength();
        return o;
    }
    return Failure(job.messageStatus(), Stage::kWrite, request.target);
}

}  // namespace

int32_t SealingYear() {
    return LocalYearSince1900() + 1900;
}

uint32_t MaxKeyLength() {
    return kMaxMadeKeyLength;
}

std::string KeyFilePath(const std::string &keyFolder, const std::string &name, int32_t year) {
    return keys::KeyFilePathForYear(keys::KeyFolderPrefix(keyFolder), name, year);
}

bool IsKeyName(const std::string &name) {
    return keys::IsNewKeyName(name.c_str());
}

std::string KeyNameOf(const TypKeyHeader &header) {
    // The key's name bytes, a dot, and the decimal value YearSince1900 gives for the header's
    // year.
    return keys::NameBytesOfHeader(header) + "." + std::to_string(keys::YearSince1900(header.year));
}

Outcome MakeKey(const std::string &keyFolder, const std::string &name, int32_t year,
                uint32_t length) {
    // Computed only so that a failure can name the file.
    const std::string path = KeyFilePath(keyFolder, name, year);
    const int32_t made = MakeKeyFile(keys::KeyFolderPrefix(keyFolder).c_str(), name.c_str(), year,
                                     length, nullptr, 0, nullptr);
    return made == kNoErr ? Outcome{} : Failure(made, Stage::kTarget, path);
}

Outcome PlanSealing(const SealRequest &request, SealPlan *plan) {
    Preparation p;
    const Outcome outcome = Prepare(request, &p);
    *plan = p.plan;
    return outcome;
}

Outcome Seal(const SealRequest &request, SealPlan *used) {
    Preparation p;
    Outcome outcome = Prepare(request, &p);
    // As in PlanSealing, the plan is handed back even when preparing failed.
    if (used != nullptr) *used = p.plan;
    if (!outcome.ok()) return outcome;

    AtomicOutput out;
    AtomicOutput::Options options;
    options.followUmask = true;  // a sealed file holds nothing that needs hiding
    options.neverReplace = !request.replace;
    if (out.Create(request.target, options) != kNoErr) {
        return Failure(kOtherErr, Stage::kTarget, request.target, out.error());
    }
    core::SealingJob job;
    job.SetProgress(request.progress);
    job.SetTagged(request.authenticate);
    text::ToLocalText converter;
    // Must match Prepare's test, since the measured length exists only in that case.
    const bool convert = request.text && !request.charset.empty();
    if (convert) {
        // A second converter starts fresh for the real pass, and AddConvertedFile is given the
        // length measured in Prepare.
        if (!converter.Start(request.charset, request.charsetMode) ||
            job.message().AddConvertedFile(p.source, p.plan.sourceLength, converter) != kNoErr) {
            return Failure(kMemErr, Stage::kMemory);
        }
    } else {
        // Without conversion, the length is the file's size taken in Prepare.
        job.message().AddFile(p.source, p.plan.sourceLength, request.text);
    }
    const Recipients &r = request.recipients;
    if ((request.text &&
         job.AddRecipientBlock(r.to.c_str(), r.cc.c_str(), r.bcc.c_str(), false) != kNoErr) ||
        job.PrepareBuffers() != kNoErr) {
        return Failure(kMemErr, Stage::kMemory);
    }
    // Added only for text, as Prepare counted them only then.
    if (request.text && !request.parameters.empty()) {
        job.message().AddBytes(reinterpret_cast<const unsigned char *>(request.parameters.data()),
                               request.parameters.size(), false);
    }
    // The master is reserved before the user, and each failure names its own key file.
    int32_t status = job.ReserveMaster(p.plan.master.path);
    if (status != kNoErr) return Failure(status, Stage::kMasterKey, p.plan.master.path);
    status = job.ReserveUser(p.plan.user.path);
    if (status != kNoErr) return Failure(status, Stage::kUserKey, p.plan.user.path);
    if (used != nullptr) {
        // Taken after reservation, so the caller sees the headers as the sealed output holds them.
        used->master.header = keys::HeaderFromStored(job.master().blockHeader);
        used->user.header = keys::HeaderFromStored(job.user().blockHeader);
    }

    core::OutputSink sink(out);
    status = job.Run(sink, request.text,
                     request.text ? core::SealedTextHead(job.master(), job.user()) : "");
    if (status != kNoErr) {
        // A sink failure is reported first. A charset problem after a measurement that passed
        // means the file changed; otherwise the source failed.
        if (out.error() != 0) return Failure(status, Stage::kWrite, request.target, out.error());
        if (convert && converter.problem().kind != text::CharsetProblem::Kind::kNone) {
            return CharsetFailure(request.source, converter.problem());  // the file changed
        }
        return Failure(status, Stage::kSource, request.source, p.source.error());
    }
    // Only a committed output replaces the target, and the fingerprint is reported only then.
    if (out.Commit() != kNoErr)
        return Failure(kOtherErr, Stage::kWrite, request.target, out.error());
    if (used != nullptr) used->fingerprint = job.fingerprint();
    return {};
}

Outcome Open(const OpenRequest &request, uint64_t *written, OpenedLayers *layers) {
    if (written != nullptr) *written = 0;
    if (layers != nullptr) *layers = {};
    InputFile source;
    if (source.Open(request.source) != kNoErr) {
        return Failure(kOtherErr, Stage::kSource, request.source, source.error());
    }
    text::FromLocalText converter;
    const bool convert = request.text && !request.charset.empty();
    // An unknown charset is refused before the target is made.
    if (convert && !converter.Start(request.charset, request.crlf)) {
        Outcome o = Failure(kOtherErr, Stage::kCharset, request.target);
        o.charset.kind = text::CharsetProblem::Kind::kUnknownCharset;
        return o;
    }
    AtomicOutput out;
    AtomicOutput::Options options;
    options.neverReplace = !request.replace;
    if (out.Create(request.target, options) != kNoErr) {
        return Failure(kOtherErr, Stage::kTarget, request.target, out.error());
    }
    core::OpeningJob job(keys::KeyFolderPrefix(request.keyFolder), 0);
    job.SetProgress(request.progress);
    job.RequireTag(request.requireTag);
    if (job.PrepareBuffers() != kNoErr) return Failure(kMemErr, Stage::kMemory);

    core::OutputSink file(out);
    core::CharsetSink inCharset(converter, file);
    std::string parameters;
    // For text, the job's output passes through LocalTextSink into body, which is given
    // text::kDestBegin, the parameters string when asked for, and kMaxParameters. From body it
    // goes into the charset converter or straight into the file, while binary output goes straight
    // to the file.
    core::CutSink body(text::kDestBegin, convert ? static_cast<ByteSink &>(inCharset) : file,
                       request.keepParameters ? &parameters : nullptr, kMaxParameters);
    core::LocalTextSink local(body);
    job.Run(source, request.text, request.text ? static_cast<ByteSink &>(local) : file);
    if (job.result() != kNoErr) {
        // blockLength is the armoured length for text and the file's size otherwise.
        return OpeningFailure(job, request, request.text ? job.armouredLength() : source.size());
    }
    // body is finished before the converter it writes into, so its last bytes pass through the
    // converter's Finish before Commit.
    if (request.text && (body.Finish() != kNoErr || (convert && inCharset.Finish() != kNoErr))) {
        return Failure(kOtherErr, Stage::kWrite, request.target, out.error());
    }
    if (out.Commit() != kNoErr)
        return Failure(kOtherErr, Stage::kWrite, request.target, out.error());
    // Written bytes and layers are reported only for a committed opening.
    if (written != nullptr) *written = out.written();
    if (layers != nullptr) {
        layers->outer = {job.outerKeyPath(), job.outerHeader(), job.innerLength()};
        layers->inner = {job.innerKeyPath(), job.innerHeader(), job.messageLength()};
        layers->fingerprint = job.fingerprint();
        layers->authenticated = job.authenticated();
        // Only meaningful when a charset was converted; otherwise it comes from a converter that
        // never started.
        layers->unwritable = converter.unwritable();
        layers->parameters = std::move(parameters);
    }
    return {};
}

namespace {

// Keeps the first 224 bytes of a stream and counts the rest.
class HeaderCatcher : public ByteSink {
  public:
    int32_t Take(unsigned char *bytes, size_t count) override {
        // Never fails. Once the header is full, take is 0 and only total grows: with a header of H
        // bytes, pieces of H − 10 and 50 bytes keep H − 10 and then 10, and total ends at H + 40.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(count, kKeyHeaderSize - held));
        std::memcpy(header + held, bytes, take);
        held += take;
        total += count;
        return kNoErr;
    }
    unsigned char header[kKeyHeaderSize] = {};
    size_t held = 0;
    uint64_t total = 0;
};

}  // namespace

Outcome LookAt(const std::string &path, FileLook *look) {
    *look = {};
    InputFile in;
    if (in.Open(path) != kNoErr) return Failure(kOtherErr, Stage::kSource, path, in.error());
    // The size is recorded even when the file matches no kind.
    look->size = in.size();
    SecureBuffer piece = SecureBuffer::Allocate(core::kPieceSize);
    if (!piece.ok()) return Failure(kMemErr, Stage::kMemory);
    text::StreamSearch start(armour::kStartMarker);
    unsigned char first[kKeyHeaderSize];
    size_t firstHeld = 0;
    bool container = false;
    bool armoured = false;
    for (uint64_t at = 0;;) {
        size_t got = 0;
        if (in.Read(piece.data(), piece.size(), &got) != kNoErr) {
            return Failure(kOtherErr, Stage::kSource, path, in.error());
        }
        if (got == 0) break;
        // Only the first read is searched for the signature, and only when it gave at least
        // kSignatureWindow bytes. A shorter first read leaves the file not a container.
        if (at == 0 && got >= container::kSignatureWindow) {
            container = container::FindSignature(piece.data(), look->size) >= 0;
        }
        // The first kKeyHeaderSize bytes are gathered across pieces for the key-header test.
        const size_t take = std::min(got, kKeyHeaderSize - firstHeld);
        std::memcpy(first + firstHeld, piece.data(), take);
        firstHeld += take;
        unsigned char released[text::StreamSearch::kMaxPattern];
        size_t releasedCount = 0, passCount = 0;
        // The same searcher is fed every piece in turn. The released bytes and counts are not
        // used.
        if (!container && start.Feed(piece.data(), got, released, &releasedCount, &passCount)) {
            armoured = true;
        }
        at += got;
        // Stops at the first finding; otherwise the whole file is read.
        if (container || armoured) break;
    }
    using Kind = FileLook::Kind;
    // A container is chosen over armour, and both over a key header. A key header counts only when
    // a whole header was gathered and its version is kVersion.
    if (container) {
        look->kind = Kind::kContainer;
    } else if (armoured) {
        look->kind = Kind::kSealedText;
    } else if (firstHeld == kKeyHeaderSize) {
        look->header = keys::HeaderFromStored(first);
        if (look->header.version == kVersion) look->kind = Kind::kKeyHeader;
    }
    return {};
}

bool HasTag(const TypKeyHeader &outer) {
    unsigned char stored[kKeyHeaderSize];
    // The tag record is looked for in the header's stored form.
    keys::HeaderToStored(outer, stored);
    return keys::HasTagRecord(stored);
}

Outcome ReadSealedText(const std::string &path, TypKeyHeader *outer, uint64_t *blockLength) {
    InputFile in;
    if (in.Open(path) != kNoErr) return Failure(kOtherErr, Stage::kSource, path, in.error());
    SecureBuffer piece = SecureBuffer::Allocate(core::kPieceSize);
    if (!piece.ok()) return Failure(kMemErr, Stage::kMemory);
    HeaderCatcher catcher;
    armour::Decoder decoder(catcher);
    for (bool more = true; more;) {
        size_t got = 0;
        if (in.Read(piece.data(), piece.size(), &got) != kNoErr) {
            return Failure(kOtherErr, Stage::kSource, path, in.error());
        }
        if (got == 0) break;
        // A false return from Feed ends the reading, and the rest of the file is left unread.
        more = decoder.Feed(piece.data(), got);
    }
    const int32_t status = decoder.Finish();
    if (status != kNoErr) {
        // armourFound tells whether decoding had started before the armour failed.
        Outcome o = Failure(status, Stage::kArmour, path);
        o.armourFound = decoder.started();
        return o;
    }
    *blockLength = catcher.total;
    if (catcher.held < kKeyHeaderSize) {
        Outcome o = Failure(kFrameTooShort, Stage::kOuterLayer, path);
        // length tells how many bytes were decoded, fewer than one header.
        o.length = catcher.total;
        return o;
    }
    *outer = keys::HeaderFromStored(catcher.header);
    return {};
}

}  // namespace veltamor
