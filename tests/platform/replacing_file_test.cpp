#include "platform/replacing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "platform/unique_fd.h"
#include "support/fat_stick.h"
#include "support/file_size_limit.h"
#include "support/forked_child.h"
#include "support/private_dev.h"
#include "support/temp_dir.h"
#include "support/traced_calls.h"
#include "support/without_proc.h"

namespace rt {
namespace {

using kvtest::modeOf;
using kvtest::readFile;
using kvtest::TempDir;
using kvtest::writeFile;

// Where the file system refuses unnamed files the writer names its file; the test hook walks that
// road on any file system.
class Road {
  public:
    explicit Road(bool named) { refuseUnnamedFilesForTesting(named); }
    ~Road() { refuseUnnamedFilesForTesting(false); }
    Road(const Road&) = delete;
    Road& operator=(const Road&) = delete;
};

// The mode of the file a path leads to (through /proc/self/fd's links too).
int modeThrough(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every promise of the written policy, for both kinds of durability: the flush is the only
// difference between them, and it must not change what a caller sees.
struct PolicyCase {
    const char* name;
    const char* earlier;  // content at the target before, nullptr for none
    int earlierMode;
    int mode;              // mode handed to open()
    bool failWrite;        // the disk fills up during the write
    bool commit;           // committed, or dropped without commit
    const char* expected;  // content at the target after
    int expectedMode;
};

const PolicyCase kPolicy[] = {
    {"new private file", nullptr, 0, 0600, false, true, "new", 0600},
    {"new file with a named mode", nullptr, 0, 0644, false, true, "new", 0644},
    {"replaced file keeps its mode", "earlier", 0640, kKeepMode, false, true, "new", 0640},
    {"replaced file takes a named mode", "earlier", 0644, 0600, false, true, "new", 0600},
    {"failed write keeps the earlier file", "earlier", 0640, 0600, true, true, "earlier", 0640},
    {"failed write leaves no file", nullptr, 0, 0600, true, true, nullptr, -1},
    {"uncommitted writer keeps the earlier file", "earlier", 0640, 0600, false, false, "earlier",
     0640},
};

TEST(ReplacingFile, FollowsItsPolicyForEveryDurabilityOnBothRoads) {
    for (const bool named : {false, true})
        for (const Durability durability : {Durability::Flushed, Durability::Remakeable}) {
            const Road road(named);
            for (const PolicyCase& c : kPolicy) {
                SCOPED_TRACE(std::string(c.name) +
                             (durability == Durability::Flushed ? " (flushed)" : " (remakeable)") +
                             (named ? ", named" : ", unnamed"));
                TempDir dir;
                const std::string target = dir.file("target");
                if (c.earlier) {
                    writeFile(target, c.earlier);
                    ::chmod(target.c_str(), static_cast<mode_t>(c.earlierMode));
                }
                const std::string bytes = c.failWrite ? std::string(64 * 1024, 'n') : "new";
                int committed = -1;
                {
                    ReplacingFile file;
                    ASSERT_EQ(file.open(target, c.mode, durability), 0);
                    // Written privately whatever the final mode, and never inherited by a child;
                    // without a name where the file system allows.
                    EXPECT_EQ(modeThrough(file.readablePath()), 0600);
                    EXPECT_EQ(file.tempPath().empty(), !named);
                    EXPECT_EQ(namesIn(dir.path()).size(),
                              (c.earlier ? 1u : 0u) + (named ? 1u : 0u));
                    EXPECT_NE(::fcntl(file.fd(), F_GETFD) & FD_CLOEXEC, 0);
                    {
                        kvtest::FileSizeLimit limit(c.failWrite ? 1024 : RLIM_INFINITY);
                        EXPECT_EQ(file.write(bytes.data(), bytes.size()), !c.failWrite);
                    }
                    if (c.commit) committed = file.commit();
                }
                if (c.commit) {
                    EXPECT_EQ(committed, c.failWrite ? 70 : 0);
                }
                EXPECT_EQ(modeOf(target), c.expectedMode);
                if (c.expected) {
                    EXPECT_EQ(readFile(target), c.expected);
                }
                const std::vector<std::string> expectedNames =
                    c.expected ? std::vector<std::string>{"target"} : std::vector<std::string>{};
                EXPECT_EQ(namesIn(dir.path()), expectedNames) << "no temporary file stays";
            }
        }
}

TEST(ReplacingFile, ReplacesALinkAndNeverWritesThroughIt) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const Road road(named);
        TempDir dir;
        writeFile(dir.file("victim"), "untouched");
        ::chmod(dir.file("victim").c_str(), 0644);
        ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted").c_str()), 0);
        ReplacingFile file;
        ASSERT_EQ(file.open(dir.file("planted"), kKeepMode, Durability::Flushed), 0);
        ASSERT_TRUE(file.write("mine", 4));
        ASSERT_EQ(file.commit(), 0);
        EXPECT_EQ(readFile(dir.file("victim")), "untouched");
        EXPECT_EQ(modeOf(dir.file("victim")), 0644);
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file("planted").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(readFile(dir.file("planted")), "mine");
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"planted", "victim"}));
    }
}

// What stands at the target decides: a regular file (or a link to one) is replaced whole, a FIFO
// or a character device is written through as a plain writer writes, anything else is refused
// and left as it was. Rows that need root make device nodes of their own; the rows with
// /dev/null run as another user, as a host that discards a part does.
enum class Outcome { Replaced, WrittenThrough, Refused };

struct TargetCase {
    const char* name;
    // Makes what stands at the target in `dir` and returns the target's path.
    std::function<std::string(const TempDir& dir)> make;
    Outcome outcome;
    bool needsRoot;
    bool asAnotherUser;  // run in a child as "nobody"
};

using kvtest::kindAt;

std::string linkTo(const TempDir& dir, const std::string& to) {
    const std::string link = dir.file("link");
    return ::symlink(to.c_str(), link.c_str()) == 0 ? link : "";
}

