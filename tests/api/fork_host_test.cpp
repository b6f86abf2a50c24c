// The release library in a threaded C host that forks while its threads are in calls
// (tests/api/forking_host.c): a child's calls return, whatever export class the parent's threads
// were in at the fork (getters on a handle, logins, extractions), its I/O included, and a child's
// I/O leaves the parent's kept connection to the parent alone.
#include <string>
#include <vector>

#include "api/host_run.h"
#include "api/provider_fixture.h"
#include "platform/file.h"

namespace kvtest {
namespace {

std::string forkHost() {
    return std::string(KV_BINARY_DIR) + "/bin/test_api_forking_host";
}

class ForkHostTest : public ProviderTest {
  protected:
    void SetUp() override {
        ProviderTest::SetUp();
        library_ = hostLibrary(std::string(KV_RELEASE_BUILD_DIR) + "/lib/libkessvo2.so");
        if (rt::fileSize(library_) < 0)
            GTEST_SKIP() << "no release library at " << library_ << " (scripts/build-release)";
        providerData_ = dir_.file("provider.data");
        writeFile(providerData_, standin().providerData());
    }

    std::vector<std::string> account(const std::string& user) {
        const StandinAccount* a = standin().account(user);
        const std::string identity = dir_.file(user + ".id");
        writeFile(identity, a->identities.at(0).identityText);
        return {user, a->password, identity};
    }

    std::vector<std::string> arguments(const std::string& mode) {
        return {forkHost(), mode, library_, standin().caFile(), standin().url(), providerData_};
    }

    std::string library_, providerData_;
};

// The fork table: for each export class the parent's three threads call while the main thread
// forks, every child's calls (a getter on a handle, a new session, a login, an extraction) return
// with the right answers within their time. Before the registry and the other process-wide locks
// were taken over a fork, a child hung at its first handle call in a few of every hundred.
TEST_F(ForkHostTest, ChildrenOfAThreadedHostFinishTheirCalls) {
    const std::string attachment = file("Gabel € 叉 😀.txt", std::string(100000, 'g') + "שלום");
    for (const char* parent : {"getters", "login", "extract"}) {
        SCOPED_TRACE(parent);
        std::vector<std::string> args = arguments("table");
        for (const char* user : {"alice", "bob"})
            for (const std::string& a : account(user)) args.push_back(a);
        args.insert(args.end(), {attachment, dir_.file("out"), parent, "100"});
        const HostRun run = runHost(args);
        ASSERT_TRUE(run.exitedWith0()) << run.status;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"children 100 ok 100 hung 0 failed 0"}));
    }
}

// A child that logs in while its parent is idle connects anew: the parent's kept connection stays
// the parent's, whole, and its next login goes over it without a new connection.
TEST_F(ForkHostTest, AChildsRequestLeavesTheParentsConnectionAlone) {
    std::vector<std::string> args = arguments("pool");
    for (const std::string& a : account("alice")) args.push_back(a);
    args.push_back(std::to_string(standin().port()));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const HostRun run = runHost(args);
        ASSERT_TRUE(run.exitedWith0()) << run.status;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"child 1 parent 1 kept 1 new 0"}));
    }
}

}  // namespace
}  // namespace kvtest
