/*
 * Checks the lookup of mail hosts, the naming of file types and the running of external programs,
 * mostly against fake programs instead of the network. The fixture puts the fakes first on PATH
 * and passes them, through environment variables, the files for their answer and their log. A test
 * writes the answer, calls the function and then reads from the log which arguments arrived.
 * Lookup results are remembered between calls, so each test uses domain names of its own. The
 * remaining tests parse answers directly or use the real system.
 */
#include "foundation/system_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "foundation/logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::ScopedEnv;

using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

const std::string kFakes = std::string(KV_SOURCE_DIR) + "/tests/foundation/fakes";

// The argument lists the fake program recorded, one vector per run.
std::vector<std::vector<std::string>> runsIn(const std::string& logPath) {
    // One run is open from the start, and each "--" line closes it and opens the next. The lines
    // "-b", "a", "--" thus leave one full run and an empty one, which is dropped at the end. An
    // empty log gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    std::istringstream in(readFile(logPath));
    for (std::string line; std::getline(in, line);) {
        if (line == "--")
            runs.emplace_back();
        else
            runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
}

// Puts the fake programs first on PATH and points them at files of the test's own folder.
class FakeProgramsTest : public ::testing::Test {
  protected:
    // The previous PATH stays behind the folder of fakes, so programs without a fake are still
    // found.
    FakeProgramsTest()
        : path_("PATH", kFakes + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "")),
          nsLog_("KV_FAKE_NSLOOKUP_LOG", dir.file("nslookup.log")),
          nsAnswer_("KV_FAKE_NSLOOKUP_ANSWER", dir.file("nslookup.answer")),
          mimeLog_("KV_FAKE_MIMETYPE_LOG", dir.file("mimetype.log")),
          mimeOutput_("KV_FAKE_MIMETYPE_OUTPUT", dir.file("mimetype.output")) {}

    void answer(const std::string& text) { writeFile(dir.file("nslookup.answer"), text); }
    std::vector<std::vector<std::string>> nslookupRuns() {
        return runsIn(dir.file("nslookup.log"));
    }
    std::vector<std::vector<std::string>> mimetypeRuns() {
        return runsIn(dir.file("mimetype.log"));
    }

    // Must stay declared before the ScopedEnv members: members are built in declaration order, and
    // the initialisers of the others call dir.file(). It is also destroyed after them.
    TempDir dir;

  private:
    ScopedEnv path_, nsLog_, nsAnswer_, mimeLog_, mimeOutput_;
};

// Builds an answer in the layout of nslookup, with the exchanger lines in the middle. The name
// server in the authority section is there to show that it is not mistaken for a mail host.
std::string mxAnswer(const std::string& domain, const std::string& lines) {
    return "Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\nNon-authoritative answer:\n" + lines +
           "\nAuthoritative answers can be found from:\n" + domain +
           "\tnameserver = ns1-zz.zzzz.example.net.\n";
}

TEST_F(FakeProgramsTest, MxTakesTheLowestPreferenceAndAsksOnce) {
    answer(mxAnswer("first.example",
                    "first.example\tmail exchanger = 20 mx2.first.example.\n"
                    "first.example\tmail exchanger = 10 mail-eu.first.example.\n"
                    "first.example\tmail exchanger = 10 mail-us.first.example.\n"));
    // Preference 10 beats the 20 listed before it, and of the two hosts with 10 the first one
    // stays. The final point of the name is removed.
    EXPECT_EQ(lookupMxHost("first.example", "MX"), "mail-eu.first.example");
    answer("");
    EXPECT_EQ(lookupMxHost("first.example", "MX"), "mail-eu.first.example");
    const auto runs = nslookupRuns();
    ASSERT_EQ(runs.size(), 1u) << "the second answer comes from the cache";
    // The point added to the domain marks the name as complete, so that the resolver appends no
    // search domain.
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-q=MX", "first.example."}));
}

TEST_F(FakeProgramsTest, MxAcceptsShortHostsAndIgnoresNameServers) {
    answer(mxAnswer("second.example", "second.example\tmail exchanger = 5 second.example.\n"));
    EXPECT_EQ(lookupMxHost("second.example", "MX"), "second.example");
    answer(mxAnswer("third.example", ""));
    EXPECT_EQ(lookupMxHost("third.example", "MX"), "") << "the authority section has no exchanger";
}

