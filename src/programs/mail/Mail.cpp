/*
 * Turns a mail message into an outer message that carries a sealed text and a sealed container,
 * and turns such a message back. SealMessage parses the source, seals its main text, and saves the
 * content of each leaf part as a container entry; the structure left behind is itself an entry and
 * names the other entries in marker headers. It then seals both files and writes a multipart
 * holding them, keeping only a set list of outer headers. OpenMessage opens both sealed parts
 * through the request's sealer and unpacks the container. Refill then puts each entry back where
 * its marker stands, and the outer trace headers are added. Both sides commit their AtomicOutput
 * only after the whole result is written.
 */
#include "mail/Mail.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "core/Container.h"
#include "mail/Mime.h"
#include "platform/Files.h"

namespace veltamor::mail {

namespace {

// Marker headers in the structure entry. Each one names the container entry that holds the part's
// content or the whole part, or says the content is the sealed text.
constexpr char kPartHeader[] = "X-Veltamor-Part";    // a part whose content is an entry
constexpr char kWholeHeader[] = "X-Veltamor-Whole";  // a part that is an entry, headers and all
constexpr char kTextHeader[] = "X-Veltamor-Text";    // the main text, carried by the sealed text
// The structure entry's name and the name kept free for the text. Both are put in `taken` so that
// no part takes either.
constexpr char kStructureEntry[] = "message";
constexpr char kTextEntry[] = "text";
// Surrounded by "BEGIN#" and "END#" in SealMessage: the subject "Hi" becomes
// "#SUBJECTBEGIN#Hi#SUBJECTEND#".
constexpr char kSubjectParameter[] = "#SUBJECT";

// The outer headers a sealed message keeps: what mail systems and readers need to carry and
// thread it. Every other header travels sealed only.
bool KeptOutside(const char *name) {
    static const char *const kKept[] = {
        "From",         "Sender",        "To",         "Cc",           "Date",
        "Message-ID",   "In-Reply-To",   "References", "Reply-To",     "Subject",
        "MIME-Version", "Return-Path",   "Received",   "Delivered-To", "X-Original-To",
        "Precedence",   "Auto-Submitted"};
    for (const char *kept : kKept) {
        if (strcasecmp(name, kept) == 0) return true;
    }
    // Names are compared without case, and any header starting with "List-" or "Resent-" is kept
    // as well.
    return strncasecmp(name, "List-", 5) == 0 || strncasecmp(name, "Resent-", 7) == 0;
}

// The headers an opened message takes from the way its sealed form travelled.
bool TraceHeader(const char *name) {
    static const char *const kTrace[] = {"Return-Path", "Received", "Delivered-To", "X-Original-To",
                                         "Authentication-Results"};
    for (const char *trace : kTrace) {
        if (strcasecmp(name, trace) == 0) return true;
    }
    return false;
}

// Puts `why` into *words whenever words is given, even an empty `why`, and returns the failure
// with the system error attached.
Outcome Failed(int32_t code, Stage stage, const std::string &path, std::string *words,
               const std::string &why, int systemError = 0) {
    if (words != nullptr) *words = why;
    return Outcome::Failure(code, stage, path, systemError);
}

// A part of the message whose content (or whole self) travels in the container.
struct Leaf {
    GMimeObject *object;
    GMimeObject *parent;  // a multipart, or the message (part or whole) that holds it
    // Read only when the parent is a multipart. A message parent always gets 0.
    int index;            // its place in a multipart parent
    bool whole;           // kept with its headers: signed or encrypted parts, and the unknown
};

// Walks the tree depth first in part order. Signed and encrypted multiparts are not entered: each
// one becomes a single whole leaf.
void Collect(GMimeObject *object, GMimeObject *parent, int index, std::vector<Leaf> *leaves) {
    if (GMIME_IS_MULTIPART_SIGNED(object) || GMIME_IS_MULTIPART_ENCRYPTED(object)) {
        leaves->push_back({object, parent, index, true});
    } else if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            Collect(g_mime_multipart_get_part(multipart, i), object, i, leaves);
        }
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage *inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        GMimeObject *body = inner == nullptr ? nullptr : g_mime_message_get_mime_part(inner);
        if (body != nullptr) {
            Collect(body, GMIME_OBJECT(inner), 0, leaves);
        } else {
            leaves->push_back({object, parent, index, true});
        }
    } else if (GMIME_IS_PART(object)) {
        // A simple part: only its content goes into the container, and its headers stay in the
        // structure.
        leaves->push_back({object, parent, index, false});
    } else {
        leaves->push_back({object, parent, index, true});
    }
}

