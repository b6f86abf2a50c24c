// Proxy auto-configuration with the real pacparser: rules, the parse cache, failures that fall
// back to DIRECT, hostile scripts, script locations (files and a loopback HTTPS server).
#include "client/config/proxy_auto_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <regex>
#include <thread>

#include "client/pac_test_helpers.h"
#include "transport/curl_binding.h"
#include "transport/servers_support.h"
// The loopback server helpers of the transport tests, built into this program.
#include "transport/servers_support.cpp"  // NOLINT(bugprone-suspicious-include)

// Runs proxy scripts through GetProxyAutoConfig with the real pacparser and checks the rule that
// comes back, the log and the counters kept for tests. A script is read from disk or fetched,
// parsed once and kept in an evaluator, a child process that later calls reuse; when something
// fails, the rule is DIRECT. The loaded library, the time limit and the CA file are shared by the
// whole program, so the fixture unloads the library around each test, and tests that change the
// other two put them back.
KV_PAC_LSAN_SUPPRESSIONS

namespace kv::client {
namespace {

using kvtest::pacReturning;
using kvtest::PacTest;

// The evaluator's answer frames as the client reads them: fields never run past their zero byte,
// whatever the status byte is (a zero status once let the rule swallow the messages).
TEST(PacAnswerFrame, FieldsEndAtTheirZeroBytes) {
    using namespace std::string_literals;
    // A frame is one status byte, the rule up to a zero byte, then messages that each end in a
    // zero byte of their own. The s suffix is needed because a plain literal converted to
    // std::string would stop at the first zero byte.
    const struct {
        std::string frame;
        char status;
        std::string rule;
        std::vector<std::string> messages;
    } cases[] = {
        {"RPROXY a:1\0m1\0m2\0"s, 'R', "PROXY a:1", {"m1", "m2"}},
        {"N\0"s, 'N', "", {}},
        {"\0\0m\0"s, '\0', "", {"m"}},
        {"\0rule\0tail"s, '\0', "rule", {}},
        {"\0"s, 'C', "", {}},
        {"Rno terminator"s, 'C', "", {}},
        {""s, 'C', "", {}},
    };
    for (const auto& c : cases) {
        // Without a terminated rule the whole frame decodes as status C: a single zero byte is a
        // status with no rule behind it. An unfinished message is only dropped, so "tail"
        // disappears while the status and the rule before it stay.
        const PacAnswer answer = decodePacAnswer(c.frame);
        EXPECT_EQ(answer.status, c.status) << c.frame.size();
        EXPECT_EQ(answer.rule, c.rule);
        EXPECT_EQ(answer.messages, c.messages);
    }
    // A message without characters survives too, because its zero byte alone marks it: the frame
    // ends in x and two zero bytes.
    const PacAnswer again = decodePacAnswer(encodePacAnswer('R', "PROXY b:2; DIRECT", {"x", ""}));
    EXPECT_EQ(again.rule, "PROXY b:2; DIRECT");
    EXPECT_EQ(again.messages, (std::vector<std::string>{"x", ""}));
}

TEST_F(PacTest, RuleIsReturnedAsTheScriptGivesIt) {
    struct Case {
        const char* expression;
        const char* url;
        const char* rule;
    } cases[] = {
        {"\"DIRECT\"", "https://a.example/x", "DIRECT"},
        {"\"PROXY proxy.example:3128\"", "https://a.example/x", "PROXY proxy.example:3128"},
        {"\"PROXY p1:1; PROXY p2:2; DIRECT\"", "http://b.example/",
         "PROXY p1:1; PROXY p2:2; DIRECT"},
        {"\"  PROXY p:8080 ; DIRECT  \"", "http://b.example/", "  PROXY p:8080 ; DIRECT  "},
        {"\"PROXY \" + host + \":1\"", "https://user:pw@Host.example:8443/p?q#f",
         "PROXY Host.example:1"},
        {"url", "https://c.example/path?q=1", "https://c.example/path?q=1"},
        {"isPlainHostName(host) ? \"DIRECT\" : \"PROXY x:1\"", "http://intranet/", "DIRECT"},
        {"shExpMatch(host, \"*.example\") ? \"PROXY y:2\" : \"DIRECT\"", "http://d.example/",
         "PROXY y:2"},
        {"\"Grüße ✓\"", "http://e.example/", "Grüße ✓"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // Each case overwrites the same rule.pac, so a right answer also shows that the text is
        // read again and not remembered by path.
        const std::string path = script("rule.pac", pacReturning(c.expression));
        EXPECT_EQ(GetProxyAutoConfig(path, c.url), c.rule);
    }
    EXPECT_NE(log().find("GetProxyAutoConfig(ProxyAutoConfig:233): Parse PAC for URL "
                         "[https://user:pw@Host.example:8443/p?q#f] and Host [Host.example]"),
              std::string::npos);
    EXPECT_NE(log().find("GetProxyAutoConfig(ProxyAutoConfig:245): PAC file execution returned "
                         "the following rule: [PROXY proxy.example:3128]"),
              std::string::npos);
}

TEST_F(PacTest, SameScriptIsParsedOnceAndAChangedOneAgain) {
    const std::string a = script("a.pac", pacReturning("\"PROXY a:1\""));
    const std::string b = script("b.pac", pacReturning("\"PROXY a:1\""));  // same text
    const int64_t parses = pacParseCountForTesting();
    const int64_t myIps = pacSetMyIpCountForTesting();
    EXPECT_EQ(GetProxyAutoConfig(a, "http://h/"), "PROXY a:1");
    EXPECT_EQ(GetProxyAutoConfig(b, "http://h/"), "PROXY a:1");
    EXPECT_EQ(GetProxyAutoConfig(a, "http://h2/"), "PROXY a:1");
    // The cache goes by the script's text, not its location or the URL: a, b and a again cost one
    // parse, and the other two calls are the two re-use lines in the log.
    EXPECT_EQ(pacParseCountForTesting(), parses + 1);
    EXPECT_EQ(pacSetMyIpCountForTesting(), myIps + 1);
    EXPECT_EQ(logCount("(ProxyAutoConfig:229): Re-use existing and parsed PAC-file code."), 2u);

    kvtest::writeText(a, pacReturning("\"PROXY changed:2\""));
    EXPECT_EQ(GetProxyAutoConfig(a, "http://h/"), "PROXY changed:2");
    EXPECT_EQ(pacParseCountForTesting(), parses + 2);
    // Two loads for two different texts: a changed script gets a freshly loaded library and is not
    // parsed on top of the old one, whose functions would otherwise still be defined.
    EXPECT_EQ(logCount("(ProxyAutoConfig:112): Use Mac pacparser version from "), 2u);
    // A script without a proxy function of its own never runs the previous script's one.
    kvtest::writeText(a, "var nothing = 1;");
    EXPECT_EQ(GetProxyAutoConfig(a, "http://h/"), "DIRECT");
}

TEST_F(PacTest, BrokenScriptsGiveDirectAndUnloadTheLibrary) {
    struct Case {
        const char* name;
        std::string text;
        const char* logged;
    } cases[] = {
        {"syntax error", "function FindProxyForURL(url, host) { return \"PROXY a:1\"; ",
         "Unable to parse pac file. Script evaluation returned with error."},
        {"throws at top level", "throw new Error('boom');",
         "Unable to parse pac file. Script evaluation returned with error."},
        {"proxy function throws",
         "function FindProxyForURL(url, host) { throw new Error('inside'); }",
         "PAC file execution returned no valid pointer!"},
        {"no proxy function", "var x = 1;", "PAC file execution returned no valid pointer!"},
        {"endless recursion",
         "function FindProxyForURL(url, host) { return FindProxyForURL(url, host); }",
         "PAC file execution returned no valid pointer!"},
        {"undefined name", "function FindProxyForURL(url, host) { return notDefined; }",
         "PAC file execution returned no valid pointer!"},
    };
    const std::string good = script("good.pac", pacReturning("\"PROXY good:1\""));
    size_t loads = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good script runs first in each round, which shows that the failure of the round
        // before left nothing behind and gives the bad script a loaded library to replace.
        EXPECT_EQ(GetProxyAutoConfig(good, "http://h/"), "PROXY good:1");
        ++loads;
        const std::string path = script("bad.pac", c.text);
        EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), "DIRECT");
        EXPECT_NE(log().find(c.logged), std::string::npos);
        // The library was unloaded after the failure: the good script loads it again, the bad
        // one (another script) starts from a fresh load too.
        EXPECT_EQ(logCount("Uninitialize PAC parser (free handles)"), 2 * loads);
        // Each round adds two loads and two unloads. The bad script's arrival unloads the library
        // of the good one, and its failure unloads its own, so after the second round both counts
        // are 4.
        EXPECT_EQ(logCount("Use Mac pacparser version from "), 2 * loads);
    }
    // Script errors reach the log through the error printer, line number shown as 0.
    EXPECT_NE(log().find("pac_ErrorPrinter(ProxyAutoConfig:86): PAC Parser Error: JSERROR: "),
              std::string::npos);
    EXPECT_NE(log().find("boom"), std::string::npos);
}

