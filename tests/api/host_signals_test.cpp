// The library in a host that handles signals itself (tests/api/signal_host.cpp): opening names no
// work folder and the library's files have no name until they are whole, so whatever the host does
// with a signal, nothing of the library's needs removing; a host that takes the signal and goes on
// can still extract from its open container and close it, and its handler is handed each signal as
// the sender sent it. SIGKILL in the middle of an extraction or a composition leaves no file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/provider_fixture.h"
#include "platform/folder.h"
#include "support/temp_dir.h"
#include "support/unnamed_files.h"
#include "support/wait_limit.h"

namespace kvtest {
namespace {

// The host program, started with pipes to its standard input and output.
class Host {
  public:
    explicit Host(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Host() {
        if (input_ >= 0) ::close(input_);
        if (output_ >= 0) ::close(output_);
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            status();
        }
    }

    int pid() const { return pid_; }

    // The next line the host writes; "" when it ended or the wait ran out.
    std::string line() {
        for (;;) {
            const size_t end = buffered_.find('\n');
            if (end != std::string::npos) {
                std::string got = buffered_.substr(0, end);
                buffered_.erase(0, end + 1);
                return got;
            }
            pollfd ready{output_, POLLIN, 0};
            if (::poll(&ready, 1, kWaitLimitMs) <= 0) return "";
            char chunk[512];
            const ssize_t n = ::read(output_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffered_.append(chunk, size_t(n));
        }
    }

    void say(const std::string& command) {
        const std::string text = command + "\n";
        ASSERT_EQ(::write(input_, text.data(), text.size()), ssize_t(text.size()));
    }

    // Sends `number` as sigqueue does, with `value`.
    void signal(int number, int value) { ASSERT_EQ(::sigqueue(pid_, number, sigval{value}), 0); }

    // The wait status once the host has ended.
    int status() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
        return status;
    }

  private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    bool ended_ = false;
    std::string buffered_;
};

enum class End { GoesOn, BySignal, ByHostExit };

struct HostCase {
    const char* handling;
    int signal;
    int signals;           // sent one after the other
    const char* handedAs;  // what the host's handler writes for each, "" for none
    bool reportsSender;    // the handler writes the siginfo it was handed
    End end;
};

class HostSignalsTest : public ProviderTest {
  protected:
    void SetUp() override {
        ProviderTest::SetUp();
        const int64_t alice = loggedIn("alice");
        ASSERT_NE(alice, 0);
        attachment_ = std::string(300000, 'x') + "€ Счёт 请款 שלום 😀";
        const std::string part = file("Счёт € 请款.txt", attachment_);
        container_ = dir_.file("out/message.kvc");
        const int64_t op = lib().kessvoComposeVelmo(
            alice, T(container_), T("{\"" + part + "\":{}}"), T("<p>Grüße 😀</p>"),
            T("bob@example.com"), T("Signale"), T("Alice"), T(""), 7);
        ASSERT_NE(op, 0) << lastError();
        lib().kessvoCleanup(op);
        const StandinAccount* bob = standin().account("bob");
        ASSERT_NE(bob, nullptr);
        bobPassword_ = bob->password;
        identity_ = dir_.file("bob.id");
        writeFile(identity_, bob->identities.at(0).identityText);
        providerData_ = dir_.file("provider.data");
        writeFile(providerData_, standin().providerData());
    }

    std::vector<std::string> hostArguments(const char* handling, int signal) {
        return {std::string(KV_BINARY_DIR) + "/bin/test_api_signal_host",
                libraryPath(),
                handling,
                std::to_string(signal),
                standin().caFile(),
                standin().url(),
                providerData_,
                "bob",
                bobPassword_,
                identity_,
                container_};
    }

    // The work folders of the library in `pid`.
    std::vector<std::string> workFoldersOf(int pid) const {
        std::vector<std::string> names, found;
        const std::string temp = dir_.file("tmp/kessvo-" + std::to_string(::geteuid()));
        rt::listFolder(temp, &names);
        const std::string prefix = "kessvoOpen-" + std::to_string(pid) + "-";
        for (const std::string& name : names)
            if (name.rfind(prefix, 0) == 0) found.push_back(temp + "/" + name);
        return found;
    }

