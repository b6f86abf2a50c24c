// Requests, form posts and downloads against the loopback HTTPS server and proxy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "support/temp_dir.h"
#include "transport/curl_binding.h"
#include "transport/curl_get.h"
#include "transport/curl_request.h"
#include "transport/servers_support.h"

namespace kv {
namespace {

using nlohmann::json;

// The body that the test server sends for /text; its multi-byte characters would show any wrong
// conversion.
const std::string kText = "Grüße aus Köln ✓ – plain UTF-8";

// The bytes the test server sends for its sized paths. The pattern repeats every 251 bytes, which
// does not divide the usual power-of-two buffer sizes, so a lost, doubled or swapped buffer
// changes the content.
std::string patternBytes(size_t n) {
    std::string out(n, '\0');
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// Reads a file with one JSON document per line, as the test servers write their request records. A
// malformed line makes parse throw, which fails the test.
std::vector<json> jsonLines(const std::string& path) {
    std::vector<json> out;
    for (const std::string& line : kvtest::readLines(path)) out.push_back(json::parse(line));
    return out;
}

// Gives each test its own certificate authority, HTTPS server and log file in a temporary folder.
// The tests look at both ends: what the client returned and logged, and what the server recorded
// in requests.jsonl.
class HttpsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        unsetenv("KV_IGNORESSL");
        // The CA comes first because the server is started with its certificate and key. The
        // client is then told to trust the same CA, without which the requests to this server
        // would fail verification.
        ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/ca", &ca_));
        ASSERT_TRUE(server_.start("https_server.py", dir_.path() + "/https",
                                  {"--cert", ca_.certChain, "--key", ca_.keyFile}))
            << server_.error();
        setCurlCaCertsFile(ca_.caFile);
        logPath_ = dir_.file("log.txt");
        SetLogFilePath(logPath_);
        SetLogLevel(kLogWarn);
    }
    void TearDown() override {
        // Log level, log path and CA file are settings outside the fixture, so they are undone
        // here; otherwise later tests would go on using files in this test's folder.
        SetLogLevel(0);
        SetLogFilePath("");
        setCurlCaCertsFile("");
    }

    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    // Reads the file again on each call, so the result covers the requests recorded so far in this
    // test.
    std::vector<json> requests() const { return jsonLines(server_.folder() + "/requests.jsonl"); }
    std::string logText() const { return kvtest::readFile(logPath_); }

