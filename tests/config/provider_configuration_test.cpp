// Applying a provider configuration downloaded from the stand-in provider, all or nothing, and the
// start-up check that completes a missing provider record.
#include "client/config/provider_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "client/app/client_globals.h"
#include "client/app/customisation.h"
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
using kvtest::writeFile;

constexpr const char* kClientCode =
    "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";
// The first bytes of a PNG picture and more, as a provider's logo.
const std::string kLogoBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "logo-bytes";

class ProviderConfiguration : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        rt::deleteTree(userFolder());
        program().clientKey = kClientCode;
        program().customisation = CustomisationPreferences{};
        program().settings = ClientSettings{};
        program().settings.kessvoUsername = "alice";
        program().settings.kessvoPassword = "alice-secret";
        program().settings.kessvoServer = "https://old.example";
        program().settings.kessvoProviderData = "old-data";
        program().settings.kessvoProviderName = "Old provider";
        program().settings.kessvoSupportContact = "old contact";
        program().settings.configChecksum = "OLD";
        ASSERT_EQ(rt::createFolder(userFolder(), 0700), 0);
        ASSERT_EQ(SaveSettings(), 0);
        writeFile(path("kessvo_default_message.htm"), "<p>old html</p>");
        writeFile(path("kessvo_default_message.txt"), "old plain");
        writeFile(path("Logo.png"), "old logo");
    }

    static std::string userFolder() { return dir_->file("home") + "/.kessvo"; }
    static std::string path(const std::string& name) { return userFolder() + "/" + name; }

    // Everything in the user folder by name, with its bytes ("<folder>" for a folder).
    static std::vector<std::pair<std::string, std::string>> snapshot() {
        std::vector<std::string> names;
        rt::listFolder(userFolder(), &names);
        std::sort(names.begin(), names.end());
        std::vector<std::pair<std::string, std::string>> result;
        for (const std::string& name : names)
            result.emplace_back(name, rt::isFolder(path(name)) ? "<folder>" : readFile(path(name)));
        return result;
    }

    // The configuration as the stand-in provider sends it, with a logo.
    static std::string download() {
        EXPECT_TRUE(standin_->admin("POST", "provider",
                                    R"({"providerLogo": ")" + base64Encode(kLogoBytes) + "\"}"));
        return kessvoGetConfigurationStr("", "", standin_->url(), "", "", "");
    }
};

TEST_F(ProviderConfiguration, DownloadedConfigurationBecomesTheClientsOwn) {
    const std::string conf = download();
    ASSERT_EQ(conf.substr(0, 1), "{") << conf;
    ASSERT_EQ(applyProviderConfiguration(conf), ApplyOutcome::Applied);
    EXPECT_EQ(readFile(path("kessvo_default_message.htm")), "<p>Sent with kessvo.</p>");
    EXPECT_EQ(readFile(path("kessvo_default_message.txt")), "Sent with kessvo.");
    EXPECT_EQ(readFile(path("Logo.png")), kLogoBytes);
    // What the file holds, read back: not only the record in memory.
    program().settings = ClientSettings{};
    LoadSettings();
    EXPECT_EQ(program().settings.kessvoServer, standin_->url());
    EXPECT_EQ(program().settings.kessvoProviderData, standin_->providerData());
    EXPECT_EQ(program().settings.configChecksum, "C0NF1");
    EXPECT_NE(program().settings.kessvoProviderName, "Old provider");
    EXPECT_EQ(program().settings.kessvoPassword, "alice-secret");
    // Private: the folder 0700, every file 0600, and no staging folder left behind.
    EXPECT_EQ(modeOf(userFolder()), 0700);
    for (const auto& [name, bytes] : snapshot()) {
        EXPECT_NE(bytes, "<folder>") << name;
        EXPECT_EQ(modeOf(path(name)), 0600) << name;
    }
}

