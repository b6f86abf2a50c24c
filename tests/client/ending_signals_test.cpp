// Files listed for removal when a signal ends the process: each ending signal removes what is
// listed (names in any script, bytes that are no UTF-8), folders with all they hold, leaves what
// was forgotten, and still ends the process by that signal; a second signal on another thread
// waits for the removals of the first; a signal the process was started with ignored stays
// ignored; a host's own handler gets the signal as sent and decides whether the process ends.
#include "client/app/ending_signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/folders.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "support/forked_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using kvtest::statusOfChild;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void touch(const std::string& path) {
    std::ofstream(path) << "decrypted";
}

TEST(EndingSignals, EachSignalRemovesWhatIsListedAndStillEndsTheProcess) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        kvtest::TempDir dir;
        const std::vector<std::string> listed = {
            dir.file("kessvoBodyFile_Ab12Cd.htm"), dir.file("Счёт € 请款.pdf"),
            dir.file("שלום 😀.png"), dir.file(std::string("bad \xff\xfe name"))};
        const std::string forgotten = dir.file("kept.txt");
        const int status = statusOfChild([&] {
            ::signal(number, SIG_DFL);
            for (const std::string& path : listed) {
                touch(path);
                if (!kv::client::removeOnEndingSignal(path)) ::_exit(3);
            }
            touch(forgotten);
            kv::client::removeOnEndingSignal(forgotten);
            kv::client::forgetOnEndingSignal(forgotten);
            if (kv::client::endingSignalPathCount() != listed.size()) ::_exit(4);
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
    const int status = statusOfChild([&] {
        ::signal(SIGHUP, SIG_IGN);  // as nohup starts a program
        touch(path);
        kv::client::removeOnEndingSignal(path);
        ::raise(SIGHUP);
        ::_exit(7);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(exists(path));
}

TEST(EndingSignals, TheTableIsBoundedAndSlotsAreReused) {
    const int status = statusOfChild([] {
        const std::string tooLong(kv::client::kEndingSignalPathBytes, 'x');
        if (kv::client::removeOnEndingSignal(tooLong) || kv::client::removeOnEndingSignal(""))
            ::_exit(2);
        std::vector<std::string> paths;
        for (size_t i = 0; i < kv::client::kEndingSignalSlots; ++i)
            paths.push_back("/nonexistent/kessvo/" + std::to_string(i));
        for (const std::string& p : paths)
            if (!kv::client::removeOnEndingSignal(p)) ::_exit(3);
        if (kv::client::removeOnEndingSignal("/nonexistent/one/more")) ::_exit(4);
        kv::client::forgetOnEndingSignal(paths[7]);
        if (!kv::client::removeOnEndingSignal("/nonexistent/one/more")) ::_exit(5);
        for (const std::string& p : paths) kv::client::forgetOnEndingSignal(p);
        kv::client::forgetOnEndingSignal("/nonexistent/one/more");
        ::_exit(kv::client::endingSignalPathCount() == 0 ? 0 : 6);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a host's handler, installed before the listing, was handed.
struct Handed {
    static inline std::atomic<int> count{0};
    static inline std::atomic<int> code{0};
    static inline std::atomic<int> value{0};
    static inline std::atomic<int> sender{0};
    static void plain(int) { ++count; }
    static void withInfo(int, siginfo_t* info, void* context) {
        ++count;
        code = info->si_code;
        value = info->si_value.sival_int;
        sender = info->si_pid;
        if (context == nullptr) code = -1;
    }
    // Cleans up after itself and leaves the signal to end the process, as programs do.
    static void thenEnds(int number) {
        ++count;
        ::signal(number, SIG_DFL);
        ::raise(number);
    }
};

struct HostCase {
    const char* name;
    unsigned flags;  // of the host's own installation
    void (*plain)(int);
    void (*withInfo)(int, siginfo_t*, void*);
    int signalsTaken;  // by the host's handler before the process ends; -1: it never ends
};

// A host with handlers of its own keeps what is listed for as long as its handler lets the process
// go on, however many signals come, and its handler gets each signal as the sender sent it; the
// table stays whole. Only where the host's handler ends the process, or a one-shot handler has
// had its signal, do the listed paths go, and the process ends by the signal.
TEST(EndingSignals, AHostsOwnHandlerDecidesAndIsHandedTheSignalAsSent) {
    const HostCase cases[] = {
        {"plain handler", 0, Handed::plain, nullptr, -1},
        {"SA_SIGINFO handler", SA_SIGINFO, nullptr, Handed::withInfo, -1},
        {"one-shot handler", SA_RESETHAND, Handed::plain, nullptr, 1},
        {"handler that leaves the end to the signal", 0, Handed::thenEnds, nullptr, 1},
    };
    constexpr int kSignals = int(kv::client::kEndingSignalSlots) + 44;
    for (const HostCase& host : cases) {
        for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(host.name) + ", signal " + std::to_string(number));
            kvtest::TempDir dir;
            const std::vector<std::string> listed = {dir.file("Счёт € 请款.pdf"),
                                                     dir.file("שלום 😀.htm"),
                                                     dir.file(std::string("bad \xff name"))};
            const int status = statusOfChild([&] {
                struct sigaction own {};
                own.sa_flags = int(host.flags);
                if (host.withInfo)
                    own.sa_sigaction = host.withInfo;
                else
                    own.sa_handler = host.plain;
                if (::sigaction(number, &own, nullptr) != 0) ::_exit(2);
                for (const std::string& path : listed) {
                    touch(path);
                    if (!kv::client::removeOnEndingSignal(path)) ::_exit(3);
                }
                for (int sent = 1; sent <= kSignals; ++sent) {
                    if (::sigqueue(::getpid(), number, sigval{sent}) != 0) ::_exit(4);
                    if (Handed::count != sent) ::_exit(5);
                    if (host.withInfo && (Handed::code != SI_QUEUE || Handed::value != sent ||
                                          Handed::sender != ::getpid()))
                        ::_exit(6);
                    for (const std::string& path : listed)
                        if (!exists(path)) ::_exit(7);
                }
                // Every slot can still be had.
                if (kv::client::endingSignalPathCount() != listed.size()) ::_exit(8);
                for (size_t i = listed.size(); i < kv::client::kEndingSignalSlots; ++i)
                    if (!kv::client::removeOnEndingSignal("/nonexistent/" + std::to_string(i)))
                        ::_exit(9);
                ::_exit(0);
            });
            if (host.signalsTaken < 0) {
                ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
                EXPECT_EQ(WEXITSTATUS(status), 0);
                for (const std::string& path : listed) EXPECT_TRUE(exists(path)) << path;
            } else {
                ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
                EXPECT_EQ(WTERMSIG(status), number);
                for (const std::string& path : listed) EXPECT_FALSE(exists(path)) << path;
            }
        }
    }
}

// A work folder is listed before it is made and goes with everything in it: files of any name,
// hidden ones, folders inside folders; a link inside goes as a link, what it points at stays.
TEST(EndingSignals, AListedFolderGoesWithAllItHolds) {
    kvtest::TempDir dir;
    const std::string outside = dir.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
    touch(outside + "/kept € 保留.txt");
    const std::string work = dir.file("kessvoOpen-4242-Ab12Cd");
    const int status = statusOfChild([&] {
        ::signal(SIGTERM, SIG_DFL);
        if (!kv::client::removeOnEndingSignal(work + "/")) ::_exit(3);
        if (::mkdir(work.c_str(), 0700) != 0) ::_exit(4);
        std::string deep = work;
        for (const char* level : {"/Счёт", "/請款", "/שלום", "/😀"}) {
            deep += level;
            if (::mkdir(deep.c_str(), 0700) != 0) ::_exit(5);
            touch(deep + "/part.pdf");
        }
        for (const std::string name : {"page.htm", ".page.htm.kvtmp-4242-Xy12Zz", "\xff\xfe bad"})
            touch(work + "/" + name);
        if (::mkdir((work + "/empty").c_str(), 0700) != 0) ::_exit(6);
        if (::symlink(outside.c_str(), (work + "/to folder").c_str()) != 0 ||
            ::symlink((outside + "/kept € 保留.txt").c_str(), (work + "/to file").c_str()) != 0 ||
            ::symlink("/nonexistent/kessvo", (work + "/dangling").c_str()) != 0)
            ::_exit(7);
        ::raise(SIGTERM);
        ::_exit(8);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(exists(work));
    EXPECT_TRUE(exists(outside + "/kept € 保留.txt"));
}

// The time of the last change of a folder's entries.
timespec changedAt(const std::string& folder) {
    struct stat st {};
    ::stat(folder.c_str(), &st);
    return st.st_mtim;
}

// A second signal, taken by another thread while the first signal's handler removes a work folder
// of many files, must not end the process before that removal is done. A few rounds, with the
// signals of either kind first.
TEST(EndingSignals, ASecondSignalOnAnotherThreadWaitsForTheFirstRemovals) {
    constexpr int kFilesInFolder = 3000;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const int firstSignal = round % 2 ? SIGINT : SIGTERM;
        const int secondSignal = round % 2 ? SIGHUP : SIGINT;
        kvtest::TempDir dir;
        const std::string work = dir.file("kessvoOpen-77-Runde" + std::to_string(round));
        std::vector<std::string> listed;
        for (int i = 0; i < 20; ++i)
            listed.push_back(dir.file("Seite " + std::to_string(i) + " € Привет 😀.htm"));
        const int status = statusOfChild([&] {
            // The main thread takes none of the signals: each goes to the thread it is sent to.
            sigset_t ending;
            sigemptyset(&ending);
            for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
                ::signal(number, SIG_DFL);
                sigaddset(&ending, number);
            }
            ::pthread_sigmask(SIG_BLOCK, &ending, nullptr);
            if (!kv::client::removeOnEndingSignal(work) || ::mkdir(work.c_str(), 0700) != 0)
                ::_exit(3);
            for (int i = 0; i < kFilesInFolder; ++i) {
                const std::string part = work + "/Teil_" + std::to_string(i) + "_€";
                ::close(::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
            }
            for (const std::string& path : listed) {
                if (!kv::client::removeOnEndingSignal(path)) ::_exit(4);
                touch(path);
            }
            std::atomic<int> ready{0};
            const auto takesSignals = [&] {
                ::pthread_sigmask(SIG_UNBLOCK, &ending, nullptr);
                ++ready;
                for (;;) ::pause();
            };
            std::thread first(takesSignals), second(takesSignals);
            while (ready < 2) std::this_thread::yield();
            const timespec made = changedAt(work);
            ::pthread_kill(first.native_handle(), firstSignal);
            // The second comes once the first handler has begun on the folder.
            for (timespec now = made; now.tv_sec == made.tv_sec && now.tv_nsec == made.tv_nsec;
                 now = changedAt(work))
                std::this_thread::yield();
            ::pthread_kill(second.native_handle(), secondSignal);
            for (;;) ::pause();
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_TRUE(WTERMSIG(status) == firstSignal || WTERMSIG(status) == secondSignal)
            << WTERMSIG(status);
        EXPECT_EQ(kvtest::treeOf(work).size(), 0u);
        EXPECT_FALSE(exists(work));
        size_t left = 0;
        for (const std::string& path : listed) left += exists(path) ? 1 : 0;
        EXPECT_EQ(left, 0u);
    }
}

// A file made through the listing: new, private, never over what stands there nor through a link,
// gone with a signal; taken off the list when it cannot be made. A "/" at the end of a listed
// folder's name does not keep it from being forgotten.
TEST(EndingSignals, AListedFileIsMadeNewAndPrivate) {
    kvtest::TempDir dir;
    const int status = statusOfChild([&] {
        ::signal(SIGHUP, SIG_DFL);
        const std::string page = dir.file("kessvoBodyFile_Ab12Cd.htm");
        const std::string other = dir.file("standing € 站.htm");
        const std::string link = dir.file("link");
        touch(other);
        if (::symlink(dir.file("target").c_str(), link.c_str()) != 0) ::_exit(2);
        if (kv::client::writeListedFile(page, "\xEF\xBB\xBF<p>Привет 😀</p>") != 0) ::_exit(3);
        struct stat st {};
        if (::stat(page.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600) ::_exit(4);
        if (kv::client::endingSignalPathCount() != 1) ::_exit(5);
        if (kv::client::writeListedFile(other, "replaced") != 70 ||
            kvtest::readFile(other) != "decrypted")
            ::_exit(6);
        if (kv::client::writeListedFile(link, "through") != 70 || exists(dir.file("target")))
            ::_exit(7);
        if (kv::client::endingSignalPathCount() != 1) ::_exit(8);
        if (!kv::client::removeOnEndingSignal(dir.file("folder/"))) ::_exit(9);
        kv::client::forgetOnEndingSignal(dir.file("folder"));
        if (kv::client::endingSignalPathCount() != 1) ::_exit(10);
        ::raise(SIGHUP);
        ::_exit(11);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_FALSE(exists(dir.file("kessvoBodyFile_Ab12Cd.htm")));
    EXPECT_TRUE(exists(dir.file("standing € 站.htm")));
}

// What the shared code makes for the program goes on the program's table once the program has
// installed it: a work folder goes when a signal ends its process (the process's own clean-up
// never runs then), with what it holds; released by its owner, it is no longer listed.
TEST(EndingSignals, TheProgramsWorkFoldersGoWithAnEndingSignal) {
    kv::client::installEndingSignalList();
    kvtest::TempDir dir;
    kvtest::ScopedEnv tmp("TMPDIR", dir.path());
    const std::string temp = kv::getTempFolder();
    const size_t listed = kv::client::endingSignalPathCount();
    {
        kv::WorkFolder folder(kv::kWorkFolderPrefixes[1]);
        ASSERT_TRUE(folder.ready());
        EXPECT_EQ(kv::client::endingSignalPathCount(), listed + 1);
    }
    EXPECT_EQ(kv::client::endingSignalPathCount(), listed);

    for (const std::string_view prefix : kv::kWorkFolderPrefixes) {
        SCOPED_TRACE(prefix);
        const int status = statusOfChild([&] {
            const std::string folder = kv::makeTempWorkFolder(prefix);
            if (folder.empty()) ::_exit(3);
            touch(folder + "Счёт € 请款.pdf");
            if (::mkdir((folder + "parts").c_str(), 0700) != 0) ::_exit(4);
            touch(folder + "parts/plain_1");
            ::raise(SIGTERM);
            ::_exit(5);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        std::vector<std::string> left;
        ASSERT_EQ(rt::listFolder(temp, &left), 0);
        for (const std::string& name : left)
            EXPECT_NE(name.rfind(std::string(prefix), 0), 0u) << name;
    }
}

}  // namespace