const TargetCase kTargets[] = {
    {"regular file",
     [](const TempDir& d) {
         writeFile(d.file("target"), "earlier");
         return d.file("target");
     },
     Outcome::Replaced, false, false},
    {"link to a regular file",
     [](const TempDir& d) {
         writeFile(d.file("victim"), "earlier");
         return linkTo(d, d.file("victim"));
     },
     Outcome::Replaced, false, false},
    {"FIFO with a reader",
     [](const TempDir& d) {
         ::mkfifo(d.file("fifo").c_str(), 0600);
         return d.file("fifo");
     },
     Outcome::WrittenThrough, false, false},
    {"link to a FIFO with a reader",
     [](const TempDir& d) {
         ::mkfifo(d.file("fifo").c_str(), 0600);
         return linkTo(d, d.file("fifo"));
     },
     Outcome::WrittenThrough, false, false},
    {"/dev/null as another user", [](const TempDir&) { return std::string("/dev/null"); },
     Outcome::WrittenThrough, false, true},
    {"link to /proc/self/fd/1 as another user (as /dev/stdout is)",
     [](const TempDir&) { return std::string("/dev/stdout"); }, Outcome::WrittenThrough, false,
     true},
    {"link to /dev/null", [](const TempDir& d) { return linkTo(d, "/dev/null"); },
     Outcome::WrittenThrough, false, false},
    {"character device made as /dev/null is",
     [](const TempDir& d) {
         ::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         return d.file("null");
     },
     Outcome::WrittenThrough, true, false},
    {"FIFO without a reader",
     [](const TempDir& d) {
         ::mkfifo(d.file("fifo").c_str(), 0600);
         return d.file("fifo");
     },
     Outcome::Refused, false, false},
    {"folder",
     [](const TempDir& d) {
         ::mkdir(d.file("folder").c_str(), 0700);
         writeFile(d.file("folder/keep"), "k");
         return d.file("folder");
     },
     Outcome::Refused, false, false},
    {"link to a folder",
     [](const TempDir& d) {
         ::mkdir(d.file("folder").c_str(), 0700);
         writeFile(d.file("folder/keep"), "k");
         return linkTo(d, d.file("folder"));
     },
     Outcome::Refused, false, false},
    {"link that leads nowhere", [](const TempDir& d) { return linkTo(d, d.file("missing")); },
     Outcome::Refused, false, false},
    {"socket",
     [](const TempDir& d) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", d.file("socket").c_str());
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(fd);
         return d.file("socket");
     },
     Outcome::Refused, false, false},
    {"block device",
     [](const TempDir& d) {
         ::mknod(d.file("block").c_str(), S_IFBLK | 0600, makedev(7, 250));
         return d.file("block");
     },
     Outcome::Refused, true, false},
};

const std::string& rowContent() {
    static const std::string content = "Grüße € 请款 " + std::string(3000, 'x');
    return content;
}

// Runs one row; what failed, or "" when the row held.
std::string runTargetCase(const TargetCase& c, const TempDir& dir, const std::string& target) {
    const std::string& content = rowContent();
    const char kindBefore = kindAt(target);
    // The reader of a FIFO row is there before the writer opens; it reads after the writer ends.
    int reader = -1;
    if (c.outcome == Outcome::WrittenThrough && target.rfind(dir.path(), 0) == 0 &&
        kindAt(dir.file("fifo")) == 'p')
        reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ReplacingFile file;
    const int opened = file.open(target, 0600, Durability::Remakeable);
    std::string fault;
    if (c.outcome == Outcome::Refused) {
        if (opened != 70) fault += "open gave " + std::to_string(opened) + "; ";
        const int why = std::string(c.name).find("folder") != std::string::npos ? EISDIR : 0;
        if (file.refusal() == 0 || (why != 0 && file.refusal() != why))
            fault += std::string("refused as ") + std::strerror(file.refusal()) + "; ";
    } else {
        if (opened != 0) return "open gave " + std::to_string(opened);
        if (file.writesThrough() != (c.outcome == Outcome::WrittenThrough)) fault += "wrong road; ";
        if (!file.write(content.data(), content.size())) fault += "write failed; ";
        if (const int rc = file.commit()) fault += "commit gave " + std::to_string(rc) + "; ";
    }
    if (reader >= 0) {
        std::string got(content.size() + 10, '\0');
        const ssize_t n = ::read(reader, got.data(), got.size());
        ::close(reader);
        if (n != static_cast<ssize_t>(content.size()) || got.substr(0, content.size()) != content)
            fault += "the reader got " + std::to_string(n) + " bytes; ";
    }
    const char kindAfter = kindAt(target);
    if (c.outcome == Outcome::Replaced) {
        if (kindAfter != 'f' || readFile(target) != content) fault += "not replaced; ";
        if (kindAt(dir.file("victim")) == 'f' && readFile(dir.file("victim")) != "earlier")
            fault += "written through the link; ";
    } else if (kindAfter != kindBefore) {
        fault += std::string("a '") + kindBefore + "' became a '" + kindAfter + "'; ";
    }
    if (kindAt(dir.file("folder")) == 'd' && readFile(dir.file("folder/keep")) != "k")
        fault += "the folder changed; ";
    std::vector<std::string> names;
    listFolder(dir.path(), &names);
    for (const std::string& name : names)
        if (name.find(kTempMarker) != std::string::npos) fault += "left " + name + "; ";
    return fault;
}

TEST(ReplacingFile, ReplacesOnlyRegularFilesWritesThroughStreamsAndRefusesTheRest) {
    for (const bool named : {false, true})
        for (const TargetCase& c : kTargets) {
            SCOPED_TRACE(std::string(c.name) + (named ? ", named road" : ", unnamed road"));
            if (c.needsRoot && ::geteuid() != 0) {
                std::printf("[ SKIPPED  ] %s: making device nodes needs root\n", c.name);
                continue;
            }
            const Road road(named);
            TempDir dir;
            const std::string target = c.make(dir);
            ASSERT_FALSE(target.empty());
            if (!c.asAnotherUser) {
                EXPECT_EQ(runTargetCase(c, dir, target), "");
                continue;
            }
            // Through a pipe: the child's /dev/stdout is where the bytes must arrive.
            int out[2];
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
            // The other user's own pipe, as a process started as that user has.
            if (::geteuid() == 0) {
                ASSERT_EQ(::fchown(out[1], 65534, 65534), 0);
            }
            const int status = kvtest::statusOfChild([&] {
                ::dup2(out[1], 1);
                if (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 ||
                                         ::setresuid(65534, 65534, 65534) != 0))
                    ::_exit(3);
                // As a process started as that user is: the change of user made this one
                // undumpable, which gives /proc/self/fd to root.
                ::prctl(PR_SET_DUMPABLE, 1);
                const std::string fault = runTargetCase(c, dir, target);
                if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
                ::_exit(fault.empty() ? 0 : 4);
            });
            ::close(out[1]);
            std::string streamed;
            char buffer[4096];
            for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                streamed.append(buffer, static_cast<size_t>(n));
            ::close(out[0]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            if (target == "/dev/stdout") {
                EXPECT_TRUE(streamed == rowContent()) << streamed.size() << " bytes streamed";
            }
            EXPECT_EQ(kindAt("/dev/null"), 'c');
        }
}