TEST_F(PacTest, MissingEmptyAndOversizedScriptsGiveDirectWithoutParsing) {
    // The padding alone is as long as the limit, so the whole text exceeds it whatever the
    // constant is.
    const std::string huge = "var pad = '" + std::string(kMaxPacScriptBytes, 'x') + "';\n" +
                             pacReturning("\"PROXY h:1\"");
    const std::string locations[] = {
        "",                        // an empty location is a URL that cannot be fetched
        dir.file("missing.pac"),   //
        script("empty.pac", ""),   //
        script("huge.pac", huge),  //
        dir.path(),                // a folder
    };
    const int64_t parses = pacParseCountForTesting();
    for (const std::string& location : locations) {
        SCOPED_TRACE(location);
        EXPECT_EQ(GetProxyAutoConfig(location, "http://h/"), "DIRECT");
    }
    // These locations are turned away before the parser is involved, so the count stands still,
    // and each leaves one fallback line in the log.
    EXPECT_EQ(pacParseCountForTesting(), parses);
    EXPECT_EQ(logCount("GetProxyAutoConfig(ProxyAutoConfig:203): No valid PAC file content found! "
                       "Use fallback with DIRECT."),
              std::size(locations));
    EXPECT_NE(log().find("is larger than"), std::string::npos);
}

