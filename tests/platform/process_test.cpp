/*
 * Runs small real programs through runProcessCapture and runProcess and checks what comes back.
 * The return value tells whether the program could be started (0, 69 or 77 here), while its own
 * ending arrives separately through the status pointer, which may be null.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace rt {
namespace {

using kvtest::TempDir;

TEST(RunProcess, EveryArgumentArrivesAsGiven) {
    TempDir dir;
    const std::string marker = dir.file("injected");
    // printf repeats its format for each further argument, so a split, joined or dropped argument
    // would change the brackets.
    const std::vector<std::string> argv = {
        "printf", "[%s]", "My Report.pdf", "it's \"quoted\"", "  ", "$(touch " + marker + ")",
        "a;b|c"};
    std::string out;
    int status = -1;
    ASSERT_EQ(runProcessCapture(argv, "", &out, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "[My Report.pdf][it's \"quoted\"][  ][$(touch " + marker + ")][a;b|c]");
    EXPECT_EQ(fileSize(marker), -1) << "no shell may interpret an argument";
}

TEST(RunProcess, ReportsExitStatusAndSignals) {
    int status = -1;
    std::string out;
    EXPECT_EQ(runProcessCapture({"false"}, "", &out, &status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(runProcessCapture({"sh", "-c", "kill -TERM $$"}, "", &out, &status), 0);
    // An ending by signal is reported as 128 plus its number: SIGTERM is 15, giving 143.
    EXPECT_EQ(status, 128 + 15);
}

TEST(RunProcess, CapturesStandardOutputOnly) {
    std::string out;
    ASSERT_EQ(runProcessCapture({"sh", "-c", "echo out; echo err >&2"}, "", &out, nullptr), 0);
    EXPECT_EQ(out, "out\n");
}

TEST(RunProcess, CapturesLargeOutputWhole) {
    std::string out;
    // This exceeds a pipe's usual capacity, so the output must be drained while the child still
    // runs.
    ASSERT_EQ(runProcessCapture({"head", "-c", "3000000", "/dev/zero"}, "", &out, nullptr), 0);
    EXPECT_EQ(out.size(), 3000000u);
}

TEST(RunProcess, RunsInTheWorkingFolder) {
    TempDir dir;
    std::string out;
    ASSERT_EQ(runProcessCapture({"pwd"}, dir.path(), &out, nullptr), 0);
    EXPECT_EQ(out, dir.path() + "\n");
    EXPECT_EQ(runProcessCapture({"pwd"}, dir.file("missing"), &out, nullptr), 69);
}

TEST(RunProcess, RefusesWhatCannotRun) {
    std::string out;
    EXPECT_EQ(runProcessCapture({"kv-no-such-program-here"}, "", &out, nullptr), 69);
    EXPECT_EQ(runProcessCapture({"/nonexistent/prog"}, "", &out, nullptr), 69);
    EXPECT_EQ(runProcessCapture({}, "", &out, nullptr), 77);
    EXPECT_EQ(runProcessCapture({""}, "", &out, nullptr), 77);
    // The explicit length keeps the NUL inside the string; exec arguments end at a NUL, so this
    // one could not arrive whole.
    EXPECT_EQ(runProcessCapture({"echo", std::string("a\0b", 3)}, "", &out, nullptr), 77);
    EXPECT_EQ(runProcessCapture({"echo"}, "", nullptr, nullptr), 77);
}

TEST(RunProcess, WithoutHandlerOutputIsDiscarded) {
    int status = -1;
    EXPECT_EQ(runProcess({"echo", "x"}, "", nullptr, &status), 0);
    EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace rt
