// The provider list decides where a user's password goes, so its download trusts only the
// certificates the configured trust accepts. The library's development switches (the lookup and
// clearing test keys) turn certificate checks off for every session of a process, so this program
// makes its sessions without them: as a client in the field does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/library_binding.h"
#include "client/client_test_support.h"
#include "client/config/provider_list.h"
#include "foundation/error_box.h"
#include "platform/file.h"
#include "support/scoped_env.h"

namespace kv::client {
namespace {

std::vector<std::string> boxes;
void recordBox(const std::string& title, const std::string& text) {
    boxes.push_back(title + ": " + text);
}

class ProviderListTrust : public kvtest::StandinClientTest {};

TEST_F(ProviderListTrust, ListRefusedFromAServerTheTrustDoesNotAccept) {
    const std::string systemBundle = "/etc/ssl/certs/ca-certificates.crt";
    if (rt::fileSize(systemBundle) <= 0) GTEST_SKIP() << "no system CA bundle";
    getConfig_LoadLanguage("en");
    const ErrorBoxHandler previous = SetErrorBoxHandler(recordBox);
    std::vector<std::unique_ptr<kvtest::ScopedEnv>> production;
    for (const char* name : {"KV_PLSKEYID", "KV_CLKEYID"})
        production.push_back(std::make_unique<kvtest::ScopedEnv>(name, ""));
    production.push_back(std::make_unique<kvtest::ScopedEnv>("KV_IGNORESSL", "0"));
    ASSERT_TRUE(standin_->admin("POST", "providerlist", R"({"default": true})"));

    struct Step {
        std::string ca;
        bool trusted;
    };
    // Trusted, then a bundle that does not hold the server's CA right after a trusted connection
    // to the same server (nothing of the trusted setting is reused), then trusted again.
    const Step steps[] = {
        {standin_->caFile(), true}, {systemBundle, false}, {standin_->caFile(), true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ca);
        boxes.clear();
        providerListLoaded = false;
        program().providerListUrl = standin_->url() + "/providerlist.json";
        const std::u16string ca = toKessvoText(step.ca);
        program().library.kessvoSetCACertFile(ca.c_str());
        const int64_t session = callNewSession("", "", "", "", "");
        ASSERT_NE(session, 0);
        const int asked = standin_->requestCount("providerList");
        EXPECT_EQ(getConfig_loadProviders(session, ""),
                  step.trusted ? ProviderListOutcome::Loaded : ProviderListOutcome::NotDownloaded);
        EXPECT_EQ(boxes.size(), step.trusted ? 0u : 1u);
        EXPECT_EQ(providerComboNames().size(), step.trusted ? 4u : 1u);
        // A refused server never saw the request: the handshake ended it.
        EXPECT_EQ(standin_->requestCount("providerList"), asked + (step.trusted ? 1 : 0));
        program().library.kessvoFreeSession(session);
    }
    SetErrorBoxHandler(previous);
}

}  // namespace
}  // namespace kv::client
