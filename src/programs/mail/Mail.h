// Whole e-mail messages (RFC 5322, any MIME structure) sealed and opened, for `vlt mail` and the
// mail gateway.
//
// A sealed message keeps the outer headers a mail system needs (From, To, Cc, Date, Message-ID,
// In-Reply-To, References, Reply-To, Sender, the list and trace headers), drops Bcc and every
// other header, and carries two parts:
//   1. text/plain, 7bit: the main text as a sealed text (with a tag), its recipient block made
//      of To, Cc and Bcc and, with protectSubject, the Subject as the parameter
//      "#SUBJECTBEGIN#...#SUBJECTEND#"; it opens by itself with `vlt open` or `vltuncrypt`;
//   2. application/octet-stream "veltamor.vlb", base64: an attachment container, sealed as a
//      binary block with a tag, that holds the message as it was: the entry "message" (every
//      header and the MIME structure, each part's content left out and named by the header
//      "X-Veltamor-Part: <entry>") and one entry per part, its content decoded. The main text
//      is left out of the container when the sealed text carries every character of it
//      exactly ("X-Veltamor-Text: sealed"); otherwise it is kept there too.
// The header "X-Veltamor-Sealed: <user key name>" marks the result.
//
// Opening rebuilds the message from the container: the same headers, parts, names, types and
// bytes; the main text in UTF-8 when it came from the sealed text. The trace headers added on
// the way are kept, and "X-Veltamor-Opened" tells which keys opened it and whether the tags
// held.
//
// Plain text goes through a private folder of temporary files (TMPDIR), removed at the end.
// Memory holds the message's structure, not its parts' contents. No operation throws.
#ifndef VELTAMOR_MAIL_MAIL_H
#define VELTAMOR_MAIL_MAIL_H

#include <functional>
#include <string>

#include "core/Core.h"

namespace veltamor::mail {

// The header that marks a sealed message, and the one an opened message gets.
inline constexpr char kSealedHeader[] = "X-Veltamor-Sealed";
inline constexpr char kOpenedHeader[] = "X-Veltamor-Opened";
// The file name of the sealed container's part.
inline constexpr char kSealedPartName[] = "veltamor.vlb";

// How the core's sealing and opening are reached: a program passes its own to record what the
// keys did (the ledger); by default, Seal and Open themselves.
struct Sealer {
    std::function<Outcome(const SealRequest &, SealPlan *)> seal;
    std::function<Outcome(const OpenRequest &, OpenedLayers *)> open;
};
Sealer CoreSealer();

struct MailSealRequest {
    std::string source;  // the message file
    std::string target;  // the sealed message, a new file
    bool replace = false;
    std::string user;
    std::string keyFolder;
    bool protectSubject = false;  // the outer Subject becomes "..."
    Sealer sealer = CoreSealer();
};

// What a sealing did.
struct MailSealReport {
    SealPlan text;              // the sealed text's sealing
    SealPlan container;         // the container's
    bool textExact = false;     // the sealed text carries the main text exactly
    bool textFromHtml = false;  // the message had no plain text: the sealed text is its HTML's
    unsigned parts = 0;         // parts packed into the container, the structure included
    std::string failure;        // on failure: what went wrong, in words
};

// Seals the message. Every check (the message, the keys, both sealings' room together, the
// target) is made before the first key byte is used.
Outcome SealMessage(const MailSealRequest &request, MailSealReport *report);

struct MailOpenRequest {
    std::string source;
    std::string target;  // a new file
    bool replace = false;
    std::string keyFolder;
    bool requireTag = false;
    Sealer sealer = CoreSealer();
};

struct MailOpenReport {
    enum class Result {
        kOpened,     // the target holds the message that was sealed
        kNotSealed,  // not a sealed message: the target holds it unchanged
        kFailed,     // a sealed message that does not open (failure, outcome): no target
    } result = Result::kFailed;
    OpenedLayers text;       // the sealed text's opening
    OpenedLayers container;  // the container's
    std::string failure;     // kFailed: what went wrong, in words
};

// Opens a sealed message; a message that is not sealed is copied unchanged. On failure no
// target is made: the caller decides whether the sealed message passes as it is.
Outcome OpenMessage(const MailOpenRequest &request, MailOpenReport *report);

// Copies a message unchanged into the new file `target` (kOtherErr, stage kSource, kTarget or
// kWrite, with the system's error).
Outcome CopyMessage(const std::string &source, const std::string &target, bool replace);

// The text of an HTML document as a reader sees it: tags dropped, blocks and line breaks as
// line ends, character references decoded; UTF-8 in, UTF-8 out.
std::string HtmlToText(const std::string &html);

}  // namespace veltamor::mail

#endif