    // Members are destroyed in reverse order, so the server goes before the folder it works in.
    kvtest::TempDir dir_;
    kvtest::TestCa ca_;
    kvtest::ServerProcess server_;
    std::string logPath_;
};

TEST_F(HttpsTest, GetReturnsTheBodyAsText) {
    EXPECT_EQ(CURL_Get(url("/text"), nullptr), kText);
    EXPECT_EQ(CURL_Get(url("/empty"), nullptr), "");
    // The text ends at the first NUL byte of the body.
    EXPECT_EQ(CURL_Get(url("/nul"), nullptr), "before");
    EXPECT_EQ(CURL_Get(url("/status/500"), nullptr), "error page 500");
    // A refused connection gives the same "" as an empty body. Callers that need to tell them
    // apart have to use CURL_doRequest and look at its result.
    EXPECT_EQ(CURL_Get("https://127.0.0.1:1/text", nullptr), "");
}

TEST_F(HttpsTest, ResponseRecordsStatusHeadersAndBody) {
    CurlRequest request;
    setCurlRequest(url("/status/404"), request, nullptr, "GET");
    // A 404 is a completed transfer: the return value and curlResult are both 0, and only httpCode
    // tells of the error.
    EXPECT_EQ(CURL_doRequest(request), 0);
    EXPECT_EQ(request.response.curlResult, 0);
    EXPECT_EQ(request.response.httpCode, 404);
    EXPECT_EQ(request.response.body, "error page 404");
    EXPECT_EQ(request.response.bodyBuffer, nullptr);

    // A second run without clearing: headers accumulate, an empty answer keeps the old body.
    const size_t firstHeaders = request.response.headers.size();
    request.url = url("/empty");
    EXPECT_EQ(CURL_doRequest(request), 0);
    EXPECT_EQ(request.response.httpCode, 200);
    EXPECT_GT(request.response.headers.size(), firstHeaders);
    EXPECT_EQ(request.response.body, "error page 404");

    CURL_ClearResponse(request);
    request.url = url("/headers");
    EXPECT_EQ(CURL_doRequest(request), 0);
    const auto& headers = request.response.headers;
    ASSERT_GE(headers.size(), 3u);
    // The status line is stored as the first header with an empty name, and the blank line that
    // ends the header block as the last one with name and value empty. That is why even an answer
    // with one real header has three entries.
    EXPECT_EQ(headers.front().name, "");
    EXPECT_EQ(headers.front().value, "HTTP/1.1 200 OK");
    EXPECT_EQ(headers[1].name, "Content-Type");
    EXPECT_EQ(headers[1].value, "text/html");
    EXPECT_EQ(headers.back().name, "");
    EXPECT_EQ(headers.back().value, "");
    EXPECT_EQ(request.response.body, "ok");
    for (const json& r : requests()) EXPECT_EQ(r["method"], "GET");
}

TEST_F(HttpsTest, FormPostStreamsTextFieldsAndALargeFile) {
    const std::string file = dir_.file("big.bin");
    const long long size = 50LL * 1024 * 1024;
    ASSERT_TRUE(kvtest::writePatternFile(file, size, 7));
    const std::string fileSha = kvtest::sha256OfFile(file);

    // A small post first, so that the pooled handle and its buffers exist before measuring.
    const std::string small = dir_.file("small.bin");
    ASSERT_TRUE(kvtest::writePatternFile(small, 1 << 20, 8));
    CurlRequest warmUp;
    setCurlRequest(url("/upload"), warmUp, nullptr, "POST");
    warmUp.fields["zfile"] = {small, 1, {}};
    ASSERT_EQ(CURL_doRequest(warmUp), 0);

    CurlRequest request;
    setCurlRequest(url("/upload"), request, nullptr, "POST");
    request.fields["data"].value = "{\"op\":\"x\",\"n\":1}";
    request.fields["näme"].value = "Grüße & ümläute";
    request.fields["zfile"] = {file, 1, {{"Content-Type", "application/octet-stream"}}};
    // Where the peak counter cannot be reset, the memory check at the end is skipped, since an
    // older peak would spoil it.
    const bool measured = kvtest::resetPeakResident();
    const long before = kvtest::residentKiB();
    ASSERT_EQ(CURL_doRequest(request), 0) << logText();
    const long after = kvtest::peakResidentKiB();
    EXPECT_EQ(request.response.httpCode, 200);

    const json answer = json::parse(request.response.body);
    EXPECT_TRUE(answer["multipart_complete"].get<bool>());
    ASSERT_EQ(answer["parts"].size(), 3u);
    const json& data = answer["parts"][0];
    EXPECT_EQ(data["name"], "data");
    EXPECT_EQ(data["value"], "{\"op\":\"x\",\"n\":1}");
    const json& text = answer["parts"][1];
    EXPECT_EQ(text["name"], "näme");
    EXPECT_EQ(text["value"], "Grüße & ümläute");
    const json& part = answer["parts"][2];
    EXPECT_EQ(part["name"], "zfile");
    // A file part goes out without a file name, so neither the local path nor its last component
    // is sent.
    EXPECT_TRUE(part["filename"].is_null());
    EXPECT_EQ(part["size"].get<long long>(), size);
    EXPECT_EQ(part["sha256"], fileSha);
    EXPECT_EQ(part["headers"]["content-type"], "application/octet-stream");

    const std::vector<json> seen = requests();
    // Record 0 is the warm-up post, record 1 the large one.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[1]["headers"].contains("expect")) << "form posts carry an empty Expect";
    // The full length is announced up front, so the size of the file must be known before sending.
    EXPECT_TRUE(seen[1]["headers"].contains("content-length"));
    // Streamed from disk: the process never held the file.
    if (measured && before > 0 && after > 0) {
        // The limit is 25 MiB, half the size of the file: a copy held in memory would add about
        // 51200 KiB and fail clearly, while ordinary buffers fit in easily.
        EXPECT_LT(after - before, 25 * 1024) << "peak resident memory grew by KiB";
    }
}

TEST_F(HttpsTest, UnreadableFilePartFailsBeforeAnythingIsSent) {
    const std::string folder = dir_.path() + "/a-folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    // A missing file is logged with size -1, a folder with -2; both end the request in the same
    // way.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir_.file("missing.bin"), " is -1"}, {folder, " is -2"}};
    for (const auto& [path, logged] : cases) {
        SCOPED_TRACE(path);
        CurlRequest request;
        setCurlRequest(url("/upload"), request, nullptr, "POST");
        request.fields["a"].value = "before";
        request.fields["b"] = {path, 1, {}};
        request.fields["c"].value = "after";
        // Code 69 comes with curlResult 0 because libcurl never ran: the file is checked before
        // the transfer. The bad part sits between two good text fields, so the request has to fail
        // as a whole and not go out with the parts that work.
        EXPECT_EQ(CURL_doRequest(request), 69);
        EXPECT_EQ(request.response.curlResult, 0);
        EXPECT_NE(logText().find("CRIT: CURL_doRequest(curl_include:2302): File size of " + path +
                                 logged),
                  std::string::npos);
    }
    // Checked after both cases: neither of them reached the server.
    EXPECT_TRUE(requests().empty());
}

// One field is enough to turn a GET into a form post, and a POST without fields stays a POST with
// no parts. The last request shows that nothing of this sticks to the handle: a plain GET after
// two posts must arrive as a GET.
TEST_F(HttpsTest, FieldsMakeAPostWhateverTheMethod) {
    CurlRequest getWithField;
    setCurlRequest(url("/a"), getWithField, nullptr, "GET");
    getWithField.fields["x"].value = "1";
    EXPECT_EQ(CURL_doRequest(getWithField), 0);

    CurlRequest emptyPost;
    setCurlRequest(url("/b"), emptyPost, nullptr, "POST");
    EXPECT_EQ(CURL_doRequest(emptyPost), 0);

    CurlRequest plainGet;  // same thread, same destination: the pooled handle of the posts
    setCurlRequest(url("/c"), plainGet, nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(plainGet), 0);

    const std::vector<json> seen = requests();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["method"], "POST");
    EXPECT_EQ(seen[0]["parts"].size(), 1u);
    EXPECT_EQ(seen[1]["method"], "POST");
    EXPECT_EQ(seen[1]["parts"].size(), 0u);
    EXPECT_EQ(seen[2]["method"], "GET");
    EXPECT_EQ(seen[2]["path"], "/c");
}

