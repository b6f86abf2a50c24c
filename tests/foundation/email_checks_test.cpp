/*
 * Runs mail address checks at three levels: one address giving a number, one address giving text,
 * and a separated list giving its failing entries. The number is 0 for a pass and 77 for a
 * failure, while both text results are empty when nothing fails. The tables pin what the
 * domain-only flag changes. The last test repeats the calls from eight threads at once and counts
 * wrong answers.
 */
#include "foundation/email_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kv {
namespace {

struct AddressCase {
    std::string address;
    int full;        // result with domainOnly false
    int domainOnly;  // result with domainOnly true
};

TEST(IsValidEmail, Table) {
    const AddressCase cases[] = {
        // passing
        {"first.last+tag@example.com", 0, 0},
        {"o'brien@example.com", 0, 0},
        {"x@1.2", 0, 0},
        {"a!#$%&'*+/=?^_`{|}~-@b.c", 0, 0},
        {"UPPER@Example.CO", 0, 0},
        {"a@b-c.d-e.f", 0, 0},
        // failing
        {"", 77, 77},
        {"a@@b.c", 77, 77},
        {"a@b@c.d", 77, 77},
        {"ab.cd", 77, 77},
        {"a@localhost", 77, 77},
        {".a@b.c", 77, 77},
        {"a.@b.c", 77, 77},
        {"a..b@c.d", 77, 77},
        {"a@-b.c", 77, 77},
        {"a@b-.c", 77, 77},
        {"a@b.c-", 77, 77},
        {"a@b..c", 77, 77},
        {" a@b.c", 77, 77},
        {"a@b.c ", 77, 77},
        {"a b@c.d", 77, 77},
        {"a@b.c\n", 77, 77},  // a final line feed would end a mail's header block
        {"a@b.c\r\n", 77, 77},
        {"a@b.c\r", 77, 77},
        {"a@b.c\nx@y.z", 77, 77},
        {"\na@b.c", 77, 77},
        {"@b.c\n", 77, 77},
        {"é@b.c", 77, 77},
        {"a@bü.c", 77, 77},
        {"a@b.c\xFF", 77, 77},  // ill-formed UTF-8
        {"Name <a@b.c>", 77, 77},
        // "@" and a domain alone pass only with the flag
        {"@example.com", 77, 0},
        {"@1.2", 77, 0},
        {"@localhost", 77, 77},
        {"@", 77, 77},
    };
    // Both modes run on the same address, so a row like "@example.com" pins 77 for the full check
    // and 0 with the flag.
    for (const AddressCase& c : cases) {
        EXPECT_EQ(isValidEmail(c.address, false), c.full) << c.address;
        EXPECT_EQ(isValidEmail(c.address, true), c.domainOnly) << c.address;
    }
}

TEST(CheckMailaddress, ReportsTheAddressAsGiven) {
    // Empty text comes back as an empty result, which a caller can't tell apart from a pass.
    EXPECT_EQ(checkMailaddress("", false), "");
    EXPECT_EQ(checkMailaddress("a@b.c", false), "");
    EXPECT_EQ(checkMailaddress("  a@b.c  ", false), "");   // trimmed for the check
    EXPECT_EQ(checkMailaddress("word ", false), "word ");  // untrimmed in the result
    EXPECT_EQ(checkMailaddress("a@b.c\n", false), "a@b.c\n");
    EXPECT_EQ(checkMailaddress("\ta@b.c", false), "\ta@b.c");  // only blanks are trimmed
    EXPECT_EQ(checkMailaddress("@b.c", false), "@b.c");
    EXPECT_EQ(checkMailaddress(" @b.c", true), "");
}

TEST(CheckMailaddressList, Table) {
    struct Case {
        std::string list;
        std::string separator;
        bool domainOnly;
        // Failing entries are joined with one blank. Blanks inside an entry are dropped, so "
        // other one " is reported as "otherone", but a line feed stays and makes its entry fail.
        std::string failing;
    };
    const Case cases[] = {
        {"", "", false, ""},
        {",,a@b.c,,,", "", false, ""},
        {";;;", "", false, ""},
        {"a@b.c; c@d.e", "", false, ""},
        {"a@b.c,,wrong,x@nodot", "", false, "wrong x@nodot"},
        {" wrong ; a@b.c , other one ", "", false, "wrong otherone"},
        {"Name <a@b.c>", "", false, "Name<a@b.c>"},
        {"a@b.c|b", "|", false, "b"},
        {"a@b.c and c@d.e", " and ", false, ""},
        {"a@b.c and bad", " and ", false, "bad"},
        {"a@b.c\n,c@d.e", "", false, "a@b.c\n"},
        {"@b.c,a@b.c", "", true, ""},
        {"@b.c,a@b.c", "", false, "@b.c"},
        // Empty entries anywhere are skipped; what follows them is still checked.
        {"a@b.c,,,,bad1;;;bad2", "", false, "bad1 bad2"},
        {"a@b.c||bad", "|", false, "bad"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkMailaddressList(c.list, c.separator, c.domainOnly), c.failing) << c.list;
}

TEST(EmailChecks, ThreadsCheckTogether) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The index is captured by value because the loop goes on changing it. Each thread adds
        // only to its own element, so the counters need no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                wrong[t] += isValidEmail("user" + std::to_string(i) + "@example.com", false) != 0;
                wrong[t] += isValidEmail("@example.com", true) != 0;
                wrong[t] += checkMailaddressList("x@y.z;bad", "", false) != "bad";
            }
        });
    }
    // Joining first makes the threads' writes visible to the reads below.
    for (auto& th : threads) th.join();
    for (int n : wrong) EXPECT_EQ(n, 0);
}

}  // namespace
}  // namespace kv
