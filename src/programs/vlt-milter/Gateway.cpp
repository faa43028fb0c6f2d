/*
 * Reads the gateway's settings and decides, per message, whether to open it, seal it, reject it or
 * leave it alone. ParseConfig resets the Config, reads it line by line and stops at the first bad
 * line with an error that starts "name:line: "; ReadConfig only loads the file's text for it.
 * Decide checks recipients against the open patterns and the correspondent domains, and the
 * sender, reduced by BareAddress, against the seal rules in file order. Patterns, domains and bare
 * addresses are lowered; user names keep their case.
 */
#include "vlt-milter/Gateway.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace vltmilter {

namespace {

std::string Lower(std::string text) {
    // The cast to unsigned char keeps negative char values out of tolower, where they are
    // undefined.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(const std::string &text) {
    // Carriage returns are trimmed too, so files with CRLF line ends read the same.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string DomainOf(const std::string &address) {
    const size_t at = address.rfind('@');
    return at == std::string::npos ? "" : address.substr(at + 1);
}

// Whether an address matches a pattern: the address itself, or "@domain".
bool Matches(const std::string &pattern, const std::string &address) {
    // "@example.org" matches that exact domain only, not its subdomains.
    if (!pattern.empty() && pattern[0] == '@') return DomainOf(address) == pattern.substr(1);
    return pattern == address;
}

bool ReadYesNo(const std::string &value, bool *flag) {
    const bool yes = value == "yes" || value == "true" || value == "on";
    const bool no = value == "no" || value == "false" || value == "off";
    // An unknown word leaves the flag as it was; the words are case-sensitive.
    if (yes || no) *flag = yes;
    return yes || no;
}

}  // namespace

std::string BareAddress(const std::string &address) {
    std::string bare = address;
    const size_t open = bare.rfind('<');
    if (open != std::string::npos) {
        const size_t close = bare.find('>', open);
        bare = bare.substr(open + 1,
                           close == std::string::npos ? std::string::npos : close - open - 1);
    }
    return Lower(Trimmed(bare));
}

bool ParseConfig(const std::string &text, const std::string &name, Config *config,
                 std::string *error) {
    *config = {};
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where = name + ":" + std::to_string(number) + ": ";
        // A '#' anywhere starts a comment, so no value can hold one.
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = Trimmed(line);
        if (line.empty()) continue;
        // The word ends at the first space, tab or '=': "socket=/run/v.sock" gives "socket" and
        // "=/run/v.sock".
        const size_t space = line.find_first_of(" \t=");
        const std::string word = line.substr(0, space);
        std::string rest = space == std::string::npos ? "" : Trimmed(line.substr(space));
        if (word == "correspondent" || word == "open") {
            // These take exactly one token after the word.
            if (rest.empty() || rest.find_first_of(" \t=") != std::string::npos) {
                *error = where + "\"" + word + "\" takes one " +
                         (word == "open" ? "address or @domain" : "domain");
                return false;
            }
            if (word == "open") {
                config->openers.push_back(Lower(rest));
            } else {
                // Correspondent domains are kept without a leading '@' because Decide compares
                // them with DomainOf's result.
                config->correspondents.push_back(Lower(rest[0] == '@' ? rest.substr(1) : rest));
            }
            continue;
        }
        if (word == "seal") {
            // "seal @Example.org = alice" gives the pattern "@example.org" and the user "alice";
            // without '=' the user is empty and the line fails.
            const size_t equals = rest.find('=');
            const std::string pattern = Lower(Trimmed(rest.substr(0, equals)));
            const std::string user =
                equals == std::string::npos ? "" : Trimmed(rest.substr(equals + 1));
            if (pattern.empty() || user.empty()) {
                *error = where +
                         "\"seal\" reads: seal SENDER = USER (SENDER: an address or "
                         "@domain)";
                return false;
            }
            // Rules keep file order; Decide uses the first that matches.
            config->sealers.emplace_back(pattern, user);
            continue;
        }
        // Every other setting needs the form "word = value".
        if (rest.empty() || rest[0] != '=') {
            *error = where + "expected \"" + word + " = VALUE\"";
            return false;
        }
        const std::string value = Trimmed(rest.substr(1));
        // An empty value fails for every setting; later lines overwrite earlier ones.
        bool ok = !value.empty();
        if (word == "socket") {
            config->socket = value;
        } else if (word == "keys") {
            config->keys = value;
        } else if (word == "others") {
            ok = value == "pass" || value == "reject";
            config->rejectOthers = value == "reject";
        } else if (word == "protect-subject") {
            ok = ReadYesNo(value, &config->protectSubject);
        } else if (word == "require-auth") {
            ok = ReadYesNo(value, &config->requireAuth);
        } else if (word == "log") {
            ok = value == "syslog" || value == "stderr";
            config->logToStderr = value == "stderr";
        } else {
            *error = where + "unknown setting \"" + word + "\"";
            return false;
        }
        if (!ok) {
            *error = where + "\"" + value + "\" is not a value of \"" + word + "\"";
            return false;
        }
    }
    // The key folder is the only required setting.
    if (config->keys.empty()) {
        *error = name + ": no key folder (keys = FOLDER)";
        return false;
    }
    return true;
}

bool ReadConfig(const std::string &path, Config *config, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseConfig(text.str(), path, config, error);
}

Decision Decide(const Config &config, const std::string &sender,
                const std::vector<std::string> &recipients, bool sealed) {
    Decision decision;
    const auto local = [&config](const std::string &recipient) {
        return std::any_of(config.openers.begin(), config.openers.end(),
                           [&recipient](const std::string &p) { return Matches(p, recipient); });
    };
    const auto correspondent = [&config](const std::string &recipient) {
        return std::find(config.correspondents.begin(), config.correspondents.end(),
                         DomainOf(recipient)) != config.correspondents.end();
    };
    // A sealed message is opened only when there is at least one recipient and every one matches
    // an open pattern; otherwise the decision stays as constructed.
    if (sealed) {
        if (!recipients.empty() && std::all_of(recipients.begin(), recipients.end(), local)) {
            decision.action = Decision::Action::kOpen;
        }
        return decision;
    }
    // One correspondent among the recipients is enough to require sealing, and a sender with no
    // matching rule is rejected, so such mail does not leave unsealed.
    if (std::any_of(recipients.begin(), recipients.end(), correspondent)) {
        const std::string from = BareAddress(sender);
        for (const auto &[pattern, user] : config.sealers) {
            if (!Matches(pattern, from)) continue;
            decision.action = Decision::Action::kSeal;
            decision.user = user;
            return decision;
        }
        decision.action = Decision::Action::kReject;
        decision.why = "the sender " + from + " has no key to seal mail to correspondents";
        return decision;
    }
    // With no correspondent, mail is rejected only when rejectOthers is set and some recipient is
    // not local; no recipients means none are others.
    const bool others = std::any_of(recipients.begin(), recipients.end(),
                                    [&](const std::string &r) { return !local(r); });
    if (others && config.rejectOthers) {
        decision.action = Decision::Action::kReject;
        decision.why = "this gateway takes mail only for correspondents and local recipients";
    }
    return decision;
}

}  // namespace vltmilter