// A FIFO whose reader went away fails the write; the SIGPIPE the kernel raised is not the host's
// to take: the process lives, nothing is left pending, and the thread's mask is as before.
TEST(ReplacingFile, AFifoWhoseReaderLeftFailsWithoutEndingTheHost) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const int status = kvtest::statusOfChild([&] {
        ::signal(SIGPIPE, SIG_DFL);
        const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ReplacingFile file;
        if (reader < 0 || file.open(dir.file("fifo"), 0600, Durability::Flushed) != 0) _exit(3);
        ::close(reader);
        sigset_t before, after, pending;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
        if (file.write("lost", 4)) _exit(4);
        ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
        ::sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) ||
            sigismember(&after, SIGPIPE) != sigismember(&before, SIGPIPE))
            _exit(5);
        if (file.commit() != 70) _exit(6);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(kindAt(dir.file("fifo")), 'p');
}

// A host's SIGPIPE stays as the host had it: blocked stays blocked, and one already pending (sent
// to this thread while blocked) stays pending, one signal, for the host to take; the one the
// failed write raised is not added.
TEST(ReplacingFile, AHostsBlockedOrPendingSigpipeStaysAsItWas) {
    const struct {
        const char* name;
        bool pendingBefore;
    } cases[] = {{"blocked", false}, {"blocked and pending", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
        const int status = kvtest::statusOfChild([&] {
            ::signal(SIGPIPE, SIG_DFL);
            sigset_t pipe;
            ::sigemptyset(&pipe);
            ::sigaddset(&pipe, SIGPIPE);
            ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            if (c.pendingBefore) ::pthread_kill(::pthread_self(), SIGPIPE);
            const int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ReplacingFile file;
            if (reader < 0 || file.open(dir.file("fifo"), 0600, Durability::Flushed) != 0) _exit(3);
            ::close(reader);
            if (file.write("lost", 4)) _exit(4);
            sigset_t mask, pending;
            ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            if (!sigismember(&mask, SIGPIPE)) _exit(5);
            ::sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) != (c.pendingBefore ? 1 : 0)) _exit(6);
            // Exactly the one the host had: taken once, none is left.
            const timespec none{0, 0};
            if (c.pendingBefore && ::sigtimedwait(&pipe, nullptr, &none) != SIGPIPE) _exit(7);
            ::sigpending(&pending);
            if (sigismember(&pending, SIGPIPE)) _exit(8);
            if (file.commit() != 70) _exit(9);
        });
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// What stands at the target can change between the looks: a regular file put where a FIFO was,
// after the look and before the stream is opened, is neither written in place nor changed; a
// FIFO put where a file was while the new file is flushed is not replaced (the look before the
// rename comes after the flush).
TEST(ReplacingFile, WhatCameToStandAtTheTargetMeanwhileIsLeftAsItIs) {
    TempDir dir;
    const std::string target = dir.file("Ziel €");
    {
        ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
        const int reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        pauseWriterForTesting(WriterStep::BeforeOpeningAStream, [&] {
            ::unlink(target.c_str());
            writeFile(target, "earlier content, longer than the new");
        });
        ReplacingFile file;
        EXPECT_EQ(file.open(target, 0600, Durability::Remakeable), 70);
        pauseWriterForTesting(WriterStep::None, nullptr);
        ::close(reader);
        EXPECT_FALSE(file.write("new", 3));
        EXPECT_EQ(readFile(target), "earlier content, longer than the new");
    }
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named road" : "unnamed road");
        const Road road(named);
        ::unlink(target.c_str());
        writeFile(target, "earlier");
        pauseWriterForTesting(WriterStep::AfterTheFlush, [&] {
            ::unlink(target.c_str());
            ::mkfifo(target.c_str(), 0600);
        });
        ReplacingFile file;
        ASSERT_EQ(file.open(target, 0600, Durability::Remakeable), 0);
        ASSERT_TRUE(file.write("new", 3));
        EXPECT_EQ(file.commit(), 70);
        pauseWriterForTesting(WriterStep::None, nullptr);
        EXPECT_EQ(kindAt(target), 'p');
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"Ziel €"});
    }
}

// A name that passes through a process's descriptor table (/dev/stdout -> /proc/self/fd/1,
// /dev/fd/N, /proc/self/fd/N) is the descriptor it names, whatever that leads to: a host whose
// standard output is a regular file (`host > out.bin`) gets the bytes there, after what it wrote
// itself and before what it writes next, as with its own writes; nothing is truncated, made or
// renamed, also without /proc. Nothing is made in /dev, nor renamed over a name there (a link there
// to a regular file included), whoever the host runs as. Each run has a /dev of its own.
TEST(ReplacingFile, ADescriptorsNameIsWrittenThroughAndDevIsNeverChanged) {
    struct Row {
        const char* target;
        int fd;          // the descriptor named; -1 for a row that is refused
        bool needsProc;  // the name exists only with /proc
        bool appending;  // the host opened its file with O_APPEND (`>>`)
    };
    const Row rows[] = {
        {"/dev/stdout", 1, false, false},
        {"/dev/stderr", 2, false, true},
        {"/dev/fd/1", 1, false, false},
        {"/proc/self/fd/1", 1, true, false},
        {"/dev/fd/7", 7, false, true},
        {"/dev/Grüße-new", -1, false, false},
        {"/dev/link-to-a-file", -1, false, false},
    };
    const std::string content = "Счёт € 请款 😀 " + std::string(200000, 'x');
    for (const uid_t user : {kvtest::kStayRoot, kvtest::kNobody})
        for (const bool hideProc : {false, true}) {
            SCOPED_TRACE(std::string(user == 0 ? "root" : "nobody") +
                         (hideProc ? ", without /proc" : ", with /proc"));
            TempDir dir;
            writeFile(dir.file("victim"), "earlier");
            kvtest::handOverTree(dir.path(), user);
            const kvtest::ProcFreeRun run = kvtest::runWithPrivateDev(
                user, hideProc,
                [&]() -> std::string {
                    return ::symlink(dir.file("victim").c_str(), "/dev/link-to-a-file") == 0
                               ? ""
                               : "no link in /dev";
                },
                [&]() -> std::string {
                    std::vector<std::string> devBefore;
                    listFolder("/dev", &devBefore);
                    std::sort(devBefore.begin(), devBefore.end());
                    std::string fault;
                    int index = 0;
                    for (const Row& row : rows) {
                        if (row.needsProc && hideProc) continue;
                        const std::string out = dir.file("out-" + std::to_string(index++));
                        const std::string why = std::string(row.target) + ": ";
                        if (row.fd >= 0) {
                            const int host = ::open(
                                out.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | (row.appending ? O_APPEND : 0),
                                0600);
                            if (host < 0 || ::dup2(host, row.fd) != row.fd ||
                                ::write(row.fd, "before|", 7) != 7)
                                return why + "no host file";
                            if (host != row.fd) ::close(host);
                        }
                        ReplacingFile file;
                        const int opened = file.open(row.target, 0600, Durability::Flushed);
                        if (row.fd < 0) {
                            if (opened != 70)
                                fault += why + "opened with " + std::to_string(opened) + "; ";
                            continue;
                        }
                        if (opened != 0) {
                            fault += why + "open gave " + std::to_string(opened) + "; ";
                            continue;
                        }
                        if (!file.writesThrough()) fault += why + "not written through; ";
                        if (!file.write(content.data(), content.size()) || file.commit() != 0)
                            fault += why + "not written; ";
                        if (::write(row.fd, "|after", 6) != 6) fault += why + "host write; ";
                        if (readFile(out) != "before|" + content + "|after")
                            fault += why + "the host's file holds " +
                                     std::to_string(readFile(out).size()) + " bytes; ";
                        if ((::fcntl(row.fd, F_GETFD) & FD_CLOEXEC) != 0)
                            fault += why + "the host's descriptor changed; ";
                    }
                    std::vector<std::string> devAfter;
                    listFolder("/dev", &devAfter);
                    std::sort(devAfter.begin(), devAfter.end());
                    if (devAfter != devBefore) fault += "/dev changed; ";
                    for (const char* link : {"/dev/stdout", "/dev/stderr", "/dev/link-to-a-file"})
                        if (kindAt(link) != 'l') fault += std::string(link) + " is no link; ";
                    if (readFile(dir.file("victim")) != "earlier") fault += "victim changed; ";
                    return fault;
                });
            if (run.skipped) GTEST_SKIP() << run.failure;
            EXPECT_EQ(run.failure, "");
        }
}

