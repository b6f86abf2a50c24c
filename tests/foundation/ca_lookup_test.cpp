/*
 * Checks which paths are offered as places for CA certificates and which of them is picked. The
 * candidates depend on HOME, on two KV_ variables and on a developer flag, so the tests set the
 * variables they rely on through ScopedEnv before asking for the list. Choosing is tested apart
 * from listing, by giving firstExistingPath lists of files and folders made in a temporary folder.
 */
#include "foundation/ca_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/file.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::ScopedEnv;

using kvtest::TempDir;
using kvtest::writeFile;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(FindCACerts, FindsTheDebianBundle) {
    const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
    // A negative size means there is no such file, and the test has nothing to find.
    if (rt::fileSize(bundle) < 0) GTEST_SKIP() << "no system CA bundle here";
    EXPECT_EQ(FindCACerts(), bundle);
}

TEST(CaCandidates, ReleaseBuildsNeverLookRelativeToTheCurrentFolder) {
    ScopedEnv home("HOME", "/home/someone");
    ScopedEnv a("KV_INCLUDES", nullptr);
    ScopedEnv b("KV_INCLUDES_COMPILER", nullptr);
    const auto release = caCandidates(false);
    for (const auto& candidate : release) {
        // The list may hold empty entries, which have no first character to check.
        if (!candidate.empty()) {
            EXPECT_EQ(candidate[0], '/') << candidate;
        }
    }
    EXPECT_EQ(release.front(), "/etc/ssl/certs/ca-certificates.crt");
    EXPECT_TRUE(contains(release, "/etc/ssl/certs/"));
    EXPECT_TRUE(contains(release, "/etc/pki/tls/certs/ca-bundle.crt"));
    EXPECT_TRUE(contains(release, "/home/someone/kessvo/cacerts.pem"));
    EXPECT_TRUE(contains(caCandidates(true), "third-party/cacert.pem"));
}

TEST(CaCandidates, DeveloperVariablesAreJoinedAsGiven) {
    ScopedEnv a("KV_INCLUDES", "/src/a/");
    ScopedEnv b("KV_INCLUDES_COMPILER", "/src/b");
    for (const bool developer : {false, true}) {
        const auto list = caCandidates(developer);
        EXPECT_TRUE(contains(list, "/src/a/third-party/cacert.pem"));
        // No slash is put in between, so "/src/b" gives "/src/bthird-party/cacert.pem"; a variable
        // needs its own trailing slash.
        EXPECT_TRUE(contains(list, "/src/bthird-party/cacert.pem"));
    }
    const auto list = caCandidates(false);
    // Order decides when both files exist: the KV_INCLUDES_COMPILER path is tried before the
    // KV_INCLUDES one.
    EXPECT_LT(std::find(list.begin(), list.end(), "/src/bthird-party/cacert.pem"),
              std::find(list.begin(), list.end(), "/src/a/third-party/cacert.pem"));
}

TEST(CaCandidates, ABundleUnderKvIncludesIsFound) {
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.file("third-party").c_str(), 0700), 0);
    writeFile(dir.file("third-party/cacert.pem"), "pem");
    const std::string folder = dir.path() + "/";
    ScopedEnv a("KV_INCLUDES", folder.c_str());
    // This folder is never created, so a candidate under HOME passes the prefix filter below but
    // cannot be the one found.
    ScopedEnv home("HOME", dir.file("nohome").c_str());
    // Only the candidates this test controls; the system ones exist on this machine.
    std::vector<std::string> ours;
    for (const auto& c : caCandidates(false))
        if (c.rfind(dir.path(), 0) == 0) ours.push_back(c);
    EXPECT_EQ(firstExistingPath(ours), dir.file("third-party/cacert.pem"));
}

TEST(FirstExistingPath, KindsOrderAndEmptyEntries) {
    TempDir dir;
    writeFile(dir.file("empty.pem"), "");
    writeFile(dir.file("file"), "x");
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    // Existence is enough: the empty file wins over the later one with content, after the empty
    // entry and the missing path are passed over.
    EXPECT_EQ(firstExistingPath({"", dir.file("missing"), dir.file("empty.pem"), dir.file("file")}),
              dir.file("empty.pem"));
    // A trailing slash asks for a folder and its absence for a file, so "file/" and "folder" both
    // fail and "folder/" matches.
    EXPECT_EQ(firstExistingPath({dir.file("file") + "/", dir.file("folder"), dir.file("folder/")}),
              dir.file("folder/"));
    EXPECT_EQ(firstExistingPath({dir.file("file") + "/", dir.file("folder")}), "");
    EXPECT_EQ(firstExistingPath({}), "");
}

}  // namespace
}  // namespace kv
