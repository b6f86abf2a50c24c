#include "transport/curl_binding.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>
#include <tuple>

#include "foundation/ca_lookup.h"
#include "foundation/logger.h"
#include "support/temp_dir.h"
#include "transport/curl_texts.h"
#include "transport/fake_curl_support.h"
#include "transport/servers_support.h"

namespace kv {
namespace {

using kvtest::FakeCurl;
using kvtest::FakeOption;

class CurlSetupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("KV_IGNORESSL");
        logPath_ = dir_.file("log.txt");
        SetLogFilePath(logPath_);
        SetLogLevel(kLogWarn);
        caFile_ = dir_.file("ca.pem");
        kvtest::writeFile(caFile_, "not really a certificate\n");
        setCurlCaCertsFile(caFile_);
    }
    void TearDown() override {
        unsetenv("KV_IGNORESSL");
        SetLogLevel(0);
        SetLogFilePath("");
        setCurlCaCertsFile("");
    }

    CURL* setUp(const std::string& url, const CurlContext* ctx, int64_t useTls = 1,
                int64_t ignoreSsl = 0) {
        return _curl_initConnection(url, ctx, useTls, ignoreSsl);
    }
    std::vector<std::string> log() const { return kvtest::readLines(logPath_); }
    bool logHas(const std::string& text) const {
        for (const std::string& line : log())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    kvtest::TempDir dir_;
    FakeCurl fake_;
    std::string logPath_, caFile_;
};

CurlContext proxyContext(const std::string& user = "alice", const std::string& pass = "s3cret") {
    CurlContext ctx;
    ctx.proxyServer = "proxy.example:3128";
    ctx.proxyUsername = user;
    ctx.proxyPassword = pass;
    return ctx;
}

TEST_F(CurlSetupTest, OptionsComeInTheirOrderWithTheirValues) {
    const CurlContext ctx = proxyContext();
    CURL* h = setUp("https://server:444/dir/page?x=1", &ctx);
    ASSERT_NE(h, nullptr);
    const std::vector<int> expected = {
        CURLOPT_NOSIGNAL,       CURLOPT_OPENSOCKETFUNCTION, CURLOPT_HTTPPROXYTUNNEL,
        CURLOPT_PROXY,          CURLOPT_PROXYAUTH,          CURLOPT_PROXYUSERPWD,
        CURLOPT_CAINFO,         CURLOPT_SSL_VERIFYPEER,     CURLOPT_SSL_VERIFYHOST,
        CURLOPT_HEADER,         CURLOPT_CONNECTTIMEOUT,     CURLOPT_LOW_SPEED_LIMIT,
        CURLOPT_LOW_SPEED_TIME, CURLOPT_BUFFERSIZE,         CURLOPT_URL};
    EXPECT_EQ(fake_.optionSequence(h), expected);
    EXPECT_EQ(fake_.last(h, CURLOPT_NOSIGNAL)->number, 1);
    EXPECT_NE(fake_.last(h, CURLOPT_OPENSOCKETFUNCTION)->pointer, nullptr);
    EXPECT_EQ(fake_.last(h, CURLOPT_PROXY)->text, "proxy.example:3128");
    EXPECT_EQ(fake_.last(h, CURLOPT_PROXYAUTH)->number, 11);
    EXPECT_EQ(fake_.last(h, CURLOPT_PROXYUSERPWD)->text, "alice:s3cret");
    EXPECT_EQ(fake_.last(h, CURLOPT_CAINFO)->text, caFile_);
    EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYPEER)->number, 1);
    EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYHOST)->number, 2);
    EXPECT_EQ(fake_.last(h, CURLOPT_HEADER)->number, 0);
    EXPECT_EQ(fake_.last(h, CURLOPT_CONNECTTIMEOUT)->number, 8);
    EXPECT_EQ(fake_.last(h, CURLOPT_LOW_SPEED_LIMIT)->number, 1);
    EXPECT_EQ(fake_.last(h, CURLOPT_LOW_SPEED_TIME)->number, 60);
    EXPECT_EQ(fake_.last(h, CURLOPT_BUFFERSIZE)->number, 67108864);
    EXPECT_EQ(fake_.last(h, CURLOPT_URL)->text, "https://server:444/dir/page?x=1");
    EXPECT_TRUE(fake_.errors.empty());
}

struct ProxyCase {
    std::string url;
    bool withProxy;
    int tunnel;  // -1: not set
    std::string proxyText;
};

