// What the proxy dialog and the e-mail assistant decide without a window: which field stops a
// Save, what Save stores, the option a record opens with, and what a detection result shows.
#include <gtest/gtest.h>

#include "client/config/email_assistant.h"
#include "client/config/proxy_dialog.h"

namespace kv::client {
namespace {

// The checked option decides which text is looked at: 1 needs a server, 2 needs a PAC file, and 0
// or -1 (nothing checked) needs neither. A field the option does not use may stay empty, as in the
// row with option 2, no server and /etc/proxy.pac.
TEST(ProxyDialogLogic, RequiredFieldsPerOption) {
    struct Case {
        int64_t checked;
        const char* server;
        const char* pac;
        ProxyFieldMissing missing;
    };
    const Case cases[] = {
        {1, "   ", "pac.js", ProxyFieldMissing::Server},
        {1, "", "", ProxyFieldMissing::Server},
        {1, " proxy:3128 ", "", ProxyFieldMissing::None},
        // Only the blank counts as space: a tab is content.
        {1, "\t", "", ProxyFieldMissing::None},
        {2, "proxy:3128", "  ", ProxyFieldMissing::PacFile},
        {2, "", "/etc/proxy.pac", ProxyFieldMissing::None},
        {0, "", "", ProxyFieldMissing::None},
        {-1, "", "", ProxyFieldMissing::None},
    };
    for (const Case& c : cases) {
        // Fresh fields for each row, so that no text of an earlier row can satisfy a later one.
        ProxyDialogFields fields;
        fields.checked = c.checked;
        fields.server = c.server;
        fields.pacFile = c.pac;
        EXPECT_EQ(missingProxyField(fields), c.missing) << c.checked << " '" << c.server << "'";
    }
}

TEST(ProxyDialogLogic, SaveStoresTheTextsAsTheyStandAndKeepsAnUncheckedSelection) {
    // The record starts with a value in every field, so a field that the store skips shows up as
    // its old text. The empty PAC file must replace "old.pac" too.
    ProxySettings settings{7, "old", "old.pac", "olduser", "oldpw"};
    storeProxyFields({-1, "  proxy:3128 ", "", "user", "pw"}, settings);
    EXPECT_EQ(settings.selection, 7);
    EXPECT_EQ(settings.server, "  proxy:3128 ");
    EXPECT_EQ(settings.pacFile, "");
    EXPECT_EQ(settings.username, "user");
    EXPECT_EQ(settings.password, "pw");
    // The same record again: 0 is a real choice and replaces the 7 that -1 left alone. The blank
    // server is stored untrimmed, since storing does not check for required fields;
    // missingProxyField answers that separately.
    storeProxyFields({0, "   ", "p.pac", "", ""}, settings);
    EXPECT_EQ(settings.selection, 0);
    EXPECT_EQ(settings.server, "   ");
    EXPECT_EQ(settings.pacFile, "p.pac");
}

// The option shown, and the selection the record holds afterwards: only a PAC choice without an
// evaluator changes, to no proxy, and its texts stay.
TEST(ProxyDialogLogic, InitialOption) {
    struct Case {
        int64_t stored;
        bool pacAvailable;
        int64_t shown, kept;
    };
    // A stored 7 matches no option, so it shows as -1 yet stays 7 in the record. Together with
    // storeProxyFields, which keeps the selection on -1, opening and saving such a record without
    // a choice leaves the 7 in place.
    const Case cases[] = {{0, true, 0, 0},  {1, false, 1, 1}, {2, true, 2, 2},
                          {2, false, 0, 0}, {7, true, -1, 7}, {-1, true, -1, -1},
                          {0, false, 0, 0}, {7, false, -1, 7}};
    for (const Case& c : cases) {
        // Built anew for each row because initialProxyOption may change the record it is given: a
        // stored 2 without PAC becomes 0.
        ProxySettings settings{c.stored, "proxy.example:3128", "€ proxy.pac", "u", "p"};
        SCOPED_TRACE(std::to_string(c.stored) + (c.pacAvailable ? " with PAC" : " without"));
        EXPECT_EQ(initialProxyOption(settings, c.pacAvailable), c.shown);
        EXPECT_EQ(settings.selection, c.kept);
        EXPECT_EQ(settings.server, "proxy.example:3128");
        EXPECT_EQ(settings.pacFile, "€ proxy.pac");
    }
}

TEST(MailAssistantLogic, DetectionResults) {
    struct Case {
        std::string result;
        int64_t found;
        bool shown;
        std::string server;
        int64_t tls, ignore;
        SmtpText message;
    };
    // With found at 1, a bracketed ending is cut from the server and sets the flags: [TLS] gives
    // TLS alone, [ERR] gives TLS with ignored SSL errors, no ending gives neither. A port such as
    // :587 stays in the server. With found at 0 the text only picks the message, and the server
    // stays empty.
    const Case cases[] = {
        {"mail.example.org[TLS]", 1, true, "mail.example.org", 1, 0, SmtpText::DetectionSucceeded},
        {"smtp.web.de:587[TLS]", 1, true, "smtp.web.de:587", 1, 0, SmtpText::DetectionSucceeded},
        {"mail.example.org[ERR]", 1, true, "mail.example.org", 1, 1, SmtpText::DetectionSucceeded},
        {"mail.example.org", 1, true, "mail.example.org", 0, 0, SmtpText::DetectionSucceeded},
        {"Login denied", 0, false, "", 0, 0, SmtpText::LoginFailed},
        {"", 0, false, "", 0, 0, SmtpText::DetectionFailed},
        {"Missing mailaddress", 0, false, "", 0, 0, SmtpText::DetectionFailed},
    };
    for (const Case& c : cases) {
        const MailAssistantOutcome o = interpretSmtpDetection(c.result, c.found);
        EXPECT_EQ(o.found, c.shown) << c.result;
        EXPECT_EQ(o.server, c.server) << c.result;
        EXPECT_EQ(o.useTLS, c.tls) << c.result;
        EXPECT_EQ(o.ignoreSSL, c.ignore) << c.result;
        EXPECT_EQ(o.message, c.message) << c.result;
    }
}

}  // namespace
}  // namespace kv::client
