// The CA bundle a host hands over with kessvoSetCACertFile decides whom the library trusts. The
// program runs the library in its production setting (no development keys), so certificate
// checks are on.
#include <unistd.h>

#include <cstdlib>

#include "api/library_fixture.h"
#include "support/standin_provider.h"

namespace kvtest {
namespace {

class CaFileTest : public LibraryTest {
  protected:
    static void SetUpTestSuite() {
        ::unsetenv("KV_PLSKEYID");
        ::unsetenv("KV_CLKEYID");
        ::unsetenv("KV_IGNORESSL");
        standin_ = std::make_unique<StandinProvider>();
        if (!standin_->start()) startError_ = standin_->error();
    }
    static void TearDownTestSuite() { standin_.reset(); }
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(standin_->running()) << startError_;
    }

    static inline std::unique_ptr<StandinProvider> standin_;
    static inline std::string startError_;
};

TEST_F(CaFileTest, OnlyTheHandedOverCaIsTrusted) {
    const int64_t s = newSession();
    ASSERT_NE(s, 0);
    const std::string page = standin_->url() + "/connCheck.html";
    EXPECT_EQ(lib().kessvoSetCACertFile(T("/etc/ssl/certs/ca-certificates.crt")), 0);
    EXPECT_EQ(R(lib().kessvoGetURL(s, T(page))), "");  // the system's CAs do not know the test CA
    EXPECT_EQ(lastError(), 52);                        // a refused TLS peer says so
    const std::string target = std::string(::testing::TempDir()) + "/ca-file-€-page.html";
    EXPECT_EQ(lib().kessvoGetURLFile(s, T(page), T(target)), 0);
    EXPECT_EQ(lastError(), 52);  // to a file as to memory
    EXPECT_NE(::access(target.c_str(), F_OK), 0);
    EXPECT_EQ(lib().kessvoSetCACertFile(T(standin_->caFile())), 0);
    lib().kessvoGetUsername(0);  // 64, cleared by the fetch that succeeds
    EXPECT_EQ(R(lib().kessvoGetURL(s, T(page))), "<html><body>OK</body></html>");
    EXPECT_EQ(lastError(), 0);
}

}  // namespace
}  // namespace kvtest