TEST_F(CurlSetupTest, ProxyTunnelOnlyForLowerCaseHttpsAndNeverForSmtp) {
    const std::vector<ProxyCase> cases = {
        {"https://h/x", true, 1, "proxy.example:3128"},
        {"HTTPS://h/x", true, 0, "proxy.example:3128"},
        {"http://h/x", true, 0, "proxy.example:3128"},
        {"smtp://mail:25", true, -1, ""},
        {"SmTp://mail", true, -1, ""},
        {"SMTPS://mail:465", true, -1, ""},
        {"https://h/x", false, -1, ""},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.url + (c.withProxy ? " with proxy" : " without proxy"));
        const CurlContext ctx = proxyContext();
        CURL* h = setUp(c.url, c.withProxy ? &ctx : nullptr);
        ASSERT_NE(h, nullptr);
        const auto tunnel = fake_.last(h, CURLOPT_HTTPPROXYTUNNEL);
        if (c.tunnel < 0) {
            EXPECT_FALSE(tunnel.has_value());
            EXPECT_FALSE(fake_.last(h, CURLOPT_PROXYUSERPWD).has_value());
        } else {
            ASSERT_TRUE(tunnel.has_value());
            EXPECT_EQ(tunnel->number, c.tunnel);
        }
        EXPECT_EQ(fake_.last(h, CURLOPT_PROXY)->text, c.proxyText);
    }
}

TEST_F(CurlSetupTest, EmptyProxyCredentialsStillSetTheColon) {
    const CurlContext ctx = proxyContext("", "");
    CURL* h = setUp("http://h/", &ctx);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(fake_.last(h, CURLOPT_PROXYUSERPWD)->text, ":");
}

struct ChecksCase {
    const char* name;
    bool withContext;
    uint8_t contextIgnore;
    int64_t ignoreArgument;
    bool verifies;
};

TEST_F(CurlSetupTest, CertificateChecksFollowArgumentThenContext) {
    const std::vector<ChecksCase> cases = {
        {"no context", false, 0, 0, true},
        {"context verifies", true, 0, 0, true},
        {"context ignores", true, 1, 0, false},
        {"argument ignores", true, 0, 1, false},
        {"argument without context", false, 0, 1, false},
    };
    for (const ChecksCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(logPath_.c_str());
        CurlContext ctx;
        ctx.ignoreSslCerts = c.contextIgnore;
        CURL* h = setUp("https://h/", c.withContext ? &ctx : nullptr, 1, c.ignoreArgument);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYPEER)->number, c.verifies ? 1 : 0);
        EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYHOST)->number, c.verifies ? 2 : 0);
        EXPECT_EQ(fake_.last(h, CURLOPT_CAINFO).has_value(), c.verifies);
        // Switching checks off is never silent.
        EXPECT_EQ(logHas("WARN: _curl_initConnection(curl_include:1848): TLS certificate "
                         "verification is switched off"),
                  !c.verifies);
    }
}

TEST_F(CurlSetupTest, EnvironmentSwitchTurnsOffPeerChecksOnlyForOneOrMore) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1", false}, {"7", false}, {"0", true}, {"-3", true}, {"abc", true}, {"", true}};
    for (const auto& [value, verifiesPeer] : cases) {
        SCOPED_TRACE("KV_IGNORESSL=" + value);
        std::remove(logPath_.c_str());
        setenv("KV_IGNORESSL", value.c_str(), 1);
        CURL* h = setUp("https://h/", nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYPEER)->number, verifiesPeer ? 1 : 0);
        EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYHOST)->number, 2);
        EXPECT_EQ(logHas("WARN: _curl_initConnection(curl_include:1828): TLS peer verification "
                         "is switched off by KV_IGNORESSL"),
                  !verifiesPeer);
        EXPECT_EQ(curlChecksMode(nullptr, 0), verifiesPeer ? 0 : 2);
    }
}

TEST_F(CurlSetupTest, SystemTlsLibrarySkipsTheCaLocation) {
    fake_.version.ssl_version = "SecureTransport";
    CURL* h = setUp("https://h/", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(fake_.last(h, CURLOPT_CAINFO).has_value());
    EXPECT_FALSE(fake_.last(h, CURLOPT_CAPATH).has_value());
    EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYPEER)->number, 1);
    EXPECT_EQ(fake_.last(h, CURLOPT_SSL_VERIFYHOST)->number, 2);
}

