// The standard numbers a host closed are held by stand-ins while the library works: what is
// opened meanwhile lands above them, they are closed again at the end, and what the host put at
// one of them meanwhile stays the host's. Each case runs in a forked child, whose standard numbers
// the case closes.
#include "platform/standard_numbers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace rt {
namespace {

// Runs `body` in a forked child after closing the numbers in `closed` ("012", say); "" when the
// body returned "", else what it returned or how the child ended.
std::string inHost(const std::string& closed, const std::function<std::string()>& body) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::fcntl(report[1], F_DUPFD_CLOEXEC, 10);
        for (const char n : closed) ::close(n - '0');
        const std::string failure = body();
        if (::write(out, failure.data(), failure.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failure;
    char chunk[512];
    for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            failure.append(chunk, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(report[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        failure += " (the child ended with status " + std::to_string(status) + ")";
    return failure;
}

// "closed", "stand-in" (a close-on-exec read end of a pipe without a writer) or "open", for each
// of 0, 1 and 2.
std::string standardNumbers() {
    std::string said;
    for (int number = 0; number < 3; ++number) {
        const int descriptorFlags = ::fcntl(number, F_GETFD);
        struct stat st {};
        char byte = 0;
        if (!said.empty()) said += ' ';
        if (descriptorFlags < 0)
            said += "closed";
        else if (::fstat(number, &st) == 0 && S_ISFIFO(st.st_mode) &&
                 (::fcntl(number, F_GETFL) & O_ACCMODE) == O_RDONLY &&
                 (descriptorFlags & FD_CLOEXEC) != 0 && ::read(number, &byte, 1) == 0)
            said += "stand-in";
        else
            said += "open";
    }
    return said;
}

// A socket pair made while held, as libcurl makes its wake-up pair: both ends above 2. Writing to
// a number in `closed` fails as on a closed one.
std::string madeWhileHeld(const std::string& closed) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return "no pair";
    std::string failure;
    if (pair[0] <= 2 || pair[1] <= 2)
        failure = "a pair at " + std::to_string(pair[0]) + " and " + std::to_string(pair[1]);
    ::close(pair[0]);
    ::close(pair[1]);
    for (const char n : closed)
        if (::write(n - '0', "x", 1) >= 0 || errno != EBADF)
            failure += std::string(" a write to ") + n + " did not fail";
    return failure;
}

TEST(StandardNumbers, ClosedOnesAreHeldWhileHeldAndClosedAgainAfter) {
    struct Case {
        std::string closed, during, after;
    };
    const Case cases[] = {
        {"", "open open open", "open open open"},
        {"1", "open stand-in open", "open closed open"},
        {"2", "open open stand-in", "open open closed"},
        {"02", "stand-in open stand-in", "closed open closed"},
        {"012", "stand-in stand-in stand-in", "closed closed closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("closed: " + c.closed);
        EXPECT_EQ(inHost(c.closed,
                         [&] {
                             std::string during, made;
                             {
                                 const StandardNumbersHeld held;
                                 during = standardNumbers();
                                 made = madeWhileHeld(c.closed);
                             }
                             const std::string after = standardNumbers();
                             if (during != c.during || after != c.after || !made.empty())
                                 return "during: " + during + ", after: " + after + ". " + made;
                             return std::string();
                         }),
                  "");
    }
}

// While held, the host puts a file of its own at 1 (dup2), and closes the stand-in at 2 and opens
// a file of its own, which takes 2: both stay the host's when the hold ends, and 0 is closed again.
TEST(StandardNumbers, WhatTheHostPutsAtANumberMeanwhileStaysTheHosts) {
    kvtest::TempDir dir;
    const std::string path = dir.file("host € 日志.log");
    EXPECT_EQ(inHost("012",
                     [&] {
                         struct stat put {
                         }, opened{};
                         {
                             const StandardNumbersHeld held;
                             const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
                             if (fd < 0 || ::dup2(fd, 1) != 1 || ::close(fd) != 0 ||
                                 ::close(2) != 0 ||
                                 ::open(path.c_str(), O_RDONLY | O_CLOEXEC) != 2 ||
                                 ::fstat(1, &put) != 0 || ::fstat(2, &opened) != 0)
                                 return std::string("the host's own steps failed");
                         }
                         struct stat at1 {
                         }, at2{};
                         const std::string after = standardNumbers();
                         if (after != "closed open open" || ::fstat(1, &at1) != 0 ||
                             at1.st_ino != put.st_ino || ::fstat(2, &at2) != 0 ||
                             at2.st_ino != opened.st_ino)
                             return "after: " + after;
                         return std::string();
                     }),
              "");
}

// Holds nest, in any order of ending: the stand-ins go with the last. A number the host closes
// while one is held is taken by the next hold.
TEST(StandardNumbers, TheLastHoldEndsIt) {
    EXPECT_EQ(inHost("1",
                     [] {
                         std::string said;
                         std::optional<StandardNumbersHeld> first, second;
                         first.emplace();
                         ::close(2);
                         said += standardNumbers() + " | ";
                         second.emplace();
                         said += standardNumbers() + " | ";
                         first.reset();
                         said += standardNumbers() + " | ";
                         second.reset();
                         said += standardNumbers();
                         const std::string expected =
                             "open stand-in closed | open stand-in stand-in | "
                             "open stand-in stand-in | open closed closed";
                         return said == expected ? std::string() : said;
                     }),
              "");
}

}  // namespace
}  // namespace rt