TEST(NslookupAnswers, HostsNeverEndInAPoint) {
    // All final points are stripped, so "..." leaves no host. The preference is compared as a
    // number: "07" counts as 7 and wins over 9.
    const struct {
        const char* answer;
        const char* type;
        const char* host;
    } cases[] = {
        {"x\tmail exchanger = 5 mx..\n", "MX", "mx"},
        {"x\tmail exchanger = 5 mx.example...\n", "MX", "mx.example"},
        {"x\tmail exchanger = 5 ...\n", "MX", ""},
        {"x\tmail exchanger = 5 \xD0\xBF\xD1\x80.example.\n", "MX", ""},  // no host letters
        {"x\tmail exchanger = 9 b.\nx\tmail exchanger = 07 a..\n", "MX", "a"},
        {"Name:\tsmtp.example..\n", "A", "smtp.example"},
        {"Name:\t.\n", "A", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hostFromNslookupAnswer(c.answer, c.type), c.host) << c.answer;
}

TEST_F(FakeProgramsTest, FailedLookupsAreRememberedToo) {
    // The answer holds an error line and also a usable exchanger line, so the empty result shows
    // that the error decides.
    answer(
        "Server:\t\t127.0.0.53\n\n** server can't find gone.example: NXDOMAIN\n"
        "gone.example\tmail exchanger = 10 mx.gone.example.\n");
    EXPECT_EQ(lookupMxHost("gone.example", "MX"), "");
    // The answer is good now, but the earlier failure is remembered and the log still shows a
    // single run.
    answer(mxAnswer("gone.example", "gone.example\tmail exchanger = 10 mx.gone.example.\n"));
    EXPECT_EQ(lookupMxHost("gone.example", "MX"), "");
    EXPECT_EQ(nslookupRuns().size(), 1u);
    answer("*** Non-existent domain\n");
    EXPECT_EQ(lookupMxHost("nx.example", "MX"), "");
}

TEST_F(FakeProgramsTest, OtherTypesTakeTheNameLine) {
    answer(
        "Server:\t\t127.0.0.53\nAddress:\t127.0.0.53#53\n\nNon-authoritative answer:\n"
        "Name:\tsmtp-relay.host.example\nAddress: 192.0.2.7\n");
    EXPECT_EQ(lookupMxHost("smtp.host.example", "A"), "smtp-relay.host.example");
    // For type "A" the name is passed alone, without the -q option and the final point that an MX
    // query gets.
    EXPECT_EQ(nslookupRuns().back(), std::vector<std::string>{"smtp.host.example"});
}

TEST_F(FakeProgramsTest, InvalidDomainsNeverReachNslookup) {
    // This answer would yield a host, so an empty result means that the domain was refused
    // beforehand.
    answer(mxAnswer("x", "x\tmail exchanger = 1 mx.evil.example.\n"));
    // A leading '-' would be read as an option by nslookup. The other names have forbidden
    // characters, an empty label, or a label that begins with a hyphen.
    for (const char* domain : {"", "-q=ANY", "-server.example", "a b.example", "ex;ample.com",
                               "a..b", "a.-b.example", ".", "exa\nmple.com", "\xC3\xA9.example"})
        EXPECT_EQ(lookupMxHost(domain, "MX"), "") << domain;
    EXPECT_TRUE(nslookupRuns().empty());
    EXPECT_TRUE(isValidDomainName("mail-eu.example.com."));
    // DNS limits a label to 63 bytes, so 64 letters fail and 63 pass.
    EXPECT_FALSE(isValidDomainName(std::string(64, 'a') + ".com"));
    EXPECT_TRUE(isValidDomainName(std::string(63, 'a') + ".com"));
}

TEST_F(FakeProgramsTest, MissingNslookupGivesTheEmptyText) {
    ScopedEnv emptyPath("PATH", dir.path());
    EXPECT_EQ(lookupMxHost("nolookup.example", "MX"), "");
}

TEST_F(FakeProgramsTest, MimeTypeGetsThePathAsOneArgumentAndGivesTheFirstLine) {
    writeFile(dir.file("mimetype.output"), "application/pdf\nsecond line\n");
    // Blanks and both kinds of quotes would be split or altered if a shell parsed the command, so
    // this name shows that none does.
    const std::string name = "My 'Report' \"final\".pdf";
    EXPECT_EQ(mimeTypeByProgram(name), "application/pdf");
    EXPECT_EQ(mimeTypeByProgram("-rf.pdf"), "application/pdf");
    const auto runs = mimetypeRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], (std::vector<std::string>{"-b", name}));
    // A name that begins with '-' gets "./" in front, so that the program takes it for a file and
    // not for an option.
    EXPECT_EQ(runs[1], (std::vector<std::string>{"-b", "./-rf.pdf"}));
}