TEST_F(CurlSetupTest, CaFolderGoesToCapathAndFileToCainfo) {
    const std::string folder = dir_.path() + "/certs/";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    setCurlCaCertsFile(folder);
    CURL* h = setUp("https://h/", nullptr);
    EXPECT_EQ(fake_.last(h, CURLOPT_CAPATH)->text, folder);
    EXPECT_FALSE(fake_.last(h, CURLOPT_CAINFO).has_value());

    setCurlCaCertsFile(caFile_);
    h = setUp("https://h/", nullptr);
    EXPECT_EQ(fake_.last(h, CURLOPT_CAINFO)->text, caFile_);
    EXPECT_EQ(curlLastCaPath(), caFile_);
}

TEST_F(CurlSetupTest, ChosenCaFileIsReusedUntilTheHostNamesAnother) {
    CURL* h = setUp("https://h/", nullptr);
    EXPECT_EQ(fake_.last(h, CURLOPT_CAINFO)->text, caFile_);

    // A CA set later is used from the next set-up on, not ignored while the old file exists.
    const std::string other = dir_.file("other.pem");
    kvtest::writeFile(other, "another bundle\n");
    const uint64_t generation = curlCaGeneration();
    setCurlCaCertsFile(other);
    EXPECT_NE(curlCaGeneration(), generation);
    h = setUp("https://h/", nullptr);
    EXPECT_EQ(fake_.last(h, CURLOPT_CAINFO)->text, other);

    // Setting the same value again changes nothing.
    const uint64_t same = curlCaGeneration();
    setCurlCaCertsFile(other);
    EXPECT_EQ(curlCaGeneration(), same);
}

TEST_F(CurlSetupTest, MissingConfiguredCaFallsBackToTheSystemSearch) {
    setCurlCaCertsFile(dir_.file("missing.pem"));
    CURL* h = setUp("https://h/", nullptr);
    const std::string found = FindCACerts();
    const int option = !found.empty() && found.back() == '/' ? CURLOPT_CAPATH : CURLOPT_CAINFO;
    ASSERT_TRUE(fake_.last(h, option).has_value());
    EXPECT_EQ(fake_.last(h, option)->text, found);
}

TEST_F(CurlSetupTest, SmtpTlsSwitchRequiresTlsForTheWholeConnection) {
    CURL* h = setUp("smtp://mail:587", nullptr, 1);
    EXPECT_EQ(fake_.last(h, CURLOPT_USE_SSL)->number, CURLUSESSL_ALL);
    h = setUp("smtp://mail:587", nullptr, 0);
    EXPECT_EQ(fake_.last(h, CURLOPT_USE_SSL)->number, CURLUSESSL_NONE);
    h = setUp("smtp://mail:587", nullptr, 2);
    EXPECT_EQ(fake_.last(h, CURLOPT_USE_SSL)->number, CURLUSESSL_NONE);
    h = setUp("https://h/", nullptr, 1);
    EXPECT_FALSE(fake_.last(h, CURLOPT_USE_SSL).has_value());
}

