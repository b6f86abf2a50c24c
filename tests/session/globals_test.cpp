// The start-up choice from KV_CLKEYID and KV_PLSKEYID is made once per process, so every case
// runs in a process of its own (death-test style: the test program is started again).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "foundation/logger.h"
#include "session/built_in_keys.h"
#include "session/library_globals.h"
#include "session/session.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

// One row: the two variables as set for the child process, then the globals expected after its
// first session.
struct Choice {
    const char* clKeyId;   // nullptr: unset
    const char* plsKeyId;  // nullptr: unset
    std::string clearingKeyId;
    int minIndex;
    int checksOff;
};

// Data signed by the development lookup key, accepted only when the lowest allowed key index is 1.
// That makes it a probe for the index range.
std::string devProviderData() {
    return kvtest::readFile(std::string(KV_TEST_DATA_DIR) + "/keys/provider_data.txt");
}

// Runs in the child: sets the variables, creates the first session and compares. 0 when all
// holds, else 1 with the differences on standard error.
int checkChoice(const Choice& c) {
    ::unsetenv("KV_CLKEYID");
    ::unsetenv("KV_PLSKEYID");
    if (c.clKeyId) ::setenv("KV_CLKEYID", c.clKeyId, 1);
    if (c.plsKeyId) ::setenv("KV_PLSKEYID", c.plsKeyId, 1);
    kvtest::TempDir dir;
    // File and level are set before the first session, because the choice is made there and its
    // warning would otherwise miss the log.
    SetLogFilePath(dir.file("log.txt"));
    SetLogLevel(2);
    std::ostringstream errors;
    // This call makes the choice; the second session below already runs under it.
    SdkSession* s = kvNewSession("", "", "", "", "");
    SdkSession* withProvider = kvNewSession("https://127.0.0.1:9", devProviderData(), "", "", "");
    if (!s) errors << "no session; ";
    if (globalClearingKeyId() != c.clearingKeyId)
        errors << "clearing id " << globalClearingKeyId() << "; ";
    const int id = c.clearingKeyId == "6" ? 6 : 7;
    if (globalClearingKey() != clearingServiceKey(id)) errors << "clearing key; ";
    if (plsKeyMinIndex() != c.minIndex || plsKeyMaxIndex() != 4) errors << "index range; ";
    if (globalIgnoreSslCerts() != c.checksOff) errors << "checks flag; ";
    if (s && s->curlContext && s->curlContext->ignoreSslCerts != c.checksOff)
        errors << "session context; ";
    // Both directions are tested: the session must exist with a lowest index of 1 and must be
    // refused with 2.
    if ((withProvider != nullptr) != (c.minIndex == 1)) errors << "development provider data; ";
    SetLogLevel(0);
    const std::string log = kvtest::readFile(dir.file("log.txt"));
    const bool warned = log.find(": WARN: InitGlobals(") != std::string::npos &&
                        log.find("TLS certificate checks are OFF") != std::string::npos;
    // The warning must appear exactly when the checks are off, so a needless warning fails as
    // well.
    if (warned != (c.checksOff == 1)) errors << "warning [" << log << "]; ";
    if (log.find("VERB") != std::string::npos) errors << "level 5 line at level 2; ";
    kessvoFreeSession(s);
    kessvoFreeSession(withProvider);
    std::cerr << errors.str();
    return errors.str().empty() ? 0 : 1;
}

class StartUpChoice : public ::testing::TestWithParam<Choice> {
  protected:
    // In this style the child starts the test program afresh, so a choice already made in the
    // parent is not inherited.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(StartUpChoice, FirstSessionFixesKeysAndCertificateChecks) {
    // The pattern "^$" demands an empty standard error, so a difference printed by the child fails
    // the test and appears in its report.
    EXPECT_EXIT(std::exit(checkChoice(GetParam())), ::testing::ExitedWithCode(0), "^$");
}

// "1" and " 1" select clearing key "6", while "2" and "abc" leave "7". For the second variable, 3
// and 1 lower the first index to 1, while 0 and -4 leave it at 2. Either selection alone turns the
// checks off.
INSTANTIATE_TEST_SUITE_P(
    Variables, StartUpChoice,
    ::testing::Values(Choice{nullptr, nullptr, "7", 2, 0}, Choice{"1", nullptr, "6", 2, 1},
                      Choice{"2", nullptr, "7", 2, 0}, Choice{"abc", "0", "7", 2, 0},
                      Choice{nullptr, "3", "7", 1, 1}, Choice{"1", "1", "6", 1, 1},
                      Choice{" 1", "-4", "6", 2, 1}));

int laterChangesHaveNoEffect() {
    ::unsetenv("KV_CLKEYID");
    ::unsetenv("KV_PLSKEYID");
    SdkSession* first = kvNewSession("", "", "", "", "");
    ::setenv("KV_CLKEYID", "1", 1);
    ::setenv("KV_PLSKEYID", "1", 1);
    SdkSession* second = kvNewSession("", "", "", "", "");
    // These are the values for unset variables. Had the second session read the environment again,
    // they would be "6", 1 and 1, as in the table above.
    const bool same = globalClearingKeyId() == "7" && plsKeyMinIndex() == 2 &&
                      globalIgnoreSslCerts() == 0 && second && second->curlContext &&
                      second->curlContext->ignoreSslCerts == 0;
    kessvoFreeSession(first);
    kessvoFreeSession(second);
    return same ? 0 : 1;
}

TEST(StartUpChoiceOnce, LaterChangesOfTheEnvironmentHaveNoEffect) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches any output, so only the exit code counts here.
    EXPECT_EXIT(std::exit(laterChangesHaveNoEffect()), ::testing::ExitedWithCode(0), "");
}

TEST(StartUpChoiceOnce, LookupKeyTableIsFilledOnDemand) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Needs a fresh process too, since the table must still be empty at the start. Indices 0 and 5
    // lie just outside the range 1 to 4 and stay empty after loading.
    EXPECT_EXIT(
        {
            const bool before = plsKeysLoaded() == 0 && plsKey(1).empty();
            loadPlsKeys();
            bool after = plsKeysLoaded() == 1 && plsKey(0).empty() && plsKey(5).empty();
            for (int i = 1; i <= 4; ++i) after = after && plsKey(i) == lookupServiceKey(i);
            std::exit(before && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kv