// Puts `replacement` where the leaf is.
void Replace(const Leaf &leaf, GMimeObject *replacement) {
    // The object is replaced in place at its index, so the indices of leaves collected earlier
    // stay valid. A parent of any other kind is left untouched.
    if (GMIME_IS_MULTIPART(leaf.parent)) {
        Ref<GMimeObject> old(
            g_mime_multipart_replace(GMIME_MULTIPART(leaf.parent), leaf.index, replacement));
    } else if (GMIME_IS_MESSAGE(leaf.parent)) {
        g_mime_message_set_mime_part(GMIME_MESSAGE(leaf.parent), replacement);
    }
}

bool IsAttachment(GMimeObject *object) {
    // Only the disposition "attachment" counts. An inline part, or one with no disposition, can
    // still be chosen as main text.
    const char *disposition = g_mime_object_get_disposition(object);
    return disposition != nullptr && strcasecmp(disposition, "attachment") == 0;
}

// The first part of type text/`subtype` that is not an attachment, outside embedded messages.
GMimePart *FindText(GMimeObject *object, const char *subtype) {
    // Only plain multiparts are searched, in order. Signed and encrypted ones are skipped, and a
    // message part is not a text part, so embedded messages give nothing.
    if (GMIME_IS_MULTIPART(object) && !GMIME_IS_MULTIPART_SIGNED(object) &&
        !GMIME_IS_MULTIPART_ENCRYPTED(object)) {
        GMimeMultipart *multipart = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
            if (GMimePart *found = FindText(g_mime_multipart_get_part(multipart, i), subtype)) {
                return found;
            }
        }
        return nullptr;
    }
    if (!GMIME_IS_TEXT_PART(object) || IsAttachment(object)) return nullptr;
    GMimeContentType *type = g_mime_object_get_content_type(object);
    return g_mime_content_type_is_type(type, "text", subtype) ? GMIME_PART(object) : nullptr;
}

// The charset iconv knows a text part's by: UTF-8 for none (and for US-ASCII, which it holds).
std::string CharsetOf(GMimePart *part) {
    const char *named = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (named == nullptr || *named == '\0') return "UTF-8";
    const char *iconvName = g_mime_charset_iconv_name(named);
    const std::string name = iconvName != nullptr ? iconvName : named;
    // ASCII names are reported as UTF-8, which holds ASCII unchanged. A name iconv does not map is
    // kept as the part gave it.
    return strcasecmp(name.c_str(), "US-ASCII") == 0 || strcasecmp(name.c_str(), "ASCII") == 0
               ? "UTF-8"
               : name;
}

// An entry name for a part: its file name when that is a plain one not taken yet, else
// "part-N".
std::string EntryName(GMimeObject *object, size_t number, std::set<std::string> *taken) {
    // For example, if parts 2 and 3 are both named "a.pdf", part 2 keeps "a.pdf" and part 3 gets
    // "part-3". A part named "text" or "message" also gets "part-N".
    std::string name;
    if (GMIME_IS_PART(object)) {
        const char *file = g_mime_part_get_filename(GMIME_PART(object));
        if (file != nullptr) name = file;
    }
    bool plain = !name.empty() && name.size() <= 200 && name != "." && name != "..";
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // A slash or a control byte anywhere makes the name unusable as a file name in the scratch
        // folder.
        if (c == '/' || byte < 0x20 || byte == 0x7F) plain = false;
    }
    if (!plain || taken->count(name) != 0) name = "part-" + std::to_string(number);
    taken->insert(name);
    return name;
}

std::string Addresses(GMimeMessage *message, GMimeAddressType type) {
    InternetAddressList *list = g_mime_message_get_addresses(message, type);
    // Gives "" when the message has no list or an empty list of this type. The address text comes
    // from GMime.
    if (list == nullptr || internet_address_list_length(list) == 0) return "";
    char *text = internet_address_list_to_string(list, nullptr, TRUE);
    std::string value = text != nullptr ? text : "";
    g_free(text);
    return value;
}