TEST_F(HttpsTest, CertificatesAreVerifiedUnlessSwitchedOff) {
    // A server whose certificate comes from a CA nobody trusts.
    kvtest::TestCa stranger;
    ASSERT_TRUE(kvtest::makeTestCa(dir_.path() + "/stranger", &stranger));
    kvtest::ServerProcess untrusted;
    ASSERT_TRUE(untrusted.start("https_server.py", dir_.path() + "/untrusted",
                                {"--cert", stranger.certChain, "--key", stranger.keyFile}))
        << untrusted.error();
    const std::string target = "https://127.0.0.1:" + std::to_string(untrusted.port()) + "/text";

    CurlRequest verifying;
    setCurlRequest(target, verifying, nullptr, "GET");
    // The result 99 only says that the transfer failed; the reason is in curlResult.
    EXPECT_EQ(CURL_doRequest(verifying), 99);
    EXPECT_EQ(verifying.response.curlResult, CURLE_PEER_FAILED_VERIFICATION);

    // Verification is switched off per context, so only requests carrying this context go
    // unchecked, and the log gets a warning about it.
    CurlContext careless;
    careless.ignoreSslCerts = 1;
    EXPECT_EQ(CURL_Get(target, &careless), kText);
    EXPECT_NE(logText().find("WARN: _curl_initConnection(curl_include:1848): TLS certificate "
                             "verification is switched off"),
              std::string::npos);

    // The unchecked handle is pooled now; a verifying request must not borrow it.
    CurlContext careful;
    CurlRequest again;
    setCurlRequest(target, again, &careful, "GET");
    EXPECT_EQ(CURL_doRequest(again), 99);
    EXPECT_EQ(again.response.curlResult, CURLE_PEER_FAILED_VERIFICATION);
}

