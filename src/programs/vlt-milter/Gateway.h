// What the mail gateway does with a message: its configuration, and the decision for one
// message from its envelope.
//
// The configuration file holds one setting per line; "#" starts a comment:
//
//   socket = inet:8890@127.0.0.1      where the MTA reaches the milter (or unix:/path)
//   keys = /var/lib/veltamor/keys     the key folder (holding Clefs/)
//   seal alice@example.org = alice    mail from this sender to correspondents is sealed with
//   seal @example.org = gateway       the user key named; "@domain" for the whole domain; the
//                                     first line that matches wins
//   correspondent partner.example     a recipient domain whose mail is sealed
//   open bob@example.org              local recipients whose incoming sealed mail is opened
//   open @example.org                 ("@domain" for the whole domain)
//   others = pass                     mail for neither a correspondent nor a local recipient:
//                                     "pass" as it is, or "reject"
//   protect-subject = no              sealed mail shows its Subject as "..."
//   require-auth = no                 sealed mail without a tag is not opened
//   log = syslog                      or "stderr"
#ifndef VELTAMOR_MILTER_GATEWAY_H
#define VELTAMOR_MILTER_GATEWAY_H

#include <string>
#include <utility>
#include <vector>

namespace vltmilter {

struct Config {
    std::string socket = "inet:8890@127.0.0.1";
    std::string keys;
    std::vector<std::pair<std::string, std::string>> sealers;  // sender pattern, user key
    std::vector<std::string> correspondents;                   // domains, lower case
    std::vector<std::string> openers;                          // address patterns
    bool rejectOthers = false;
    bool protectSubject = false;
    bool requireAuth = false;
    bool logToStderr = false;
};

// Reads the configuration file; false with *error ("FILE:LINE: what") when it cannot.
bool ReadConfig(const std::string &path, Config *config, std::string *error);
// The same from the file's text (`name` names it in errors).
bool ParseConfig(const std::string &text, const std::string &name, Config *config,
                 std::string *error);

// An address without its angle brackets and display, in lower case: "<Bob@X.org>" is
// "bob@x.org".
std::string BareAddress(const std::string &address);

struct Decision {
    enum class Action {
        kPass,    // the message goes on unchanged
        kSeal,    // sealed with `user`'s key
        kOpen,    // opened
        kReject,  // refused for good (reply: why)
    } action = Action::kPass;
    std::string user;
    std::string why;
};

// The decision for a message from `sender` to `recipients`, sealed already or not:
// - sealed mail is opened when every recipient is a local one that gets it opened, else it
//   passes as it is;
// - other mail to a correspondent is sealed (for every recipient) with the sender's user key;
//   a sender with no key is refused: mail to a correspondent never leaves unsealed;
// - mail to local recipients passes; mail to anyone else passes or is refused (others).
Decision Decide(const Config &config, const std::string &sender,
                const std::vector<std::string> &recipients, bool sealed);

}  // namespace vltmilter

#endif
