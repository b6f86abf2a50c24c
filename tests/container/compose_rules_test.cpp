// The small rules of composing that need no provider: the message-key XOR, the protocol letters,
// the one-recipient test of payment requests, and the reduction of provider file names.
#include <gtest/gtest.h>

#include "container/composer.h"
#include "container/enforced_documents.h"
#include "container/payment_request.h"
#include "container/transaction.h"
#include "foundation/thread_state.h"

namespace kv {
namespace {

// The digits are lined up from the left and the rest of the longer text is kept: "ABC" with "1"
// gives A^1 = B, then "BC". A character that is no hex digit counts as 0, so "zz" with "12" leaves
// "12", and the result is in capitals whatever the case of the input.
TEST(ComposeRules, XorOfHexTexts) {
    struct Case {
        const char* a;
        const char* b;
        const char* result;
    } cases[] = {
        {"0F", "FF", "F0"},
        {"ABC", "1", "BBC"},
        {"", "12", "12"},
        {"12", "", "12"},
        {"ff", "0f", "F0"},
        {"zz", "12", "12"},
        {"1", "ABC", "BBC"},
        {"", "", ""},
        {"0123456789abcdef", "FEDCBA9876543210", "FFFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(xorHexStrings(c.a, c.b), c.result) << c.a << "^" << c.b;
    const std::string a(64, 'A');
    const std::string b(64, '5');
    EXPECT_EQ(xorHexStrings(a, b), std::string(64, 'F'));
}

TEST(ComposeRules, ProtocolLettersAndRecipientCount) {
    for (const char* ok : {"", "A", "B", "C", "P"}) EXPECT_EQ(isValidProtocol(ok), 1) << ok;
    for (const char* bad : {"X", "a", "AB", " ", "P "}) EXPECT_EQ(isValidProtocol(bad), 0) << bad;

    // The separator decides, not the number of addresses: a single address followed by ";" already
    // counts as several, while spaces around it do not.
    EXPECT_EQ(hasMultipleRecipients("ann@example.org"), 0);
    EXPECT_EQ(hasMultipleRecipients(""), 0);
    EXPECT_EQ(hasMultipleRecipients("ann@example.org;"), 1);
    EXPECT_EQ(hasMultipleRecipients("a@x.org,b@x.org"), 1);
    EXPECT_EQ(hasMultipleRecipients(" ann@example.org "), 0);
}

// The session is null in both calls, so the code tells which check came first: 79 for the two
// recipients, 64 once the recipient passes.
TEST(ComposeRules, PaymentRequestRefusesSecondRecipientBeforeTheSession) {
    setLastError(0);
    EXPECT_EQ(kvComposeDunrix(nullptr, "/nonexistent/out.kvc", "", "body",
                              "a@example.org;b@example.org", "s", "", "", 0),
              nullptr);
    EXPECT_EQ(lastError(), 79);
    setLastError(0);
    EXPECT_EQ(kvComposeDunrix(nullptr, "/nonexistent/out.kvc", "", "body", "a@example.org", "s", "",
                              "", 0),
              nullptr);
    EXPECT_EQ(lastError(), 64);  // one recipient passes; the session check comes next
}

// Both kinds of slash end a folder part and what follows the last one is kept. An empty result
// means that no usable name is left, as for "..", "dir/" or a name with a line feed in it.
TEST(ComposeRules, ProviderFileNamesBecomePlainNames) {
    struct Case {
        const char* name;
        const char* plain;
    } cases[] = {
        {"terms.pdf", "terms.pdf"},
        {"../../escape.txt", "escape.txt"},
        {"a\\b\\c.txt", "c.txt"},
        {"/etc/passwd", "passwd"},
        {"..", ""},
        {".", ""},
        {"dir/", ""},
        {"", ""},
        {"bad\nname.txt", ""},
        {"Geschäftsbedingungen.pdf", "Geschäftsbedingungen.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(safeDocumentName(c.name), c.plain) << c.name;
}

}  // namespace
}  // namespace kv
