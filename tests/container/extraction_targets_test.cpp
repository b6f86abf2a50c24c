// Extracting parts of a container through the library to whatever stands at the target: a
// regular file is replaced whole, a FIFO or a character device receives the bytes as a plain
// writer gives them, anything else is refused and left as it was; and every road works where
// /proc is hidden, as root and as another user, also where a descriptor cannot be linked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "container/body_and_files.h"
#include "container/container_opener.h"
#include "container/part_extraction.h"
#include "open_fixture.h"
#include "platform/folder.h"
#include "platform/replacing_file.h"
#include "platform/unique_fd.h"
#include "support/fifo_reader.h"
#include "support/forked_child.h"
#include "support/private_dev.h"
#include "support/unnamed_files.h"

namespace kv {
namespace {

using kvtest::readFile;
using kvtest::writeFile;

constexpr uid_t kNobody = 65534;

using kvtest::indexOf;

using kvtest::kindAt;

// Entries of the writer's shape in `folder`.
std::vector<std::string> writerFilesIn(const std::string& folder) {
    std::vector<std::string> names, found;
    rt::listFolder(folder, &names);
    for (const std::string& name : names)
        if (name.find(rt::kTempMarker) != std::string::npos) found.push_back(name);
    return found;
}

using kvtest::FifoReader;

class ExtractionTargets : public kvtest::OpenFixture {
  protected:
    void SetUp() override {
        OpenFixture::SetUp();
        if (HasFatalFailure()) return;
        SdkSession* alice = reader("alice");
        ASSERT_NE(alice, nullptr);
        const std::string path =
            compose(alice, "targets.kvc", {file(kStored, stored_), file(kZipped, zipped_)},
                    "<p>Anlagen</p>", "bob@example.com");
        ASSERT_FALSE(path.empty());
        bob_ = reader("bob");
        ASSERT_NE(bob_, nullptr);
        op_ = kessvoDecryptContainer(bob_, path);
        ASSERT_NE(op_, nullptr) << lastError();
        const std::string list = kessvoParseFileList(op_);
        parts_ = {{indexOf(list, kStored), &stored_}, {indexOf(list, kZipped), &zipped_}};
        ASSERT_NE(parts_[0].first, 0);
        ASSERT_NE(parts_[1].first, 0);
    }
    void TearDown() override {
        if (op_) kessvoCleanup(op_);
        OpenFixture::TearDown();
    }

    // Extracts part `which` (0 stored, 1 zipped) to `target`: 0, or the thread's last error.
    int64_t extract(size_t which, const std::string& target) {
        setLastError(0);
        if (kessvoParseExtractFile(op_, parts_[which].first, target) == 1) return 0;
        const int64_t code = lastError();
        return code == 0 ? -1 : code;
    }
    const std::string& bytesOf(size_t which) const { return *parts_[which].second; }