// Three attempts are made in all when the TLS handshake fails. With three aborted handshakes the
// request fails, with two the third attempt succeeds.
TEST_F(HttpsTest, TlsConnectErrorsAreTriedThreeTimes) {
    kvtest::ServerProcess threeAborts, twoAborts;
    // The option stands last because with() appends its value, the number of handshakes to abort.
    const std::vector<std::string> tls = {"--cert", ca_.certChain, "--key", ca_.keyFile,
                                          "--abort-handshakes"};
    auto with = [&](const char* n) {
        std::vector<std::string> args = tls;
        args.push_back(n);
        return args;
    };
    ASSERT_TRUE(threeAborts.start("https_server.py", dir_.path() + "/abort3", with("3")));
    ASSERT_TRUE(twoAborts.start("https_server.py", dir_.path() + "/abort2", with("2")));
    auto aborted = [](const kvtest::ServerProcess& s) {
        int n = 0;
        // Ordinary request records may have no "event" key; value() then gives "" instead of
        // throwing.
        for (const json& e : jsonLines(s.folder() + "/requests.jsonl"))
            if (e.value("event", "") == "handshake-aborted") ++n;
        return n;
    };

    CurlRequest failing;
    setCurlRequest("https://127.0.0.1:" + std::to_string(threeAborts.port()) + "/text", failing,
                   nullptr, "GET");
    EXPECT_EQ(CURL_doRequest(failing), 99);
    EXPECT_EQ(failing.response.curlResult, CURLE_SSL_CONNECT_ERROR);
    // Exactly three: a fourth attempt would have been let through, as the server aborts only the
    // first three.
    EXPECT_EQ(aborted(threeAborts), 3);

    CurlRequest recovering;
    setCurlRequest("https://127.0.0.1:" + std::to_string(twoAborts.port()) + "/text", recovering,
                   nullptr, "GET");
    // The caller sees plain success; the two failed attempts leave no trace in the result.
    EXPECT_EQ(CURL_doRequest(recovering), 0);
    EXPECT_EQ(recovering.response.body, kText);
    EXPECT_EQ(aborted(twoAborts), 2);
}

