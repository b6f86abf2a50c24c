// Library tests against the stand-in provider, set up as a development host would: the
// development lookup and clearing keys (KV_PLSKEYID=1, KV_CLKEYID=1), the stand-in's lookup and
// advertising hosts, and the test CA handed over with kessvoSetCACertFile. Each test has its own
// HOME and TMPDIR.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "api/library_fixture.h"
#include "support/scoped_env.h"
#include "support/standin_provider.h"
#include "support/temp_dir.h"

namespace kvtest {

class ProviderTest : public LibraryTest {
  protected:
    static void SetUpTestSuite() {
        standin_ = std::make_unique<StandinProvider>();
        if (!standin_->start()) {
            startError_ = standin_->error();
            return;
        }
        // Read by the library when its first session is made, and by every lookup / ads request.
        ::setenv("KV_PLSKEYID", "1", 1);
        ::setenv("KV_CLKEYID", "1", 1);
        ::setenv("KV_PLSHOSTS", standin_->lookupHosts().c_str(), 1);
        ::setenv("KV_ADSHOST", ("127.0.0.1:" + std::to_string(standin_->port())).c_str(), 1);
    }
    static void TearDownTestSuite() { standin_.reset(); }

    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(standin_ && standin_->running()) << startError_;
        ASSERT_TRUE(standin_->clearFaults());
        ASSERT_TRUE(standin_->admin("POST", "clear"));
        for (const char* sub : {"home", "tmp", "files", "out"})
            ASSERT_EQ(::mkdir(dir_.file(sub).c_str(), 0700), 0);
        home_ = std::make_unique<ScopedEnv>("HOME", dir_.file("home"));
        tmp_ = std::make_unique<ScopedEnv>("TMPDIR", dir_.file("tmp"));
        lib().kessvoSetCACertFile(T(standin_->caFile()));
        lastError();
    }
    void TearDown() override {
        LibraryTest::TearDown();
        tmp_.reset();
        home_.reset();
    }

    StandinProvider& standin() { return *standin_; }

    // A session of the account with its own identity file when it has one (else the built-in
    // identity); 0 on failure.
    int64_t account(const std::string& user, bool ownIdentity = true) {
        const StandinAccount* a = standin_->account(user);
        if (!a) return 0;
        std::string identity;
        if (ownIdentity && !a->identities.empty()) {
            identity = dir_.file(user + ".id");
            writeFile(identity, a->identities[0].identityText);
        }
        return newSession(standin_->url(), standin_->providerData(), user, a->password, identity);
    }
    int64_t loggedIn(const std::string& user, bool ownIdentity = true) {
        const int64_t s = account(user, ownIdentity);
        return s && lib().kessvoLogin(s) == 1 ? s : 0;
    }

    // bob logs in and opens `container`: the opened container, or 0 with `*failure` saying why
    // (for runs whose checks cannot use the test's assertions, as in a child process).
    int64_t openedByBob(const std::string& container, std::string* failure) {
        const int64_t bob = loggedIn("bob");
        const int64_t opened = bob ? lib().kessvoDecryptContainer(bob, T(container)) : 0;
        if (opened == 0)
            *failure = (bob ? "opening failed with " : "bob cannot log in: ") +
                       std::to_string(lastError());
        return opened;
    }

    // A file below the test's "files" folder.
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.file("files/" + name);
        writeFile(path, bytes);
        return path;
    }

    // The answer of an admin GET, "" when it failed.
    std::string adminGet(const std::string& path) {
        std::string answer;
        return standin_->admin("GET", path, "", &answer) ? answer : "";
    }

    static inline std::unique_ptr<StandinProvider> standin_;
    static inline std::string startError_;
    TempDir dir_;
    std::unique_ptr<ScopedEnv> home_;
    std::unique_ptr<ScopedEnv> tmp_;
};

// Progress calls of the library, recorded.
struct ProgressRecord {
    static inline int begins = 0;
    static inline int ends = 0;
    static inline std::vector<int64_t> percents;
    static inline std::vector<std::u16string> texts;
    static void reset() {
        begins = ends = 0;
        percents.clear();
        texts.clear();
    }
    static int64_t begin() {
        ++begins;
        return 4711;
    }
    static void percent(int64_t context, int64_t p) {
        percents.push_back(context == 4711 ? p : -1);
    }
    static void status(int64_t, const char16_t* text) { texts.emplace_back(text); }
    static void end(int64_t) { ++ends; }
};

}  // namespace kvtest