TEST_F(FakeProgramsTest, MimeTypeRejectsWhatIsNoType) {
    // A type needs text on both sides of the slash and nothing after it, so the charset parameter
    // makes the whole line invalid. In the last output the first line is valid once its carriage
    // return is removed, and the second line is dropped.
    for (const char* output : {"", "\r\n", "garbage", "text/plain; charset=utf-8", "/x", "x/",
                               "text/plain\r\nX-Injected: 1"}) {
        writeFile(dir.file("mimetype.output"), output);
        const std::string type = mimeTypeByProgram("a.bin");
        if (std::string(output).rfind("text/plain\r\n", 0) == 0)
            EXPECT_EQ(type, "text/plain");
        else
            EXPECT_EQ(type, "") << output;
    }
    // The output file still holds the valid type of the last round, so the empty result comes from
    // the empty name.
    EXPECT_EQ(mimeTypeByProgram(""), "");
}

TEST(MimeType, TheRealProgramNamesAFileWithBlanks) {
    TempDir dir;
    const std::string path = dir.file("My Report.pdf");
    writeFile(path, "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n");
    const std::string type = mimeTypeByProgram(path);
    if (type.empty()) GTEST_SKIP() << "the mimetype program is not installed";
    EXPECT_EQ(type, "application/pdf");
}

TEST(RunProgramOutput, ArgumentsOutputAndFailures) {
    // printf repeats its format for each argument, so the two '|' show that two arguments arrived,
    // with blank and quotes intact.
    EXPECT_EQ(runProgramOutput("printf", {"%s|", "a b", "\"c\""}, "", "", 0), "a b|\"c\"|");
    EXPECT_EQ(runProgramOutput("printf", {"abc"}, "", "\n", 1), "abc\n");
    EXPECT_EQ(runProgramOutput("true", {}, "", "\n", 0), "") << "no suffix without output";
    EXPECT_EQ(runProgramOutput("kv-no-such-program", {}, "", "", 0), "");
    // printf turns \351 into the single byte E9, which is not valid UTF-8; it is read as Latin-1
    // and returned as C3 A9.
    EXPECT_EQ(runProgramOutput("printf", {"caf\\351"}, "", "", 0), "caf\xC3\xA9")
        << "Latin-1 bytes";
    EXPECT_EQ(runProgramOutput("printf", {"ab\\000cd"}, "", "", 0), "ab") << "a piece ends at zero";
    TempDir dir;
    EXPECT_EQ(runProgramOutput("pwd", {}, dir.path(), "", 0), dir.path() + "\n");
}

TEST(SystemNames, ComputerAndUserName) {
    // HOST_NAME_MAX does not count the terminating zero. gethostname is told one byte less than
    // the array holds, so the last byte stays zero even if the name is cut.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const std::string name = GetComputerName();
    EXPECT_FALSE(name.empty());
    EXPECT_NE(name.front(), ' ');
    EXPECT_NE(name.back(), ' ');
    EXPECT_EQ(name, host);

    const char* login = ::getlogin();
    // getlogin gives null when the process has no login terminal, as is common in containers;
    // "unknown" is expected then.
    EXPECT_EQ(GetUserName(), login && *login ? login : "unknown");
}

}  // namespace
}  // namespace kv