TEST_F(HttpsTest, DownloadReplacesTheTargetOnlyWhenComplete) {
    const std::string target = dir_.file("download.bin");
    // The old file is longer than the new one, 10000 against 5000 bytes, so old bytes left behind
    // the new content would be noticed.
    kvtest::writeFile(target, std::string(10000, 'x'));
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    EXPECT_EQ(downloadToFile(url("/bytes/5000"), target, nullptr), 0);
    EXPECT_EQ(kvtest::readFile(target), patternBytes(5000));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";

    // An error status does not count as a failed download: the error page replaces the target and
    // the result is 0. A caller that wants only good answers has to check the status through a
    // CurlRequest.
    EXPECT_EQ(downloadToFile(url("/status/404"), target, nullptr), 0);
    EXPECT_EQ(kvtest::readFile(target), "error page 404");

    // A transfer cut off half-way leaves the previous file as it was, and no temporary file.
    kvtest::writeFile(target, "precious previous content");
    EXPECT_EQ(downloadToFile(url("/truncated/200000"), target, nullptr), 99);
    EXPECT_EQ(kvtest::readFile(target), "precious previous content");
    std::vector<std::string> names;
    // The temporary file would lie beside the target and carry ".kvtmp-" in its name, so the
    // target's own folder is searched.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        names.push_back(entry.path().filename().string());
    for (const std::string& name : names)
        EXPECT_EQ(name.find(".kvtmp-"), std::string::npos) << name;

    const std::string nowhere = dir_.path() + "/no/such/folder/file.bin";
    CurlRequest request;
    setCurlRequest(url("/bytes/10"), request, nullptr, "GET");
    request.targetFile = nowhere;
    // Earlier downloads of this test are in the record already, so the count is compared with this
    // one and not with zero.
    const size_t before = requests().size();
    // The target's folder does not exist. That is noticed before connecting, hence code 70 with
    // curlResult 0 and no new request at the server.
    EXPECT_EQ(CURL_doRequest(request), 70);
    EXPECT_EQ(request.response.curlResult, 0);
    EXPECT_EQ(rt::fileSize(nowhere), -1);
    EXPECT_EQ(requests().size(), before);
}

// A server that stops sending is given up after the stall time with the time-out code; one that
// keeps sending slowly, for longer than that time in all, is never cut.
TEST_F(HttpsTest, StalledTransfersEndAndSlowOnesGoOn) {
    setStallSecondsForTesting(2);
    struct StallCase {
        const char* path;
        bool post;
    };
    // Both directions are covered: a download that stops in the middle and a form post that gets
    // no complete answer.
    for (const StallCase& c : {StallCase{"/stall/200000", false}, StallCase{"/stall", true}}) {
        SCOPED_TRACE(c.path);
        CurlRequest request;
        setCurlRequest(url(c.path), request, nullptr, c.post ? "POST" : "GET");
        if (c.post) request.fields["data"].value = "{\"op\":\"connect\"}";
        const int64_t start = rt::elapsedMs();
        EXPECT_EQ(CURL_doRequest(request), kCurlTransferFailed);
        EXPECT_EQ(request.response.curlResult, CURLE_OPERATION_TIMEDOUT);
        const int64_t took = rt::elapsedMs() - start;
        // The lower bound lies somewhat below the 2 s stall time because the time-out is not
        // exact; the upper one only rules out waiting without end.
        EXPECT_GE(took, 1500);
        EXPECT_LT(took, 30000);
    }
    const std::string target = dir_.file("trickle.bin");  // 50 pieces over 4 s
    // The 3200 bytes come as 50 pieces of 64 bytes, 80 ms apart, which makes 4 s. That is twice
    // the stall time in total, but each pause is far shorter than it, so a limit on the whole
    // duration would fail here.
    EXPECT_EQ(downloadToFile(url("/trickle/3200/80"), target, nullptr), 0);
    EXPECT_EQ(kvtest::readFile(target), patternBytes(3200));
    // The stall time is not part of the request, so it is reset for the tests that follow.
    setStallSecondsForTesting(0);
}

TEST_F(HttpsTest, DownloadReportsProgress) {
    std::vector<int64_t> progress;
    CurlRequest request;
    setCurlRequest(url("/slow/300000"), request, nullptr, "GET");
    request.targetFile = dir_.file("progress.bin");
    // progressData is handed back as the second argument of the callback; the vector has to live
    // until the request returns.
    request.progressData = &progress;
    request.progressCallback = [](int64_t soFar, void* data) {
        static_cast<std::vector<int64_t>*>(data)->push_back(soFar);
    };
    EXPECT_EQ(CURL_doRequest(request), 0);
    ASSERT_FALSE(progress.empty());
    // The callback gets the running total, not the size of each piece. Equal values in a row are
    // allowed, but it must never go back, and the last report must be the full size.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 300000);
    EXPECT_EQ(request.response.bytesTransferred, 300000);
    EXPECT_EQ(kvtest::readFile(request.targetFile), patternBytes(300000));
}

