// What the configuration wizard checks before it asks anything, the provider choice of its
// provider page, and its login request on the worker against the stand-in's lookup service and
// provider.
#include "client/config/config_wizard_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/library_binding.h"
#include "client/app/windows_module.h"
#include "client/client_test_support.h"
#include "client/config/provider_configuration.h"
#include "client/config/provider_list.h"
#include "foundation/sdk_errors.h"
#include "platform/json.h"

namespace kv::client {
namespace {

TEST(ConfigWizardChecks, HttpAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"http://", true},       {"https:/host", false}, {"", false},
        {" HtTpS://Host", true}, {"ftp://host", false},  {"https://a.example", true},
        {"  http://x  ", true},  {"xhttps://a", false},  {"\thttps://a", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(isHttpUrl(text), expected) << text;
}

TEST(ConfigWizardChecks, LoginFieldsOfBothPages) {
    LoginFields f;
    // E-mail page: lower case without blanks around it; the password trimmed and six long.
    EXPECT_TRUE(readMailLogin("  Alice@Example.COM ", " secret ", f));
    EXPECT_EQ(f.account, "alice@example.com");
    EXPECT_EQ(f.password, "secret");
    EXPECT_EQ(f.server, "");
    EXPECT_FALSE(readMailLogin("alice@example.com", " five ", f));
    EXPECT_EQ(f.password, "five");  // what was read is kept for the provider page
    EXPECT_FALSE(readMailLogin("alice@", "secret", f));
    EXPECT_FALSE(readMailLogin("", "secret", f));

    // Provider page: the address as typed, the user name at least two characters.
    EXPECT_TRUE(readProviderLogin(" HTTPS://p.example", " al ", "secret", f));
    EXPECT_EQ(f.server, " HTTPS://p.example");
    EXPECT_EQ(f.account, "al");
    EXPECT_FALSE(readProviderLogin("https://p.example", "a", "secret", f));
    EXPECT_FALSE(readProviderLogin("ftp://p.example", "alice", "secret", f));
    EXPECT_FALSE(readProviderLogin("https://p.example", "alice", "12345", f));
}

TEST(ConfigWizardChecks, ProviderChoiceKeepsWhatWasTypedUnderCustomProvider) {
    providerUrls = {{"Alpha", "https://alpha.example"}, {"Beta", "https://beta.example"}};
    ProviderChoice choice;
    std::string text;
    bool editable = true;
    ASSERT_TRUE(chooseProvider(choice, 1, "Alpha", "https://mine.example", text, editable));
    EXPECT_EQ(text, "https://alpha.example");
    EXPECT_FALSE(editable);
    // The same item again changes nothing.
    EXPECT_FALSE(chooseProvider(choice, 1, "Alpha", text, text, editable));
    // From one listed provider to another: the typed address stays remembered.
    ASSERT_TRUE(chooseProvider(choice, 2, "Beta", text, text, editable));
    EXPECT_EQ(text, "https://beta.example");
    ASSERT_TRUE(chooseProvider(choice, 0, "", text, text, editable));
    EXPECT_EQ(text, "https://mine.example");
    EXPECT_TRUE(editable);
    EXPECT_EQ(choice.lastIndex, 0);
    providerUrls.clear();
}

class ConfigWizardRequest : public kvtest::StandinClientTest {
  protected:
    static std::shared_ptr<ConfigurationRequest> runToEnd(const std::string& account,
                                                          const std::string& password,
                                                          const std::string& server) {
        auto request = newConfigurationRequest(account, password, server, ProxySettings{});
        EXPECT_TRUE(startConfigurationRequest(request));
        for (int i = 0; i < 1200 && !request->done.load(std::memory_order_acquire); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        EXPECT_TRUE(request->done.load(std::memory_order_acquire));
        return request;
    }
};

TEST_F(ConfigWizardRequest, LookupByAddressAndLoginAtAProvider) {
    const kvtest::StandinAccount* alice = standin_->account("alice");
    ASSERT_NE(alice, nullptr);
    struct Case {
        const char* what;
        std::string account, password, server;
        int64_t code;
    };
    const Case cases[] = {
        {"lookup by address", alice->email, alice->password, "", kSdkOk},
        {"wrong password", alice->email, "not-the-password", "", kSdkInvalidLogin},
        {"unknown address", "nobody@example.com", "whatever1", "", kSdkNoProviderAssignment},
        {"user name at the provider", "alice", alice->password, standin_->url(), kSdkOk},
        {"provider unreachable", "alice", alice->password, "https://127.0.0.1:9", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = runToEnd(c.account, c.password, c.server);
        if (c.code == kSdkOk) {
            EXPECT_EQ(r->resultCode.load(), 0);
            const rt::JsonDocumentPtr doc = rt::jsonParse(r->resultText);
            ASSERT_TRUE(doc && doc->root().isObject()) << r->resultText.substr(0, 80);
            EXPECT_EQ(doc->root().member("providerUrl")->stringValue(), standin_->url());
            EXPECT_EQ(doc->root().member("user")->member("userName")->stringValue(), "alice");
        } else {
            EXPECT_EQ(r->resultText, "");
            if (c.code > 0)
                EXPECT_EQ(r->resultCode.load(), c.code);
            else
                EXPECT_NE(r->resultCode.load(), 0);
        }
    }
}

// Without a display the start-up check shows nothing and stores nothing.
TEST_F(ConfigWizardRequest, StartUpCheckWithoutDisplayLeavesTheClientUnconfigured) {
    program().settings = ClientSettings{};
    CheckConfiguration();
    EXPECT_EQ(program().settings.kessvoServer, "");
    EXPECT_EQ(program().settings.kessvoUsername, "");
}

// The start-up check shows the wizard again while what it handed back leaves the account
// incomplete, and stops when the wizard is closed: a loop, however many passes it takes.
std::vector<std::string> wizardAnswers;
int wizardRuns = 0;
bool wizardShown() {
    return true;
}
void fakeWizard(ConfigWizardResult& result, ProxySettings&, int mode, const std::string&,
                const std::string& signUpUrl) {
    EXPECT_EQ(mode, 0);
    EXPECT_FALSE(signUpUrl.empty());
    const size_t run = size_t(wizardRuns++);
    result.configurationJson = run < wizardAnswers.size() ? wizardAnswers[run] : "";
    result.password = result.configurationJson.empty() ? "" : "typed-secret";
}

TEST_F(ConfigWizardRequest, StartUpCheckShowsTheWizardUntilTheAccountIsComplete) {
    const WindowsModule* previous = loadedWindowsModule();
    ASSERT_NE(previous, nullptr);
    WindowsModule table = *previous;
    table.available = wizardShown;
    table.runConfigWizard = fakeWizard;
    // Reading the settings back loads the program font; no toolkit runs here.
    table.loadFont = [](const std::string&, double) -> int64_t { return 0; };
    table.freeFont = [](int64_t) {};
    installWindowsModule(&table);
    program().clientKey = getMachineCode();  // the key the settings file is written with
    const std::string noUser = R"({"providerUrl": "https://p.example", "providerData": "D1",
                                   "user": {"userName": ""}})";
    const std::string complete = R"({"providerUrl": "https://p.example", "providerData": "D1",
                                     "user": {"userName": "alice", "mainEmail": "a@p.example"}})";
    struct Case {
        const char* what;
        std::vector<std::string> answers;
        int runs;
        std::string user;
    };
    const Case cases[] = {
        {"closed at once", {}, 1, ""},
        {"no user name, then complete", {noUser, complete}, 2, "alice"},
        {"not a JSON object, nothing stored", {"{\"user\": "}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        program().settings = ClientSettings{};
        wizardAnswers = c.answers;
        wizardRuns = 0;
        CheckConfiguration();
        EXPECT_EQ(wizardRuns, c.runs);
        EXPECT_EQ(program().settings.kessvoUsername, c.user);
        if (!c.user.empty()) {
            EXPECT_EQ(program().settings.kessvoPassword, "typed-secret");
            EXPECT_EQ(program().settings.senderAddress, "a@p.example");
        }
    }
    installWindowsModule(previous);
}

}  // namespace
}  // namespace kv::client
