// Files listed for removal when a signal ends the process: each ending signal removes what is
// listed (names in any script, bytes that are no UTF-8), leaves what was forgotten, and still
// ends the process by that signal; a signal the process was started with ignored stays ignored.
#include "platform/ending_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

void touch(const std::string& path) {
    std::ofstream(path) << "decrypted";
}

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int inChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

TEST(EndingSignals, EachSignalRemovesWhatIsListedAndStillEndsTheProcess) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        kvtest::TempDir dir;
        const std::vector<std::string> listed = {
            dir.file("kessvoBodyFile_Ab12Cd.htm"), dir.file("Счёт € 请款.pdf"),
            dir.file("שלום 😀.png"), dir.file(std::string("bad \xff\xfe name"))};
        const std::string forgotten = dir.file("kept.txt");
        const int status = inChild([&] {
            ::signal(number, SIG_DFL);
            for (const std::string& path : listed) {
                touch(path);
                if (!rt::removeOnEndingSignal(path)) ::_exit(3);
            }
            touch(forgotten);
            rt::removeOnEndingSignal(forgotten);
            rt::forgetOnEndingSignal(forgotten);
            if (rt::endingSignalPathCount() != listed.size()) ::_exit(4);
            ::raise(number);
            ::_exit(5);  // not reached: the signal ends the process
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        for (const std::string& path : listed) EXPECT_FALSE(exists(path)) << path;
        EXPECT_TRUE(exists(forgotten));
    }
}

TEST(EndingSignals, AnIgnoredSignalStaysIgnored) {
    kvtest::TempDir dir;
    const std::string path = dir.file("page.htm");
    const int status = inChild([&] {
        ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        touch(path);
        rt::removeOnEndingSignal(path);
        ::raise(SIGHUP);
        ::_exit(7);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(exists(path));
}

TEST(EndingSignals, TheTableIsBoundedAndSlotsAreReused) {
    const int status = inChild([] {
        const std::string tooLong(rt::kEndingSignalPathBytes, 'x');
        if (rt::removeOnEndingSignal(tooLong) || rt::removeOnEndingSignal("")) ::_exit(2);
        std::vector<std::string> paths;
        for (size_t i = 0; i < rt::kEndingSignalSlots; ++i)
            paths.push_back("/nonexistent/kessvo/" + std::to_string(i));
        for (const std::string& p : paths)
            if (!rt::removeOnEndingSignal(p)) ::_exit(3);
        if (rt::removeOnEndingSignal("/nonexistent/one/more")) ::_exit(4);
        rt::forgetOnEndingSignal(paths[7]);
        if (!rt::removeOnEndingSignal("/nonexistent/one/more")) ::_exit(5);
        for (const std::string& p : paths) rt::forgetOnEndingSignal(p);
        rt::forgetOnEndingSignal("/nonexistent/one/more");
        ::_exit(rt::endingSignalPathCount() == 0 ? 0 : 6);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
