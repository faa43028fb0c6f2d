// `vlt mail seal` and `vlt mail open`: whole e-mail messages in and out, as mail filters take
// them (standard input to standard output by default).
#include "mail/Mail.h"

#include <cinttypes>
#include <cstdio>

#include "vlt/Vlt.h"

namespace vlt {

namespace {

using veltamor::Outcome;
using veltamor::Stage;
namespace mail = veltamor::mail;

// The core's sealing and opening, checked against the ledger and recorded in it.
mail::Sealer RecordingSealer(RangeBook &book, const std::string &shown) {
    // book is captured by reference, so the returned Sealer may only be used while that RangeBook
    // lives. In MailSealOne and MailOpenOne both share one scope. shown is captured by copy.
    mail::Sealer sealer;
    sealer.seal = [&book, shown](const veltamor::SealRequest &request, veltamor::SealPlan *used) {
        // The ledger is consulted first and its plan is thrown away; Seal runs only if the ledger
        // raises no conflict. The range actually used is recorded only after a successful seal, so
        // a failed seal leaves no ledger entry.
        veltamor::SealPlan plan;
        Outcome outcome = PlanWithLedger(book, request, &plan);
        if (outcome.ok()) outcome = veltamor::Seal(request, used);
        if (outcome.ok()) book.RecordSealing(shown, *used);
        return outcome;
    };
    sealer.open = [&book, shown](const veltamor::OpenRequest &request,
                                 veltamor::OpenedLayers *layers) {
        // Opening is not checked against the ledger beforehand; only a successful opening is
        // recorded.
        const Outcome outcome = veltamor::Open(request, nullptr, layers);
        if (outcome.ok()) book.RecordOpening(shown, *layers);
        return outcome;
    };
    return sealer;
}

// The words of a failure: the mail code's own, else the core's for its step.
std::string MailWords(const Outcome &o, const std::string &own, const std::string &target,
                      bool sealing, const veltamor::SealPlan &plan) {
    // A ledger conflict is reported by its name alone. An existing target gets the fixed
    // kExistsWords. The I/O and container stages use the mail code's own words (or else the core
    // code's meaning) plus the system error. Any other stage gets the core's sealing or opening
    // words, prefixed with the mail code's words when there are any.
    if (LedgerConflict(o)) return o.name;
    std::string words;
    if (o.stage == Stage::kTarget && o.systemError == EEXIST) return kExistsWords;
    if (o.stage == Stage::kTarget || o.stage == Stage::kWrite || o.stage == Stage::kSource ||
        o.stage == Stage::kRequest || o.stage == Stage::kContainer) {
        words = own.empty() ? VeltamorCodeMeaning(o.code) : own;
        if (o.systemError != 0) words += ": " + SystemWords(o.systemError);
        return words;
    }
    words = sealing ? SealingWords(o, plan) : OpeningWords(o, target);
    return own.empty() ? words : own + ": " + words;
}

int MailSealOne(const Arguments &args, const Endpoints &files) {
    mail::MailSealRequest request;
    request.source = files.source;
    request.target = files.target;
    request.replace = files.replace;
    request.user = args.Value("user");
    request.keyFolder = args.Value("keys");
    request.protectSubject = args.Has("protect-subject");
    RangeBook book(request.keyFolder);
    request.sealer = RecordingSealer(book, files.shownTarget);
    mail::MailSealReport report;
    const Outcome outcome = mail::SealMessage(request, &report);
    if (!outcome.ok()) {
        // A nonzero container length means sealing reached the container, so the failure is
        // explained from the container's plan; otherwise it is explained from the text's plan.
        const veltamor::SealPlan &plan =
            report.container.sealedLength != 0 ? report.container : report.text;
        return Fail(files.shownSource, MailWords(outcome, report.failure, "", true, plan),
                    StatusCode(outcome));
    }
    // A failed delivery returns status 1 without printing a message here.
    if (!files.Deliver()) return 1;
    // The notice appears only for a nonempty text that was not carried exactly and was not taken
    // from HTML.
    if (!report.textExact && !report.textFromHtml && report.text.sourceLength > 0) {
        std::fprintf(stderr,
                     "vlt: %s: notice: the sealed text does not carry every character of the "
                     "message's text exactly; the text travels whole in the sealed container "
                     "too\n",
                     files.shownSource.c_str());
    }
    if (args.Has("verbose")) {
        std::fprintf(stderr,
                     "vlt: sealed the message %s for %s into %s: text %" PRIu64
                     " bytes, %u parts in the container\n",
                     files.shownSource.c_str(), request.user.c_str(), files.shownTarget.c_str(),
                     report.text.sourceLength, report.parts);
    }
    return 0;
}

// An opened message that could not be opened passes sealed, unless --strict.
int MailOpenOne(const Arguments &args, const Endpoints &files) {
    mail::MailOpenRequest request;
    request.source = files.source;
    request.target = files.target;
    request.replace = files.replace;
    request.keyFolder = args.Value("keys");
    // Authentication is required if either the option or the folder's policy asks for it; the
    // option cannot turn off a policy that requires it.
    request.requireTag = args.Has("require-auth") || ReadPolicy(request.keyFolder).requireAuth;
    RangeBook book(request.keyFolder);
    // Openings are recorded under the shown source, whereas sealings are recorded under the shown
    // target.
    request.sealer = RecordingSealer(book, files.shownSource);
    mail::MailOpenReport report;
    const Outcome outcome = mail::OpenMessage(request, &report);
    if (outcome.ok()) {
        if (!files.Deliver()) return 1;
        if (args.Has("verbose")) {
            std::fprintf(stderr, "vlt: %s: %s\n", files.shownSource.c_str(),
                         report.result == mail::MailOpenReport::Result::kOpened
                             ? "opened"
                             : "not a sealed message: passed unchanged");
        }
        return 0;
    }
    // Opening has no seal plan, so an empty plan is passed.
    const std::string words =
        MailWords(outcome, report.failure, files.shownTarget, false, veltamor::SealPlan{});
    // If the source cannot be read or the target cannot be written, the message cannot be passed
    // on, so these failures are fatal even without --strict.
    const bool refused = outcome.stage == Stage::kTarget || outcome.stage == Stage::kSource ||
                         outcome.stage == Stage::kWrite;
    if (args.Has("strict") || refused) {
        return Fail(files.shownSource, words, StatusCode(outcome));
    }
    // Left sealed: the message goes on as it came.
    std::fprintf(stderr, "vlt: %s: left sealed: %s (%s, %d)\n", files.shownSource.c_str(),
                 words.c_str(), VeltamorCodeName(outcome.code), static_cast<int>(outcome.code));
    // The sealed message is copied through unchanged, and kLeftSealedStatus then tells the caller
    // it was passed on still sealed.
    const Outcome copied = mail::CopyMessage(files.source, files.target, files.replace);
    if (!copied.ok()) {
        return Fail(files.shownTarget,
                    "cannot write the message: " + SystemWords(copied.systemError), copied.code);
    }
    if (!files.Deliver()) return 1;
    return kLeftSealedStatus;
}

}  // namespace

int RunMailSeal(const Command &command, const Arguments &args) {
    // Operands and --source together may name at most one message. With neither, "-" stands for
    // standard input.
    if (args.operands.size() + (args.Has("source") ? 1 : 0) > 1) {
        return UsageError(command, "give one message");
    }
    return ForEachInput(command, args, "-", MailSealOne);
}

int RunMailOpen(const Command &command, const Arguments &args) {
    if (args.operands.size() + (args.Has("source") ? 1 : 0) > 1) {
        return UsageError(command, "give one message");
    }
    return ForEachInput(command, args, "-", MailOpenOne);
}

}  // namespace vlt