TEST_F(CurlSetupTest, EmptyUrlGivesAHandle) {
    CURL* h = setUp("", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(fake_.last(h, CURLOPT_URL)->text, "");
}

TEST_F(CurlSetupTest, DebugOutputOnlyWhenTheLogWritesLevelFive) {
    CURL* quiet = setUp("https://h/", nullptr);
    EXPECT_FALSE(fake_.last(quiet, CURLOPT_VERBOSE).has_value());
    EXPECT_FALSE(fake_.last(quiet, CURLOPT_DEBUGFUNCTION).has_value());

    SetLogLevel(kLogVerb);
    CURL* verbose = setUp("https://h/", nullptr);
    const std::vector<int> sequence = fake_.optionSequence(verbose);
    ASSERT_GE(sequence.size(), 4u);
    EXPECT_EQ(sequence[2], CURLOPT_VERBOSE);
    EXPECT_EQ(sequence[3], CURLOPT_DEBUGFUNCTION);
    EXPECT_EQ(fake_.last(verbose, CURLOPT_DEBUGFUNCTION)->pointer,
              reinterpret_cast<const void*>(&_curlCb_debug));
}

TEST_F(CurlSetupTest, RefusedDebugOptionOnlyWarns) {
    SetLogLevel(kLogVerb);
    fake_.refuse[CURLOPT_VERBOSE] = CURLE_UNKNOWN_OPTION;
    CURL* h = setUp("https://h/", nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(fake_.last(h, CURLOPT_DEBUGFUNCTION).has_value());
    EXPECT_TRUE(
        logHas("WARN: _curl_initConnection(curl_include:1692): Error setting "
               "CURLOPT_VERBOSE. Curl ec:48"));
}

TEST_F(CurlSetupTest, RefusedConnectionOptionDestroysTheHandle) {
    // The line's tag ("" for a line that carries its source line) and its text.
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {CURLOPT_NOSIGNAL, "1708", "): Error setting CURLOPT_NOSIGNAL. Curl ec:48"},
        {CURLOPT_OPENSOCKETFUNCTION, "", "): Error setting CURLOPT_OPENSOCKETFUNCTION. Curl ec:48"},
        {CURLOPT_CAINFO, "1805", "): Cannot initialize "},
        {CURLOPT_URL, "1917", "): Error setting URL. Curl ec:48"},
    };
    for (const auto& [option, tag, text] : cases) {
        SCOPED_TRACE(text);
        fake_.refuse.clear();
        fake_.refuse[option] = CURLE_UNKNOWN_OPTION;
        const size_t before = fake_.live.size();
        EXPECT_EQ(setUp("https://h/", nullptr), nullptr);
        EXPECT_EQ(fake_.live.size(), before);
        const std::string start = "CRIT: _curl_initConnection(curl_include:" + tag;
        bool found = false;
        for (const std::string& line : log()) {
            const size_t at = line.find(start);
            found |=
                at != std::string::npos && line.find(text, at + start.size()) != std::string::npos;
        }
        EXPECT_TRUE(found);
    }
    EXPECT_TRUE(fake_.errors.empty());
}

TEST_F(CurlSetupTest, NewContextReportsItsStatus) {
    int64_t status = -1;
    CurlContext* ctx = CURL_NewContext("", "", "", &status, 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ctx->proxyServer, "");
    EXPECT_EQ(ctx->ignoreSslCerts, 0);
    EXPECT_TRUE(fake_.live.empty());  // the test handle is gone again
    EXPECT_EQ(freeCurlContext(ctx), 0);

    fake_.failInit = true;
    status = -1;
    EXPECT_EQ(CURL_NewContext("p:1", "u", "pw", &status, 1), nullptr);
    EXPECT_EQ(status, 75);
    EXPECT_EQ(CURL_NewContext("p:1", "u", "pw", nullptr, 1), nullptr);
    EXPECT_TRUE(
        logHas("CRIT: _curl_initConnection(curl_include:1684): Error calling curl_easy_init"));
    EXPECT_EQ(freeCurlContext(nullptr), 0);
}

TEST_F(CurlSetupTest, DebugRecordsAreTrimmedIntoTheLog) {
    SetLogLevel(kLogVerb);
    char record[] = "Connected to server\r\n";
    EXPECT_EQ(_curlCb_debug(nullptr, CURLINFO_TEXT, record, sizeof record - 1, nullptr), 0);
    EXPECT_TRUE(logHas("VERB: _curlCb_debug(curl_include:2185): CURL: Connected to server"));
    for (const std::string& line : log())
        if (line.find("CURL: Connected") != std::string::npos) {
            EXPECT_EQ(line.substr(line.size() - 6), "server");
        }
}

// The real library, without a fake.
TEST(CurlLibraryTest, ThreadsArrivingTogetherBindOnce) {
    std::vector<std::thread> threads;
    std::vector<std::string> versions(8);
    for (size_t i = 0; i < versions.size(); ++i)
        threads.emplace_back([&versions, i] { versions[i] = getCurlVersionText(); });
    for (std::thread& t : threads) t.join();
    for (const std::string& v : versions) {
        EXPECT_FALSE(v.empty());
        EXPECT_EQ(v, versions[0]);
    }
}

TEST(CurlLibraryTest, BindsLibcurlAndMakesRealHandles) {
    EXPECT_EQ(_curl_load(), 1);
    EXPECT_TRUE(curlLibraryOpened());
    const std::string version = getCurlVersionText();
    EXPECT_EQ(version.rfind("cURL Version: ", 0), 0u) << version;
    EXPECT_NE(version.find("SSLVersion: OpenSSL"), std::string::npos) << version;
    EXPECT_NE(version.find("Features: SSL"), std::string::npos) << version;
    int64_t status = -1;
    CurlContext* ctx = CURL_NewContext("", "", "", &status, 0);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(status, 0);
    freeCurlContext(ctx);
}

}  // namespace
}  // namespace kv
