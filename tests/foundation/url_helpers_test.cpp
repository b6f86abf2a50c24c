#include "foundation/url_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PartCase {
    std::string url;
    std::string selector;
    std::string part;
};

TEST(GetUrlPart, CutsTheSelectedComponent) {
    const std::string full = "https://server:444/dir/page.php?a=1&b=2#top";
    const std::string auth = "ftp://joe:secret@files.example.com:2121/pub/x.zip";
    const std::vector<PartCase> cases = {
        {full, "/PC/", "https"},
        {full, "/WS/", "server"},
        {full, "/PO/", "444"},
        {full, "/PT/", "dir/page.php"},
        {full, "/PM/", "a=1&b=2"},
        {full, "/US/", ""},
        {full, "/PS/", ""},
        {"server/x", "/PC/", "server/x"},
        {"server/x", "/WS/", "server"},
        {"server/x", "/PO/", ""},
        {"server/x", "/PT/", "x"},
        {"server/x", "/PM/", ""},
        {"server/x", "/US/", ""},
        {"https://server", "/PC/", "https"},
        {"https://server", "/WS/", "server"},
        {"https://server", "/PO/", ""},
        {"https://server", "/PT/", "server"},  // no path: the host comes back
        {"https://server", "/PM/", ""},
        {"https://server:444", "/PO/", "444"},
        {"https://server:444", "/WS/", "server"},
        {auth, "/US/", "joe"},
        {auth, "/PS/", "secret"},
        {auth, "/WS/", "files.example.com"},
        {auth, "/PO/", "2121"},
        {auth, "/PT/", "pub/x.zip"},
        {"https://joe@host/", "/US/", "joe"},
        {"https://joe@host/", "/PS/", ""},
        {"https://joe:@host/", "/PS/", ""},
        {"https://joe:a:b@host/", "/PS/", "a"},              // up to the next ":"
        {"https://server/p?m=a@b", "/US/", "server/p?m=a"},  // the first "@" counts anywhere
        {"https://server/p?m=a@b", "/WS/", "server"},
        {"https://server/p#frag?x", "/PT/", "p"},
        {"https://server/p#frag?x", "/PM/", "x"},  // "?" is searched before "#" is cut
        {"https://server/p?q#f", "/PM/", "q"},
        {"https://server#f", "/WS/", "server"},
        {"https://server?a=1", "/WS/", "server"},
        {"https://server?a=1", "/PT/", "server"},
        {"https://server?a=1", "/PM/", "a=1"},
        {"https://server/ad/banner%20x.png", "/PT/", "ad/banner%20x.png"},
        {"https://s\xc3\xa4rver/\xf0\x9f\x98\x80", "/PT/", "\xf0\x9f\x98\x80"},
        {"https://s\xc3\xa4rver/\xf0\x9f\x98\x80", "/WS/", "s\xc3\xa4rver"},
        {"", "/PC/", ""},
        {"", "/WS/", ""},
        {full, "/pc/", ""},
        {full, "/XX/", ""},
        {full, "", ""},
        {full, "/PC", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kv::getUrlPart(c.url, c.selector), c.part) << c.url << " " << c.selector;
    }
}

// A URL carried inside the query must not cut the outer URL's path and query short.
TEST(GetUrlPart, UrlInsideTheQueryStaysWhole) {
    const std::string url = "https://host/go?next=https://other/x?y=1";
    EXPECT_EQ(kv::getUrlPart(url, "/PC/"), "https");
    EXPECT_EQ(kv::getUrlPart(url, "/WS/"), "host");
    EXPECT_EQ(kv::getUrlPart(url, "/PT/"), "go");
    EXPECT_EQ(kv::getUrlPart(url, "/PM/"), "next=https://other/x?y=1");
}

TEST(GetUrlPart, Ipv6LiteralKeepsItsBrackets) {
    EXPECT_EQ(kv::getUrlPart("https://[::1]:8443/p", "/WS/"), "[::1]");
    EXPECT_EQ(kv::getUrlPart("https://[::1]:8443/p", "/PO/"), "8443");
    EXPECT_EQ(kv::getUrlPart("https://[::1]/p", "/PO/"), "");
    EXPECT_EQ(kv::getUrlPart("https://u:p@[fe80::2]:99/", "/WS/"), "[fe80::2]");
    EXPECT_EQ(kv::getUrlPart("https://u:p@[fe80::2]:99/", "/PO/"), "99");
}

TEST(UrlEncode, EncodesBytesOfTheChosenFormat) {
    const std::vector<std::tuple<std::string, int, std::string>> cases = {
        {"", 2, ""},
        {"A b/x~", 2, "A%20b%2Fx~"},
        {"\xc3\xa4", 2, "%C3%A4"},
        {"\xc3\xa4", 24, "%E4"},
        {"azAZ09-_.~", 2, "azAZ09-_.~"},
        {"a+b=c&d?e#f%", 2, "a%2Bb%3Dc%26d%3Fe%23f%25"},
        {"\n\r\t", 24, "%0A%0D%09"},
        {"\xf0\x9f\x98\x80", 2, "%F0%9F%98%80"},
        {"\xf0\x9f\x98\x80", 24, "%3F"},  // not in Latin-1: one "?" per character
        {"\xe2\x82\xac"
         "1",
         24, "%3F1"},
        {"\xc3\xbf", 24, "%FF"},
        {std::string("ab\0cd", 5), 2, "ab"},  // the text ends at its first zero byte
        {"A b", 25, ""},
        {"A b", 0, ""},
        {"A b", 3, ""},
    };
    for (const auto& [text, format, encoded] : cases) {
        EXPECT_EQ(kv::urlEncode(text, format), encoded) << text << " / " << format;
    }
}

TEST(UrlEncode, LongTextsEncodeWhole) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        text += "a \xc3\xa4";
        expected += "a%20%C3%A4";
    }
    EXPECT_EQ(kv::urlEncode(text, 2), expected);
}

TEST(IsSessionParameter, AcceptsOneNameValuePair) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"sessid=abcd", true},  // 11 characters
        {"sessid=abcde", true},
        {" sessid=abcde ", true},
        {"sessid=abcde&x", false},
        {"&sessid=abcde", false},
        {"x=1", false},
        {"sessionid=", false},  // 10 characters ending in "="
        {"=abcdefghij", true},  // an empty name passes
        {"sessid==abcde", false},
        {"sessid=ab=cde", false},
        {"sessidabcdef", false},
        {"sessid=ab/cde", false},
        {"sessid=ab:cde", false},
        {"sessid=ab#cde", false},
        {"sessid=ab%20e", false},
        {"   x=1      ", false},  // trimmed before the length is taken
        {"", false},
        {"          ", false},
        {"s=\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", false},         // 9 units
        {"s=\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80", true},  // 10 units
        {"sessid=ab cd", true},  // inner blanks stay
        {"sessid=abcd\n", true},
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(kv::isSessionParameter(text), result) << text;
}

}  // namespace