// In a PID namespace that kept its parent's /proc (`unshare -p -f` without --mount-proc) the host
// is process 1 to itself and another number to /proc, which /proc/self leads to: its own standard
// output, named as /dev/stdout, /dev/fd/1, /proc/self/fd/1 or by the number /proc shows, is still
// its own, written through a copy that shares its offset (taken for another process's, the bytes
// were added at the end, and the host's next write landed on their first bytes); one it holds
// only for reading is refused. Each run has a /dev of its own.
TEST(ReplacingFile, AHostInAPidNamespaceWithItsParentsProcWritesItsOwnDescriptors) {
    struct Row {
        const char* target;  // "#" stands for the number /proc shows for the host
        bool readOnly;       // the host's descriptor 1 is open for reading only
    };
    const Row rows[] = {
        {"/dev/stdout", false},  {"/dev/fd/1", false},  {"/proc/self/fd/1", false},
        {"/proc/#/fd/1", false}, {"/dev/stdout", true},
    };
    const std::string content = "Счёт € 请款 😀 " + std::string(200000, 'x');
    TempDir dir;
    const kvtest::ProcFreeRun run = kvtest::runWithPrivateDev(
        kvtest::kStayRoot, false,
        []() -> std::string {
            // The processes this child makes from now on are in a PID namespace of their own;
            // /proc stays the one of the parent's namespace.
            if (::unshare(CLONE_NEWPID) != 0)
                return std::string("skip: unshare(CLONE_NEWPID): ") + std::strerror(errno);
            return "";
        },
        [&]() -> std::string {
            int report[2];
            if (::pipe(report) != 0) return "no pipe";
            const pid_t host = ::fork();
            if (host < 0) return "no process in the new PID namespace";
            if (host == 0) {
                ::close(report[0]);
                std::string fault;
                char shown[32] = {};
                if (::getpid() != 1) fault += "not process 1 of a new PID namespace; ";
                if (::readlink("/proc/self", shown, sizeof shown - 1) <= 0 ||
                    std::string(shown) == "1")
                    fault += "/proc is not the parent namespace's; ";
                int index = 0;
                for (const Row& row : rows) {
                    std::string target = row.target;
                    if (target.find('#') != std::string::npos)
                        target.replace(target.find('#'), 1, shown);
                    const std::string why = target + (row.readOnly ? " (read-only): " : ": ");
                    const std::string out = dir.file("out-" + std::to_string(index++));
                    writeFile(out, "HEAD\n");
                    const int fd = ::open(out.c_str(), row.readOnly ? O_RDONLY : O_WRONLY);
                    if (fd < 0 || ::dup2(fd, 1) != 1 || ::lseek(1, 0, SEEK_END) != 5) {
                        fault += why + "no host file; ";
                        continue;
                    }
                    if (fd != 1) ::close(fd);
                    ReplacingFile file;
                    const int opened = file.open(target, 0600, Durability::Remakeable);
                    if (row.readOnly) {
                        if (opened != 70)
                            fault += why + "open gave " + std::to_string(opened) + "; ";
                        if (readFile(out) != "HEAD\n") fault += why + "the file changed; ";
                        continue;
                    }
                    if (opened != 0 || !file.write(content.data(), content.size()) ||
                        file.commit() != 0) {
                        fault += why + "not written (open gave " + std::to_string(opened) + "); ";
                        continue;
                    }
                    if (::write(1, "TAIL\n", 5) != 5) fault += why + "host write; ";
                    const std::string got = readFile(out);
                    if (got != "HEAD\n" + content + "TAIL\n")
                        fault += why + "the host's file holds " + std::to_string(got.size()) +
                                 " bytes, starting " + got.substr(0, 12) + "; ";
                }
                const ssize_t unused = ::write(report[1], fault.data(), fault.size());
                (void)unused;
                ::_exit(0);
            }
            ::close(report[1]);
            std::string fault;
            char buffer[512];
            for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
                fault.append(buffer, static_cast<size_t>(n));
            ::close(report[0]);
            int status = 0;
            if (::waitpid(host, &status, 0) != host || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
                fault += "the host ended with status " + std::to_string(status);
            return fault;
        });
    if (run.skipped) GTEST_SKIP() << run.failure;
    EXPECT_EQ(run.failure, "");
}

// Another process's descriptor, named through /proc/<pid>/fd/N: one it holds for writing is
// opened by that name for writing at its end, so what that process wrote stays; one it holds only
// for reading is refused, though the file's permissions would let the name be opened for writing.
// Nothing is made beside its file.
TEST(ReplacingFile, AnotherProcesssDescriptorTakesThePartAtItsEndOnlyWhenHeldForWriting) {
    struct Row {
        const char* name;
        int flags;  // how the other process opened its descriptor
        bool taken;
    };
    const Row rows[] = {
        {"write-only", O_WRONLY, true},
        {"read-write", O_RDWR, true},
        {"appending", O_WRONLY | O_APPEND, true},
        {"read-only", O_RDONLY, false},
        {"path only", O_PATH, false},
    };
    const std::string content = "Отчёт 报告 " + std::string(100000, 'y');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const std::string out = dir.file("Protokoll €.log");
        writeFile(out, "before|");
        int ready[2], done[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
        const pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = ::open(out.c_str(), row.flags);
            char c = 0;
            if (fd < 0 || ::dup2(fd, 9) != 9 || ::write(ready[1], "r", 1) != 1 ||
                ::read(done[0], &c, 1) < 0)
                ::_exit(3);
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        ReplacingFile file;
        const std::string name = "/proc/" + std::to_string(holder) + "/fd/9";
        const int opened = file.open(name, 0600, Durability::Flushed);
        const bool wrote = opened == 0 && file.writesThrough() &&
                           file.write(content.data(), content.size()) && file.commit() == 0;
        EXPECT_EQ(::write(done[1], "d", 1), 1);
        int status = 0;
        ASSERT_EQ(::waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(opened, row.taken ? 0 : 70);
        EXPECT_EQ(wrote, row.taken);
        EXPECT_TRUE(readFile(out) == (row.taken ? "before|" + content : "before|"))
            << readFile(out).size() << " bytes";
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"Protokoll €.log"});
        for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
    }
}