TEST_F(PacTest, ScriptJustBelowTheLimitIsUsed) {
    const std::string tail = pacReturning("\"PROXY big:1\"");
    const std::string prefix = "var pad = '';\n//";
    // The lengths add up to exactly the limit, which is still accepted; the 1 taken off is the
    // line break. The prefix ends by opening a comment that swallows the padding, and that line
    // break closes it, so the function in the tail is still seen.
    const std::string text =
        prefix + std::string(kMaxPacScriptBytes - prefix.size() - tail.size() - 1, 'y') + "\n" +
        tail;
    ASSERT_EQ(static_cast<int64_t>(text.size()), kMaxPacScriptBytes);
    EXPECT_EQ(GetProxyAutoConfig(script("big.pac", text), "http://h/"), "PROXY big:1");
}

TEST_F(PacTest, LocationsAreFilesOnlyWithAPathPrefix) {
    const std::string text = pacReturning("\"PROXY local:1\"");
    script("here.pac", text);
    std::filesystem::create_directory(dir.file("sub"));
    // The working directory belongs to the whole process, so it is kept here and restored once the
    // relative paths have been tried.
    const std::string old = std::filesystem::current_path();
    std::filesystem::current_path(dir.file("sub"));
    // With a here.pac in the working directory, the bare name below would find a file if the disk
    // were asked. Its DIRECT therefore shows that it was not.
    kvtest::writeText("here.pac", text);
    EXPECT_EQ(GetProxyAutoConfig("./here.pac", "http://h/"), "PROXY local:1");
    EXPECT_EQ(GetProxyAutoConfig("../here.pac", "http://h/"), "PROXY local:1");
    // A bare name and a file URL go to the transport, never to the disk.
    EXPECT_EQ(GetProxyAutoConfig("here.pac", "http://h/"), "DIRECT");
    std::filesystem::current_path(old);
    EXPECT_NE(log().find("Try loading pac from URL [here.pac]"), std::string::npos);
    GetProxyAutoConfig("file://" + dir.file("here.pac"), "http://h/");
    EXPECT_NE(log().find("Try loading pac from URL [file://"), std::string::npos);
    // Drive letter and network share paths also count as files. They do not exist here, so they
    // end in DIRECT, but the log shows the attempt as a file and not as a URL.
    for (const char* location : {"C:\\proxy.pac", "\\\\server\\share\\proxy.pac"}) {
        EXPECT_EQ(GetProxyAutoConfig(location, "http://h/"), "DIRECT");
        EXPECT_NE(log().find(std::string("Try loading pac from file [") + location + "]"),
                  std::string::npos);
    }
    // The function head up to its closing parenthesis is exactly 35 characters long, so the logged
    // excerpt stops there.
    EXPECT_NE(
        log().find("PAC file content (first 35 characters) [function FindProxyForURL(url, host)]"),
        std::string::npos);
}

