// The provider list downloaded from the stand-in over https with certificate checks, and the
// password reset sent through the stand-in's lookup service.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/client_test_support.h"
#include "client/config/password_reset_request.h"
#include "client/config/provider_list.h"
#include "foundation/error_box.h"
#include "platform/json.h"
#include "support/scoped_env.h"

namespace kv::client {
namespace {

std::vector<std::string> boxes;
void recordBox(const std::string& title, const std::string& text) {
    boxes.push_back(title + ": " + text);
}
int recordInfo(const std::string& text) {
    boxes.push_back("Info: " + text);
    return 0;
}
int recordCodeBox(int64_t code, const std::string&, const std::string&, const std::string&) {
    boxes.push_back("code " + std::to_string(code));
    return 0;
}

class ProviderListAndReset : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        getConfig_LoadLanguage("en");
        previousBox_ = SetErrorBoxHandler(recordBox);
        FrameServices services = frameServices();
        previousServices_ = services;
        services.ShowInfoBox = recordInfo;
        services.ShowMessageBox = recordCodeBox;
        installFrameServices(services);
        freshRun();
        // The test CA as the trust. The development keys of this environment switch the
        // library's certificate checks off; provider_list_trust_test makes its sessions
        // without them.
        verify_ = std::make_unique<kvtest::ScopedEnv>("KV_IGNORESSL", "0");
        const std::u16string ca = toKessvoText(standin_->caFile());
        program().library.kessvoSetCACertFile(ca.c_str());
        session_ = callNewSession("", "", "", "", "");
        ASSERT_NE(session_, 0);
    }
    // As in a new run of the program, with the stand-in's default list.
    static void freshRun() {
        boxes.clear();
        providerListLoaded = false;
        program().providerListUrl = standin_->url() + "/providerlist.json";
        ASSERT_TRUE(standin_->admin("POST", "providerlist", R"({"default": true})"));
    }

    void TearDown() override {
        program().library.kessvoFreeSession(session_);
        SetErrorBoxHandler(previousBox_);
        installFrameServices(previousServices_);
    }

    int64_t session_ = 0;
    ErrorBoxHandler previousBox_ = nullptr;
    FrameServices previousServices_{};
    std::unique_ptr<kvtest::ScopedEnv> verify_;
};

TEST_F(ProviderListAndReset, ListOffersNamedProvidersInOrderOnce) {
    ASSERT_EQ(getConfig_loadProviders(session_, ""), ProviderListOutcome::Loaded);
    EXPECT_EQ(providerComboNames(), (std::vector<std::string>{"Custom Provider", "Alpha Secure",
                                                              "beta mail", "Stand-in Provider"}));
    EXPECT_EQ(providerUrls.at("Stand-in Provider"), standin_->url());
    // An entry without an address is kept but not offered.
    ASSERT_EQ(providerList.count("Retired Provider"), 1u);
    EXPECT_EQ(providerList.at("Retired Provider").country, "AT");
    EXPECT_EQ(providerUrls.count("Retired Provider"), 0u);
    EXPECT_TRUE(boxes.empty());
    // Once per run: a second call asks nothing.
    const int asked = standin_->requestCount("providerList");
    EXPECT_EQ(getConfig_loadProviders(session_, ""), ProviderListOutcome::Loaded);
    EXPECT_EQ(standin_->requestCount("providerList"), asked);
}

// Letter case aside, names stand in the order of their characters: ASCII first, then Cyrillic,
// Hebrew, Chinese, whatever the sign of a char on the machine.
TEST(ProviderListOrder, InternationalNamesAfterAsciiOnes) {
    const std::string list =
        R"({"中文邮件": {"url": "https://c"}, "Ёлка": {"url": "https://e"}, "zeta": {"url": "https://z"},)"
        R"( "שלום": {"url": "https://h"}, "Alpha": {"url": "https://a"}, "ёж": {"url": "https://j"},)"
        R"( "Beta": {"url": "https://b"}, "€uro": {"url": "https://u"}})";
    ASSERT_EQ(readProviderList(list), ProviderListOutcome::Loaded);
    EXPECT_EQ(providerComboNames(),
              (std::vector<std::string>{getConfig_Text(2), "Alpha", "Beta", "zeta", "Ёлка", "ёж",
                                        "שלום", "€uro", "中文邮件"}));
}

