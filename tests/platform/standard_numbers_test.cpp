// What the library makes lands above the standard numbers a host closed, which stay closed; where
// no number above 2 is free, it stays where the kernel put it rather than failing. Each case runs
// in a forked child, whose standard numbers the case closes.
#include "platform/standard_numbers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "platform/unique_fd.h"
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

// "closed" or "open" for each of 0, 1 and 2.
std::string standardNumbers() {
    std::string said;
    for (int number = 0; number < 3; ++number) {
        if (!said.empty()) said += ' ';
        said += ::fcntl(number, F_GETFD) < 0 ? "closed" : "open";
    }
    return said;
}

// The descriptors a way of making them made, or nothing when it failed.
using Maker = std::function<std::vector<int>(const std::string& folder)>;

struct Made {
    const char* what;
    Maker make;
};

std::vector<Made> makers() {
    return {
        {"a file read",
         [](const std::string& folder) -> std::vector<int> {
             UniqueFd fd = openForReading(folder + "/Счёт € 请款 😀.txt");
             return {fd.release()};
         }},
        {"an unnamed file",
         [](const std::string& folder) -> std::vector<int> {
             return {openUnnamedFile(folder).release()};
         }},
        {"a scratch file",
         [](const std::string& folder) -> std::vector<int> {
             return {openScratchFile(folder).release()};
         }},
        {"a pipe",
         [](const std::string&) -> std::vector<int> {
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0) return {};
             aboveStandardNumbers(ends);
             return {ends[0], ends[1]};
         }},
        {"a socket pair",
         [](const std::string&) -> std::vector<int> {
             int ends[2];
             if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
             aboveStandardNumbers(ends);
             return {ends[0], ends[1]};
         }},
    };
}

TEST(StandardNumbers, WhatTheLibraryMakesLandsAboveTheClosedOnes) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("Счёт € 请款 😀.txt"), "x");
    for (const char* closed : {"", "1", "02", "012"}) {
        for (const Made& made : makers()) {
            SCOPED_TRACE(std::string(made.what) + ", closed: " + closed);
            EXPECT_EQ(inHost(closed,
                             [&] {
                                 const std::string before = standardNumbers();
                                 const std::vector<int> fds = made.make(dir.path());
                                 std::string failure;
                                 if (fds.empty()) failure = "nothing made";
                                 for (const int fd : fds) {
                                     const int flags = ::fcntl(fd, F_GETFD);
                                     if (fd < 3 || flags < 0 || (flags & FD_CLOEXEC) == 0)
                                         failure += " made at " + std::to_string(fd);
                                 }
                                 if (standardNumbers() != before)
                                     failure += " standard numbers now " + standardNumbers();
                                 return failure;
                             }),
                      "");
        }
    }
}

// A folder listing holds its descriptor while it is walked: above the closed numbers too.
TEST(StandardNumbers, AListingHeldIsAboveTheClosedOnes) {
    kvtest::TempDir dir;
    kvtest::writeFile(dir.file("Привет.txt"), "x");
    EXPECT_EQ(inHost("012",
                     [&] {
                         FolderListing listing(dir.path());
                         const std::string now = standardNumbers();
                         return now == "closed closed closed" ? std::string() : now;
                     }),
              "");
}

// With no number above 2 free (RLIMIT_NOFILE just above the lowest free number from 3, which the
// first move takes), what was made stays where it is and works; a failed call's -1 is given back,
// errno as it was.
TEST(StandardNumbers, WithNoNumberAbove2FreeItStaysWhereItLanded) {
    EXPECT_EQ(
        inHost("012",
               [] {
                   const int taken = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                   const int spare = ::fcntl(taken, F_DUPFD_CLOEXEC, 3);
                   if (taken != 0 || spare < 3) return std::string("the host's own steps");
                   ::close(spare);
                   const rlimit few{static_cast<rlim_t>(spare) + 1, static_cast<rlim_t>(spare) + 1};
                   if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return std::string("limit");
                   const int moved = aboveStandardNumbers(taken);
                   if (moved != spare || ::fcntl(0, F_GETFD) >= 0)
                       return "moved to " + std::to_string(moved);
                   const int low = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                   errno = ENOENT;
                   const int kept = aboveStandardNumbers(low);
                   if (kept != low || low != 0 || errno != ENOENT)
                       return "kept at " + std::to_string(kept);
                   errno = EMFILE;
                   if (aboveStandardNumbers(-1) != -1 || errno != EMFILE)
                       return std::string("a failure changed");
                   return std::string();
               }),
        "");
}

}  // namespace
}  // namespace rt