TEST_F(PacTest, ScriptFromALoopbackHttpsServerWithVerifiedCertificate) {
    kvtest::TestCa ca;
    ASSERT_TRUE(kvtest::makeTestCa(dir.file("ca"), &ca));
    std::filesystem::create_directories(dir.file("srv/files"));
    kvtest::writeText(
        dir.file("srv/files/proxy.pac"),
        pacReturning("dnsDomainIs(host, '.example') ? 'PROXY web:8080; DIRECT' : 'DIRECT'"));
    kvtest::ServerProcess server;
    ASSERT_TRUE(server.start("../client/pac_file_server.py", dir.file("srv"),
                             {"--cert", ca.certChain, "--key", ca.keyFile}))
        << server.error();
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port()) + "/";

    // The server's certificate comes from a CA made for this test, so the client has to be told to
    // accept that CA before the first fetch.
    setCurlCaCertsFile(ca.caFile);
    EXPECT_EQ(GetProxyAutoConfig(base + "proxy.pac", "https://www.example/a"),
              "PROXY web:8080; DIRECT");
    // This DIRECT is the script's own answer, since other.test does not end in .example. The next
    // one is the fallback for a script that the server does not have.
    EXPECT_EQ(GetProxyAutoConfig(base + "proxy.pac", "https://other.test/"), "DIRECT");
    EXPECT_EQ(GetProxyAutoConfig(base + "missing.pac", "https://www.example/a"), "DIRECT");
    // A server whose certificate the client cannot verify never gets its script executed.
    setCurlCaCertsFile(dir.file("ca-none.pem"));
    kvtest::writeText(dir.file("ca-none.pem"), "");
    const int64_t parses = pacParseCountForTesting();
    // For this host the script would answer PROXY web:8080; DIRECT. Plain DIRECT shows that it was
    // not used, not even from an earlier parse of the same text.
    EXPECT_EQ(GetProxyAutoConfig(base + "proxy.pac", "https://www.example/a"), "DIRECT");
    EXPECT_EQ(pacParseCountForTesting(), parses);
    setCurlCaCertsFile("");
}

TEST_F(PacTest, ProbeUnloadsSoTheNextEvaluationParsesAgain) {
    const std::string path = script("p.pac", pacReturning("\"PROXY p:1\""));
    EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), "PROXY p:1");
    // The probe unloads the library when it is done, and the parsed script goes with it. The next
    // evaluation pays for a new load and a new parse.
    EXPECT_TRUE(isPacAvailable());
    const int64_t parses = pacParseCountForTesting();
    EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), "PROXY p:1");
    EXPECT_EQ(pacParseCountForTesting(), parses + 1);
    // Two loads for two evaluations and one probe: the probe found the library loaded already, and
    // its unloading made the second evaluation load it again.
    EXPECT_EQ(logCount("Use Mac pacparser version from libpacparser.so.1"), 2u);
    EXPECT_EQ(logCount("Initialized PAC parser version "), 2u);
}