// Each failure leaves only "Custom Provider"; only a list that never arrived shows the box.
TEST_F(ProviderListAndReset, ListFailures) {
    struct Case {
        const char* what;
        std::string listText;  // served as providerlist.json; empty: the default list
        std::string fault;     // a fault switch of the stand-in
        std::string url;       // the list's address; empty: the stand-in's
        ProviderListOutcome outcome;
        size_t boxCount;
    };
    const Case cases[] = {
        {"leading blanks", "   {\"Solo\": {\"url\": \"https://solo\"}}", "", "",
         ProviderListOutcome::Loaded, 0},
        {"an HTML error page", "", R"({"op": "providerList", "kind": "garbage"})", "",
         ProviderListOutcome::NotDownloaded, 1},
        {"connection dropped", "", R"({"op": "providerList", "kind": "drop", "count": -1})", "",
         ProviderListOutcome::NotDownloaded, 1},
        {"begins with { but is not JSON", "{\"A\": {\"url\": ", "", "",
         ProviderListOutcome::NotJson, 0},
        {"plain http is never asked", "", "", "http://127.0.0.1:9/providerlist.json",
         ProviderListOutcome::NotDownloaded, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshRun();
        if (!c.listText.empty()) {
            auto doc = rt::jsonNewDocument();
            doc->root().putString("text", c.listText);
            ASSERT_TRUE(standin_->admin("POST", "providerlist", rt::jsonWrite(doc->root())));
        }
        if (!c.fault.empty()) {
            ASSERT_TRUE(standin_->addFault(c.fault));
        }
        if (!c.url.empty()) program().providerListUrl = c.url;
        EXPECT_EQ(getConfig_loadProviders(session_, ""), c.outcome);
        EXPECT_EQ(boxes.size(), c.boxCount);
        if (c.boxCount == 1 && boxes.size() == 1) {
            EXPECT_EQ(boxes[0], "Error: " + getConfig_Text(1));
        }
        const std::vector<std::string> names = providerComboNames();
        if (c.outcome == ProviderListOutcome::Loaded)
            EXPECT_EQ(names, (std::vector<std::string>{"Custom Provider", "Solo"}));
        else
            EXPECT_EQ(names, std::vector<std::string>{"Custom Provider"});
        standin_->clearFaults();
    }
}

TEST_F(ProviderListAndReset, PasswordResetGoesThroughTheLookupService) {
    const kvtest::StandinAccount* carol = standin_->account("carol");
    ASSERT_NE(carol, nullptr);
    std::string typed = "  ";
    for (char ch : carol->email) typed += char(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    const auto request = newPasswordResetRequest(typed, ProxySettings{});
    ASSERT_TRUE(startPasswordReset(request));
    for (int i = 0; i < 600 && !request->done.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(request->done.load(std::memory_order_acquire));
    EXPECT_EQ(request->resultCode.load(), 0);
    std::string answer;
    ASSERT_TRUE(standin_->admin("GET", "resets", "", &answer));
    const rt::JsonDocumentPtr recorded = rt::jsonParse(answer);
    ASSERT_TRUE(recorded && recorded->root().isArray() && recorded->root().size() >= 1) << answer;
    const rt::JsonValue& last = *recorded->root().element(recorded->root().size() - 1);
    EXPECT_EQ(last.member("account")->stringValue(), "carol");
    EXPECT_EQ(last.member("status")->stringValue(), "OK");

    // What the user is told for each outcome.
    showPasswordResetOutcome(0);
    showPasswordResetOutcome(5);
    showPasswordResetOutcome(55);
    EXPECT_EQ(boxes, (std::vector<std::string>{"Info: " + getConfig_Text(23),
                                               "Error: " + getConfig_Text(24), "code 55"}));
}

// An address the service does not know is not reported as sent.
TEST_F(ProviderListAndReset, UnknownAddressIsNotReportedAsSent) {
    PasswordResetRequest request;
    request.address = "nobody@example.com";
    runPasswordReset(request);
    ASSERT_TRUE(request.done.load());
    EXPECT_NE(request.resultCode.load(), 0);
}

}  // namespace
}  // namespace kv::client
