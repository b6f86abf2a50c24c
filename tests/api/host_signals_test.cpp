// The release library in host programs that handle signals themselves, in C
// (tests/api/signal_host.c) and in Python through ctypes (tests/api/python_host.py): the signal
// actions a host set stay byte for byte what it set, its handlers run as it installed them, a
// child it forks is its own, and a host ended at any moment of an extraction or a composition,
// by any signal, SIGKILL included, leaves no file of the library: neither in the target's folder
// nor in the temporary folder.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/host_run.h"
#include "api/provider_fixture.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "support/classic_pdf.h"
#include "support/wait_limit.h"

namespace kvtest {
namespace {

enum class Kind { C, Python };

// A host program, started with pipes to its standard input, its standard output and its
// descriptor 3, where its signal handlers report.
class Host {
  public:
    explicit Host(const std::vector<std::string>& args) {
        int in[2], out[2], report[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(report, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(report[1], 3);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(report[1]);
        input_ = in[1];
        output_ = out[0];
        report_ = report[0];
    }
    ~Host() {
        for (int fd : {input_, output_, report_})
            if (fd >= 0) ::close(fd);
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            status();
        }
    }

    int pid() const { return pid_; }

    // The next line the host writes; "" when it ended or the wait ran out.
    std::string line() { return lineOf(output_, outputBuffered_); }
    // The next report of a handler.
    std::string report() { return lineOf(report_, reportBuffered_); }
    // The next byte on descriptor 3 (Python's handler writes the signal's number); -1 on none.
    int reportByte() {
        pollfd ready{report_, POLLIN, 0};
        unsigned char byte = 0;
        if (::poll(&ready, 1, kWaitLimitMs) <= 0 || ::read(report_, &byte, 1) != 1) return -1;
        return byte;
    }
    // Whether the host has written something not read yet.
    bool answered() {
        pollfd ready{output_, POLLIN, 0};
        return !outputBuffered_.empty() || ::poll(&ready, 1, 0) > 0;
    }

    void say(const std::string& command) {
        const std::string text = command + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
    }

    // The wait status once the host has ended.
    int status() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        return status;
    }

    // Waits until the host's main thread is blocked in read() of its standard input.
    bool blockedInRead() {
        for (int waited = 0; waited < kWaitLimitMs; ++waited) {
            if (inRead()) return true;
            pause1ms();
        }
        return false;
    }

    // After a signal's handler ran: whether the host answers before its main thread is blocked
    // in read() of its standard input again, as it is when the read it was in went on.
    bool answersBeforeReadingAgain() {
        for (int waited = 0; waited < kWaitLimitMs; ++waited) {
            const bool reading = inRead();
            if (answered()) return true;
            if (reading) return false;
            pause1ms();
        }
        return false;
    }

    static void pause1ms() {
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }

  private:
    bool inRead() const {
        std::ifstream syscall("/proc/" + std::to_string(pid_) + "/syscall");
        std::string number, fd;
        syscall >> number >> fd;
        return number == "0" && fd == "0x0";
    }

    std::string lineOf(int fd, std::string& buffered) {
        for (;;) {
            const size_t end = buffered.find('\n');
            if (end != std::string::npos) {
                std::string got = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return got;
            }
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, kWaitLimitMs) <= 0) return "";
            char chunk[512];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffered.append(chunk, size_t(n));
        }
    }

    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int report_ = -1;
    bool ended_ = false;
    std::string outputBuffered_, reportBuffered_;
};

// Bytes that no compression shrinks, so that a part is written at its full size.
std::string noise(size_t size) {
    std::string bytes(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < size; i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        for (size_t b = 0; b < 8 && i + b < size; ++b) bytes[i + b] = char(state >> (8 * b));
    }
    return bytes;
}

// Every entry below `folder`, folders included, with its path.
void entriesBelow(const std::string& folder, std::vector<std::string>* found) {
    std::vector<std::string> names;
    if (rt::listFolder(folder, &names) != 0) return;
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        found->push_back(path);
        if (rt::isFolder(path)) entriesBelow(path, found);
    }
}