// A download cut off half-way, a text that is no object, a file member that is not Base64, a
// file that cannot be put in place: the settings file, the record and every file stay as they
// were, and nothing is left over.
TEST_F(ProviderConfiguration, AnythingShortOfTheWholeConfigurationChangesNothing) {
    const std::string whole = download();
    ASSERT_GT(whole.size(), 100u);
    struct Case {
        const char* what;
        std::string text;
        ApplyOutcome outcome;
        bool logoFolder;  // a folder stands where the logo goes
    };
    const std::string goodStart = R"({"providerUrl": "https://new.example", "confChkSum": "NEW", )";
    const Case cases[] = {
        {"cut half-way", whole.substr(0, whole.size() / 2), ApplyOutcome::NotAnObject, false},
        {"an array", "[" + whole + "]", ApplyOutcome::NotAnObject, false},
        {"an error page", "<html>502</html>", ApplyOutcome::NotAnObject, false},
        {"logo not Base64",
         goodStart + R"("messageBodyHtml": "PHA+bmV3PC9wPg==", "providerLogo": "iVBOR*w0K"})",
         ApplyOutcome::BadFile, false},
        {"template cut inside its Base64",
         goodStart + R"("messageBodyPlain": "bmV3IHBsYWlu", "messageBodyHtml": "PHA+bmV3P"})",
         ApplyOutcome::BadFile, false},
        {"logo cannot be put in place", whole, ApplyOutcome::NotWritten, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.logoFolder) {
            rt::removeFile(path("Logo.png"));
            ASSERT_EQ(rt::createFolder(path("Logo.png"), 0700), 0);
        }
        const auto before = snapshot();
        const ClientSettings record = program().settings;
        EXPECT_EQ(applyProviderConfiguration(c.text), c.outcome);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(program().settings.kessvoServer, record.kessvoServer);
        EXPECT_EQ(program().settings.configChecksum, "OLD");
        LoadSettings();
        EXPECT_EQ(program().settings.kessvoServer, "https://old.example");
        EXPECT_EQ(program().settings.configChecksum, "OLD");
        rt::deleteTree(path("Logo.png"));
    }
}

TEST_F(ProviderConfiguration, MembersThatAreMissingOrOverridden) {
    // The plain template only, broken into lines with URL-safe letters; no address, no data
    // record and no contact.
    const std::string plain = "na\xC3\xAFve \xE2\x82\xAC >>>???";
    std::string encoded = base64Encode(plain);
    for (char& c : encoded) c = c == '+' ? '-' : c == '/' ? '_' : c;
    encoded.insert(8, "\\r\\n");
    const std::string conf =
        R"({"providerName": "New", "confChkSum": "NEW", "messageBodyPlain": ")" + encoded + "\"}";
    ASSERT_EQ(applyProviderConfiguration(conf), ApplyOutcome::Applied);
    EXPECT_EQ(readFile(path("kessvo_default_message.txt")), plain);
    EXPECT_EQ(readFile(path("kessvo_default_message.htm")), "<p>old html</p>");
    EXPECT_EQ(readFile(path("Logo.png")), "old logo");
    // The client must still reach its provider: address and data record stay.
    EXPECT_EQ(program().settings.kessvoServer, "https://old.example");
    EXPECT_EQ(program().settings.kessvoProviderData, "old-data");
    EXPECT_EQ(program().settings.kessvoSupportContact, "");
    EXPECT_EQ(program().settings.kessvoProviderName, "New");

    program().customisation.ProviderURL = "https://custom.example";
    program().customisation.ProviderName = "Custom";
    program().customisation.ProviderHomepage = "https://custom.example/home";
    ASSERT_EQ(applyProviderConfiguration(download()), ApplyOutcome::Applied);
    EXPECT_EQ(program().settings.kessvoServer, "https://custom.example");
    EXPECT_EQ(program().settings.kessvoProviderName, "Custom");
    EXPECT_EQ(program().settings.kessvoProviderHP, "https://custom.example/home");
    EXPECT_EQ(program().settings.kessvoProviderData, standin_->providerData());
}

