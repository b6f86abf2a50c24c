#include "transport/curl_log_filter.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

std::string filter(curl_infotype type, const std::string& record) {
    return curlDebugText(type, record.data(), record.size());
}

TEST(CurlLogFilterTest, RecordsAreCutAtZeroAndTrimmed) {
    EXPECT_EQ(filter(CURLINFO_TEXT, "  Trying 127.0.0.1:443...\n"), "  Trying 127.0.0.1:443...");
    EXPECT_EQ(filter(CURLINFO_TEXT, "\n\nline\r\n\n"), "line");
    EXPECT_EQ(filter(CURLINFO_TEXT, std::string("abc\0def", 7)), "abc");
    EXPECT_EQ(filter(CURLINFO_TEXT, ""), "");
    EXPECT_EQ(curlDebugText(CURLINFO_TEXT, nullptr, 0), "");
}

TEST(CurlLogFilterTest, CredentialsInHeadersAreHidden) {
    const std::string sent =
        "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n"
        "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\nauthorization: Bearer tok3n\r\n"
        "Cookie: session=abc123\r\nUser-Agent: x\r\n\r\n";
    EXPECT_EQ(filter(CURLINFO_HEADER_OUT, sent),
              "CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n"
              "Proxy-Authorization: ***\r\nauthorization: ***\r\n"
              "Cookie: ***\r\nUser-Agent: x\r\n");
    EXPECT_EQ(filter(CURLINFO_HEADER_IN, "Set-Cookie: sid=secret; Path=/\r\n"), "Set-Cookie: ***");
    EXPECT_EQ(filter(CURLINFO_HEADER_IN, "HTTP/1.1 200 OK\r\n"), "HTTP/1.1 200 OK");
    EXPECT_EQ(filter(CURLINFO_HEADER_IN, "334 UGFzc3dvcmQ6\r\n"), "334 UGFzc3dvcmQ6");
}

TEST(CurlLogFilterTest, MailAuthenticationNeverShowsWhatTheClientSends) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"EHLO client\r\n", "EHLO client"},
        {"STARTTLS\r\n", "STARTTLS"},
        {"MAIL FROM:<a@example.com>\r\n", "MAIL FROM:<a@example.com>"},
        {"RCPT TO:<b@example.com>\r\n", "RCPT TO:<b@example.com>"},
        {"DATA\r\n", "DATA"},
        {"QUIT\r\n", "QUIT"},
        {"AUTH PLAIN AGFsaWNlAHMzY3JldA==\r\n", "AUTH PLAIN ***"},
        {"AUTH LOGIN\r\n", "AUTH LOGIN"},
        {"YWxpY2U=\r\n", "***"},          // user name answering the LOGIN challenge
        {"czNjcmV0\r\n", "***"},          // password answering the LOGIN challenge
        {"TlRMTVNTUAABAAAA\r\n", "***"},  // an NTLM message
    };
    for (const auto& [record, logged] : cases) {
        SCOPED_TRACE(record);
        EXPECT_EQ(filter(CURLINFO_HEADER_OUT, record), logged);
    }
}

TEST(CurlLogFilterTest, DataIsLoggedBySizeOnly) {
    const std::string body = "{\"password\":\"hunter2\"}";
    EXPECT_EQ(filter(CURLINFO_DATA_OUT, body), "[22 bytes of data sent]");
    EXPECT_EQ(filter(CURLINFO_DATA_IN, body), "[22 bytes of data received]");
    EXPECT_EQ(filter(CURLINFO_SSL_DATA_OUT, body), "[22 bytes of data sent]");
    EXPECT_EQ(filter(CURLINFO_SSL_DATA_IN, body), "[22 bytes of data received]");
}

}  // namespace
}  // namespace kv