// Whether process `pid` has a file below one of `folders` open for writing that holds some bytes
// but fewer than `whole` (0: any number).
bool writingBelow(int pid, const std::vector<std::string>& folders, int64_t whole) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::vector<std::string> names;
    if (rt::listFolder(fds, &names) != 0) return false;
    for (const std::string& name : names) {
        char link[4096];
        const ssize_t n = ::readlink((fds + "/" + name).c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        const std::string target(link, size_t(n));
        bool below = false;
        for (const std::string& folder : folders) below |= target.rfind(folder + "/", 0) == 0;
        if (!below) continue;
        struct stat st {};
        if (::stat((fds + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_size <= 0 || (whole > 0 && st.st_size >= whole)) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + name);
        std::string key, flags;
        while (info >> key >> flags)
            if (key == "flags:" && (std::stoul(flags, nullptr, 8) & O_ACCMODE) != O_RDONLY)
                return true;
    }
    return false;
}

class HostSignalsTest : public ProviderTest {
  protected:
    void SetUp() override {
        ProviderTest::SetUp();
        // Another build's library, an earlier commit's for one, finds its crypto library only
        // through LD_LIBRARY_PATH. This one finds it beside itself.
        library_ = hostLibrary(KV_RELEASE_LIBRARY);
        if (rt::fileSize(library_) < 0)
            GTEST_SKIP() << "no release library at " << library_ << " (scripts/build-release)";
        for (const char* user : {"alice", "bob"}) {
            const StandinAccount* account = standin().account(user);
            ASSERT_NE(account, nullptr);
            const std::string identity = dir_.file(std::string(user) + ".id");
            writeFile(identity, account->identities.at(0).identityText);
            accounts_.insert(accounts_.end(), {user, account->password, identity});
        }
        providerData_ = dir_.file("provider.data");
        writeFile(providerData_, standin().providerData());
        attachment_ = std::string(300000, 'x') + "€ Счёт 请款 שלום 😀";
        attachmentFile_ = file("Счёт € 请款.txt", attachment_);
        ASSERT_EQ(::mkdir(dir_.file("ended").c_str(), 0700), 0);
    }

    std::vector<std::string> arguments(Kind kind, const std::string& handling) {
        std::vector<std::string> args;
        if (kind == Kind::C)
            args = {std::string(KV_BINARY_DIR) + "/bin/test_api_signal_host", library_, handling};
        else
            args = {"/usr/bin/python3", std::string(KV_SOURCE_DIR) + "/tests/api/python_host.py",
                    library_};
        args.insert(args.end(), {standin().caFile(), standin().url(), providerData_});
        args.insert(args.end(), accounts_.begin(), accounts_.end());
        return args;
    }

    // Composes `attachment` into `container`, opens it and extracts the attachment once, so
    // that the library has done each of its writings in this host.
    void composeOpenExtract(Host& host, const std::string& attachment,
                            const std::string& container) {
        ASSERT_EQ(host.line(), "ready");
        host.say("compose\t" + container + "\t" + attachment + "\tbob@example.com");
        ASSERT_EQ(host.line(), "composed 1");
        host.say("open\t" + container);
        ASSERT_EQ(host.line(), "opened 1");
        const std::string target = dir_.file("out/erste Kopie € 😀.txt");
        host.say("extract\t2\t" + target);
        ASSERT_EQ(host.line(), "extracted 1");
        EXPECT_TRUE(readFile(target) == readFile(attachment));
        ASSERT_EQ(::unlink(target.c_str()), 0);
    }

    // What is left below the target's folder and the temporary folder; the library's private
    // temporary folder itself may stay, empty.
    std::vector<std::string> leftBehind() {
        std::vector<std::string> found;
        entriesBelow(dir_.file("ended"), &found);
        entriesBelow(dir_.file("tmp"), &found);
        std::erase(found, dir_.file("tmp/kessvo-" + std::to_string(::geteuid())));
        return found;
    }

    std::string library_, providerData_, attachment_, attachmentFile_;
    std::vector<std::string> accounts_;
};

// Whatever the host set for SIGINT, SIGTERM, SIGHUP, SIGXFSZ and SIGPIPE before it loaded the
// library is still in force, handler, flags and mask, after composing, opening and extracting.
// (A Go program dies of a handler without SA_ONSTACK; a service with SIGXFSZ at its default
// action expects to end by it.)
TEST_F(HostSignalsTest, EveryHostsSignalActionsStayAsItSetThem) {
    const struct {
        Kind kind;
        const char* handling;
    } hosts[] = {
        {Kind::C, "default"}, {Kind::C, "ignored"}, {Kind::C, "handlers"}, {Kind::Python, ""}};
    for (const auto& h : hosts) {
        SCOPED_TRACE(std::string(h.kind == Kind::C ? "C, " : "Python") + h.handling);
        Host host(arguments(h.kind, h.handling));
        composeOpenExtract(host, attachmentFile_, dir_.file("out/Signale.kvc"));
        host.say("actions");
        EXPECT_EQ(host.line(), "actions kept");
        host.say("quit");
        const int status = host.status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// A host's handler runs as the host installed it, after the library has worked: the C host's on
// its alternate stack (SA_ONSTACK); a read() blocked on a pipe returns EINTR at once, without
// SA_RESTART, in C and under Python, whose KeyboardInterrupt (Control+C) comes at once. The C
// host reads the byte written after its handler ran only where its read went on; Python, whose
// handler only marks the signal, answers before it reads again only where its read was ended.
TEST_F(HostSignalsTest, AHostsHandlerRunsAsInstalledAndInterruptsItsRead) {
    const struct {
        Kind kind;
        const char* handling;
        const char* handled;  // the C handler's report
        const char* read;     // the host's answer to the interrupted read
    } hosts[] = {
        {Kind::C, "handlers", "handled 2 on alternate stack", "read EINTR"},
        {Kind::Python, "", nullptr, "read KeyboardInterrupt"},
    };
    for (const auto& h : hosts) {
        SCOPED_TRACE(h.kind == Kind::C ? "C" : "Python");
        Host host(arguments(h.kind, h.handling));
        composeOpenExtract(host, attachmentFile_, dir_.file("out/Signale.kvc"));
        host.say("read");
        ASSERT_EQ(host.line(), "reading");
        ASSERT_TRUE(host.blockedInRead());
        ASSERT_EQ(::kill(host.pid(), SIGINT), 0);
        if (h.handled != nullptr)
            EXPECT_EQ(host.report(), h.handled);
        else
            EXPECT_EQ(host.reportByte(), SIGINT);
        if (h.kind == Kind::Python) EXPECT_TRUE(host.answersBeforeReadingAgain());
        host.say("");
        EXPECT_EQ(host.line(), h.read);
        host.say("quit");
        const int status = host.status();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

class LargeHostSignalsTest : public HostSignalsTest {
  protected:
    static constexpr int64_t kLarge = int64_t(64) << 20;

    void SetUp() override {
        HostSignalsTest::SetUp();
        if (IsSkipped()) return;
        large_ = noise(size_t(kLarge));
        largeFile_ = file("Großes Archiv 大.bin", large_);
    }

    // An invoice PDF of one page whose content stream holds `payload`.
    static std::string invoicePdf(const std::string& payload) {
        return classicPdf(
            {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
             "<< /Length " + std::to_string(payload.size()) + " >>\nstream\n" + payload +
                 "\nendstream"},
            "/Root 1 0 R");
    }

    std::string large_, largeFile_;
};

// A forked child of the host (a worker of Python's multiprocessing, say) that SIGTERM ends while
// the parent extracts leaves the parent's extraction and its open container whole.
TEST_F(LargeHostSignalsTest, SigtermToAForkedChildLeavesTheParentsExtractionWhole) {
    Host host(arguments(Kind::C, "default"));
    const std::string container = dir_.file("out/Groß.kvc");
    composeOpenExtract(host, largeFile_, container);
    const std::string target = dir_.file("ended/Großes Archiv 大.bin");
    host.say("start\t2\t" + target);
    ASSERT_EQ(host.line(), "started");
    host.say("fork");
    std::string extracted, childEnd;
    for (int lines = 0; lines < 3; ++lines) {
        const std::string got = host.line();
        if (got.rfind("child ", 0) == 0 && got.find("ended") == std::string::npos &&
            got.find("exited") == std::string::npos)
            ASSERT_EQ(::kill(std::stoi(got.substr(6)), SIGTERM), 0);
        else if (got.rfind("child ", 0) == 0)
            childEnd = got;
        else
            extracted = got;
    }
    EXPECT_EQ(childEnd, "child ended by signal " + std::to_string(SIGTERM));
    ASSERT_EQ(extracted, "extracted 1");
    EXPECT_TRUE(readFile(target) == large_) << rt::fileSize(target) << " bytes";
    const std::string again = dir_.file("out/noch einmal.bin");
    host.say("extract\t2\t" + again);
    EXPECT_EQ(host.line(), "extracted 1");
    EXPECT_EQ(rt::fileSize(again), kLarge);
    host.say("quit");
    EXPECT_TRUE(WIFEXITED(host.status()));
}

// A host ended in the middle of an extraction of 64 MiB or of a composition (of a signed invoice
// too, whose signed copy the composition reads), by SIGKILL, by a SIGTERM at its default action,
// or by Python's KeyboardInterrupt, leaves no file of the library in the target's folder nor in
// the temporary folder. The C host is stopped where a file below
// either folder is being written and the target is not there yet; the signal comes then.
TEST_F(LargeHostSignalsTest, AHostEndedInTheMiddleLeavesNoFile) {
    const struct {
        Kind kind;
        const char* work;
        int signal;
    } cases[] = {
        {Kind::C, "extraction", SIGKILL},     {Kind::C, "composition", SIGKILL},
        {Kind::C, "invoice", SIGKILL},        {Kind::C, "extraction", SIGTERM},
        {Kind::Python, "extraction", SIGINT},
    };
    const std::vector<std::string> folders = {dir_.file("ended"), dir_.file("tmp")};
    // The signed copy of an invoice is made and read while the container is composed.
    const std::string invoice = file("Rechnung März 请款.pdf", invoicePdf(large_));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind == Kind::C ? "C, " : "Python, ") + c.work + ", signal " +
                     std::to_string(c.signal));
        const bool extraction = std::string(c.work) == "extraction";
        bool ended = false;
        // The writing may be over before it is seen; then it is done again.
        for (int attempt = 0; attempt < 20 && !ended; ++attempt) {
            Host host(arguments(c.kind, "default"));
            const std::string container = dir_.file("out/Groß.kvc");
            if (extraction)
                composeOpenExtract(host, largeFile_, container);
            else
                ASSERT_EQ(host.line(), "ready");
            for (int round = 0; round < 5 && !ended; ++round) {
                const std::string target = dir_.file("ended/Ziel " + std::to_string(round));
                if (extraction) {
                    host.say("start\t2\t" + target);
                    ASSERT_EQ(host.line(), "started");
                } else if (std::string(c.work) == "invoice") {
                    host.say("invoice\t" + target + "\t" + invoice + "\tbob@example.com");
                } else {
                    host.say("compose\t" + target + "\t" + largeFile_ + "\tbob@example.com");
                }
                while (!host.answered() && rt::fileSize(target) < 0 &&
                       !writingBelow(host.pid(), folders, extraction ? kLarge : 0))
                    Host::pause1ms();
                if (c.kind == Kind::C) ::kill(host.pid(), SIGSTOP);
                const bool middle = rt::fileSize(target) < 0 &&
                                    writingBelow(host.pid(), folders, extraction ? kLarge : 0);
                if (middle) {
                    ::kill(host.pid(), c.signal);
                    ::kill(host.pid(), SIGCONT);
                    const int status = host.status();
                    // Python's thread may finish while the interpreter ends: the whole file is
                    // the host's own then, and the middle was missed.
                    if (c.kind == Kind::Python && rt::fileSize(target) == kLarge) {
                        ::unlink(target.c_str());
                        break;
                    }
                    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
                    EXPECT_EQ(WTERMSIG(status), c.signal);
                    ended = true;
                    break;
                }
                if (c.kind == Kind::C) ::kill(host.pid(), SIGCONT);
                const std::string answer = host.line();
                ASSERT_TRUE(answer == "extracted 1" || answer == "composed 1") << answer;
                ::unlink(target.c_str());
            }
        }
        ASSERT_TRUE(ended) << "the writing was never seen in its middle";
        EXPECT_EQ(leftBehind(), std::vector<std::string>{});
        for (const std::string& path : leftBehind()) rt::deleteTree(path);
        for (const std::string& path : leftBehind()) ::unlink(path.c_str());
    }
}

}  // namespace
}  // namespace kvtest