// Never more open than the umask allows, on both roads, a kept mode included, and never the
// set-user-ID or set-group-ID bit of a replaced program. Without /proc the umask is learnt from a
// create in the target's folder; only where the file system takes no unnamed files either (the
// named road here) is the mode kept to the owner's bits.
struct ModeCase {
    const char* name;
    int umask;
    int earlier;  // the replaced file's mode, -1 for a new name
    int mode;
    int expected;
};

const ModeCase kModes[] = {
    {"private", 0277, -1, 0600, 0400},
    {"named 0644", 0277, -1, 0644, 0400},
    {"kept, new", 0277, -1, kKeepMode, 0400},
    {"kept, new, umask 022", 022, -1, kKeepMode, 0644},
    {"kept over 0666, umask 077", 077, 0666, kKeepMode, 0600},
    {"kept over 0666, umask 022", 022, 0666, kKeepMode, 0644},
    {"kept over a set-ID program", 022, 06755, kKeepMode, 0755},
    {"named 0640 over 0666", 022, 0666, 0640, 0640},
};

// Runs the rows in `dir`; what failed, or "".
std::string runModeCases(const TempDir& dir, bool ownerBitsOnly) {
    std::string fault;
    for (const ModeCase& c : kModes) {
        const std::string target = dir.file(std::string("Grüße ") + c.name);
        ::umask(0);
        if (c.earlier >= 0) {
            writeFile(target, "earlier");
            ::chmod(target.c_str(), static_cast<mode_t>(c.earlier));
        }
        ::umask(static_cast<mode_t>(c.umask));
        ReplacingFile file;
        const int expected = ownerBitsOnly ? (c.expected & 0600) : c.expected;
        if (file.open(target, c.mode, Durability::Remakeable) != 0 || !file.write("x", 1) ||
            file.commit() != 0)
            fault += std::string(c.name) + ": not written; ";
        else if (modeOf(target) != expected)
            fault += std::string(c.name) + ": mode " +
                     (std::ostringstream() << std::oct << modeOf(target)).str() + "; ";
    }
    return fault;
}

TEST(ReplacingFile, TheUmaskLimitsEveryModeAndSetIdBitsAreNeverKept) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named road" : "unnamed road");
        const Road road(named);
        {
            TempDir dir;
            const int status = kvtest::statusOfChild([&] {
                const std::string fault = runModeCases(dir, false);
                if (!fault.empty()) std::fprintf(stderr, "%s\n", fault.c_str());
                ::_exit(fault.empty() ? 0 : 3);
            });
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        for (const uid_t user : {kvtest::kStayRoot, kvtest::kNobody}) {
            SCOPED_TRACE(user == 0 ? "without /proc, root" : "without /proc, nobody");
            TempDir dir;
            kvtest::handOverTree(dir.path(), user);
            const kvtest::ProcFreeRun run =
                kvtest::runWithoutProc(user, [&] { return runModeCases(dir, named); });
            if (run.skipped) GTEST_SKIP() << run.failure;
            EXPECT_EQ(run.failure, "");
        }
    }
}

TEST(ReplacingFile, CloseThenCommitAndCallsOutOfOrder) {
    TempDir dir;
    const std::string target = dir.file("out");
    ReplacingFile file;
    EXPECT_EQ(file.commit(), 77);
    EXPECT_EQ(file.close(), 77);
    EXPECT_EQ(file.open("", 0600, Durability::Flushed), 77);
    EXPECT_EQ(file.open(dir.path() + "/", 0600, Durability::Flushed), 77);
    EXPECT_EQ(file.open(dir.file("no/such/out"), 0600, Durability::Flushed), 70);

    ASSERT_EQ(file.open(target, 0640, Durability::Remakeable), 0);
    ASSERT_TRUE(file.write("abc", 3));
    ASSERT_EQ(file.close(), 0);
    EXPECT_EQ(file.fd(), -1);
    EXPECT_FALSE(file.write("d", 1)) << "nothing is written after the close";
    // Closed but not yet in place: the complete file waits, readable, with its mode.
    EXPECT_EQ(readFile(file.readablePath()), "abc");
    EXPECT_EQ(modeThrough(file.readablePath()), 0640);
    EXPECT_EQ(modeOf(target), -1);
    EXPECT_TRUE(namesIn(dir.path()).empty());
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(readFile(target), "abc");
    EXPECT_EQ(file.commit(), 77);
}

// Whatever ends the writing process, SIGKILL included, no name ever pointed at an unnamed file:
// the folder holds the earlier file only. On the named road the killed writer's file stays, and
// the next writer of another process into that folder removes it.
TEST(ReplacingFile, AKilledWriterLeavesNothingUnderAName) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const Road road(named);
        TempDir dir;
        ASSERT_EQ(createFolder(dir.file("killed"), 0700), 0);
        const std::string target = dir.file("killed/Счёт € 请款.pdf");
        writeFile(target, "earlier");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ReplacingFile file;
            if (file.open(target, 0600, Durability::Remakeable) != 0 || !file.write("plain", 5) ||
                ::write(ready[1], "w", 1) != 1)
                ::_exit(3);
            ::pause();
            ::_exit(4);
        }
        ::close(ready[1]);
        char got = 0;
        ASSERT_EQ(::read(ready[0], &got, 1), 1);
        ::close(ready[0]);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(namesIn(dir.file("killed")).size(), named ? 2u : 1u);
        EXPECT_EQ(readFile(target), "earlier");
        // The next writer into the folder (this process's first there) sweeps what the killed
        // one left.
        {
            ReplacingFile file;
            ASSERT_EQ(file.open(dir.file("killed/other"), 0600, Durability::Remakeable), 0);
        }
        EXPECT_EQ(namesIn(dir.file("killed")), (std::vector<std::string>{"Счёт € 请款.pdf"}));
    }
}