TEST_F(PacTest, UnusableLibraryGivesDirect) {
    const std::string path = script("p.pac", pacReturning("\"PROXY p:1\""));
    setPacLibraryPathForTesting(dir.file("nothing.so"));
    EXPECT_FALSE(isPacAvailable());
    EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), "DIRECT");
    EXPECT_NE(
        log().find("pac_InitPacLib(ProxyAutoConfig:119): Can not open " + dir.file("nothing.so")),
        std::string::npos);
    EXPECT_NE(log().find("GetProxyAutoConfig(ProxyAutoConfig:210): Unable to init pacparser. "
                         "Use fallback with DIRECT."),
              std::string::npos);
    // A library without the pacparser functions is refused and not kept loaded.
    setPacLibraryPathForTesting("libz.so.1");
    // Called twice because the first refusal must not leave the library marked as loaded. The
    // second call tries again and fails again, hence two log lines.
    EXPECT_FALSE(pac_InitPacLib());
    EXPECT_FALSE(pac_InitPacLib());
    EXPECT_EQ(logCount("Can not initialize libz.so.1"), 2u);
    setPacLibraryPathForTesting("");
    EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), "PROXY p:1");
}

// pac_ErrorPrinter takes a va_list, which only a variadic function can build from plain arguments.
// The list is used for one call and must be closed with va_end before returning.
int printVia(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int n = pac_ErrorPrinter(format, arguments);
    va_end(arguments);
    return n;
}

TEST_F(PacTest, ErrorPrinterFillsTheScriptErrorFormatOnly) {
    // The result is the length in bytes without the final line break, so ü counts as two. Line
    // number 17 is shown as 0.
    EXPECT_EQ(
        printVia("JSERROR: %s:%d:\n    %s\n", "PAC script", 17, "SyntaxError: ü"),
        static_cast<int>(std::string("JSERROR: PAC script:0:\n    SyntaxError: ü\n").size()) - 1);
    EXPECT_NE(log().find("PAC Parser Error: JSERROR: PAC script:0:\n    SyntaxError: ü"),
              std::string::npos);
    // A null text leaves its %s standing. Each placeholder is treated by itself, so in the next
    // call only the first one stays.
    printVia("JSERROR: %s:%d:\n    %s\n", nullptr, 3, nullptr);
    EXPECT_NE(log().find("PAC Parser Error: JSERROR: %s:0:\n    %s"), std::string::npos);
    printVia("JSERROR: %s:%d:\n    %s\n", nullptr, 4, "only the message");
    EXPECT_NE(log().find("PAC Parser Error: JSERROR: %s:0:\n    only the message"),
              std::string::npos);
    // Percent signs that arrive inside an argument are copied as text; the filled-in line is not
    // read as a format again.
    printVia("JSERROR: %s:%d:\n    %s\n", "name%s%d", 5, "msg");
    EXPECT_NE(log().find("PAC Parser Error: JSERROR: name%s%d:0:\n    msg"), std::string::npos);
    // A format other than the script error one is logged as it stands, with its placeholders
    // unfilled.
    printVia("%s %s\n", "pacparser.c: Failed", "to do it");
    EXPECT_NE(log().find("PAC Parser Error: %s %s"), std::string::npos);
}

TEST_F(PacTest, OwnAddressIsDottedDecimalAndSeenByTheScript) {
    const std::string ip = GetOwnIPAddress();
    EXPECT_TRUE(std::regex_match(ip, std::regex(R"(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})"))) << ip;
    EXPECT_NE(ip, "127.0.0.1");
    const std::string path = script("ip.pac", pacReturning("myIpAddress()"));
    // myIpAddress() gives back the address handed to pacparser, so equality shows that the
    // client's own address reached the evaluator before the script ran.
    EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), ip);
}

}  // namespace
}  // namespace kv::client

