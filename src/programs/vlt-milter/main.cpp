// vlt-milter: the mail gateway, a milter for Postfix and Sendmail. Mail from the organisation
// to its correspondents is sealed on its way out; sealed mail to its local users is opened on
// its way in; everything else passes (or is refused, by a setting). See Gateway.h for the
// configuration file.
//
// Every message is written to a private temporary file as it arrives and sealed or opened at
// its end through the same code as `vlt mail`; the headers and the body are then replaced
// through the milter calls. Nothing passes half-done: any failure answers a temporary failure
// (the sending MTA tries again later) and logs one line with the message's id and the cause.
// libmilter runs each connection in a thread of its own; sealings from one key serialise on
// the key file's lock.
#include <fcntl.h>
#include <libmilter/mfapi.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Core.h"
#include "mail/Mail.h"
#include "mail/Mime.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/SecureBuffer.h"
#include "vlt-milter/Gateway.h"

namespace {

using veltamor::Outcome;
namespace mail = veltamor::mail;

constexpr char kDefaultConfig[] = "/etc/veltamor/vlt-milter.conf";
constexpr size_t kBodyPiece = 64 * 1024;

// Read once before the milter starts; only read afterwards, by every thread.
vltmilter::Config gConfig;

void Log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Log(int priority, const char *format, ...) {
    va_list args;
    va_start(args, format);
    if (gConfig.logToStderr) {
        std::string line = std::string("vlt-milter: ") + format + "\n";
        std::vfprintf(stderr, line.c_str(), args);
    } else {
        vsyslog(LOG_MAIL | priority, format, args);
    }
    va_end(args);
}

struct Header {
    std::string name;
    std::string value;
};

// One message (one mail transaction) on its way through the milter.
struct Message {
    std::string sender;
    std::vector<std::string> recipients;
    std::vector<Header> headers;
    mail::ScratchFolder scratch;
    std::string path;  // the message as it came: its headers, an empty line, its body
    int fd = -1;
    bool writeFailed = false;
    ~Message() {
        if (fd >= 0) ::close(fd);
    }
    void Put(const void *bytes, size_t count) {
        size_t put = 0;
        if (fd < 0 || writeFailed ||
            veltamor::WriteAll(fd, static_cast<const unsigned char *>(bytes), count, &put) != 0) {
            writeFailed = true;
        }
    }
    void Put(const std::string &text) { Put(text.data(), text.size()); }
    // The message's id for the log: its Message-ID, else the MTA's queue id.
    std::string Id(SMFICTX *ctx) const {
        for (const Header &h : headers) {
            if (strcasecmp(h.name.c_str(), "Message-ID") == 0)
                return mail::Unfolded(h.value.c_str());
        }
        const char *queueId = smfi_getsymval(ctx, const_cast<char *>("i"));
        return queueId != nullptr ? std::string("queue id ") + queueId : "(no id)";
    }
};

Message *Current(SMFICTX *ctx) {
    return static_cast<Message *>(smfi_getpriv(ctx));
}

void Forget(SMFICTX *ctx) {
    delete Current(ctx);
    smfi_setpriv(ctx, nullptr);
}

// Line ends as SMTP carries them: every LF of a header's folding after a CR.
std::string WithCrLf(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

// The cause goes to the log; the sender is told only to try again (the cause may name the
// gateway's files).
sfsistat TemporaryFailure(SMFICTX *ctx, Message *message, const std::string &cause) {
    Log(LOG_ERR, "%s: temporary failure: %s", message->Id(ctx).c_str(), cause.c_str());
    smfi_setreply(ctx, const_cast<char *>("451"), const_cast<char *>("4.3.0"),
                  const_cast<char *>("vlt-milter: the message cannot be handled now, try "
                                     "again later"));
    return SMFIS_TEMPFAIL;
}

// The words of a failure of the mail code.
std::string Cause(const Outcome &outcome, const std::string &words) {
    std::string cause = words.empty() ? "" : words + ": ";
    cause += VeltamorCodeMeaning(outcome.code);
    if (!outcome.path.empty()) cause += " (" + outcome.path + ")";
    if (outcome.systemError != 0) cause += ": " + std::string(std::strerror(outcome.systemError));
    return cause + " [" + VeltamorCodeName(outcome.code) + "]";
}

// The header block of a message file: its headers, unfolded; the offset of its body in *body.
bool ReadHeaderBlock(const std::string &path, std::vector<Header> *headers, off_t *body) {
    std::FILE *in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return false;
    std::string line;
    off_t offset = 0;
    bool ended = false;
    for (int c; !ended && (c = std::fgetc(in)) != EOF;) {
        ++offset;
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            ended = true;
        } else if ((line[0] == ' ' || line[0] == '\t') && !headers->empty()) {
            headers->back().value += "\r\n" + line;
        } else {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) break;
            size_t start = colon + 1;
            if (start < line.size() && line[start] == ' ') ++start;
            headers->push_back({line.substr(0, colon), line.substr(start)});
        }
        line.clear();
    }
    std::fclose(in);
    *body = offset;
    return ended;
}