// A work file holds its bytes without a name on both roads, and reads back by descriptor.
TEST(ScratchFile, HoldsItsBytesWithoutANameOnBothRoads) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const Road road(named);
        TempDir dir;
        const UniqueFd work = openScratchFile(dir.path());
        ASSERT_TRUE(work.valid());
        EXPECT_TRUE(namesIn(dir.path()).empty());
        const std::string text = "Grüße 😀";
        ASSERT_TRUE(writeAll(work.get(), text.data(), text.size()));
        EXPECT_EQ(readFile(descriptorPath(work.get())), text);
        EXPECT_EQ(modeThrough(descriptorPath(work.get())), 0600);
        bool unsupported = false;
        EXPECT_EQ(openUnnamedFile(dir.path(), &unsupported).valid(), !named);
        EXPECT_EQ(unsupported, named);
    }
    EXPECT_FALSE(openScratchFile("/nonexistent-folder-of-the-test").valid());
}

TEST(ReplacingFile, LongTargetNamesStillGetATemporaryFile) {
    TempDir dir;
    const std::string target = dir.file(std::string(255, 'n'));
    ReplacingFile file;
    ASSERT_EQ(file.open(target, 0600, Durability::Flushed), 0);
    ASSERT_TRUE(file.write("x", 1));
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(readFile(target), "x");
}

// The writers remember the folders they swept for leftovers until the folder goes: a folder (and
// the folders in it) removed by deleteTree is forgotten, so a process that makes and removes work
// folders all its life does not grow, and a folder made again under that name is swept again.
TEST(ReplacingFile, AFolderRemovedWholeIsForgottenAndSweptAgain) {
    TempDir dir;
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const auto writeInto = [](const std::string& folder) {
        ReplacingFile out;
        ASSERT_EQ(out.open(folder + "/Grüße €.txt", 0600, Durability::Remakeable), 0);
        ASSERT_TRUE(out.write("x", 1));
        ASSERT_EQ(out.commit(), 0);
    };
    const size_t before = sweptFolderCount();
    for (int i = 0; i < 100; ++i) {
        const std::string folder = makeUniqueFolder(dir.path(), "work-");
        ASSERT_FALSE(folder.empty());
        ASSERT_EQ(createFolder(folder + "/内", 0700), 0);
        writeInto(folder);
        writeInto(folder + "/内");
        ASSERT_EQ(deleteTree(folder + "/"), 0);
    }
    EXPECT_EQ(sweptFolderCount(), before);

    const std::string folder = dir.file("again");
    ASSERT_EQ(createFolder(folder, 0700), 0);
    writeInto(folder);
    EXPECT_EQ(sweptFolderCount(), before + 1);
    ASSERT_EQ(deleteTree(folder), 0);
    ASSERT_EQ(createFolder(folder, 0700), 0);
    const std::string leftover =
        folder + "/.x" + std::string(kTempMarker) + std::to_string(child) + "-abcdef";
    kvtest::writeFile(leftover, "left by a writer that was killed");
    writeInto(folder);
    EXPECT_EQ(entryKind(leftover), EntryKind::None);
    ASSERT_EQ(deleteTree(folder), 0);
    EXPECT_EQ(sweptFolderCount(), before);
}

// A long-lived process sweeps a folder again once someone else changed it and a minute passed
// since its last sweep: what a sibling killed later left goes. Its own writes into the folder
// call for no listing, so a folder nobody else writes into is listed once.
TEST(ReplacingFile, ALongLivedProcessSweepsAFolderAgainOnceOthersChangedIt) {
    TempDir dir;
    const std::string folder = dir.file("Ordner 文件夹");
    ASSERT_EQ(createFolder(folder, 0700), 0);
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const auto leftover = [&](const char* letters) {
        return folder + "/.Счёт.pdf" + std::string(kTempMarker) + std::to_string(ended) + "-" +
               letters;
    };
    // Another process's change of the folder, with a time of its own even where the file
    // system's clock is coarse.
    const auto changedByAnother = [&](const std::string& path) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        writeFile(path, "left by a sibling killed later");
        const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
        ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    };
    int64_t now = int64_t{1700000000} * 1000000;
    setTimeSource([&now] { return now; });
    int written = 0;
    const auto writeInto = [&] {
        ReplacingFile out;
        ASSERT_EQ(
            out.open(folder + "/out-" + std::to_string(written++), 0600, Durability::Remakeable),
            0);
        ASSERT_TRUE(out.write("x", 1));
        ASSERT_EQ(out.commit(), 0);
    };
    writeInto();  // the first write sweeps
    changedByAnother(leftover("aaaaaa"));
    now += 10 * 1000000;
    writeInto();
    EXPECT_EQ(entryKind(leftover("aaaaaa")), EntryKind::File) << "swept again within a minute";
    now += 60 * 1000000;
    writeInto();
    EXPECT_EQ(entryKind(leftover("aaaaaa")), EntryKind::None) << "not swept again";
    // Only this process's writes since: the folder is not listed again (a file put there with the
    // folder's time set back, as if nothing changed, is not seen).
    now += 120 * 1000000;
    writeInto();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    writeFile(leftover("bbbbbb"), "hidden from the folder's time");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
    now += 120 * 1000000;
    writeInto();
    EXPECT_EQ(entryKind(leftover("bbbbbb")), EntryKind::File) << "an unchanged folder was listed";
    // Someone else changes it: listed again.
    changedByAnother(folder + "/another program's file");
    now += 120 * 1000000;
    writeInto();
    EXPECT_EQ(entryKind(leftover("bbbbbb")), EntryKind::None);
    setTimeSource(nullptr);
}