// Only the data record missing: one download for the stored address, applied; the provider
// unreachable: nothing changes and nothing is retried.
TEST_F(ProviderConfiguration, StartUpCheckCompletesAMissingDataRecord) {
    program().settings.kessvoServer = standin_->url();
    program().settings.kessvoProviderData.clear();
    ASSERT_EQ(SaveSettings(), 0);
    ASSERT_TRUE(standin_->addFault(R"({"op": "getConfiguration", "kind": "drop", "count": -1})"));
    const auto before = snapshot();
    CheckConfiguration();
    EXPECT_EQ(program().settings.kessvoProviderData, "");
    EXPECT_EQ(snapshot(), before);
    ASSERT_TRUE(standin_->clearFaults());

    download();
    const int asked = standin_->requestCount("getConfiguration");
    CheckConfiguration();
    EXPECT_EQ(standin_->requestCount("getConfiguration"), asked + 1);
    EXPECT_EQ(program().settings.kessvoProviderData, standin_->providerData());
    EXPECT_EQ(readFile(path("Logo.png")), kLogoBytes);
    LoadSettings();
    EXPECT_EQ(program().settings.configChecksum, "C0NF1");

    // Complete now: nothing more is asked.
    CheckConfiguration();
    EXPECT_EQ(standin_->requestCount("getConfiguration"), asked + 1);
}

}  // namespace
}  // namespace kv::client

namespace kv::client {
namespace {

// What the wizard hands back is stored with the account; the sender addresses only where none
// are set; the request's own proxy only when the user chose none; the password gate's check
// value fits the new password.
TEST_F(ProviderConfiguration, WizardResultIsStoredWithTheAccount) {
    program().settings.senderAddress = "kept@example.com";
    const std::string user =
        R"("user": {"userName": "alice", "realName": "Alice A", "accountType": "3",)"
        R"( "mainEmail": "alice@example.com"})";
    const std::string whole = download();
    const std::string conf = "  \n" + whole.substr(0, whole.rfind('}')) + ", " + user +
                             R"(, "ruleServerId": "R7", "proxyServer": " proxy.example:3128 ",)"
                             R"( "proxyUsername": "pu", "proxyPassword": "pp"})";
    ASSERT_TRUE(storeWizardResult(conf, "new-secret", ProxySettings{}));
    EXPECT_EQ(program().settings.kessvoUsername, "alice");
    EXPECT_EQ(program().settings.kessvoPassword, "new-secret");
    EXPECT_EQ(program().settings.kessvoSenderName, "Alice A");
    EXPECT_EQ(program().settings.rulesServerID, "R7");
    EXPECT_EQ(program().settings.senderAddress, "kept@example.com");
    EXPECT_EQ(program().settings.returnAddress, "alice@example.com");
    EXPECT_EQ(program().settings.proxy.selection, 1);
    EXPECT_EQ(program().settings.proxy.server, "proxy.example:3128");
    EXPECT_EQ(program().settings.proxy.password, "pp");
    EXPECT_EQ(program().settings.kessvoProviderData, standin_->providerData());
    EXPECT_EQ(program().settings.secKey,
              cryptoHashOfStringStr("sha-256", program().clientKey + "new-secret"));

    ProxySettings chosen;
    chosen.selection = 1;
    chosen.server = "mine.example:8080";
    ASSERT_TRUE(storeWizardResult(conf, "new-secret", chosen));
    EXPECT_EQ(program().settings.proxy.server, "mine.example:8080");

    // A text that is not an object stores nothing.
    const ClientSettings before = program().settings;
    EXPECT_FALSE(storeWizardResult("{\"user\": ", "other", ProxySettings{}));
    EXPECT_EQ(program().settings.kessvoPassword, before.kessvoPassword);
}

}  // namespace
}  // namespace kv::client
