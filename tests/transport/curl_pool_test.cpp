#include "transport/curl_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "foundation/logger.h"
#include "foundation/thread_state.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "transport/fake_curl_support.h"
#include "transport/servers_support.h"

namespace kv {
namespace {

using kvtest::FakeCurl;

std::string handleText(CURL* h) {
    return std::to_string(reinterpret_cast<uintptr_t>(h));
}

class CurlPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("KV_IGNORESSL");
        logPath_ = dir_.file("log.txt");
        SetLogFilePath(logPath_);
        SetLogLevel(kLogVerb);
        caFile_ = dir_.file("ca.pem");
        kvtest::writeFile(caFile_, "bundle\n");
        setCurlCaCertsFile(caFile_);
        base_ = rt::nowMicros();
        rt::setTimeSource([this] { return base_ + offsetMs_.load() * 1000; });
        // Each test talks to hosts of its own, so entries of other tests never match.
        host_ =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".test";
    }
    void TearDown() override {
        rt::setTimeSource(nullptr);
        unsetenv("KV_IGNORESSL");
        SetLogLevel(0);
        SetLogFilePath("");
        setCurlCaCertsFile("");
    }

    std::string url(const std::string& rest = "/") const { return "https://" + host_ + rest; }
    void advance(int64_t ms) { offsetMs_ += ms; }
    bool logHas(const std::string& text) const { return countLog(text) > 0; }
    int countLog(const std::string& text) const {
        int n = 0;
        for (const std::string& line : kvtest::readLines(logPath_))
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    bool isLive(CURL* h) const {
        return std::find(fake_.live.begin(), fake_.live.end(), h) != fake_.live.end();
    }

    kvtest::TempDir dir_;
    FakeCurl fake_;
    std::string logPath_, caFile_, host_;
    int64_t base_ = 0;
    std::atomic<int64_t> offsetMs_{0};
};

TEST_F(CurlPoolTest, SameDestinationOfOneThreadReusesTheHandle) {
    CURL* first = CURL_Pool_GetHandle(url("/dir/a?x=1"), nullptr, 1, 0);
    ASSERT_NE(first, nullptr);
    CURL_Pool_ReleaseHandle(first);
    CURL* second = CURL_Pool_GetHandle(url("/other"), nullptr, 1, 0);
    EXPECT_EQ(second, first);
    EXPECT_EQ(fake_.last(second, CURLOPT_URL)->text, url("/other"));
    const std::string thread = currentThreadState().threadName;
    EXPECT_TRUE(
        logHas("VERB: CURL_Pool_GetHandle(curl_include:1421): Return re-use curl pool "
               "handle " +
               handleText(first) + " to thread [" + thread + "]"));
    EXPECT_TRUE(
        logHas("CURL_Pool_GetHandle(curl_include:1447): Return newly created curl pool "
               "handle " +
               handleText(first) + " to thread [" + thread + "]. Identifier: [https||" + host_ +
               "|1|0||" + thread + "]"));
    CURL_Pool_ReleaseHandle(second);
}

TEST_F(CurlPoolTest, ExplicitPortIsAnotherDestination) {
    CURL* plain = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL_Pool_ReleaseHandle(plain);
    CURL* withPort = CURL_Pool_GetHandle("https://" + host_ + ":443/", nullptr, 1, 0);
    EXPECT_NE(withPort, plain);
    CURL_Pool_ReleaseHandle(withPort);
}

TEST_F(CurlPoolTest, NestedRequestOfOneThreadGetsASecondHandle) {
    CURL* outer = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL* inner = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    EXPECT_NE(outer, inner);
    CURL_Pool_ReleaseHandle(inner);
    CURL_Pool_ReleaseHandle(outer);
}

TEST_F(CurlPoolTest, ThreadsGetHandlesOfTheirOwnAndTheirNames) {
    CURL* mine = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL_Pool_ReleaseHandle(mine);
    CURL* theirs = nullptr;
    std::string theirName, expectedName, bystanderName = "untouched";
    std::thread worker([&] {
        char hex[32];
        std::snprintf(hex, sizeof hex, "%" PRIX64, static_cast<uint64_t>(getThreadIdentifier()));
        expectedName = std::string("thread_") + hex;
        theirs = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
        theirName = currentThreadState().threadName;
        CURL_Pool_ReleaseHandle(theirs);
    });
    worker.join();
    std::thread bystander([&] { bystanderName = currentThreadState().threadName; });
    bystander.join();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(theirName, expectedName);
    EXPECT_EQ(bystanderName, "");
    EXPECT_EQ(getThreadIdentifier(), static_cast<int64_t>(pthread_self()));
}

TEST_F(CurlPoolTest, FreeHandleGoesAfterMoreThanSixMinutes) {
    CURL* idle = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL_Pool_ReleaseHandle(idle);
    advance(kCurlPoolIdleMs);
    CURL_Pool_ReleaseHandle(nullptr);
    EXPECT_TRUE(isLive(idle)) << "exactly six minutes is not too long";
    advance(1);
    CURL_Pool_ReleaseHandle(nullptr);
    EXPECT_FALSE(isLive(idle));
    EXPECT_TRUE(
        logHas("CURL_Pool_ReleaseHandle(curl_include:1462): Removed unused curl pool handle " +
               handleText(idle) + " after 6 minutes not used"));
    EXPECT_TRUE(logHas("CURL_Pool_DeleteHandle(curl_include:1338): Deleted curl pool handle " +
                       handleText(idle)));
    EXPECT_TRUE(
        logHas("CURL_Pool_ReleaseHandle(curl_include:1490): Unable to release curl pool "
               "handle 0 (not found)"));
}

TEST_F(CurlPoolTest, OneIdleHandleGoesPerRelease) {
    CURL* a = CURL_Pool_GetHandle(url("/a"), nullptr, 1, 0);
    CURL* b = CURL_Pool_GetHandle(url("/b"), nullptr, 1, 0);
    CURL* c = CURL_Pool_GetHandle(url("/c"), nullptr, 1, 0);
    for (CURL* h : {a, b, c}) CURL_Pool_ReleaseHandle(h);
    advance(kCurlPoolIdleMs + 5000);
    int live = 3;
    for (int i = 0; i < 3; ++i) {
        CURL_Pool_ReleaseHandle(nullptr);
        --live;
        EXPECT_EQ(int(isLive(a)) + int(isLive(b)) + int(isLive(c)), live);
    }
}

TEST_F(CurlPoolTest, HandleInUseIsNeverRemoved) {
    CURL* busy = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    advance(30 * 60 * 1000);
    std::thread other([&] { CURL_Pool_ReleaseHandle(nullptr); });
    other.join();
    EXPECT_TRUE(isLive(busy));
    CURL_Pool_ReleaseHandle(busy);
    EXPECT_TRUE(logHas("CURL_Pool_ReleaseHandle(curl_include:1482): Released curl pool handle " +
                       handleText(busy)));
    EXPECT_TRUE(isLive(busy));
}

TEST_F(CurlPoolTest, ReleasingTwiceOrAStrangerOnlyLogs) {
    CURL* h = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL_Pool_ReleaseHandle(h);
    CURL_Pool_ReleaseHandle(h);
    EXPECT_EQ(countLog("Released curl pool handle " + handleText(h)), 2);
    CURL* stranger = kvtest::fakeHandle(999999);
    CURL_Pool_ReleaseHandle(stranger);
    EXPECT_TRUE(
        logHas("Unable to release curl pool handle " + handleText(stranger) + " (not found)"));
    CURL_Pool_DeleteHandle(stranger);
    EXPECT_TRUE(
        logHas("CURL_Pool_DeleteHandle(curl_include:1344): Unable to delete curl pool "
               "handle " +
               handleText(stranger) + " (not found)"));
    EXPECT_TRUE(fake_.errors.empty());
}

TEST_F(CurlPoolTest, ContextWithEmptyProxyTextsSharesTheHandleOfNoContext) {
    CurlContext empty;
    EXPECT_EQ(curlPoolKey(url(), &empty, 1, 0), curlPoolKey(url(), nullptr, 1, 0));
    CURL* h = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL_Pool_ReleaseHandle(h);
    EXPECT_EQ(CURL_Pool_GetHandle(url(), &empty, 1, 0), h);
    CURL_Pool_ReleaseHandle(h);
}

TEST_F(CurlPoolTest, VerifyingRequestNeverGetsANonVerifyingHandle) {
    CurlContext careless;
    careless.ignoreSslCerts = 1;
    CurlContext careful;
    CURL* unchecked = CURL_Pool_GetHandle(url(), &careless, 1, 0);
    EXPECT_EQ(fake_.last(unchecked, CURLOPT_SSL_VERIFYPEER)->number, 0);
    CURL_Pool_ReleaseHandle(unchecked);

    CURL* checked = CURL_Pool_GetHandle(url(), &careful, 1, 0);
    EXPECT_NE(checked, unchecked);
    EXPECT_EQ(fake_.last(checked, CURLOPT_SSL_VERIFYPEER)->number, 1);
    CURL_Pool_ReleaseHandle(checked);

    setenv("KV_IGNORESSL", "1", 1);
    CURL* peerUnchecked = CURL_Pool_GetHandle(url(), &careful, 1, 0);
    EXPECT_NE(peerUnchecked, checked);
    EXPECT_EQ(fake_.last(peerUnchecked, CURLOPT_SSL_VERIFYPEER)->number, 0);
    CURL_Pool_ReleaseHandle(peerUnchecked);
    unsetenv("KV_IGNORESSL");

    EXPECT_EQ(CURL_Pool_GetHandle(url(), &careful, 1, 0), checked);
    CURL_Pool_ReleaseHandle(checked);
    EXPECT_EQ(CURL_Pool_GetHandle(url(), &careless, 1, 0), unchecked);
    CURL_Pool_ReleaseHandle(unchecked);
}

TEST_F(CurlPoolTest, NewCaSettingRetiresFreeHandles) {
    CURL* old = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL_Pool_ReleaseHandle(old);
    const std::string other = dir_.file("other.pem");
    kvtest::writeFile(other, "other bundle\n");
    setCurlCaCertsFile(other);
    CURL* fresh = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(isLive(old));
    EXPECT_EQ(fake_.last(fresh, CURLOPT_CAINFO)->text, other);
    CURL_Pool_ReleaseHandle(fresh);
}

TEST_F(CurlPoolTest, HandleWhoseUrlCannotBeSetIsReplaced) {
    CURL* first = CURL_Pool_GetHandle(url(), nullptr, 1, 0);
    CURL_Pool_ReleaseHandle(first);
    fake_.refuseOnce[CURLOPT_URL] = CURLE_OUT_OF_MEMORY;
    CURL* second = CURL_Pool_GetHandle(url("/again"), nullptr, 1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    EXPECT_FALSE(isLive(first));
    EXPECT_TRUE(
        logHas("WARN: CURL_Pool_GetHandle(curl_include:1414): I was unable to re-use curl "
               "pool handle " +
               handleText(first)));
    CURL_Pool_ReleaseHandle(second);
}

TEST_F(CurlPoolTest, NoHandleWhenTheSetUpFails) {
    const size_t before = curlPoolSize();
    fake_.failInit = true;
    EXPECT_EQ(CURL_Pool_GetHandle(url(), nullptr, 1, 0), nullptr);
    EXPECT_EQ(curlPoolSize(), before);
    EXPECT_TRUE(
        logHas("CRIT: CURL_Pool_GetHandle(curl_include:1435): Failed to create new curl "
               "pool because no curl handle was available"));
}

TEST_F(CurlPoolTest, ProxyPasswordNeverReachesTheLog) {
    CurlContext ctx;
    ctx.proxyServer = "127.0.0.1:3128";
    ctx.proxyUsername = "alice";
    ctx.proxyPassword = "pw-Secret-42";
    CURL* h = CURL_Pool_GetHandle(url(), &ctx, 1, 0);
    CURL_Pool_ReleaseHandle(h);
    EXPECT_TRUE(logHas("|127.0.0.1:3128alice***|"));
    EXPECT_EQ(countLog("pw-Secret-42"), 0);
    EXPECT_NE(curlPoolKey(url(), &ctx, 1, 0).find("pw-Secret-42"), std::string::npos);

    // A proxy URL with credentials in it, as the environment's proxy variables give it.
    CurlContext fromUrl;
    fromUrl.proxyServer = "http://bob:url-Secret-7@127.0.0.1:3129";
    CURL* other = CURL_Pool_GetHandle(url(), &fromUrl, 1, 0);
    CURL_Pool_ReleaseHandle(other);
    EXPECT_TRUE(logHas("|http://***@127.0.0.1:3129|"));
    EXPECT_EQ(countLog("url-Secret-7"), 0);
}

}  // namespace
}  // namespace kv
