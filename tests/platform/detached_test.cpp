// Programs started detached, named worker threads with their stack, the processors a process may
// use, and folder trees copied without following links.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "support/temp_dir.h"

namespace rt {
namespace {

using kvtest::TempDir;

template <class Done>
bool waitUntil(Done done, int ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(StartDetached, RunsInASessionOfItsOwnWithArgumentsAsGiven) {
    TempDir dir;
    const std::string target = dir.file("out file; $(touch injected)");
    int pid = 0;
    // The child writes its session id and its argument, then waits a little: it must not be in
    // this program's session and must not be waited for by the caller.
    ASSERT_EQ(
        startDetached({"sh", "-c", "cut -d' ' -f6 /proc/$$/stat > \"$1\"; sleep 0.3", "sh", target},
                      dir.path(), &pid),
        0);
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(waitUntil([&] { return fileSize(target) > 0; }));
    std::ifstream in(target);
    long sid = 0;
    in >> sid;
    EXPECT_EQ(sid, long(pid)) << "the child leads a session of its own";
    EXPECT_NE(sid, long(getsid(0)));
    EXPECT_EQ(fileSize(dir.file("injected")), -1);
    // Reaped in the background: once it ended, no zombie of it remains.
    EXPECT_TRUE(waitUntil([&] { return kill(pid, 0) != 0; }));
}

// The entries given reach the program, one of a name the caller has in place of the caller's;
// the rest of the caller's environment comes along.
TEST(StartDetached, AddsAndReplacesVariables) {
    TempDir dir;
    const std::string target = dir.file("environment");
    ASSERT_EQ(setenv("KV_DETACHED_KEPT", "kept", 1), 0);
    ASSERT_EQ(setenv("KV_DETACHED_REPLACED", "old", 1), 0);
    ASSERT_EQ(
        startDetached({"sh", "-c",
                       "printf '%s|%s|%s|%s' \"$KV_DETACHED_KEPT\" \"$KV_DETACHED_REPLACED\" "
                       "\"$KV_DETACHED_ADDED\" \"$(env | grep -c ^KV_DETACHED_REPLACED=)\" "
                       "> \"$1.tmp\" && mv \"$1.tmp\" \"$1\"",
                       "sh", target},
                      "", nullptr, {"KV_DETACHED_REPLACED=new €", "KV_DETACHED_ADDED=a=b Привет"}),
        0);
    ASSERT_TRUE(waitUntil([&] { return fileSize(target) > 0; }));
    EXPECT_EQ(kvtest::readFile(target), "kept|new €|a=b Привет|1");
    unsetenv("KV_DETACHED_KEPT");
    unsetenv("KV_DETACHED_REPLACED");
}

// What the hook adds reaches every program started, waited for or not; an entry the caller
// gives wins over the hook's of the same name, a broken entry of the hook is left out, and
// without the hook nothing is added.
std::vector<std::string> hookEntries() {
    return {"KV_HOOK_ADDED=Привет €", "KV_HOOK_SHARED=hook", "BROKEN", "KV_HOOK_CALLER=hook"};
}

TEST(StartEnvironmentHook, ReachesEveryStartedProgram) {
    TempDir dir;
    ASSERT_EQ(setenv("KV_HOOK_CALLER", "caller", 1), 0);
    const std::string script =
        "printf '%s|%s|%s|%s' \"$KV_HOOK_ADDED\" \"$KV_HOOK_SHARED\" \"$KV_HOOK_CALLER\" "
        "\"$(env | grep -c ^KV_HOOK_)\"";
    const auto detached = [&](const std::vector<std::string>& given) {
        const std::string target = dir.file("detached");
        unlink(target.c_str());
        if (startDetached(
                {"sh", "-c", script + " > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"", "sh", target}, "",
                nullptr, given) != 0 ||
            !waitUntil([&] { return fileSize(target) >= 0; }))
            return std::string("(not started)");
        return kvtest::readFile(target);
    };
    const auto waited = [&] {
        std::string output;
        int status = -1;
        EXPECT_EQ(runProcessCapture({"sh", "-c", script}, "", &output, &status), 0);
        EXPECT_EQ(status, 0);
        return output;
    };

    EXPECT_EQ(detached({}), "||caller|1");
    EXPECT_EQ(waited(), "||caller|1");
    setStartEnvironmentHook(hookEntries);
    EXPECT_EQ(detached({}), "Привет €|hook|hook|3");
    EXPECT_EQ(detached({"KV_HOOK_SHARED=given 报价"}), "Привет €|given 报价|hook|3");
    EXPECT_EQ(waited(), "Привет €|hook|hook|3");
    setStartEnvironmentHook(nullptr);
    EXPECT_EQ(detached({}), "||caller|1");
    unsetenv("KV_HOOK_CALLER");
}

TEST(StartDetached, RefusesWhatCannotStart) {
    EXPECT_EQ(startDetached({"true"}, "", nullptr, {"NO_EQUALS_SIGN"}), 77);
    EXPECT_EQ(startDetached({"true"}, "", nullptr, {"=value"}), 77);
    EXPECT_EQ(startDetached({"true"}, "", nullptr, {std::string("A=b\0c", 5)}), 77);
    EXPECT_EQ(startDetached({}, ""), 77);
    EXPECT_EQ(startDetached({std::string("a\0b", 3)}, ""), 77);
    EXPECT_EQ(startDetached({"/nonexistent/program"}, ""), 69);
    EXPECT_EQ(startDetached({"true"}, "/nonexistent/folder"), 69);
}

TEST(DetachedThread, HasItsNameAndStack) {
    std::atomic<bool> done{false};
    std::string name;
    size_t stack = 0;
    ASSERT_TRUE(startDetachedThread("kessvo-mail-sender-thread", [&] {
        name = currentThreadName();
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            pthread_attr_getstacksize(&attributes, &stack);
            pthread_attr_destroy(&attributes);
        }
        done = true;
    }));
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_EQ(name, "kessvo-mail-sen");  // the system keeps 15 characters
    EXPECT_GE(stack, kThreadStackSize);
    EXPECT_FALSE(startDetachedThread("empty", nullptr));
}

void write(const std::string& path, const std::string& text, int mode = 0644) {
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

TEST(CopyTree, CopiesFoldersAndFilesButNoLinks) {
    TempDir dir;
    const std::string source = dir.file("profile");
    mkdir(source.c_str(), 0700);
    mkdir((source + "/keys").c_str(), 0750);
    mkdir((source + "/keys/old").c_str(), 0700);
    write(source + "/settings.ini", "a = 1\n", 0600);
    write(source + "/keys/id.pem", "secret", 0400);
    write(source + "/keys/old/.hidden", "");
    write(dir.file("outside"), "not part of the tree");
    symlink(dir.file("outside").c_str(), (source + "/link-to-file").c_str());
    symlink(dir.path().c_str(), (source + "/keys/link-to-folder").c_str());

    const std::string target = dir.file("copy");
    std::string failed;
    ASSERT_EQ(copyTree(source, target, &failed), 0) << failed;
    EXPECT_EQ(kvtest::readFile(target + "/settings.ini"), "a = 1\n");
    EXPECT_EQ(kvtest::readFile(target + "/keys/id.pem"), "secret");
    EXPECT_EQ(fileSize(target + "/keys/old/.hidden"), 0);
    EXPECT_EQ(kvtest::modeOf(target + "/settings.ini"), 0600);
    EXPECT_EQ(kvtest::modeOf(target + "/keys/id.pem"), 0400);
    EXPECT_EQ(kvtest::modeOf(target + "/keys"), 0750);
    EXPECT_EQ(entryKind(target + "/link-to-file"), EntryKind::None);
    EXPECT_EQ(entryKind(target + "/keys/link-to-folder"), EntryKind::None);

    // Copying again replaces the files of the same names.
    write(source + "/settings.ini", "a = 2\n", 0600);
    ASSERT_EQ(copyTree(source, target), 0);
    EXPECT_EQ(kvtest::readFile(target + "/settings.ini"), "a = 2\n");
}

TEST(CopyTree, RefusesLinksTargetsInsideAndMissingSources) {
    TempDir dir;
    const std::string source = dir.file("tree");
    mkdir(source.c_str(), 0700);
    write(source + "/f", "x");
    std::string failed;
    EXPECT_EQ(copyTree(source, source + "/inner"), 77);
    EXPECT_EQ(entryKind(source + "/inner"), EntryKind::None);
    EXPECT_EQ(copyTree(source, source), 77);
    EXPECT_EQ(copyTree("", dir.file("x")), 77);
    EXPECT_EQ(copyTree(dir.file("missing"), dir.file("x"), &failed), 69);
    EXPECT_EQ(failed, dir.file("missing"));
    // A source that is a link to a folder is not followed.
    symlink(source.c_str(), dir.file("alias").c_str());
    EXPECT_EQ(copyTree(dir.file("alias"), dir.file("y")), 69);
    EXPECT_EQ(entryKind(dir.file("y")), EntryKind::None);
    // Nor a target that is a link.
    mkdir(dir.file("elsewhere").c_str(), 0700);
    symlink(dir.file("elsewhere").c_str(), dir.file("target-link").c_str());
    EXPECT_EQ(copyTree(source, dir.file("target-link")), 69);
    EXPECT_EQ(fileSize(dir.file("elsewhere/f")), -1);
}

// Narrowed as `taskset` narrows a program: a thread bound to one processor may use one.
TEST(UsableProcessors, FollowTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usableProcessors(), static_cast<unsigned>(CPU_COUNT(&all)));
    unsigned inBoundThread = 0;
    std::thread bound([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) == 0) inBoundThread = usableProcessors();
    });
    bound.join();
    EXPECT_EQ(inBoundThread, 1u);
}

}  // namespace
}  // namespace rt
