// A stand-in provider shared by the tests of one program, with the library set up to trust its
// test CA (certificate checks stay on) and to accept its development-signed provider data.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/thread_state.h"
#include "session/library_globals.h"
#include "session/login.h"
#include "session/provider_request.h"
#include "session/session.h"
#include "support/standin_provider.h"
#include "transport/curl_binding.h"

namespace kvtest {

class StandinSessionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        standin_ = std::make_unique<StandinProvider>();
        // A failed start leaves standin_ set but not running, so the assertion in SetUp stops
        // every test and prints the stored reason.
        if (!standin_->start()) {
            startError_ = standin_->error();
            return;
        }
        kv::setCurlCaCertsFile(standin_->caFile());
        kv::setLibraryGlobalsForTesting("6", 1, 0);
        kv::setRateLimitPauseForTesting(1);
        kv::setConnectRetryPauseForTesting(20);
    }
    static void TearDownTestSuite() {
        standin_.reset();
        kv::setRateLimitPauseForTesting(-1);
        kv::setConnectRetryPauseForTesting(-1);
    }
    void SetUp() override {
        ASSERT_TRUE(standin_ && standin_->running()) << startError_;
        ASSERT_TRUE(standin_->clearFaults());
        ASSERT_TRUE(standin_->admin("POST", "clear"));
        // Set again for each test, because a test may have switched the library to another bundle
        // such as foreignCaFile().
        kv::setCurlCaCertsFile(standin_->caFile());
        kv::setLastError(0);
    }
    void TearDown() override {
        for (kv::SdkSession* s : sessions_) kv::kessvoFreeSession(s);
        sessions_.clear();
    }

    StandinProvider& standin() { return *standin_; }

    // A session with the stand-in as provider and the account's user; null on failure.
    kv::SdkSession* userSession(const std::string& user, const std::string& password,
                                const std::string& identityFile = "") {
        kv::SdkSession* s = kv::kvNewSession(standin_->url(), standin_->providerData(), user,
                                             password, identityFile);
        // The fixture owns the session from here on; a test that wants to free it early has to go
        // through release(), or TearDown would free it a second time.
        if (s) sessions_.push_back(s);
        return s;
    }
    kv::SdkSession* account(const std::string& user) {
        const StandinAccount* a = standin_->account(user);
        return a ? userSession(user, a->password) : nullptr;
    }
    kv::SdkSession* loggedIn(const std::string& user) {
        kv::SdkSession* s = account(user);
        // A session whose login does not return 1 yields null here but stays in sessions_, so it
        // is still freed.
        return s && kv::kessvoLogin(s) == 1 ? s : nullptr;
    }
    void release(kv::SdkSession* s) {
        std::erase(sessions_, s);
        kv::kessvoFreeSession(s);
    }

    // A loopback port on which nothing listens (bound once, then closed again).
    static int closedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind lets the system pick a free one, which getsockname then writes
        // back into address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

    // A CA bundle that does not hold the test CA.
    static std::string foreignCaFile() { return "/etc/ssl/certs/ca-certificates.crt"; }

    static inline std::unique_ptr<StandinProvider> standin_;
    static inline std::string startError_;
    std::vector<kv::SdkSession*> sessions_;
};

// Progress calls of the login, recorded.
struct ProgressLog {
    static inline int begins = 0;
    static inline int ends = 0;
    static inline std::vector<int64_t> percents;
    static inline std::vector<std::u16string> texts;
    // The records are static and keep growing across logins, so call this before the login under
    // test.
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
        // A call with a context other than the one begin() returned is recorded as -1:
        // percent(4711, 40) stores 40, percent(5, 40) stores -1.
        percents.push_back(context == 4711 ? p : -1);
    }
    static void status(int64_t, const char16_t* text) { texts.emplace_back(text); }
    static void end(int64_t) { ++ends; }
    static const kv::ProgressCallbacks* record() {
        // Static, so the returned pointer stays valid after the call.
        static const kv::ProgressCallbacks callbacks{&begin, &percent, &status, &end};
        return &callbacks;
    }
};

}  // namespace kvtest