// Turns the message the MTA holds into the one at `path`: the headers that differ are removed
// and added, the body replaced.
bool Replace(SMFICTX *ctx, const Message &message, const std::string &path) {
    std::vector<Header> wanted;
    off_t body = 0;
    if (!ReadHeaderBlock(path, &wanted, &body)) return false;
    std::vector<bool> kept(message.headers.size(), false), present(wanted.size(), false);
    for (size_t w = 0; w < wanted.size(); ++w) {
        for (size_t h = 0; h < message.headers.size(); ++h) {
            if (kept[h] ||
                strcasecmp(message.headers[h].name.c_str(), wanted[w].name.c_str()) != 0 ||
                mail::Unfolded(message.headers[h].value.c_str()) !=
                    mail::Unfolded(wanted[w].value.c_str())) {
                continue;
            }
            kept[h] = present[w] = true;
            break;
        }
    }
    // Removed from the last of a name to its first: each index names the same header still.
    for (size_t h = message.headers.size(); h-- > 0;) {
        if (kept[h]) continue;
        int index = 0;
        for (size_t o = 0; o <= h; ++o) {
            index +=
                strcasecmp(message.headers[o].name.c_str(), message.headers[h].name.c_str()) == 0;
        }
        if (smfi_chgheader(ctx, const_cast<char *>(message.headers[h].name.c_str()), index,
                           nullptr) != MI_SUCCESS) {
            return false;
        }
    }
    for (size_t w = 0; w < wanted.size(); ++w) {
        if (present[w]) continue;
        if (smfi_addheader(ctx, const_cast<char *>(wanted[w].name.c_str()),
                           const_cast<char *>(wanted[w].value.c_str())) != MI_SUCCESS) {
            return false;
        }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::lseek(fd, body, SEEK_SET) != body) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    veltamor::SecureBuffer piece = veltamor::SecureBuffer::Allocate(kBodyPiece);
    bool replaced = piece.ok();
    for (ssize_t got; replaced && (got = ::read(fd, piece.data(), piece.size())) != 0;) {
        replaced =
            got > 0 && smfi_replacebody(ctx, piece.data(), static_cast<int>(got)) == MI_SUCCESS;
    }
    ::close(fd);
    return replaced;
}

// ---- The milter's calls ----

