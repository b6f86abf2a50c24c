/*
 * Exercises the functions that fill, clear, print and parse into a CurlRequest, without sending
 * anything. Each test builds its own request, calls the function directly and compares the members
 * afterwards. setCurlRequest puts response.bodyFormat to 2, which tells the two clearing functions
 * apart: clearing the response leaves 2 there, clearing the whole request leaves 0. The context is
 * held as a plain pointer to an object of the caller, so the CurlContext has to outlive its use by
 * the request.
 */
#include "transport/curl_records.h"

#include <gtest/gtest.h>

#include "transport/curl_request.h"

namespace kv {
namespace {

TEST(CurlRecordsTest, SetRequestKeepsFieldsAndSetsUtf8) {
    CurlRequest request;
    // The field and targetFile are filled in before setCurlRequest, which must therefore set its
    // own members one by one and not start from a blank record.
    request.fields["a"].value = "1";
    request.targetFile = "/tmp/x";
    CurlContext ctx;
    EXPECT_EQ(setCurlRequest("https://h/p", request, &ctx, "POST"), 0);
    EXPECT_EQ(request.url, "https://h/p");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.context, &ctx);
    EXPECT_EQ(request.response.bodyFormat, 2);
    EXPECT_EQ(request.fields.size(), 1u);
    EXPECT_EQ(request.targetFile, "/tmp/x");
}

TEST(CurlRecordsTest, ClearResponseKeepsTheRequest) {
    CurlContext ctx;
    CurlRequest request;
    setCurlRequest("https://h/p", request, &ctx, "GET");
    request.fields["data"].value = "x";
    // Every response member checked below for being emptied gets a non-empty value first, so a
    // member that the clearing skips shows up as a failure.
    request.response.httpCode = 404;
    request.response.curlResult = 7;
    request.response.headers.push_back({"", "HTTP/1.1 404 Not Found"});
    request.response.body = "gone";
    request.response.bytesTransferred = 5;
    EXPECT_EQ(CURL_ClearResponse(request), 0);
    EXPECT_EQ(request.url, "https://h/p");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.context, &ctx);
    EXPECT_EQ(request.fields.size(), 1u);
    EXPECT_EQ(request.response.httpCode, 0);
    EXPECT_EQ(request.response.curlResult, 0);
    EXPECT_TRUE(request.response.headers.empty());
    EXPECT_EQ(request.response.body, "");
    EXPECT_EQ(request.response.bytesTransferred, 0);
    EXPECT_EQ(request.response.bodyFormat, 2);
}

// The context here lives on the stack, so clearing may only drop the pointer to it, not free it.
TEST(CurlRecordsTest, ClearRequestEmptiesEverything) {
    CurlContext ctx;
    CurlRequest request;
    setCurlRequest("https://h/p", request, &ctx, "POST");
    request.fields["f"] = {"/tmp/a", 1, {{"X", "y"}}};
    request.uploadSpeedLimit = 10;
    request.response.body = "b";
    EXPECT_EQ(CURL_ClearRequest(request), 0);
    EXPECT_EQ(request.url, "");
    EXPECT_EQ(request.context, nullptr);
    EXPECT_TRUE(request.fields.empty());
    EXPECT_EQ(request.uploadSpeedLimit, 0);
    EXPECT_EQ(request.response.body, "");
    EXPECT_EQ(request.response.bodyFormat, 0);
    // A fully cleared request can be filled again: bodyFormat goes from 0 back to 2, and a null
    // context is accepted.
    setCurlRequest("https://h/q", request, nullptr, "GET");
    EXPECT_EQ(request.response.bodyFormat, 2);
    EXPECT_EQ(request.response.httpCode, 0);
}

TEST(CurlRecordsTest, DumpRequestFields) {
    CurlRequest request;
    EXPECT_EQ(dumpRequestFields(request), "");
    request.fields["a"].value = "1";
    EXPECT_EQ(dumpRequestFields(request), "Field [a] =  Text [1]");

    CurlRequest sample;
    sample.fields["data"].value = "{\"op\":\"x\"}";
    // A field given as {value, 1, headers} is a file part: its value is printed as a Filepath, not
    // as Text. The Headers section appears only if the field has headers, and ", " separates both
    // headers and fields.
    sample.fields["file"] = {"/tmp/a.kvc", 1, {{"Content-Type", "application/octet-stream"}}};
    EXPECT_EQ(dumpRequestFields(sample),
              "Field [data] =  Text [{\"op\":\"x\"}], Field [file] =  Filepath [/tmp/a.kvc] "
              "Headers [Content-Type: application/octet-stream]");

    CurlRequest plainFile;
    plainFile.fields["f"] = {"/tmp/b", 1, {}};
    plainFile.fields["g"] = {"/tmp/c", 1, {{"A", "1"}, {"B", "2"}}};
    EXPECT_EQ(
        dumpRequestFields(plainFile),
        "Field [f] =  Filepath [/tmp/b], Field [g] =  Filepath [/tmp/c] Headers [A: 1, B: 2]");
}

// The status comes from the digits after the first blank of an "HTTP" line; a run of digits no
// status can have gives 0 instead of an overflow.
TEST(CurlHeaderLineTest, StatusDigitsAreBounded) {
    // The limit is on the number of digits, not on the value: nine digits are taken, a tenth gives
    // 0 although it would still fit into int64_t. Leading zeros count too, so the long run ending
    // in 200 also gives 0.
    const struct {
        const char* line;
        int64_t code;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/2   404\r\n", 404},
        {"HTTP/1.1 123456789 Nine\r\n", 123456789},
        {"HTTP/1.1 1234567890 Ten\r\n", 0},
        {"HTTP/1.1 9223372036854775807\r\n", 0},
        {"HTTP/1.1 9999999999999999999 Nineteen\r\n", 0},
        {"HTTP/1.1 000000000000000000000000000000000000000000200\r\n", 0},
        {"HTTP/1.1 OK\r\n", 0},
        {"HTTP/1.1\r\n", 0},
    };
    for (const auto& c : cases) {
        CurlRequest request;
        // No row expects -7, so a 0 in the table proves that the handler wrote it.
        request.response.httpCode = -7;
        EXPECT_EQ(_curl_handleHeader(c.line, request), 0);
        EXPECT_EQ(request.response.httpCode, c.code) << c.line;
        ASSERT_EQ(request.response.headers.size(), 1u);
    }
}

}  // namespace
}  // namespace kv
