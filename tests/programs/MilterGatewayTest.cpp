// The mail gateway's configuration file and its decision for each message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vlt-milter/Gateway.h"

namespace {

using vltmilter::Decision;

// The sample config has "#" comments, including after values, mixed case in addresses, and domains
// written with or without "@".
constexpr char kConfig[] = R"(# the gateway of example.org
socket = unix:/run/vlt-milter/milter.sock
keys = /var/lib/veltamor/keys
seal Alice@Example.org = alice   # one sender
seal @example.org = gateway      # everyone else of the domain
correspondent partner.test
correspondent @Other-Partner.test
open bob@example.org
open @lab.example.org
others = reject
protect-subject = yes
require-auth = on
log = stderr
)";

TEST(MilterGateway, TheConfigurationFileIsReadWithEverySetting) {
    vltmilter::Config config;
    std::string error;
    // "gw.conf" is only the name used in error messages, as "c" is in the cases below.
    ASSERT_TRUE(vltmilter::ParseConfig(kConfig, "gw.conf", &config, &error)) << error;
    EXPECT_EQ(config.socket, "unix:/run/vlt-milter/milter.sock");
    EXPECT_EQ(config.keys, "/var/lib/veltamor/keys");
    // Sealers keep file order as (sender, user) pairs. The sender is lowercased and the trailing
    // comment is stripped from the user.
    ASSERT_EQ(config.sealers.size(), 2u);
    EXPECT_EQ(config.sealers[0].first, "alice@example.org");
    EXPECT_EQ(config.sealers[0].second, "alice");
    // Correspondents are lowercased and lose a leading "@". Openers keep theirs, since
    // "@lab.example.org" stands for a whole domain.
    EXPECT_EQ(config.correspondents,
              (std::vector<std::string>{"partner.test", "other-partner.test"}));
    EXPECT_EQ(config.openers, (std::vector<std::string>{"bob@example.org", "@lab.example.org"}));
    // "reject", "yes", "on" and "stderr" each set one flag.
    EXPECT_TRUE(config.rejectOthers);
    EXPECT_TRUE(config.protectSubject);
    EXPECT_TRUE(config.requireAuth);
    EXPECT_TRUE(config.logToStderr);
}

TEST(MilterGateway, TheExampleConfigurationIsRead) {
    vltmilter::Config config;
    std::string error;
    // VELTAMOR_SOURCE_DIR locates the example config in the source tree, and that file must parse.
    EXPECT_TRUE(vltmilter::ReadConfig(
        std::string(VELTAMOR_SOURCE_DIR) + "/examples/milter/vlt-milter.conf", &config, &error))
        << error;
    EXPECT_FALSE(vltmilter::ReadConfig("/nonexistent/vlt-milter.conf", &config, &error));
    // An unreadable file gives its path plus ": cannot be read".
    EXPECT_EQ(error, "/nonexistent/vlt-milter.conf: cannot be read");
}

TEST(MilterGateway, AMistakeNamesItsLine) {
    const struct {
        const char *text;
        const char *error;
    } cases[] = {
        {"keys = k\nseal alice@example.org\n",
         "c:2: \"seal\" reads: seal SENDER = USER (SENDER: an address or @domain)"},
        {"keys = k\nothers = maybe\n", "c:2: \"maybe\" is not a value of \"others\""},
        {"keys = k\ncolour = blue\n", "c:2: unknown setting \"colour\""},
        {"keys = k\ncorrespondent a.test b.test\n", "c:2: \"correspondent\" takes one domain"},
        {"keys k\n", "c:1: expected \"keys = VALUE\""},
        {"socket = inet:1@127.0.0.1\n", "c: no key folder (keys = FOLDER)"},
    };
    // Errors read "NAME:LINE: message". A missing keys setting is only known after the whole text
    // is read, so it is reported without a line.
    for (const auto &c : cases) {
        vltmilter::Config config;
        std::string error;
        EXPECT_FALSE(vltmilter::ParseConfig(c.text, "c", &config, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// Alice matches her own seal line before the domain line. Any correspondent among the recipients
// seals the message. Sealed mail is opened only when every recipient is an opener (carl is not). A
// sender with no seal line is rejected when writing to a correspondent, and also when writing
// elsewhere under "others = reject".
TEST(MilterGateway, EachMessageGetsTheDecisionOfItsEnvelope) {
    vltmilter::Config config;
    std::string error;
    ASSERT_TRUE(vltmilter::ParseConfig(kConfig, "gw.conf", &config, &error)) << error;
    using A = Decision::Action;
    const struct {
        const char *sender;
        std::vector<std::string> recipients;
        bool sealed;
        A action;
        const char *user;
    } cases[] = {
        {"<Alice@Example.org>", {"zoe@partner.test"}, false, A::kSeal, "alice"},
        {"carol@example.org", {"zoe@other-partner.test"}, false, A::kSeal, "gateway"},
        // One correspondent among the recipients seals the message for all.
        {"carol@example.org", {"bob@example.org", "zoe@partner.test"}, false, A::kSeal, "gateway"},
        {"eve@elsewhere.test", {"zoe@partner.test"}, false, A::kReject, ""},
        {"zoe@partner.test", {"bob@example.org"}, true, A::kOpen, ""},
        {"zoe@partner.test", {"ann@lab.example.org", "bob@example.org"}, true, A::kOpen, ""},
        // Sealed mail for someone who does not get it opened passes as it is.
        {"zoe@partner.test", {"bob@example.org", "carl@example.org"}, true, A::kPass, ""},
        {"zoe@partner.test", {"yan@partner.test"}, true, A::kPass, ""},
        {"zoe@partner.test", {"bob@example.org"}, false, A::kPass, ""},
        {"bob@example.org", {"max@other.test"}, false, A::kReject, ""},
    };
    for (const auto &c : cases) {
        // Decide is given the raw sender, the recipient list, and whether the message already
        // arrived sealed.
        const Decision d = vltmilter::Decide(config, c.sender, c.recipients, c.sealed);
        EXPECT_EQ(d.action, c.action) << c.sender << " to " << c.recipients.front();
        EXPECT_EQ(d.user, c.user) << c.sender;
    }
    // With rejectOthers off, the same envelope that was rejected above passes.
    config.rejectOthers = false;
    EXPECT_EQ(vltmilter::Decide(config, "bob@example.org", {"max@other.test"}, false).action,
              A::kPass);
}

TEST(MilterGateway, AddressesAreComparedBare) {
    // The angle brackets or the display name are dropped, spaces are trimmed, and the address is
    // lowercased.
    EXPECT_EQ(vltmilter::BareAddress("<Bob@Example.ORG>"), "bob@example.org");
    EXPECT_EQ(vltmilter::BareAddress("Bob Martin <bob@x.test>"), "bob@x.test");
    EXPECT_EQ(vltmilter::BareAddress(" ann@x.test "), "ann@x.test");
}

}  // namespace