uint64_t FileSize(const std::string &path) {
    struct stat st {};
    // When stat fails the size is 0, so that file counts toward neither side of the LZO choice and
    // cannot disable it.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Whether the key room left holds both sealings: the same key files serve both.
bool BothFit(const SealPlan::Key &first, const SealPlan::Key &second) {
    // The two plans' needs are added together. With 100 bytes left, a text needing 60 and a
    // container needing 50 fail, though each would fit alone.
    return RoomOf(first.header).left >= first.bytes + second.bytes;
}

// Opens and parses the message at `path`; *message stays null when it holds none.
Outcome ReadMessage(const std::string &path, std::string *words, Ref<GMimeStream> *stream,
                    Ref<GMimeMessage> *message) {
    StartMime();
    InputFile source;
    if (source.Open(path) != kNoErr) {
        return Failed(kOtherErr, Stage::kSource, path, words, "cannot read the message",
                      source.error());
    }
    // The file checked is the file parsed: the stream takes a descriptor of its own.
    const int fd = ::dup(source.fd());
    // A failed dup is reported like a failed open, with errno as the system error.
    if (fd < 0) {
        return Failed(kOtherErr, Stage::kSource, path, words, "cannot read the message", errno);
    }
    // The GMime stream owns the duplicate descriptor, so it stays open after `source` closes its
    // own.
    stream->reset(g_mime_stream_fs_new(fd));
    *message = ParseMessage(stream->get());
    // This succeeds even when parsing found no message. Callers must check *message.
    return {};
}

// Makes the new file of `target` (kOtherErr, stage kTarget, with the system's error).
Outcome CreateOutput(AtomicOutput &out, const std::string &target, bool replace) {
    AtomicOutput::Options options;
    // With replace unset, an existing target makes Create fail instead of being replaced.
    options.neverReplace = !replace;
    if (out.Create(target, options) != kNoErr) {
        return Outcome::Failure(kOtherErr, Stage::kTarget, target, out.error());
    }
    return {};
}

// Writes `object` into the output's new file, its lines ended with CR LF when `crlf` is set.
bool WriteInto(GMimeObject *object, AtomicOutput &out, bool crlf) {
    // The duplicate lets the stream close its descriptor without closing the one `out` still needs
    // to commit.
    const int fd = ::dup(out.fd());
    if (fd < 0) return false;
    Ref<GMimeStream> stream(g_mime_stream_fs_new(fd));
    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(
        options, crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    // Both the write and the flush must succeed. The options are freed either way.
    const bool written = g_mime_object_write_to_stream(object, options, stream.get()) >= 0 &&
                         g_mime_stream_flush(stream.get()) == 0;
    g_mime_format_options_free(options);
    return written;
}

}  // namespace

// Copies the bytes unchanged. OpenMessage uses this for messages that are not sealed.
Outcome CopyMessage(const std::string &source, const std::string &target, bool replace) {
    InputFile in;
    if (in.Open(source) != kNoErr) {
        return Outcome::Failure(kOtherErr, Stage::kSource, source, in.error());
    }
    AtomicOutput out;
    const Outcome made = CreateOutput(out, target, replace);
    if (!made.ok()) return made;
    // CopyAll returns a system error number, or 0 when it succeeds.
    const int error = CopyAll(in.fd(), out.fd());
    if (error != 0) return Outcome::Failure(kOtherErr, Stage::kWrite, target, error);
    if (out.Commit() != kNoErr) {
        return Outcome::Failure(kOtherErr, Stage::kWrite, target, out.error());
    }
    return {};
}

Sealer CoreSealer() {
    Sealer sealer;
    // Both members call the core functions directly. Open gets nullptr as its second argument.
    sealer.seal = [](const SealRequest &request, SealPlan *used) { return Seal(request, used); };
    sealer.open = [](const OpenRequest &request, OpenedLayers *layers) {
        return Open(request, nullptr, layers);
    };
    return sealer;
}

// ---- Sealing ----

Outcome SealMessage(const MailSealRequest &request, MailSealReport *report) {
    *report = {};
    // Every failure text lands in the report, so callers read it from report->failure.
    std::string *words = &report->failure;
    Ref<GMimeStream> source;
    Ref<GMimeMessage> message;
    Outcome outcome = ReadMessage(request.source, words, &source, &message);
    if (!outcome.ok()) return outcome;
    // ReadMessage can leave message null, so both a missing message and a missing body count as
    // not an e-mail message.
    GMimeObject *body = message ? g_mime_message_get_mime_part(message.get()) : nullptr;
    if (!message || body == nullptr) {
        return Failed(kPbErr, Stage::kSource, request.source, words, "not an e-mail message");
    }
    // A message that already carries the sealed header is refused, so it cannot be sealed a second
    // time.
    if (g_mime_object_get_header(GMIME_OBJECT(message.get()), kSealedHeader) != nullptr) {
        return Failed(kOtherErr, Stage::kSource, request.source, words,
                      "the message is sealed already");
    }
    ScratchFolder scratch;
    const std::string textFile = scratch.Path("text");
    // An empty path means the scratch folder could not be made.
    if (textFile.empty()) {
        return Failed(kOtherErr, Stage::kTarget, "", words, "cannot make a temporary folder",
                      errno);
    }

    // The main text: the plain text, else the text of the HTML, else nothing.
    GMimePart *mainText = FindText(body, "plain");
    // The text starts as strict UTF-8. Only the plain-text case below changes the charset; the
    // HTML case and the case with no text switch to replace mode.
    SealRequest text;
    text.source = textFile;
    text.target = scratch.Path("sealed.vlt");
    text.user = request.user;
    text.keyFolder = request.keyFolder;
    text.charset = "UTF-8";
    text.charsetMode = text::CharsetMode::kStrict;
    bool written;
    if (mainText != nullptr) {
        written = WriteContent(mainText, textFile);
        text.charset = CharsetOf(mainText);
    } else if (GMimePart *html = FindText(body, "html")) {
        char *markup = g_mime_text_part_get_text(GMIME_TEXT_PART(html));
        const std::string shown = HtmlToText(markup != nullptr ? markup : "");
        g_free(markup);
        Ref<GMimeStream> out = WritingStream(textFile);
        written = out && g_mime_stream_write(out.get(), shown.data(), shown.size()) >= 0 &&
                  g_mime_stream_flush(out.get()) == 0;
        report->textFromHtml = true;
        text.charsetMode = text::CharsetMode::kReplace;
    } else {
        // With no text part, an empty file is created and sealed.
        written = static_cast<bool>(WritingStream(textFile));
        text.charsetMode = text::CharsetMode::kReplace;
    }
    if (!written) {
        return Failed(kOtherErr, Stage::kTarget, textFile, words, "cannot write a temporary file",
                      errno);
    }
    GMimeObject *top = GMIME_OBJECT(message.get());
    text.recipients = {Addresses(message.get(), GMIME_ADDRESS_TYPE_TO),
                       Addresses(message.get(), GMIME_ADDRESS_TYPE_CC),
                       Addresses(message.get(), GMIME_ADDRESS_TYPE_BCC)};
    // The raw value, unfolded, is what protectSubject stores.
    const std::string subject = Unfolded(g_mime_header_get_raw_value(
        g_mime_header_list_get_header(g_mime_object_get_header_list(top), "Subject")));
    // The outer Subject is later replaced by "...", so only the sealed text carries the real one.
    if (request.protectSubject) {
        text.parameters =
            std::string(kSubjectParameter) + "BEGIN#" + subject + kSubjectParameter + "END#";
    }

    // Checked before any key byte: a text the sealed one cannot carry exactly is sealed with
    // what it can carry and kept whole in the container too.
    outcome = PlanSealing(text, &report->text);
    // Up to three plans are tried. For a strict plain-text part that fails on its charset, the
    // first retry uses replace mode; a second charset failure means iconv does not know the
    // charset, and the last try reads the text as UTF-8.
    if (!outcome.ok() && outcome.stage == Stage::kCharset &&
        text.charsetMode == text::CharsetMode::kStrict) {
        text.charsetMode = text::CharsetMode::kReplace;
        outcome = PlanSealing(text, &report->text);
    } else if (outcome.ok() && mainText != nullptr) {
        // textExact is set only when the first, strict plan of a plain part succeeds. Only then is
        // that part's content left out of the container.
        report->textExact = true;
    }
    if (!outcome.ok() && outcome.stage == Stage::kCharset) {
        // A charset iconv does not know: what can be read as UTF-8 is sealed.
        text.charset = "UTF-8";
        outcome = PlanSealing(text, &report->text);
    }
    // Any failure other than a charset failure ends the sealing before any entry is written.
    if (!outcome.ok()) return Failed(outcome.code, outcome.stage, outcome.path, words, "");

    // The container: the structure first, then every part's content.
    std::vector<Leaf> leaves;
    Collect(body, top, 0, &leaves);
    // At most kMaxEntries - 2 leaves are accepted.
    if (leaves.size() + 2 > static_cast<size_t>(container::kMaxEntries)) {
        return Failed(kPbErr, Stage::kRequest, request.source, words,
                      "more parts than a container holds");
    }
    std::set<std::string> taken = {kStructureEntry, kTextEntry};
    PackRequest pack;
    // The structure entry comes first in the pack, but it is written only after the loop, once
    // every marker header is in place.
    pack.files.push_back(scratch.Path(kStructureEntry));
    for (size_t i = 0; i < leaves.size(); ++i) {
        const Leaf &leaf = leaves[i];
        // The exact main text gets no entry: its content is dropped from the structure and the
        // header "sealed" marks where the opened text goes. Entry numbers still follow leaf
        // positions.
        if (report->textExact && leaf.object == GMIME_OBJECT(mainText)) {
            LeaveOutContent(mainText);
            g_mime_object_set_header(leaf.object, kTextHeader, "sealed", nullptr);
            continue;
        }
        const std::string entry = EntryName(leaf.object, i + 1, &taken);
        const std::string path = scratch.Path(entry);
        if (leaf.whole) {
            if (!WriteObject(leaf.object, path)) {
                return Failed(kOtherErr, Stage::kTarget, path, words,
                              "cannot write a temporary file", errno);
            }
            Ref<GMimePart> stand(g_mime_part_new_with_type("application", "x-veltamor-part"));
            g_mime_object_set_header(GMIME_OBJECT(stand.get()), kWholeHeader, entry.c_str(),
                                     nullptr);
            Replace(leaf, GMIME_OBJECT(stand.get()));
        } else {
            GMimePart *part = GMIME_PART(leaf.object);
            if (!WriteContent(part, path)) {
                return Failed(kOtherErr, Stage::kTarget, path, words,
                              "cannot write a temporary file", errno);
            }
            // Only the content leaves: the part keeps its headers in the structure, plus the
            // marker that names its entry.
            LeaveOutContent(part);
            g_mime_object_set_header(leaf.object, kPartHeader, entry.c_str(), nullptr);
        }
        pack.files.push_back(path);
    }
    if (!WriteObject(top, pack.files.front())) {
        return Failed(kOtherErr, Stage::kTarget, pack.files.front(), words,
                      "cannot write a temporary file", errno);
    }
    // The structure entry is included in this count.
    report->parts = static_cast<unsigned>(pack.files.size());
    // LZO when most of the bytes shrink under it and every entry fits in a compressed one.
    uint64_t shrinking = 0, notShrinking = 0;
    pack.lzo = true;
    for (const std::string &file : pack.files) {
        const uint64_t size = FileSize(file);
        if (size > static_cast<uint64_t>(container::kMaxUnpacked)) pack.lzo = false;
        (CompressesWell(file) ? shrinking : notShrinking) += size;
    }
    pack.lzo = pack.lzo && shrinking >= notShrinking;
    pack.target = scratch.Path("container");
    outcome = PackContainer(pack);
    if (!outcome.ok()) {
        return Failed(outcome.code, outcome.stage, outcome.path, words,
                      "cannot pack the message's parts");
    }
    SealRequest box;
    box.source = pack.target;
    box.target = scratch.Path("sealed.vlb");
    box.user = request.user;
    box.keyFolder = request.keyFolder;
    // The container is sealed as binary data, not as text.
    box.text = false;
    outcome = PlanSealing(box, &report->container);
    if (!outcome.ok()) return Failed(outcome.code, outcome.stage, outcome.path, words, "");
    // Both key checks come before the target is created and before any key is used. A failure
    // names the text plan's key path.
    if (!BothFit(report->text.master, report->container.master)) {
        return Failed(kOffsetOutOfRangeErr, Stage::kMasterKey, report->text.master.path, words, "");
    }
    if (!BothFit(report->text.user, report->container.user)) {
        return Failed(kOffsetOutOfRangeErr, Stage::kUserKey, report->text.user.path, words, "");
    }
    AtomicOutput out;
    // The target is created only after every plan and check has passed.
    outcome = CreateOutput(out, request.target, request.replace);
    if (!outcome.ok()) return outcome;

    // The keys are used from here on.
    outcome = request.sealer.seal(text, &report->text);
    // The container is sealed only if the text was, and always after it, with the same key files.
    if (outcome.ok()) outcome = request.sealer.seal(box, &report->container);
    if (!outcome.ok()) return Failed(outcome.code, outcome.stage, outcome.path, words, "");

    // The outer message: the kept headers, the sealed text and the sealed container.
    GMimeHeaderList *headers = g_mime_object_get_header_list(top);
    // Going backwards means removing header i leaves the indices still to visit unchanged.
    for (int i = g_mime_header_list_get_count(headers) - 1; i >= 0; --i) {
        const char *name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
        if (!KeptOutside(name)) g_mime_header_list_remove_at(headers, i);
    }
    if (request.protectSubject) g_mime_object_set_header(top, "Subject", "...", nullptr);
    // The sealed header carries the user key's name, and it is the sign OpenMessage looks for.
    g_mime_object_set_header(top, kSealedHeader, KeyNameOf(report->text.user.header).c_str(),
                             nullptr);
    // The text first, then the container, and no other part. FindSealedParts takes the first
    // text/plain part and the first non-text part.
    Ref<GMimeMultipart> sealed(g_mime_multipart_new_with_subtype("mixed"));
    Ref<GMimeTextPart> sealedText(g_mime_text_part_new_with_subtype("plain"));
    Ref<GMimePart> sealedBox(g_mime_part_new_with_type("application", "octet-stream"));
    if (!SetContent(GMIME_PART(sealedText.get()), text.target) ||
        !SetContent(sealedBox.get(), box.target)) {
        return Failed(kOtherErr, Stage::kWrite, request.target, words,
                      "cannot read a temporary file", errno);
    }
    g_mime_text_part_set_charset(sealedText.get(), "us-ascii");
    g_mime_part_set_content_encoding(GMIME_PART(sealedText.get()), GMIME_CONTENT_ENCODING_7BIT);
    // The container travels as a base64 attachment under the fixed sealed part name.
    g_mime_part_set_filename(sealedBox.get(), kSealedPartName);
    g_mime_object_set_disposition(GMIME_OBJECT(sealedBox.get()), "attachment");
    g_mime_part_set_content_encoding(sealedBox.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(sealed.get(), GMIME_OBJECT(sealedText.get()));
    g_mime_multipart_add(sealed.get(), GMIME_OBJECT(sealedBox.get()));
    // The top message keeps only the kept headers and now holds just the two sealed parts.
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(sealed.get()));
    // Commit is attempted only after a full write. The error comes from out when it has one,
    // otherwise from errno.
    if (!WriteInto(top, out, request.crlf) || out.Commit() != kNoErr) {
        return Failed(kOtherErr, Stage::kWrite, request.target, words, "",
                      out.error() != 0 ? out.error() : errno);
    }
    return {};
}

// ---- Opening ----

namespace {

// The parts of a sealed message: its sealed text and its sealed container.
struct SealedParts {
    GMimePart *text = nullptr;
    GMimePart *box = nullptr;
};

// Only the top multipart's direct children are looked at. A body that is not a multipart gives two
// nulls.
SealedParts FindSealedParts(GMimeObject *body) {
    SealedParts found;
    if (!GMIME_IS_MULTIPART(body)) return found;
    GMimeMultipart *multipart = GMIME_MULTIPART(body);
    for (int i = 0; i < g_mime_multipart_get_count(multipart); ++i) {
        GMimeObject *part = g_mime_multipart_get_part(multipart, i);
        if (!GMIME_IS_PART(part)) continue;
        GMimeContentType *type = g_mime_object_get_content_type(part);
        if (found.text == nullptr && g_mime_content_type_is_type(type, "text", "plain")) {
            found.text = GMIME_PART(part);
        } else if (found.box == nullptr && !g_mime_content_type_is_type(type, "text", "*")) {
            found.box = GMIME_PART(part);
        }
    }
    return found;
}

// An entry name as the structure gives it: a plain file name of the container.
bool PlainEntry(const char *name) {
    // Rejects null, empty, "." and "..", and any slash, so that parts + "/" + name names a file
    // directly in the parts folder.
    return name != nullptr && *name != '\0' && std::strchr(name, '/') == nullptr &&
           std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// A leaf's marker header. The body of a message that is one part has its headers read back as
// the message's own, so the marker is looked for there too; it is removed where it was found.
std::string TakeMarker(const Leaf &leaf, const char *name) {
    // The leaf itself is checked first, then its parent when that is a message. Removing the
    // marker keeps it out of the opened result.
    GMimeObject *holders[] = {leaf.object, GMIME_IS_MESSAGE(leaf.parent) ? leaf.parent : nullptr};
    for (GMimeObject *holder : holders) {
        if (holder == nullptr) continue;
        if (const char *value = g_mime_object_get_header(holder, name)) {
            const std::string marker = value;
            g_mime_object_remove_header(holder, name);
            return marker;
        }
    }
    return "";
}

// Puts every part's content back into the structure; false when an entry is missing.
bool Refill(GMimeObject *body, GMimeObject *top, const std::string &parts,
            const std::string &textFile) {
    std::vector<Leaf> leaves;
    Collect(body, top, 0, &leaves);
    for (const Leaf &leaf : leaves) {
        const std::string whole = TakeMarker(leaf, kWholeHeader);
        if (!whole.empty()) {
            if (!PlainEntry(whole.c_str())) return false;
            Ref<GMimeStream> in = ReadingStream(parts + "/" + whole);
            if (!in) return false;
            Ref<GMimeParser> parser(g_mime_parser_new_with_stream(in.get()));
            Ref<GMimeObject> object(g_mime_parser_construct_part(parser.get(), nullptr));
            if (!object) return false;
            Replace(leaf, object.get());
            continue;
        }
        if (!GMIME_IS_PART(leaf.object)) continue;
        GMimePart *part = GMIME_PART(leaf.object);
        // The main text's content comes from the opened text file, opened as UTF-8, hence the
        // charset. A base64 or quoted-printable encoding is kept; any other encoding is replaced
        // by the best 7-bit one.
        if (!TakeMarker(leaf, kTextHeader).empty()) {
            if (!SetContent(part, textFile)) return false;
            g_mime_object_set_content_type_parameter(leaf.object, "charset", "utf-8");
            const GMimeContentEncoding encoding = g_mime_part_get_content_encoding(part);
            if (encoding != GMIME_CONTENT_ENCODING_BASE64 &&
                encoding != GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE) {
                g_mime_part_set_content_encoding(part, g_mime_part_get_best_content_encoding(
                                                           part, GMIME_ENCODING_CONSTRAINT_7BIT));
            }
            continue;
        }
        const std::string entry = TakeMarker(leaf, kPartHeader);
        // A part without any marker keeps the content the structure gave it.
        if (entry.empty()) continue;  // a part added to the structure: left as it is
        // A name that is not plain, or an entry missing from the folder, fails the whole refill.
        if (!PlainEntry(entry.c_str()) || !SetContent(part, parts + "/" + entry)) return false;
    }
    return true;
}

}  // namespace

Outcome OpenMessage(const MailOpenRequest &request, MailOpenReport *report) {
    *report = {};
    std::string *words = &report->failure;
    Ref<GMimeStream> source;
    Ref<GMimeMessage> message;
    Outcome outcome = ReadMessage(request.source, words, &source, &message);
    if (!outcome.ok()) return outcome;
    AtomicOutput out;
    // The target is created before anything is known about the message, and is abandoned just
    // below when the message is not sealed.
    outcome = CreateOutput(out, request.target, request.replace);
    if (!outcome.ok()) return outcome;
    GMimeObject *top = message ? GMIME_OBJECT(message.get()) : nullptr;
    // Without a parsed message or the sealed header, the source is copied unchanged and reported
    // as not sealed.
    if (top == nullptr || g_mime_object_get_header(top, kSealedHeader) == nullptr) {
        // Not a sealed message: it passes unchanged.
        out.Abandon();
        const Outcome copied = CopyMessage(request.source, request.target, request.replace);
        if (!copied.ok()) return copied;
        report->result = MailOpenReport::Result::kNotSealed;
        return {};
    }
    const SealedParts sealed = FindSealedParts(g_mime_message_get_mime_part(message.get()));
    // Both sealed parts must be found. A message with only one of them is refused.
    if (sealed.text == nullptr || sealed.box == nullptr) {
        return Failed(kPbErr, Stage::kContainer, request.source, words,
                      "a sealed message without its sealed text and container");
    }
    ScratchFolder scratch;
    const std::string sealedText = scratch.Path("sealed.vlt");
    // A failure on either file is reported under the sealed text's path.
    if (sealedText.empty() || !WriteContent(sealed.text, sealedText) ||
        !WriteContent(sealed.box, scratch.Path("sealed.vlb"))) {
        return Failed(kOtherErr, Stage::kTarget, sealedText, words, "cannot write a temporary file",
                      errno);
    }
    OpenRequest text;
    text.source = sealedText;
    text.target = scratch.Path("text");
    text.keyFolder = request.keyFolder;
    // requireTag is passed on to both openings.
    text.requireTag = request.requireTag;
    text.charset = "UTF-8";
    text.keepParameters = true;
    outcome = request.sealer.open(text, &report->text);
    if (!outcome.ok()) {
        return Failed(outcome.code, outcome.stage, outcome.path, words, "the sealed text");
    }
    OpenRequest box;
    box.source = scratch.Path("sealed.vlb");
    box.target = scratch.Path("container");
    box.keyFolder = request.keyFolder;
    box.requireTag = request.requireTag;
    box.text = false;
    outcome = request.sealer.open(box, &report->container);
    if (!outcome.ok()) {
        return Failed(outcome.code, outcome.stage, outcome.path, words, "the sealed container");
    }
    const std::string parts = scratch.Path("parts");
    // The parts folder is made readable by its owner only.
    if (::mkdir(parts.c_str(), 0700) != 0) {
        return Failed(kOtherErr, Stage::kTarget, parts, words, "cannot make a temporary folder",
                      errno);
    }
    UnpackRequest unpack;
    unpack.source = box.target;
    unpack.folder = parts;
    outcome = UnpackContainer(unpack);
    if (!outcome.ok()) {
        return Failed(outcome.code, outcome.stage, outcome.path, words, "the sealed container");
    }
    Ref<GMimeStream> structure = ReadingStream(parts + "/" + kStructureEntry);
    Ref<GMimeMessage> opened = structure ? ParseMessage(structure.get()) : nullptr;
    GMimeObject *openedBody = opened ? g_mime_message_get_mime_part(opened.get()) : nullptr;
    // A missing structure entry, a structure that does not parse, or any refill failure all count
    // as a container without the message's parts.
    if (openedBody == nullptr ||
        !Refill(openedBody, GMIME_OBJECT(opened.get()), parts, text.target)) {
        return Failed(kPbErr, Stage::kContainer, request.source, words,
                      "the sealed container does not hold the message's parts");
    }

    // The trace headers of the way the sealed message came, then what opened it.
    GMimeObject *result = GMIME_OBJECT(opened.get());
    GMimeHeaderList *outer = g_mime_object_get_header_list(top);
    GMimeHeaderList *inner = g_mime_object_get_header_list(result);
    // Going backwards and prepending each header puts the outer trace headers at the top of the
    // result in their outer order.
    for (int i = g_mime_header_list_get_count(outer) - 1; i >= 0; --i) {
        GMimeHeader *header = g_mime_header_list_get_header_at(outer, i);
        const char *name = g_mime_header_get_name(header);
        if (!TraceHeader(name)) continue;
        bool known = false;
        for (int j = 0; j < g_mime_header_list_get_count(inner) && !known; ++j) {
            GMimeHeader *other = g_mime_header_list_get_header_at(inner, j);
            // A trace header already present inside, with the same name and the same unfolded
            // value, is not added twice.
            known = strcasecmp(g_mime_header_get_name(other), name) == 0 &&
                    Unfolded(g_mime_header_get_raw_value(other)) ==
                        Unfolded(g_mime_header_get_raw_value(header));
        }
        if (!known)
            g_mime_header_list_prepend(inner, name, g_mime_header_get_value(header), nullptr);
    }
    // The result counts as tagged only when both the text and the container were authenticated.
    const bool tagged = report->text.authenticated && report->container.authenticated;
    // The outer and inner key names, separated by a space, are followed by "; tags held" or ";
    // sealed without tags".
    const std::string openedBy = KeyNameOf(report->text.outer.header) + " " +
                                 KeyNameOf(report->text.inner.header) +
                                 (tagged ? "; tags held" : "; sealed without tags");
    g_mime_object_set_header(result, kOpenedHeader, openedBy.c_str(), nullptr);
    // As when sealing, Commit is attempted only after a full write.
    if (!WriteInto(result, out, request.crlf) || out.Commit() != kNoErr) {
        return Failed(kOtherErr, Stage::kWrite, request.target, words, "",
                      out.error() != 0 ? out.error() : errno);
    }
    report->result = MailOpenReport::Result::kOpened;
    return {};
}

}  // namespace veltamor::mail
