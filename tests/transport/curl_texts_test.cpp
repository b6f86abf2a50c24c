/*
 * Checks the two functions that turn libcurl data into text for people: the version line and the
 * error message. The version tests script a FakeCurl, so the expected line does not depend on the
 * installed library. The error test installs no fake and compares with the messages of the real
 * libcurl.
 */
#include "transport/curl_texts.h"

#include <gtest/gtest.h>

#include "transport/curl_binding.h"
#include "transport/fake_curl_support.h"

namespace kv {
namespace {

TEST(CurlVersionTextTest, FieldsAndFeatureWordsInTableOrder) {
    kvtest::FakeCurl fake;
    fake.version.features = CURL_VERSION_IPV6 | CURL_VERSION_SSL;
    EXPECT_EQ(getCurlVersionText(),
              "cURL Version: 7.88.1 (x86_64-pc-linux-gnu) SSLVersion: OpenSSL/3.0.19 "
              "LibZVersion: 1.2.13 Features: SSL IPV6");

    // The words come out in the function's own order, whatever the order of the flags here, and
    // the HTTP2 flag adds no word.
    fake.version.features = CURL_VERSION_IDN | CURL_VERSION_SSPI | CURL_VERSION_ASYNCHDNS |
                            CURL_VERSION_LIBZ | CURL_VERSION_IPV6 | CURL_VERSION_NTLM |
                            CURL_VERSION_SSL | CURL_VERSION_HTTP2;
    EXPECT_EQ(getCurlVersionText().substr(getCurlVersionText().find("Features: ")),
              "Features: SSL NTLM IPV6 LIBZ ADNS SSPI IDNA");
}

TEST(CurlVersionTextTest, MissingFieldsLeaveTheirPlaceEmpty) {
    kvtest::FakeCurl fake;
    // Null pointers must print as nothing, while the labels and blanks around them stay.
    fake.version.ssl_version = nullptr;
    fake.version.libz_version = nullptr;
    fake.version.features = 0;
    EXPECT_EQ(getCurlVersionText(),
              "cURL Version: 7.88.1 (x86_64-pc-linux-gnu) SSLVersion:  LibZVersion:  Features: ");
}

TEST(CurlErrorTextTest, TlsConnectErrorGetsTheProxyHint) {
    ASSERT_EQ(_curl_load(), 1);
    const std::string plain = curlErrorText(35);
    const std::string hint =
        ". Most likely your proxy server intercepts the SSL connection or does not allow you to "
        "connect to all CRL of the certificates. Best to look into the proxy server logfile to "
        "find blocked calls.";
    // Without this check a shorter text would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GT(plain.size(), hint.size());
    EXPECT_EQ(plain.substr(plain.size() - hint.size()), hint);
    EXPECT_EQ(plain.substr(0, plain.size() - hint.size()), "SSL connect error");
    EXPECT_EQ(curlErrorText(0), "No error");
    EXPECT_EQ(curlErrorText(67), "Login denied");
    EXPECT_EQ(curlErrorText(9999), "Unknown error");
}

}  // namespace
}  // namespace kv