    static constexpr const char* kStored = "Film 映画.mp4";  // stored as it is
    static constexpr const char* kZipped = "Bericht €.txt";  // zipped
    // Each larger than a pipe's buffer: a FIFO's reader must read while the part is written.
    const std::string stored_ = kvtest::randomBytes(300000, 11);
    const std::string zipped_ = kvtest::textOfSize(200000);
    SdkSession* bob_ = nullptr;
    OpObj* op_ = nullptr;
    std::vector<std::pair<int, const std::string*>> parts_;
};

enum class Outcome { Replaced, WrittenThrough, Refused };

struct TargetRow {
    const char* name;
    std::function<std::string(const std::string& folder)> make;  // returns the target
    Outcome outcome;
    bool needsRoot;
};

const TargetRow kRows[] = {
    {"regular file",
     [](const std::string& f) {
         writeFile(f + "/target", "earlier");
         return f + "/target";
     },
     Outcome::Replaced, false},
    {"link to a regular file",
     [](const std::string& f) {
         writeFile(f + "/victim", "earlier");
         ::symlink((f + "/victim").c_str(), (f + "/link").c_str());
         return f + "/link";
     },
     Outcome::Replaced, false},
    {"FIFO with a reader",
     [](const std::string& f) {
         ::mkfifo((f + "/fifo").c_str(), 0600);
         return f + "/fifo";
     },
     Outcome::WrittenThrough, false},
    {"character device made as /dev/null is",
     [](const std::string& f) {
         ::mknod((f + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         return f + "/null";
     },
     Outcome::WrittenThrough, true},
    {"link to a folder",
     [](const std::string& f) {
         ::mkdir((f + "/folder").c_str(), 0700);
         writeFile(f + "/folder/keep", "k");
         ::symlink((f + "/folder").c_str(), (f + "/link").c_str());
         return f + "/link";
     },
     Outcome::Refused, false},
    {"folder",
     [](const std::string& f) {
         ::mkdir((f + "/folder").c_str(), 0700);
         writeFile(f + "/folder/keep", "k");
         return f + "/folder";
     },
     Outcome::Refused, false},
    {"socket",
     [](const std::string& f) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (f + "/socket").c_str());
         ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         ::close(fd);
         return f + "/socket";
     },
     Outcome::Refused, false},
};

TEST_F(ExtractionTargets, ReplacesOnlyRegularFilesWritesThroughStreamsAndRefusesTheRest) {
    for (const TargetRow& row : kRows)
        for (size_t which : {0u, 1u}) {
            SCOPED_TRACE(std::string(row.name) + (which == 0 ? ", stored part" : ", zipped part"));
            if (row.needsRoot && ::geteuid() != 0) {
                std::printf("[ SKIPPED  ] %s: making a device node needs root\n", row.name);
                continue;
            }
            kvtest::TempDir dir;
            const std::string target = row.make(dir.path());
            const char before = kindAt(target);
            std::unique_ptr<FifoReader> fifo;
            if (before == 'p') fifo = std::make_unique<FifoReader>(target);
            const int64_t rc = extract(which, target);
            switch (row.outcome) {
                case Outcome::Replaced:
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(kindAt(target), 'f');
                    EXPECT_TRUE(readFile(target) == bytesOf(which));
                    EXPECT_EQ(kvtest::modeOf(target), 0600 & ~::umask(::umask(0)));
                    if (kindAt(dir.file("victim")) == 'f') {
                        EXPECT_EQ(readFile(dir.file("victim")), "earlier");
                    }
                    break;
                case Outcome::WrittenThrough:
                    EXPECT_EQ(rc, 0);
                    EXPECT_EQ(kindAt(target), before);
                    if (fifo) {
                        const std::string got = fifo->take();
                        EXPECT_TRUE(got == bytesOf(which)) << got.size() << " bytes came";
                    }
                    break;
                case Outcome::Refused:
                    EXPECT_EQ(rc, 70);
                    EXPECT_EQ(kindAt(target), before);
                    break;
            }
            if (kindAt(dir.file("folder")) == 'd') {
                EXPECT_EQ(readFile(dir.file("folder/keep")), "k");
            }
            EXPECT_EQ(writerFilesIn(dir.path()), std::vector<std::string>{});
        }
}

// /dev/null and /dev/stdout as a host of another user than root uses them: to discard a part and
// to stream it. The system's nodes are never touched.
TEST_F(ExtractionTargets, DevNullAndDevStdoutAsAnotherUser) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // That user's own temporary folder, as a host of that user has one (a zipped part goes to a
    // stream through a work file there).
    const std::string temp = dir_.file("tmp-of-user");
    ASSERT_EQ(rt::createFolder(temp, 0700), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::fchown(out[1], kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(dir_.file("").c_str(), 0711), 0);
        ASSERT_EQ(::chown(temp.c_str(), kNobody, kNobody), 0);
    }
    // The pipe holds the whole part, read once the child ended: a thread of this process that
    // allocates while the child is forked could leave the allocator's lock taken in the child.
    ASSERT_GE(::fcntl(out[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(bytesOf(1).size()));
    const int status = kvtest::statusOfChild([&] {
        ::dup2(out[1], 1);
        if (::geteuid() == 0 && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(3);
        // As a process started as that user is (the change of user made this one undumpable,
        // which gives /proc/self/fd to root).
        ::prctl(PR_SET_DUMPABLE, 1);
        ::setenv("TMPDIR", temp.c_str(), 1);
        if (extract(0, "/dev/null") != 0) ::_exit(4);
        if (extract(1, "/dev/stdout") != 0) ::_exit(5);
    });
    ::close(out[1]);
    std::string streamed;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        streamed.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(streamed == bytesOf(1)) << streamed.size() << " bytes streamed";
    EXPECT_EQ(kindAt("/dev/null"), 'c');
}

// A host whose standard output (or error) is a regular file, as `host > out.bin`, cron or a service
// logging to a file run it, extracts to /dev/stdout or /dev/stderr: the part (stored or zipped)
// arrives in its file after what the host wrote there and before what it writes next, and /dev
// stays as it was (it is the child's own tmpfs), as root and as another user.
TEST_F(ExtractionTargets, DevStdoutOfAHostWritingToAFile) {
    for (const uid_t user : {kvtest::kStayRoot, kvtest::kNobody}) {
        SCOPED_TRACE(user == 0 ? "root" : "nobody");
        // Outside the test's private TMPDIR, which the other user cannot enter.
        std::unique_ptr<kvtest::TempDir> made;
        {
            const kvtest::ScopedEnv tmp("TMPDIR", "/tmp");
            made = std::make_unique<kvtest::TempDir>();
        }
        const kvtest::TempDir& dir = *made;
        kvtest::handOverTree(dir.path(), user);
        const kvtest::ProcFreeRun run = kvtest::runWithPrivateDev(
            user, false, [] { return std::string(); },
            [&]() -> std::string {
                // A zipped part for a stream is unpacked in the temporary folder first.
                ::setenv("TMPDIR", dir.path().c_str(), 1);
                std::vector<std::string> before;
                rt::listFolder("/dev", &before);
                std::string fault;
                const struct {
                    const char* target;
                    int fd;
                    size_t part;
                } rows[] = {{"/dev/stdout", 1, 0}, {"/dev/stderr", 2, 1}, {"/dev/stdout", 1, 1}};
                int index = 0;
                for (const auto& row : rows) {
                    const std::string out = dir.file("out " + std::to_string(index++) + ".bin");
                    const int host = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    if (host < 0 || ::dup2(host, row.fd) != row.fd ||
                        ::write(row.fd, "log\n", 4) != 4)
                        return "no host file";
                    ::close(host);
                    if (const int64_t rc = extract(row.part, row.target))
                        fault += std::string(row.target) + ": " + std::to_string(rc) + "; ";
                    if (::write(row.fd, "end\n", 4) != 4) fault += "the host cannot write; ";
                    if (readFile(out) != "log\n" + bytesOf(row.part) + "end\n")
                        fault += std::string(row.target) + ": the file holds " +
                                 std::to_string(readFile(out).size()) + " bytes; ";
                }
                std::vector<std::string> after;
                rt::listFolder("/dev", &after);
                if (after != before) fault += "/dev changed; ";
                if (kindAt("/dev/stdout") != 'l' || kindAt("/dev/stderr") != 'l')
                    fault += "a link in /dev was replaced; ";
                return fault;
            });
        if (run.skipped) GTEST_SKIP() << run.failure;
        EXPECT_EQ(run.failure, "");
    }
}

// A container needs its file back for registering it: composing to a stream is refused before a
// byte goes out, and what stands there stays.
TEST_F(ExtractionTargets, ACompositionToAStreamIsRefused) {
    SdkSession* alice = reader("alice");
    ASSERT_NE(alice, nullptr);
    kvtest::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    FifoReader fifo(dir.file("fifo"));
    const std::string list = "{\"" + file("a.txt", "Anlage") + "\":{}}";
    OpObj* op = kvComposeContainer(alice, dir.file("fifo"), list, "<p>x</p>", "bob@example.com",
                                   "Subject", "", "", "", 0, "");
    EXPECT_EQ(op, nullptr);
    if (op) kessvoCleanup(op);
    EXPECT_EQ(lastError(), 70);
    EXPECT_EQ(fifo.take(), "");
    EXPECT_EQ(kindAt(dir.file("fifo")), 'p');
}

// Where /proc is hidden (an empty tmpfs over it in a mount namespace of the child's own), both
// parts extract to new names and over earlier files, on the unnamed road and the named one, as
// root; as another user too, also where linking a descriptor itself is refused as kernels before
// 6.10 refuse it: the writer then takes the named road from the start. Nothing is left anywhere.
TEST_F(ExtractionTargets, EveryRoadWorksWithoutProc) {
    if (::geteuid() != 0) GTEST_SKIP() << "hiding /proc in a mount namespace needs root";
    struct Road {
        const char* name;
        bool asNobody;
        bool refuseEmptyPath;
        bool named;
    };
    const Road roads[] = {
        {"root, unnamed road", false, false, false},
        {"root, named road", false, false, true},
        {"another user, unnamed road", true, false, false},
        {"another user, links of descriptors refused", true, true, false},
        {"another user, named road", true, false, true},
    };
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        const std::string folder = dir_.file(std::string("out/") + road.name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir_.file("out").c_str(), 0711), 0);
        if (road.asNobody) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        }
        const std::string earlier = folder + "/earlier " + kZipped;
        writeFile(earlier, "earlier");
        if (road.asNobody) {
            ASSERT_EQ(::chown(earlier.c_str(), kNobody, kNobody), 0);
        }
        const int status = kvtest::statusOfChild([&] {
            if (!kvtest::hideProc()) ::_exit(3);
            if (road.asNobody && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                  ::setresuid(kNobody, kNobody, kNobody) != 0))
                ::_exit(4);
            if (road.refuseEmptyPath && !kvtest::refuseEmptyPathLinks()) ::_exit(5);
            rt::refuseUnnamedFilesForTesting(road.named);
            ::umask(0277);
            if (extract(0, folder + "/" + kStored) != 0) ::_exit(6);
            if (extract(1, folder + "/" + kZipped) != 0) ::_exit(7);
            if (extract(1, earlier) != 0) ::_exit(8);
        });
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_NE(WEXITSTATUS(status), 3) << "/proc could not be hidden";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(readFile(folder + "/" + kStored) == bytesOf(0));
        EXPECT_TRUE(readFile(folder + "/" + kZipped) == bytesOf(1));
        EXPECT_TRUE(readFile(earlier) == bytesOf(1));
        // Never more open than the umask allows, also where it cannot be read from /proc.
        EXPECT_EQ(kvtest::modeOf(folder + "/" + kStored), 0400);
        EXPECT_EQ(kvtest::modeOf(earlier), 0400);
        EXPECT_EQ(writerFilesIn(folder), std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace kv