sfsistat OnEnvelopeFrom(SMFICTX *ctx, char **argv) {
    Forget(ctx);
    auto message = std::make_unique<Message>();
    message->sender = argv[0] != nullptr ? argv[0] : "";
    message->path = message->scratch.Path("message");
    if (!message->path.empty()) {
        message->fd = ::open(message->path.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (message->fd < 0) {
        Log(LOG_ERR, "cannot make a temporary file: %s", std::strerror(errno));
        smfi_setreply(ctx, const_cast<char *>("451"), const_cast<char *>("4.3.0"),
                      const_cast<char *>("vlt-milter: no room for the message"));
        return SMFIS_TEMPFAIL;
    }
    smfi_setpriv(ctx, message.release());
    return SMFIS_CONTINUE;
}

sfsistat OnRecipient(SMFICTX *ctx, char **argv) {
    Message *message = Current(ctx);
    if (message != nullptr && argv[0] != nullptr) {
        message->recipients.push_back(vltmilter::BareAddress(argv[0]));
    }
    return SMFIS_CONTINUE;
}

sfsistat OnHeader(SMFICTX *ctx, char *name, char *value) {
    Message *message = Current(ctx);
    if (message == nullptr) return SMFIS_CONTINUE;
    message->headers.push_back({name, value});
    message->Put(std::string(name) + ": " + WithCrLf(value) + "\r\n");
    return SMFIS_CONTINUE;
}

sfsistat OnEndOfHeaders(SMFICTX *ctx) {
    if (Message *message = Current(ctx)) message->Put("\r\n");
    return SMFIS_CONTINUE;
}

sfsistat OnBody(SMFICTX *ctx, unsigned char *bytes, size_t count) {
    if (Message *message = Current(ctx)) message->Put(bytes, count);
    return SMFIS_CONTINUE;
}

// Seals the message with `user`'s key into `out`, and makes it the MTA's message.
sfsistat SealOne(SMFICTX *ctx, Message *message, const std::string &user, const std::string &out) {
    mail::MailSealRequest request;
    request.source = message->path;
    request.target = out;
    request.user = user;
    request.keyFolder = gConfig.keys;
    request.protectSubject = gConfig.protectSubject;
    request.crlf = true;
    mail::MailSealReport report;
    const Outcome outcome = mail::SealMessage(request, &report);
    if (!outcome.ok()) {
        return TemporaryFailure(ctx, message, "cannot seal: " + Cause(outcome, report.failure));
    }
    if (!Replace(ctx, *message, out)) {
        return TemporaryFailure(ctx, message, "the MTA took no sealed message");
    }
    const size_t recipients = message->recipients.size();
    Log(LOG_INFO, "%s: sealed with %s for %zu %s", message->Id(ctx).c_str(),
        veltamor::KeyNameOf(report.text.user.header).c_str(), recipients,
        recipients == 1 ? "recipient" : "recipients");
    return SMFIS_CONTINUE;
}

// Opens the sealed message into `out`, and makes it the MTA's message.
sfsistat OpenOne(SMFICTX *ctx, Message *message, const std::string &out) {
    mail::MailOpenRequest request;
    request.source = message->path;
    request.target = out;
    request.keyFolder = gConfig.keys;
    request.requireTag = gConfig.requireAuth;
    request.crlf = true;
    mail::MailOpenReport report;
    const Outcome outcome = mail::OpenMessage(request, &report);
    if (!outcome.ok()) {
        return TemporaryFailure(ctx, message, "cannot open: " + Cause(outcome, report.failure));
    }
    if (report.result != mail::MailOpenReport::Result::kOpened) return SMFIS_CONTINUE;
    if (!Replace(ctx, *message, out)) {
        return TemporaryFailure(ctx, message, "the MTA took no opened message");
    }
    Log(LOG_INFO, "%s: opened with %s", message->Id(ctx).c_str(),
        veltamor::KeyNameOf(report.text.outer.header).c_str());
    return SMFIS_CONTINUE;
}

sfsistat OnEndOfMessage(SMFICTX *ctx) {
    Message *message = Current(ctx);
    if (message == nullptr) return SMFIS_CONTINUE;
    // A working copy: the MTA keeps the message, so nothing here needs to reach a disk.
    if (message->writeFailed) {
        return TemporaryFailure(ctx, message, "cannot keep the message in a temporary file");
    }
    bool sealed = false;
    for (const Header &h : message->headers) {
        sealed = sealed || strcasecmp(h.name.c_str(), mail::kSealedHeader) == 0;
    }
    const vltmilter::Decision decision =
        vltmilter::Decide(gConfig, message->sender, message->recipients, sealed);
    const std::string out = message->scratch.Path("result");
    switch (decision.action) {
        case vltmilter::Decision::Action::kPass:
            return SMFIS_CONTINUE;
        case vltmilter::Decision::Action::kReject:
            Log(LOG_NOTICE, "%s: refused: %s", message->Id(ctx).c_str(), decision.why.c_str());
            smfi_setreply(ctx, const_cast<char *>("550"), const_cast<char *>("5.7.1"),
                          const_cast<char *>(("vlt-milter: " + decision.why).c_str()));
            return SMFIS_REJECT;
        case vltmilter::Decision::Action::kSeal:
            return SealOne(ctx, message, decision.user, out);
        case vltmilter::Decision::Action::kOpen:
            return OpenOne(ctx, message, out);
    }
    return SMFIS_CONTINUE;
}

sfsistat OnAbort(SMFICTX *ctx) {
    Forget(ctx);
    return SMFIS_CONTINUE;
}

sfsistat OnClose(SMFICTX *ctx) {
    Forget(ctx);
    return SMFIS_CONTINUE;
}

void Usage(std::FILE *to) {
    std::fprintf(to,
                 "usage: vlt-milter [-c CONFIG] [--check]\n"
                 "       vlt-milter --help | --version\n\n"
                 "The Veltamor mail gateway: a milter that seals mail to correspondents and\n"
                 "opens sealed mail to local recipients.\n\n"
                 "  -c, --config CONFIG  configuration file (default: %s)\n"
                 "      --check          read the configuration, say what is wrong, and exit\n"
                 "  -h, --help           show this help and exit\n"
                 "  -V, --version        show the version and exit\n",
                 kDefaultConfig);
}

}  // namespace

int main(int argc, char **argv) {
    (void)veltamor::DisableCoreDumps();
    std::string configPath = kDefaultConfig;
    bool checkOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-c" || arg == "--config") && i + 1 < argc) {
            configPath = argv[++i];
        } else if (arg == "--check") {
            checkOnly = true;
        } else if (arg == "-h" || arg == "--help") {
            Usage(stdout);
            return 0;
        } else if (arg == "-V" || arg == "--version") {
            std::printf("vlt-milter (Veltamor) %s\n", VELTAMOR_VERSION);
            return 0;
        } else {
            std::fprintf(stderr, "vlt-milter: unexpected argument '%s'\n", arg.c_str());
            Usage(stderr);
            return 2;
        }
    }
    std::string error;
    if (!vltmilter::ReadConfig(configPath, &gConfig, &error)) {
        std::fprintf(stderr, "vlt-milter: %s\n", error.c_str());
        return 2;
    }
    if (checkOnly) {
        std::printf(
            "vlt-milter: %s: listening on %s, keys in %s, %zu senders, %zu "
            "correspondents, %zu local recipients\n",
            configPath.c_str(), gConfig.socket.c_str(), gConfig.keys.c_str(),
            gConfig.sealers.size(), gConfig.correspondents.size(), gConfig.openers.size());
        return 0;
    }
    if (!gConfig.logToStderr) openlog("vlt-milter", LOG_PID, LOG_MAIL);
    mail::StartMime();
    smfiDesc description{};
    description.xxfi_name = const_cast<char *>("vlt-milter");
    description.xxfi_version = SMFI_VERSION;
    description.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_CHGBODY;
    description.xxfi_envfrom = OnEnvelopeFrom;
    description.xxfi_envrcpt = OnRecipient;
    description.xxfi_header = OnHeader;
    description.xxfi_eoh = OnEndOfHeaders;
    description.xxfi_body = OnBody;
    description.xxfi_eom = OnEndOfMessage;
    description.xxfi_abort = OnAbort;
    description.xxfi_close = OnClose;
    if (smfi_setconn(const_cast<char *>(gConfig.socket.c_str())) != MI_SUCCESS ||
        smfi_register(description) != MI_SUCCESS || smfi_opensocket(true) != MI_SUCCESS) {
        std::fprintf(stderr, "vlt-milter: cannot listen on %s\n", gConfig.socket.c_str());
        return 1;
    }
    Log(LOG_INFO, "listening on %s, keys in %s", gConfig.socket.c_str(), gConfig.keys.c_str());
    const int result = smfi_main();
    Log(LOG_INFO, "stopped");
    return result == MI_SUCCESS ? 0 : 1;
}