namespace kv::client {
namespace {

using PacTimeLimitTest = kvtest::PacTest;

TEST_F(PacTimeLimitTest, ScriptsThatNeverEndAreAbandonedAfterTheTimeLimit) {
    setPacTimeoutMsForTesting(1500);
    const std::string good = script("good.pac", kvtest::pacReturning("'PROXY good:1'"));
    // The first script hangs at top level, while it is being parsed, the second inside the proxy
    // function. The third also doubles its string in each turn, so its memory grows while it runs.
    // The count after the loop expects all three to end by the time limit.
    const std::string scripts[] = {
        "for (;;) {}\n" + kvtest::pacReturning("'PROXY never:1'"),
        "function FindProxyForURL(url, host) { while (true) {} }",
        "function FindProxyForURL(url, host) { var s = 'x'; for (;;) s = s + s; }",
    };
    for (const std::string& text : scripts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(GetProxyAutoConfig(good, "http://h/"), "PROXY good:1");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetProxyAutoConfig(script("loop.pac", text), "http://h/"), "DIRECT");
        // Thirty seconds is far above the limit of 1.5, so this catches a real hang and still
        // passes on a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
    EXPECT_EQ(logCount("PAC script did not finish within 1500 ms. Use fallback with DIRECT."),
              std::size(scripts));
    EXPECT_EQ(GetProxyAutoConfig(good, "http://h/"), "PROXY good:1");
    // The fixture does not touch the time limit, so without this line later tests in the program
    // would run with 1500 ms.
    setPacTimeoutMsForTesting(0);
}

}  // namespace
}  // namespace kv::client

