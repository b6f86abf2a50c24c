/*
 * Runs the logger against real files and checks line format, level filtering, file handling and
 * result codes. The SharedLoggerTest cases use the process-wide logger, whose level and path the
 * fixture resets around each test, while the others create their own LogSettings records, which
 * must pass InitLogger before use. A replaceable time source makes stamps and counters
 * predictable, and lines are read back from disk to compare them. The final test lets threads and
 * a forked child append to one file.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "foundation/thread_state.h"
#include "platform/clock.h"
#include "platform/log_sink.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

using kvtest::readFile;
using kvtest::TempDir;

// The thread part is optional and the counter needs its leading zeros. Since "." does not match a
// line feed, a match also proves that the text is a single line.
const std::regex kLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d-(0\d{3}|1\d{3}|20[0-4]\d) \[\d+\](:\[[^\]]+\])?: (CRIT|WARN|INFO|FLOW|VERB): .*$)");

// The final line feed adds no empty entry, so the size equals the number of lines written. A
// message with a line feed inside would count as two.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class SharedLoggerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SetLogLevel(0), 0);
        ASSERT_EQ(SetLogFilePath(""), 0);
    }
    // Level, path, time source and thread name live outside the fixture object and would otherwise
    // carry over into the next test.
    void TearDown() override {
        SetLogLevel(0);
        SetLogFilePath("");
        rt::setTimeSource(nullptr);
        currentThreadState().threadName.clear();
    }
    TempDir dir;
};

TEST_F(SharedLoggerTest, WritesNothingUntilBothLevelAndPathAreSet) {
    const std::string path = dir.file("a.log");
    EXPECT_EQ(LogMessage(1, "before anything"), 0);
    SetLogLevel(5);
    EXPECT_EQ(LogMessage(1, "level but no path"), 0);
    SetLogLevel(0);
    SetLogFilePath(path);
    EXPECT_EQ(LogMessage(1, "path but level 0"), 0);
    struct stat st {};
    // A failing stat is the expected outcome: the path does not exist, so not even an empty file
    // was made.
    EXPECT_NE(::stat(path.c_str(), &st), 0) << "no file may be created";
}

TEST_F(SharedLoggerTest, LineIsByteExactForNamedAndUnnamedThreads) {
    // 2024-03-05 09:07:02.037 local time, first counter reading at the same second.
    setenv("TZ", "UTC", 1);
    tzset();
    // The time source counts in microseconds, so the seconds are scaled by a million, and the
    // 37000 added below is 37 ms.
    const int64_t base = 1709629622LL * 1000000;
    rt::setTimeSource([&] { return base + 37000; });
    const std::string path = dir.file("exact.log");
    SetLogFilePath(path);
    SetLogLevel(5);
    LogMessage(3, "X");
    currentThreadState().threadName = "thread_1A2B";
    LogMessage(3, "X");
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 2u);
    const std::string pid = std::to_string(::getpid());
    // The counter is elapsed milliseconds modulo 2048 since this process's first reading,
    // so only its shape is fixed here; everything else is exact.
    const std::regex unnamed("^2024-03-05 09:07:02-\\d{4} \\[" + pid + "\\]: INFO: X$");
    const std::regex named("^2024-03-05 09:07:02-\\d{4} \\[" + pid +
                           "\\]:\\[thread_1A2B\\]: INFO: X$");
    EXPECT_TRUE(std::regex_match(got[0], unnamed)) << got[0];
    EXPECT_TRUE(std::regex_match(got[1], named)) << got[1];
}

TEST_F(SharedLoggerTest, CounterIsMillisecondsModulo2048) {
    int64_t now = 5000LL * 1000000;
    rt::setTimeSource([&] { return now; });
    // Earlier tests may already have started the counter, so its present value is the offset for
    // the expected numbers.
    const int64_t first = rt::elapsedMs();
    const std::string path = dir.file("counter.log");
    SetLogFilePath(path);
    SetLogLevel(5);
    // The steps sit on both sides of the wrap. If first is 0, then 2047 gives 2047, 2048 gives
    // 0000, 4095 gives 2047 again and 123456 gives 0576.
    for (int64_t step : {0, 1, 2047, 2048, 4095, 123456}) {
        now = 5000LL * 1000000 + step * 1000;
        LogMessage(2, "c");
        const auto got = lines(readFile(path));
        char expected[8];
        std::snprintf(expected, sizeof expected, "%04d", static_cast<int>((first + step) % 2048));
        // Date, space, time and hyphen take 10 + 1 + 8 + 1 = 20 characters, so the counter starts
        // at index 20.
        EXPECT_EQ(got.back().substr(20, 4), expected) << "step " << step;
    }
}

TEST_F(SharedLoggerTest, LevelChangesAndInvalidLevels) {
    const std::string path = dir.file("levels.log");
    SetLogFilePath(path);
    EXPECT_EQ(SetLogLevel(5), 0);  // raising from 0: the line is due at 0, so nothing is written
    EXPECT_EQ(readFile(path), "");
    // Levels outside 0 to 5 are refused with 77 and leave the level at 5, as the check after them
    // shows.
    EXPECT_EQ(SetLogLevel(6), 77);
    EXPECT_EQ(SetLogLevel(-1), 77);
    EXPECT_EQ(IsLogLevelEnabled(5), 1);
    // The announcement is an INFO line judged by the old level 5. Judged by the new level 1 it
    // would be dropped.
    EXPECT_EQ(SetLogLevel(1), 0);
    auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with(": INFO: Changing log level to CRIT")) << got[0];
    EXPECT_EQ(IsLogLevelEnabled(2), 0);
    EXPECT_EQ(LogMessage(2, "filtered"), 0);
    EXPECT_EQ(lines(readFile(path)).size(), 1u);
}

TEST_F(SharedLoggerTest, AppendsWithoutTruncatingAndKeepsEmbeddedLineFeeds) {
    const std::string path = dir.file("append.log");
    kvtest::writeFile(path, "old line\n");
    SetLogFilePath(path);
    SetLogLevel(3);
    LogMessage(1, "multi\nline");
    // Setting the same path again must not empty the file or start a new one.
    SetLogFilePath(path);
    LogMessage(1, "again");
    const std::string text = readFile(path);
    EXPECT_TRUE(text.starts_with("old line\n"));
    EXPECT_NE(text.find(": CRIT: multi\nline\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(": CRIT: again\n"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
}

TEST_F(SharedLoggerTest, NewLogFileIsPrivate) {
    const std::string path = dir.file("new.log");
    SetLogFilePath(path);
    SetLogLevel(1);
    ASSERT_EQ(LogMessage(1, "x"), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SharedLoggerTest, FolderOrMissingParentGives69AndWritesNothing) {
    SetLogLevel(5);
    SetLogFilePath(dir.path());
    // The bad path shows up when a line is written, as 69. An empty path handed straight to
    // appendLineToFile is a different case, a refused argument with 77.
    EXPECT_EQ(LogMessage(1, "to a folder"), 69);
    SetLogFilePath(dir.file("missing/x.log"));
    EXPECT_EQ(LogMessage(1, "no parent"), 69);
    EXPECT_EQ(appendLineToFile("x", "", nullptr), 77);
}

// The platform layer cannot call the logger; its lines arrive only once the sink is installed,
// at their own level, and stop again when the sink is taken away.
TEST_F(SharedLoggerTest, PlatformLinesReachTheLoggerOnlyThroughTheInstalledSink) {
    const std::string path = dir.file("platform.log");
    SetLogFilePath(path);
    SetLogLevel(2);
    rt::setLogSink(nullptr);
    rt::platformLog(rt::kPlatformLogWarning, "before the sink");
    installPlatformLogSink();
    rt::platformLog(rt::kPlatformLogWarning, "window refused");
    rt::platformLog(rt::kPlatformLogCritical, "filter failed");
    rt::platformLog(kLogInfo, "above the level");
    // The sink is process-wide and the fixture does not remove it, so it is taken out here.
    rt::setLogSink(nullptr);
    rt::platformLog(rt::kPlatformLogWarning, "after the sink");
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 2u) << readFile(path);
    EXPECT_TRUE(got[0].ends_with(": WARN: window refused")) << got[0];
    EXPECT_TRUE(got[1].ends_with(": CRIT: filter failed")) << got[1];
}

TEST(LoggerRecordTest, RecordOperationsCheckInitialisation) {
    LogSettings record;
    EXPECT_EQ(WriteLogLine(&record, 1, "x"), 99);
    EXPECT_EQ(WriteLogLine(nullptr, 1, "x"), 99);
    EXPECT_EQ(IsLoggerLevelEnabled(&record, 0), 0);
    EXPECT_EQ(SetLoggerLevel(&record, 3), 99);
    EXPECT_EQ(SetLoggerFilePath(&record, "x"), 99);
    EXPECT_EQ(SetLoggerCallback(&record, nullptr), 99);
    // A refused level leaves the record uninitialised, so the valid call after it succeeds. A
    // second call on an initialised record gives 99, the same code as using one too early.
    EXPECT_EQ(InitLogger(&record, 6, "", true), 77);
    EXPECT_FALSE(record.initialised);
    EXPECT_EQ(InitLogger(&record, 2, "", true), 0);
    EXPECT_EQ(InitLogger(&record, 2, "", true), 99);
}

std::vector<std::string> captured;
void capture(const std::string& line) {
    captured.push_back(line);
}

TEST(LoggerRecordTest, CallbackSeesLinesEvenWithoutPath) {
    LogSettings record;
    ASSERT_EQ(InitLogger(&record, 4, "", true), 0);
    SetLoggerCallback(&record, capture);
    captured.clear();
    EXPECT_EQ(WriteLogLine(&record, 4, "flow"), 0);
    // A line above the level is dropped with result 0, so filtering is not an error.
    EXPECT_EQ(WriteLogLine(&record, 5, "verbose"), 0);
    ASSERT_EQ(captured.size(), 1u);
    // The callback gets the fully formatted line without its line feed, as the match and the
    // ending below show.
    EXPECT_TRUE(std::regex_match(captured[0], kLine));
    EXPECT_TRUE(captured[0].ends_with(": FLOW: flow"));
}

TEST(LoggerRecordTest, InitWithoutAppendDeletesNonEmptyFile) {
    TempDir dir;
    const std::string path = dir.file("fresh.log");
    kvtest::writeFile(path, "stale\n");
    LogSettings record;
    // With append set to false the existing file is discarded during initialisation; the line
    // written afterwards is then the only one.
    ASSERT_EQ(InitLogger(&record, 1, path, false), 0);
    WriteLogLine(&record, 1, "new");
    const auto got = lines(readFile(path));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].ends_with("CRIT: new"));
}

// Two logger records (as the library and the client have) in several threads, plus a child
// process, all appending to one file: every line arrives whole.
TEST(LoggerConcurrencyTest, ThreadsAndProcessesNeverTearLines) {
    TempDir dir;
    const std::string path = dir.file("shared.log");
    constexpr int kLinesEach = 2000;
    const std::string payload(300, 'p');

    auto runWriters = [&](const char* who) {
        // Both records point to one file, and each is used by two of the four threads. This covers
        // threads sharing a record as well as separate records that meet only at the file.
        LogSettings a, b;
        InitLogger(&a, 5, path, true);
        InitLogger(&b, 5, path, true);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // t is captured by value because the loop changes it while threads run. The records
            // are captured by reference, which works because the threads are joined before the
            // function returns.
            threads.emplace_back([&, t] {
                currentThreadState().threadName = std::string(who) + std::to_string(t);
                LogSettings& record = t % 2 ? a : b;
                for (int i = 0; i < kLinesEach; ++i) WriteLogLine(&record, 4, payload);
            });
        }
        for (auto& th : threads) th.join();
    };

    // Forks before this test starts any thread, since a child gets only the thread that called
    // fork. The child leaves through _exit, so it runs no destructors or exit handlers and does
    // not go on with the test program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        runWriters("child");
        ::_exit(0);
    }
    runWriters("parent");
    int status = 0;
    // The file is read only after the child has ended, or some of its lines could still be
    // missing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const auto got = lines(readFile(path));
    // Two processes with four threads and 2000 lines each make 16000 lines. The count finds lost
    // or split lines, and the checks below find mixed ones.
    ASSERT_EQ(got.size(), size_t(2 * 4 * kLinesEach));
    for (const auto& line : got) {
        ASSERT_TRUE(std::regex_match(line, kLine)) << line;
        ASSERT_TRUE(line.ends_with(": FLOW: " + payload)) << line;
    }
}

}  // namespace
}  // namespace kv