// A writer in a PID namespace of its own (as containers and sandboxes sharing a folder run) names
// its file with a number that means nothing here, and no process here has. A writer here sweeps
// the folder; the file stays, and the writer there completes.
TEST(ReplacingFile, AWriterInAnotherPidNamespaceKeepsItsFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "a PID namespace of its own needs root";
    const Road road(true);
    TempDir dir;
    pid_t number = 0;
    for (pid_t p = 40000; p < 4000000 && number == 0; p += 7)
        if (::kill(p, 0) != 0 && errno == ESRCH) number = p;
    ASSERT_NE(number, 0);
    const std::string target = dir.file("Bericht 日本.pdf");
    writeFile(target, "earlier");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
        ::close(ready[0]);
        ::close(go[1]);
        if (::unshare(CLONE_NEWPID) != 0) ::_exit(10);
        const pid_t init = ::fork();  // number 1 there
        if (init == 0) {
            // The next process there gets `number`.
            FILE* last = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
            if (!last || std::fprintf(last, "%d", number - 1) < 0 || std::fclose(last) != 0)
                ::_exit(11);
            const pid_t writer = ::fork();
            if (writer == 0) {
                ReplacingFile file;
                char c = 0;
                if (::getpid() != number) ::_exit(12);
                if (file.open(target, 0600, Durability::Remakeable) != 0 || !file.write("new", 3))
                    ::_exit(13);
                if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(14);
                ::_exit(file.commit() == 0 ? 0 : 15);
            }
            int status = 0;
            ::waitpid(writer, &status, 0);
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 16);
        }
        int status = 0;
        ::waitpid(init, &status, 0);
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 17);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char c = 0;
    const bool writing = ::read(ready[0], &c, 1) == 1;
    if (writing) {
        // The writer's named file, under a number no process here has.
        const std::vector<std::string> names = namesIn(dir.path());
        ASSERT_EQ(names.size(), 2u);
        EXPECT_NE(names[0].find(std::string(kTempMarker) + std::to_string(number) + "-"),
                  std::string::npos)
            << names[0];
        ASSERT_FALSE(processRuns(number));
        // A writer here, whose first write into the folder sweeps it.
        ReplacingFile here;
        ASSERT_EQ(here.open(dir.file("other"), 0600, Durability::Remakeable), 0);
        ASSERT_TRUE(here.write("x", 1));
        ASSERT_EQ(here.commit(), 0);
        EXPECT_EQ(removeWriterLeftovers(dir.path()), 0);
        EXPECT_EQ(namesIn(dir.path()).size(), 3u);
    }
    EXPECT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11)
        GTEST_SKIP() << "this system gives no PID namespace of a chosen number ("
                     << WEXITSTATUS(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"Bericht 日本.pdf", "other"}));
}

// The calls that make a file durable, in their order as strace sees them: before a file replaces
// another its data is on disk, and after the rename the folder; a new name is flushed only for
// Durability::Flushed.
struct FlushCase {
    const char* name;
    bool named;
    bool existing;
    Durability durability;
    const char* calls;  // F fdatasync, L link to the target, H link to a hidden name, R rename,
                        // S fsync
};

const FlushCase kFlushCases[] = {
    {"unnamed, replacing, remakeable", false, true, Durability::Remakeable, "FHRS"},
    {"unnamed, replacing, flushed", false, true, Durability::Flushed, "FHRS"},
    {"unnamed, new name, remakeable", false, false, Durability::Remakeable, "L"},
    {"unnamed, new name, flushed", false, false, Durability::Flushed, "FLS"},
    {"named, replacing, remakeable", true, true, Durability::Remakeable, "FRS"},
    // A new name is linked (never replacing what came meanwhile), the hidden one then removed.
    {"named, new name, remakeable", true, false, Durability::Remakeable, "L"},
    {"named, new name, flushed", true, false, Durability::Flushed, "FLS"},
};

// Runs the traced write of kFlushCases[index] to `target` (the test below, in a process of its
// own) under strace with `calls` traced into `log`. "" when it ran, "skip" when processes cannot
// be traced here, else what went wrong.
std::string traceWrite(size_t index, const std::string& target, const std::string& calls,
                       const std::string& log) {
    if (::access("/usr/bin/strace", X_OK) != 0) return "skip";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "no /proc/self/exe";
    self[n] = '\0';
    int status = -1;
    if (runProcess({"/usr/bin/strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls,
                    // LeakSanitizer cannot work under a tracer.
                    "env", "ASAN_OPTIONS=detect_leaks=0",
                    "KV_TRACED_WRITE=" + std::to_string(index), "KV_TRACED_TARGET=" + target, self,
                    "--gtest_filter=ReplacingFile.FlushesTheDataBeforeTheRenameAndTheFolderAfter"},
                   "", nullptr, &status) != 0)
        return "strace did not run";
    if (status != 0 && readFile(log).find("PTRACE") != std::string::npos) return "skip";
    return status == 0 ? "" : "the traced write failed: " + readFile(log);
}

TEST(ReplacingFile, FlushesTheDataBeforeTheRenameAndTheFolderAfter) {
    // The traced run: this test again, in a process of its own, writing one file.
    if (const char* traced = std::getenv("KV_TRACED_WRITE")) {
        const FlushCase& c = kFlushCases[std::atoi(traced)];
        const Road road(c.named);
        ReplacingFile file;
        const std::string target = std::getenv("KV_TRACED_TARGET");
        // Marks for a trace that looks at the writer's calls only.
        ::access("kv-trace-begin", F_OK);
        ASSERT_EQ(file.open(target, 0600, c.durability), 0);
        ASSERT_TRUE(file.write("new", 3));
        ASSERT_EQ(file.commit(), 0);
        ::access("kv-trace-end", F_OK);
        return;
    }
    for (size_t i = 0; i < std::size(kFlushCases); ++i) {
        const FlushCase& c = kFlushCases[i];
        SCOPED_TRACE(c.name);
        TempDir dir;
        ASSERT_EQ(createFolder(dir.file("out"), 0700), 0);
        // strace writes other bytes than ASCII in octal: the name is ASCII.
        const std::string target = dir.file("out/Zusammenfassung.txt");
        if (c.existing) writeFile(target, "earlier");
        const std::string traced = traceWrite(
            i, target, "fdatasync,fsync,rename,renameat,renameat2,link,linkat", dir.file("trace"));
        if (traced == "skip") GTEST_SKIP() << "strace cannot trace processes here";
        ASSERT_EQ(traced, "");
        EXPECT_EQ(kvtest::durabilityCalls(readFile(dir.file("trace")), dir.file("out"), target),
                  c.calls);
        EXPECT_EQ(readFile(target), "new");
    }
}