// A program the host starts while the library is connected, or afterwards while a pooled
// connection waits, must not inherit the connection: every socket libcurl opens for a handle is
// close-on-exec, during the transfer (seen from its progress) and while it waits in the pool.
TEST_F(HttpsTest, ConnectionsAreCloseOnExecDuringAndAfterTheTransfer) {
    struct Seen {
        int port;
        std::map<int, bool> during;  // descriptor -> close-on-exec whenever seen
    } seen{server_.port(), {}};
    CurlRequest request;
    setCurlRequest(url("/slow/300000"), request, nullptr, "GET");
    request.targetFile = dir_.file("während.bin");
    request.progressData = &seen;
    request.progressCallback = [](int64_t, void* data) {
        Seen* s = static_cast<Seen*>(data);
        // The entry starts as true on first sight and is then combined with each later sighting,
        // so a descriptor seen even once without the flag stays false.
        for (const kvtest::Connection& c : kvtest::connectionsTo(s->port))
            s->during.try_emplace(c.fd, true).first->second &= c.closeOnExec;
    };
    ASSERT_EQ(CURL_doRequest(request), 0);
    // Without this check the loop below would pass even if no connection had been seen at all.
    ASSERT_FALSE(seen.during.empty());
    for (const auto& [fd, closeOnExec] : seen.during) EXPECT_TRUE(closeOnExec) << "fd " << fd;
    // The request is over, so a connection still open to the server is the one kept in the pool.
    // The list must not be empty, or the last check would prove nothing.
    const std::vector<kvtest::Connection> pooled = kvtest::connectionsTo(server_.port());
    ASSERT_FALSE(pooled.empty());
    for (const kvtest::Connection& c : pooled) EXPECT_TRUE(c.closeOnExec) << "fd " << c.fd;
}

// Adds a proxy that asks for a user and password in front of the HTTPS server. Its own record
// tells whether a request took the way through it.
class ProxyTest : public HttpsTest {
  protected:
    void SetUp() override {
        HttpsTest::SetUp();
        ASSERT_TRUE(proxy_.start("proxy_server.py", dir_.path() + "/proxy",
                                 {"--user", "alice", "--password", "s3cret!pw"}))
            << proxy_.error();
    }
    std::string proxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }
    std::vector<json> proxied() const { return jsonLines(proxy_.folder() + "/requests.jsonl"); }

    kvtest::ServerProcess proxy_;
};