namespace kv::client {
namespace {

using PacEvaluatorTest = kvtest::PacTest;

// Waits until a child of this process has ended (it stays a zombie until the client reaps it).
void waitUntilEnded(int pid) {
    for (int i = 0; i < 500; ++i) {
        const std::string stat = kvtest::readFile("/proc/" + std::to_string(pid) + "/stat");
        // The process name in this file stands in parentheses and may contain one itself, so the
        // state letter is looked for behind the last one. Z means ended but not reaped; a file
        // without any parenthesis, as when the process is gone, also ends the wait.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close, 3, ") Z") == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(PacEvaluatorTest, ManyCallsShareOneEvaluatorAndANewScriptGetsAFreshOne) {
    // The rule contains the host, so each of the 50 answers shows that the function really ran and
    // that no earlier rule was repeated.
    const std::string a = script("a.pac", kvtest::pacReturning("'PROXY ' + host + ':1'"));
    const int64_t parses = pacParseCountForTesting();
    EXPECT_EQ(GetProxyAutoConfig(a, "http://h0/"), "PROXY h0:1");
    const int first = pacEvaluatorPidForTesting();
    ASSERT_GT(first, 0);
    for (int i = 1; i < 50; ++i) {
        const std::string host = "h" + std::to_string(i);
        ASSERT_EQ(GetProxyAutoConfig(a, "http://" + host + "/x"), "PROXY " + host + ":1");
    }
    EXPECT_EQ(pacEvaluatorPidForTesting(), first);
    EXPECT_EQ(pacParseCountForTesting(), parses + 1);

    const std::string b = script("b.pac", kvtest::pacReturning("'PROXY b:2'"));
    EXPECT_EQ(GetProxyAutoConfig(b, "http://h/"), "PROXY b:2");
    EXPECT_NE(pacEvaluatorPidForTesting(), first);
    // Signal 0 sends nothing and only asks whether the process exists. A zombie would still be
    // found, so the error shows that the client waited for its child.
    EXPECT_NE(kill(first, 0), 0);  // the previous evaluator is gone and reaped
    pac_FreePacLib();
    EXPECT_EQ(pacEvaluatorPidForTesting(), -1);
}

TEST_F(PacEvaluatorTest, HostileEvaluationsAreBoundedAndTheNextCallWorks) {
    setPacTimeoutMsForTesting(1000);
    const std::string good = script("good.pac", kvtest::pacReturning("'PROXY good:1'"));
    // Both scripts answer normally for other hosts and misbehave for "loop" only. In the second
    // the string doubles 21 times, from 1 to 2097152 characters, and the loop then ends, so that
    // case fails by the size of its answer and not by time.
    struct Case {
        const char* name;
        std::string text;
        const char* logged;
    } cases[] = {
        {"endless loop for one host only",
         "function FindProxyForURL(url, host) { if (host == 'loop') while (true) {} "
         "return 'PROXY fine:1'; }",
         "PAC script did not finish within 1000 ms."},
        {"answer larger than the frame limit",
         "function FindProxyForURL(url, host) { if (host != 'loop') return 'PROXY fine:1';"
         " var s = 'x'; while (s.length < 2 * 1024 * 1024) s = s + s; return s; }",
         "PAC script evaluation ended abnormally."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = script("hostile.pac", c.text);
        EXPECT_EQ(GetProxyAutoConfig(path, "http://ok/"), "PROXY fine:1");
        // The pid is noted while the evaluator is healthy, because after the failure the client
        // reports -1 and the old process could no longer be checked.
        const int pid = pacEvaluatorPidForTesting();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(GetProxyAutoConfig(path, "http://loop/"), "DIRECT");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_NE(log().find(c.logged), std::string::npos);
        // A failed evaluation leaves no evaluator behind. The old one is already ended and reaped
        // when GetProxyAutoConfig returns, and the next call starts another.
        EXPECT_EQ(pacEvaluatorPidForTesting(), -1);
        EXPECT_NE(kill(pid, 0), 0);
        // The same script keeps working for other hosts in a fresh evaluator.
        EXPECT_EQ(GetProxyAutoConfig(path, "http://ok/"), "PROXY fine:1");
        EXPECT_EQ(GetProxyAutoConfig(good, "http://h/"), "PROXY good:1");
    }
    setPacTimeoutMsForTesting(0);
}

TEST_F(PacEvaluatorTest, AnEvaluatorThatDiedBetweenCallsIsReplaced) {
    const std::string path = script("p.pac", kvtest::pacReturning("'PROXY p:1'"));
    EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), "PROXY p:1");
    const int pid = pacEvaluatorPidForTesting();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // kill returns before the process has ended. Without this wait the next call could still reach
    // a living evaluator and would then be the other case, death during a call.
    waitUntilEnded(pid);
    const int64_t parses = pacParseCountForTesting();
    EXPECT_EQ(GetProxyAutoConfig(path, "http://h/"), "PROXY p:1");
    // The parsed script lived in the evaluator that died, so the same text has to be parsed once
    // more although nothing in it changed.
    EXPECT_EQ(pacParseCountForTesting(), parses + 1);
    EXPECT_NE(pacEvaluatorPidForTesting(), pid);
    // One that is killed while the client waits for its answer costs that call only.
    setPacTimeoutMsForTesting(5000);
    const std::string slow =
        script("slow.pac",
               "function FindProxyForURL(url, host) { if (host == 'slow') while (true) {} "
               "return 'PROXY s:1'; }");
    EXPECT_EQ(GetProxyAutoConfig(slow, "http://fast/"), "PROXY s:1");
    const int victim = pacEvaluatorPidForTesting();
    // The delay gives the main thread time to send its request and wait for the answer. The pid is
    // copied into the thread, since it has to be the evaluator that was running before the slow
    // call.
    std::thread killer([victim] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(victim, SIGKILL);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetProxyAutoConfig(slow, "http://slow/"), "DIRECT");
    // Four seconds is below the time limit of five, so passing shows that the wait ended when the
    // evaluator died, after about 0.3 seconds, and not when the time ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // A std::thread that is destroyed without being joined ends the program, so this has to come
    // before the end of the test.
    killer.join();
    EXPECT_NE(log().find("PAC script evaluation ended abnormally."), std::string::npos);
    // The interrupted call was not repeated, it gave DIRECT. The script itself is not held to
    // blame and works again in a new evaluator.
    EXPECT_EQ(GetProxyAutoConfig(slow, "http://fast/"), "PROXY s:1");
    setPacTimeoutMsForTesting(0);
}

}  // namespace
}  // namespace kv::client
