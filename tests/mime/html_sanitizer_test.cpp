/*
 * Checks that the sanitizer swaps listed words inside tags for one random word per call and leaves
 * text outside tags alone. As that word can't be known beforehand, the tests read it out of the
 * result and build the expected text around it. The last test checks the random string generator
 * by itself.
 */
#include "mime/html_sanitizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using kv::randomAlphaNumeric;
using kv::sanitizeHtml;

// The replacement word of one call, taken from where "onclick" stood.
std::string wordIn(const std::string& out, const std::string& before) {
    // Seven characters are the "s" and six random ones. A missing marker gives an empty word, so
    // the comparison that follows fails instead of reading past the end.
    const size_t at = out.find(before);
    return at == std::string::npos ? "" : out.substr(at + before.size(), 7);
}

TEST(SanitizeHtml, ReplacesListedWordsInsideTagsOnly) {
    const std::string out =
        sanitizeHtml("<a onClick=\"go()\" href=\"javascript:evil()\">Hi onclick</a>");
    const std::string word = wordIn(out, "<a ");
    ASSERT_TRUE(std::regex_match(word, std::regex("s[0-9A-Za-z]{6}"))) << out;
    EXPECT_EQ(out, "<a " + word + "=\"go()\" href=\"" + word + "evil()\">Hi onclick</a>");
    const std::string img = sanitizeHtml("<img src=x onerror=\"eval(1)\"><p>eval</p>");
    const std::string w = wordIn(img, "src=x ");
    EXPECT_EQ(img, "<img src=x " + w + "=\"" + w + "(1)\"><p>eval</p>");
    // The match starts at "script:" in the first value, so "vb" stays, while in the second it
    // covers "JavaScript :" with the blank before the colon.
    const std::string v = sanitizeHtml("<a href='vbscript:x' b='JavaScript :y'>");
    const std::string w2 = wordIn(v, "href='vb");
    EXPECT_EQ(v, "<a href='vb" + w2 + "x' b='" + w2 + "y'>");
}

TEST(SanitizeHtml, UnterminatedTagAndRestAreDropped) {
    EXPECT_EQ(sanitizeHtml("a < b"), "a ");
    EXPECT_EQ(sanitizeHtml("plain onload text"), "plain onload text");
    EXPECT_EQ(sanitizeHtml("<b>x</b>tail"), "<b>x</b>tail");
}

TEST(SanitizeHtml, OneWordPerCallDifferentBetweenCalls) {
    const std::string html = "<img onerror=x onload=y>";
    const std::string a = sanitizeHtml(html), b = sanitizeHtml(html);
    const std::string wa = wordIn(a, "<img ");
    EXPECT_EQ(a, "<img " + wa + "=x " + wa + "=y>");
    EXPECT_NE(a, b);  // equal only with a chance of about 1 in 10^10
}

TEST(RandomAlphaNumeric, LengthAndAlphabet) {
    EXPECT_EQ(randomAlphaNumeric(0), "");
    EXPECT_EQ(randomAlphaNumeric(-3), "");
    const std::string s = randomAlphaNumeric(2000);
    EXPECT_TRUE(std::regex_match(s, std::regex("[0-9A-Za-z]{2000}")));
    // Digits come about half the time; letters in both cases.
    const auto digits = std::count_if(s.begin(), s.end(), ::isdigit);
    // With a half chance per character, 2000 characters give about 1000 digits with a deviation
    // near 22, so these bounds leave wide room. An even choice among all 62 characters would give
    // about 323 and fail.
    EXPECT_GT(digits, 800);
    EXPECT_LT(digits, 1200);
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), ::islower));
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), ::isupper));
}

}  // namespace