    std::string attachment_, container_, bobPassword_, identity_, providerData_;
};

TEST_F(HostSignalsTest, TheHostsHandlingDecidesWhatStays) {
    const HostCase cases[] = {
        {"default", SIGTERM, 1, "", false, End::BySignal},
        {"ignored", SIGHUP, 2, "", false, End::GoesOn},
        {"plain", SIGINT, 3, "plain", false, End::GoesOn},
        {"siginfo", SIGHUP, 3, "siginfo", true, End::GoesOn},
        {"siginfo", SIGTERM, 2, "siginfo", true, End::GoesOn},
        {"exits", SIGTERM, 1, "exits", false, End::ByHostExit},
        // The library installs no handler of its own: the action a chaining handler replaced is
        // the default one, which it does not call, and the host goes on.
        {"chains", SIGINT, 1, "chains", true, End::GoesOn},
        {"unloads", SIGHUP, 1, "chains", true, End::GoesOn},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(std::string(c.handling) + ", signal " + std::to_string(c.signal));
        Host host(hostArguments(c.handling, c.signal));
        ASSERT_GT(host.pid(), 0);
        ASSERT_EQ(host.line(), "ready");
        // Opening names nothing: the library has no work folder.
        EXPECT_EQ(workFoldersOf(host.pid()), std::vector<std::string>{});

        for (int sent = 1; sent <= c.signals; ++sent) {
            host.signal(c.signal, 4200 + sent);
            if (*c.handedAs == '\0') continue;
            std::string expected = c.handedAs;
            if (c.reportsSender)
                expected += " code=" + std::to_string(SI_QUEUE) +
                            " value=" + std::to_string(4200 + sent) +
                            " sender=" + std::to_string(::getpid());
            EXPECT_EQ(host.line(), expected);
        }

        if (c.end == End::GoesOn) {
            // Everything is in place: the container still opens its parts, and closes.
            const std::string target = dir_.file("out/part " + std::string(c.handling) + " " +
                                                 std::to_string(c.signal) + " € 😀.txt");
            host.say("extract 2 " + target);
            EXPECT_EQ(host.line(), "extracted 1");
            EXPECT_TRUE(readFile(target) == attachment_) << readFile(target).size() << " bytes";
            host.say("close");
            EXPECT_EQ(host.line(), "closed 1");
            host.say("quit");
            const int status = host.status();
            ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            continue;
        }
        const int status = host.status();
        if (c.end == End::BySignal) {
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.signal);
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 3);
    }
}

// SIGKILL, which no handler sees, in the middle of a 64 MiB extraction and of a composition: the
// library wrote into files without a name, so nothing of it stays anywhere, neither in the
// target's folder nor in the private temporary folder.
TEST_F(HostSignalsTest, SigkillInTheMiddleLeavesNoFileOfTheLibrary) {
    std::string large(size_t{64} << 20, '\0');
    std::mt19937_64 random(53);
    for (size_t i = 0; i + 8 <= large.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(large.data() + i, &word, 8);
    }
    const std::string source = file("film.mp4", large);
    const int64_t alice = loggedIn("alice");
    ASSERT_NE(alice, 0);
    container_ = dir_.file("out/large.kvc");
    const int64_t op =
        lib().kessvoComposeVelmo(alice, T(container_), T("{\"" + source + "\":{}}"), T("Grüße"),
                                 T("bob@example.com"), T("Film"), T("Alice"), T(""), 7);
    ASSERT_NE(op, 0) << lastError();
    lib().kessvoCleanup(op);
    large.clear();

    const std::string folder = dir_.file("killed");
    ASSERT_EQ(rt::createFolder(folder, 0700), 0);
    const std::string temp = dir_.file("tmp/kessvo-" + std::to_string(::geteuid()));
    const std::vector<std::string> tempBefore = kvtest::treeOf(temp);
    for (const std::string command :
         {"extract 2 " + folder + "/film.mp4", "compose " + source + " " + folder + "/sent.kvc"}) {
        SCOPED_TRACE(command);
        Host host(hostArguments("default", SIGTERM));
        ASSERT_EQ(host.line(), "ready");
        host.say(command);
        ASSERT_TRUE(writingUnnamedIn(host.pid(), folder)) << "the host ended first";
        ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
        const int status = host.status();
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(kvtest::treeOf(folder), std::vector<std::string>{});
        EXPECT_EQ(kvtest::treeOf(temp), tempBefore);
    }
}

}  // namespace
}  // namespace kvtest