// Every descriptor the writer makes is close-on-exec from the start, so a program another host
// thread starts at any moment inherits none: no open without O_CLOEXEC, no plain dup, on every
// road (the check of the close included, which closes a duplicate).
TEST(ReplacingFile, EveryDescriptorItMakesIsCloseOnExec) {
    for (size_t i = 0; i < std::size(kFlushCases); ++i) {
        const FlushCase& c = kFlushCases[i];
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string target = dir.file("Zusammenfassung.txt");
        if (c.existing) writeFile(target, "earlier");
        const std::string traced =
            traceWrite(i, target, "access,open,openat,dup,dup2,dup3,fcntl", dir.file("trace"));
        if (traced == "skip") GTEST_SKIP() << "strace cannot trace processes here";
        ASSERT_EQ(traced, "");
        std::istringstream lines(readFile(dir.file("trace")));
        bool inside = false;
        int opened = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("\"kv-trace-begin\"") != std::string::npos) inside = true;
            if (line.find("\"kv-trace-end\"") != std::string::npos) inside = false;
            if (!inside) continue;
            const bool open = line.find(" open(") != std::string::npos ||
                              line.find(" openat(") != std::string::npos;
            const bool failed = line.find(" = -1 ") != std::string::npos;
            if (open && !failed) {
                ++opened;
                EXPECT_NE(line.find("O_CLOEXEC"), std::string::npos) << line;
            }
            EXPECT_EQ(line.find(" dup("), std::string::npos) << line;
            EXPECT_EQ(line.find(" dup2("), std::string::npos) << line;
            if (line.find(" dup3(") != std::string::npos) {
                EXPECT_NE(line.find("O_CLOEXEC"), std::string::npos) << line;
            }
            EXPECT_EQ(line.find("F_DUPFD,"), std::string::npos) << line;
        }
        EXPECT_GT(opened, 0) << "the trace shows none of the writer's calls";
    }
}

// A file that replaces another has a hidden name between the link and the rename (linkat cannot
// replace). A writer stopped right there (strace stops it on the rename) still holds its lock: a
// sweep leaves the file. Killed there, it leaves the whole new file under the hidden name, no
// longer locked, and the next sweep removes it; the earlier file stays as it was.
TEST(ReplacingFile, AWriterKilledBeforeTheRenameLeavesAFileTheNextSweepRemoves) {
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    TempDir dir;
    const std::string target = dir.file("Zusammenfassung.txt");
    writeFile(target, "earlier");
    const std::string traced = "KV_TRACED_TARGET=" + target;
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // Case 0 of kFlushCases: the unnamed road, replacing.
        ::execl("/usr/bin/strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=rename",
                // The rename is not made (strace makes it fail instead, which the writer never
                // sees: it is stopped on the way back, and killed).
                "-e", "inject=rename:error=EINTR:signal=STOP", "env", "ASAN_OPTIONS=detect_leaks=0",
                "KV_TRACED_WRITE=0", traced.c_str(), self,
                "--gtest_filter=ReplacingFile.FlushesTheDataBeforeTheRenameAndTheFolderAfter",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The hidden name, once the writer stands stopped on its rename.
    std::string hidden;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (hidden.empty() && std::chrono::steady_clock::now() < until) {
        for (const std::string& name : namesIn(dir.path()))
            if (isWriterFileName(name) && readFile(dir.file(name)) == "new") hidden = name;
        if (hidden.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const long writer = leftoverPid(hidden, kTempMarker);
    if (!hidden.empty()) {
        EXPECT_EQ(removeWriterLeftovers(dir.path()), 0) << "the writer still holds it";
        EXPECT_EQ(readFile(dir.file(hidden)), "new");
        EXPECT_EQ(modeOf(dir.file(hidden)), 0600 & ~static_cast<int>(::umask(::umask(0))));
    }
    if (writer > 0) ::kill(static_cast<pid_t>(writer), SIGKILL);
    int status = 0;
    if (writer <= 0) ::kill(tracer, SIGKILL);
    ASSERT_EQ(::waitpid(tracer, &status, 0), tracer);
    ASSERT_FALSE(hidden.empty()) << "the writer never reached its rename";
    EXPECT_EQ(readFile(target), "earlier");
    EXPECT_EQ(namesIn(dir.path()).size(), 2u);
    EXPECT_EQ(removeWriterLeftovers(dir.path()), 1);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"Zusammenfassung.txt"});
}

// On a FUSE stick that takes no unnamed files (the exFAT-like one, answering as exfat-fuse does),
// a file the writer drops is closed before its name goes: a file removed while open would stand
// under a name of libfuse's own until the close (fusefat leaves some of those for good). Why each
// write failed is the file system's own answer: the file-size limit, a name the stick refuses
// (told as the name's, not as a missing file).
TEST(ReplacingFile, AFileDroppedOnAStickIsClosedBeforeItsNameGoesAndSaysWhy) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting over FUSE needs root here";
    TempDir dir;
    const kvtest::ExfatLikeStick exfat(dir.file("backing"), dir.file("stick"));
    ASSERT_EQ(exfat.error(), "");
    const std::string& stick = exfat.path();
    const std::string content(size_t{256} << 10, 'z');
    {
        ReplacingFile file;
        ASSERT_EQ(file.open(stick + "/Счёт € 2026.pdf", 0600, Durability::Remakeable), 0);
        ASSERT_FALSE(file.tempPath().empty());
        const kvtest::FileSizeLimit limit(64 << 10);
        EXPECT_FALSE(file.write(content.data(), content.size()));
        EXPECT_EQ(file.refusal(), EFBIG);
        EXPECT_EQ(file.commit(), 70);
        EXPECT_EQ(file.refusal(), EFBIG);
    }
    {
        ReplacingFile file;
        ASSERT_EQ(file.open(stick + "/a:b.txt", 0600, Durability::Flushed), 0);
        ASSERT_TRUE(file.write(content.data(), content.size()));
        EXPECT_EQ(file.commit(), 70);
        EXPECT_EQ(file.refusal(), EINVAL);
    }
    std::vector<std::string> names;
    listFolder(stick, &names);
    EXPECT_EQ(names, std::vector<std::string>{});
    EXPECT_EQ(readFile(exfat.logPath()).find("hidden: "), std::string::npos)
        << readFile(exfat.logPath());
}

TEST(UniqueFd, ClosesOnceAndHandsOwnershipOn) {
    TempDir dir;
    writeFile(dir.file("f"), "x");
    UniqueFd first = openForReading(dir.file("f"));
    ASSERT_TRUE(first.valid());
    const int raw = first.get();
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1) << "moving must not close";
    EXPECT_TRUE(second.close());
    EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "close() closes";
    EXPECT_TRUE(second.close()) << "nothing held closes fine";

    UniqueFd held = openForReading(dir.file("f"));
    const int taken = held.release();
    EXPECT_FALSE(held.valid());
    EXPECT_NE(::fcntl(taken, F_GETFD), -1) << "release() does not close";
    held.reset(taken);
    held.reset();
    EXPECT_EQ(::fcntl(taken, F_GETFD), -1) << "reset() closes what it held";
    EXPECT_FALSE(openForReading(dir.file("missing")).valid());
}

}  // namespace
}  // namespace rt