TEST_F(ProxyTest, HttpsGoesThroughAnAuthenticatedTunnel) {
    int64_t status = -1;
    // The context comes from CURL_NewContext and is given back with freeCurlContext, unlike the
    // contexts other tests keep on the stack.
    CurlContext* ctx = CURL_NewContext(proxyAddress(), "alice", "s3cret!pw", &status, 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(CURL_Get(url("/text"), ctx), kText);
    freeCurlContext(ctx);

    // One CONNECT with the right credentials is enough, since libcurl may first try without them
    // and add them after the proxy's challenge. Each record must be a CONNECT naming just host and
    // port: path and body stay inside the tunnel.
    bool tunnelled = false;
    for (const json& r : proxied()) {
        EXPECT_EQ(r["method"], "CONNECT");
        EXPECT_EQ(r["target"], "127.0.0.1:" + std::to_string(server_.port()));
        if (r["credentials"] == "alice:s3cret!pw") tunnelled = true;
    }
    EXPECT_TRUE(tunnelled);
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(ProxyTest, WrongCredentialsAreRefusedByTheProxy) {
    CurlContext ctx;
    ctx.proxyServer = proxyAddress();
    ctx.proxyUsername = "alice";
    ctx.proxyPassword = "wrong";
    CurlRequest request;
    setCurlRequest(url("/text"), request, &ctx, "GET");
    EXPECT_EQ(CURL_doRequest(request), 99);
    EXPECT_NE(request.response.curlResult, 0);
    // The server saw nothing, so a refusal by the proxy does not lead to a direct connection.
    EXPECT_TRUE(requests().empty());
}

TEST_F(ProxyTest, PlainHttpIsForwardedWithoutTunnel) {
    kvtest::ServerProcess plain;
    // Started without certificate and key, the server speaks plain HTTP.
    ASSERT_TRUE(plain.start("https_server.py", dir_.path() + "/plain")) << plain.error();
    CurlContext ctx;
    ctx.proxyServer = proxyAddress();
    ctx.proxyUsername = "alice";
    ctx.proxyPassword = "s3cret!pw";
    const std::string target = "http://127.0.0.1:" + std::to_string(plain.port()) + "/text";
    EXPECT_EQ(CURL_Get(target, &ctx), kText);
    bool forwarded = false;
    // For plain HTTP the proxy gets the request itself: a GET whose target is the complete URL,
    // where the tunnel showed only a CONNECT to host and port.
    for (const json& r : proxied())
        if (r["method"] == "GET" && r["target"] == target && r["credentials"] == "alice:s3cret!pw")
            forwarded = true;
    EXPECT_TRUE(forwarded);
}

TEST_F(ProxyTest, SecretsNeverReachTheLogEvenAtLevelFive) {
    // At this level libcurl's own debug output is logged as well, and that includes the request
    // headers.
    SetLogLevel(kLogVerb);
    CurlContext ctx;
    ctx.proxyServer = proxyAddress();
    ctx.proxyUsername = "alice";
    ctx.proxyPassword = "s3cret!pw";
    CurlRequest request;
    setCurlRequest(url("/login"), request, &ctx, "POST");
    request.fields["data"].value = "{\"password\":\"hunter2-secret\"}";
    EXPECT_EQ(CURL_doRequest(request), 0);
    const std::string log = logText();
    // These two checks come first because an empty log would contain no secret either: the debug
    // records must be there, with the header present but masked.
    EXPECT_NE(log.find("CURL: "), std::string::npos) << "debug records are logged";
    EXPECT_NE(log.find("Proxy-Authorization: ***"), std::string::npos);
    // Basic authentication sends user and password as one Base64 text, so that form is searched
    // for too. The form password is looked up by its beginning, so a cut-off copy is also found.
    for (const std::string& secret :
         {std::string("s3cret!pw"), base64Encode("alice:s3cret!pw"), std::string("hunter2")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// The speed limit measures with the platform clock; a clock that moves 10 ms per reading makes
// the wait deterministic.
TEST(SpeedLimitTest, WaitsUntilTheAverageRateIsWithinTheLimit) {
    const int64_t base = rt::nowMicros();
    std::atomic<int64_t> readings{0};
    // Each reading moves the clock on by 10000 microseconds, so time passes just by asking for it.
    rt::setTimeSource([&] { return base + (readings++) * 10000; });
    const int64_t startReading = rt::elapsedMs();
    int64_t start = 0;
    // 500 bytes at 100 bytes per second take 5 s. A start of 0 means that the measurement begins
    // with this call. The 100 ms of slack allowed below equal ten readings of the clock.
    curlKeepSpeedLimit(500, start, 100);
    const int64_t waited = rt::elapsedMs() - startReading;
    // The real clock is put back before the checks, and before the lambda's local variables go out
    // of scope.
    rt::setTimeSource(nullptr);
    EXPECT_GE(waited, 5000);
    EXPECT_LT(waited, 5100);

    // Already slow enough: one measurement and out.
    rt::setTimeSource([&] { return base + (readings++) * 10000; });
    // The start lies 60 s back, so 500 bytes make about 8 bytes per second, well under the limit
    // of 100.
    int64_t early = rt::elapsedMs() - 60000;
    // Taken after the line above, whose own reading of the clock must not be counted.
    const int64_t before = readings.load();
    curlKeepSpeedLimit(500, early, 100);
    rt::setTimeSource(nullptr);
    EXPECT_EQ(readings.load() - before, 1);
}

}  // namespace
}  // namespace kv
