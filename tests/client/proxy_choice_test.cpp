// The proxy choice resolved per URL (none, server, PAC rule) and the proxy from the environment.
#include "client/config/proxy_choice.h"

#include <gtest/gtest.h>

#include "client/pac_test_helpers.h"
#include "support/scoped_env.h"

// Checks how a stored ProxySettings record and a URL turn into the ResolvedProxy to use, and how
// the proxy variables of the environment turn into such a record. The PacTest cases write small
// scripts, resolve against them and compare address, user name and password; the result is often
// filled with stale values first, so that a field left unwritten shows up. The EnvironmentProxy
// cases need no script and feed their input through scoped variables. The last case reaches the
// same resolution through the shared frame services and has to put the previous ones back.
KV_PAC_LSAN_SUPPRESSIONS

namespace kv::client {
namespace {

using kvtest::PacTest;
using kvtest::ScopedEnv;

// A record whose previous content must never survive a call.
ResolvedProxy stale() {
    return {"stale:1", "staleUser", "stalePass"};
}

// The blanks around the server let a test tell an unchanged hand-over from a trimmed one. User and
// password are filled for every selection, so empty credentials in a result prove that they were
// withheld.
ProxySettings choice(int64_t selection, const std::string& pacFile = "") {
    return {selection, "  server.example:3128 ", pacFile, "user", "secret"};
}

TEST_F(PacTest, NoProxyAndUnknownSelectionsGiveADirectConnection) {
    // The settings loader replaces -1 by 0 or 1; here it arrives raw and counts as direct, like
    // the other values outside 1 and 2.
    for (int64_t selection : {0, 3, -5, -1}) {
        SCOPED_TRACE(selection);
        ResolvedProxy resolved = stale();
        getProxyForUrl("https://provider.example/", resolved, choice(selection));
        EXPECT_EQ(resolved.proxy, "");
        EXPECT_EQ(resolved.username, "");
        EXPECT_EQ(resolved.password, "");
    }
}

TEST_F(PacTest, ServerChoiceHandsOverTheStoredValuesUnchanged) {
    ResolvedProxy resolved = stale();
    // Selection 1 needs neither a URL nor the script, so the URL is empty and the file is never
    // created.
    getProxyForUrl("", resolved, choice(1, dir.file("unused.pac")));
    EXPECT_EQ(resolved.proxy, "  server.example:3128 ");
    EXPECT_EQ(resolved.username, "user");
    EXPECT_EQ(resolved.password, "secret");

    // An empty server still hands over the credentials, unlike a direct connection, which clears
    // all three fields.
    ProxySettings empty = choice(1);
    empty.server.clear();
    getProxyForUrl("https://p/", resolved, empty);
    EXPECT_EQ(resolved.proxy, "");
    EXPECT_EQ(resolved.username, "user");
    EXPECT_EQ(resolved.password, "secret");
}

// An entry counts only if, after leading blanks, it starts with upper-case PROXY and a blank. The
// address runs up to the semicolon and loses trailing blanks, but a second blank after the keyword
// stays: "PROXY  two.spaces:1" gives " two.spaces:1". A leading tab is not skipped.
TEST_F(PacTest, PacChoiceUsesOnlyAFirstProxyEntry) {
    struct Case {
        const char* rule;
        const char* proxy;  // nullptr: direct, no credentials
    } cases[] = {
        {"PROXY p.example:8080; DIRECT", "p.example:8080"},
        {"  PROXY p.example:8080   ; PROXY q:1", "p.example:8080"},
        {"PROXY  two.spaces:1", " two.spaces:1"},
        {"PROXY host-only", "host-only"},
        {"PROXY ;DIRECT", ""},
        {"DIRECT; PROXY p:1", nullptr},
        {"DIRECTLY", nullptr},
        {"   ", nullptr},
        {"", nullptr},
        {"SOCKS s:1080", nullptr},
        {"HTTPS h:443", nullptr},
        {"proxy lower:1", nullptr},
        {"PROXY", nullptr},
        {"\tPROXY tab:1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // pacReturning takes a script expression, so the rule brings its own quotes. The name
        // rule.pac is reused each round, so the answer has to follow the new content.
        const std::string path =
            script("rule.pac", kvtest::pacReturning("\"" + std::string(c.rule) + "\""));
        ResolvedProxy resolved = stale();
        getProxyForUrl("https://provider.example/", resolved, choice(2, path));
        // An empty address and nullptr look the same here and differ only in the credentials:
        // "PROXY ;DIRECT" keeps them.
        EXPECT_EQ(resolved.proxy, c.proxy ? c.proxy : "");
        EXPECT_EQ(resolved.username, c.proxy ? "user" : "");
        EXPECT_EQ(resolved.password, c.proxy ? "secret" : "");
    }
}

TEST_F(PacTest, PacChoiceResolvesEachUrlAndFallsBackToDirect) {
    const std::string path =
        script("route.pac",
               "function FindProxyForURL(url, host) {\n"
               "  if (host == 'lookup.example') return 'PROXY lookup-proxy:1';\n"
               "  if (url.substring(0, 6) == 'https:') return 'PROXY tls-proxy:2; DIRECT';\n"
               "  return 'DIRECT';\n"
               "}\n");
    ResolvedProxy resolved;
    // The first rule matches only if the script gets the host without "user@" and ":81".
    getProxyForUrl("http://user@lookup.example:81/x", resolved, choice(2, path));
    EXPECT_EQ(resolved.proxy, "lookup-proxy:1");
    getProxyForUrl("https://provider.example/kessvo2.php", resolved, choice(2, path));
    EXPECT_EQ(resolved.proxy, "tls-proxy:2");
    // The result still holds tls-proxy:2 from the call before, so the direct answer must clear it.
    getProxyForUrl("http://plain.example/", resolved, choice(2, path));
    EXPECT_EQ(resolved.proxy, "");
    EXPECT_EQ(resolved.username, "");
    // A script that fails or cannot be read means a direct connection, never a stale proxy.
    resolved = stale();
    getProxyForUrl("https://p/", resolved, choice(2, script("bad.pac", "function (")));
    EXPECT_EQ(resolved.proxy, "");
    resolved = stale();
    getProxyForUrl("https://p/", resolved, choice(2, dir.file("missing.pac")));
    EXPECT_EQ(resolved.proxy, "");
    EXPECT_EQ(resolved.password, "");
    // The secret never reaches the log.
    EXPECT_EQ(log().find("secret"), std::string::npos);
}

// The order is auto_proxy, https_proxy, http_proxy, and an empty variable counts as unset. A
// script location gets the mark "PAC:", which LoadSettings also understands in a stored server.
TEST(EnvironmentProxy, AutoProxyThenHttpsThenHttp) {
    struct Case {
        const char* autoProxy;
        const char* https;
        const char* http;
        const char* expected;
    } cases[] = {
        {"http://pac.example/p.pac", "s:1", "h:2", "PAC:http://pac.example/p.pac"},
        {nullptr, "s:1", "h:2", "s:1"},
        {"", "s:1", "h:2", "s:1"},
        {nullptr, nullptr, "h:2", "h:2"},
        {nullptr, "", "h:2", "h:2"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // All three variables are controlled in each round, so the environment of the test machine
        // cannot change the result.
        ScopedEnv a("auto_proxy", c.autoProxy);
        ScopedEnv s("https_proxy", c.https);
        ScopedEnv h("http_proxy", c.http);
        EXPECT_EQ(GetEnvProxy(), c.expected);
    }
}

TEST(EnvironmentProxy, TakenOnlyIntoARecordWithoutAChoice) {
    ScopedEnv h("http_proxy", "env-proxy:3128");
    ScopedEnv s("https_proxy", nullptr);
    {
        ScopedEnv a("auto_proxy", nullptr);
        ProxySettings fresh;
        EXPECT_TRUE(takeEnvironmentProxy(fresh));
        EXPECT_EQ(fresh.selection, 1);
        EXPECT_EQ(fresh.server, "env-proxy:3128");
        ProxySettings remembered;
        remembered.server = "kept:1";  // selection 0 but a remembered server
        EXPECT_FALSE(takeEnvironmentProxy(remembered));
        EXPECT_EQ(remembered.server, "kept:1");
        EXPECT_EQ(remembered.selection, 0);
    }
    // http_proxy is still set, yet the script wins. The path goes into pacFile without the "PAC:"
    // mark and server stays empty.
    ScopedEnv a("auto_proxy", "/etc/proxy.pac");
    ProxySettings fresh;
    EXPECT_TRUE(takeEnvironmentProxy(fresh));
    EXPECT_EQ(fresh.selection, 2);
    EXPECT_EQ(fresh.pacFile, "/etc/proxy.pac");
    EXPECT_EQ(fresh.server, "");
    // These hide the two variables still set above; https_proxy is unset already, so there is
    // nothing to take. Destruction in reverse order undoes the nested values step by step.
    ScopedEnv u1("auto_proxy", nullptr);
    ScopedEnv u2("http_proxy", nullptr);
    ProxySettings untouched;
    EXPECT_FALSE(takeEnvironmentProxy(untouched));
    EXPECT_EQ(untouched.selection, 0);
}

TEST_F(PacTest, InstalledAsTheFramesProxyResolution) {
    // The services are shared by the whole process. The check below is an EXPECT, so a wrong
    // answer still reaches the line that restores them.
    const FrameServices previous = frameServices();
    installProxyResolution();
    const std::string path = script("frame.pac", kvtest::pacReturning("'PROXY framed:9'"));
    ResolvedProxy resolved;
    frameServices().getProxyForUrl("https://p/", resolved, choice(2, path));
    EXPECT_EQ(resolved.proxy, "framed:9");
    installFrameServices(previous);
}

}  // namespace
}  // namespace kv::client
