// The client program takes a provider's changed configuration when it logs in: a checksum that
// differs from the stored one makes it download the configuration and apply it.
#include <gtest/gtest.h>

#include <fstream>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "foundation/base64_hex.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace kv::client {
namespace {

using kvtest::modeOf;
using kvtest::readFile;

class ConfigurationRefresh : public kvtest::StandinClientTest {
  protected:
    static std::string home(const std::string& name) {
        return dir_->file("home") + "/.kessvo/" + name;
    }

    // alice's profile as a client of this computer leaves it, with `checksum` stored.
    static void configure(const std::string& checksum) {
        const kvtest::StandinAccount* account = standin_->account("alice");
        ASSERT_NE(account, nullptr);
        program().clientKey = getMachineCode();
        ClientSettings s;
        s.kessvoUsername = "alice";
        s.kessvoPassword = account->password;
        s.kessvoServer = standin_->url();
        s.kessvoProviderData = standin_->providerData();
        s.kessvoSenderName = "Alice";
        s.language = "en";
        s.configChecksum = checksum;
        s.secKey = cryptoHashOfStringStr("sha-256", program().clientKey + s.kessvoPassword);
        program().settings = s;
        ASSERT_EQ(SaveSettings(), 0);
        std::ofstream(home("kessvo_default_message.htm")) << "<p>old template</p>";
    }

    // Creates a container from alice to bob: a login that compares the checksums.
    static kvtest::RunResult create() {
        const std::string work = rt::makeUniqueFolder(dir_->file("work"), "case");
        std::ofstream(work + "/body.html") << "<p>Hello</p>";
        return kvtest::runClient({"-M", "-o", work + "/msg.kvc", "-i", work + "/body.html", "-s",
                                  "Refresh", "-r", "bob@example.com", "-d", "3"},
                                 work);
    }
};

TEST_F(ConfigurationRefresh, ChangedChecksumAtLoginBringsTheNewConfiguration) {
    const std::string logo = std::string("\x89PNG\r\n\x1a\n", 8) + "new logo";
    ASSERT_TRUE(standin_->admin(
        "POST", "provider",
        R"({"confChkSum": "C0NF2", "providerLogo": ")" + base64Encode(logo) + "\"}"));
    configure("C0NF1");
    const int asked = standin_->requestCount("getConfiguration");
    kvtest::RunResult r = create();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(standin_->requestCount("getConfiguration"), asked + 1);
    EXPECT_EQ(readFile(home("kessvo_default_message.htm")), "<p>Sent with kessvo.</p>");
    EXPECT_EQ(readFile(home("Logo.png")), logo);
    EXPECT_EQ(modeOf(home("Logo.png")), 0600);
    EXPECT_EQ(modeOf(dir_->file("home") + "/.kessvo"), 0700);
    LoadSettings();
    EXPECT_EQ(program().settings.configChecksum, "C0NF2");

    // The same checksum again: nothing is downloaded.
    r = create();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(standin_->requestCount("getConfiguration"), asked + 1);
}

// The download breaks off: the client goes on with what it had.
TEST_F(ConfigurationRefresh, BrokenDownloadKeepsThePreviousConfiguration) {
    ASSERT_TRUE(standin_->admin("POST", "provider", R"({"confChkSum": "C0NF3"})"));
    configure("C0NF1");
    ASSERT_TRUE(standin_->addFault(R"({"op": "getConfiguration", "kind": "drop", "count": -1})"));
    const kvtest::RunResult r = create();
    standin_->clearFaults();
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(readFile(home("kessvo_default_message.htm")), "<p>old template</p>");
    LoadSettings();
    EXPECT_EQ(program().settings.configChecksum, "C0NF1");
}

}  // namespace
}  // namespace kv::client
