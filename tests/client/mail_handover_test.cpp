// Sending the notification mail of a container: the hand-over to the desktop's mail program
// (a fake xdg-email first on PATH) and delivery to a loopback SMTP server.
#include "client/app/mail_handover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/file.h"
#include "platform/folder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// Drives both ways of sending through a SendJob: the caller fills it, starts the thread, polls
// done and only then reads errorText. One way runs a shell script, first on PATH, that records its
// arguments; the other talks to a Python SMTP server that leaves the received message and its
// envelope as files. The thread is handed a pointer to the job, so a test waits for done before
// the job goes out of scope.
extern char** environ;

namespace kv::client {
namespace {

// Gives up after 3000 rounds of 10 ms, about 30 seconds. The acquire load lets the caller read
// errorText after a true result, provided the flag is set with release order.
bool waitDone(SendJob& job) {
    for (int i = 0; i < 3000; ++i) {
        if (job.done.load(std::memory_order_acquire)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Returns only pieces that end in the separator and drops what follows the last one. The fake
// mailer ends each argument with a zero byte, so two arguments give two pieces and no empty third.
std::vector<std::string> splitLines(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    return out;
}

class SystemMailer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(rt::createFolder(dir_.file("bin"), 0700), 0);
        const std::string fake = dir_.file("bin/xdg-email");
        // The zero byte after each argument keeps quotes, spaces and line breaks inside it
        // readable. The exit status comes from FAKE_MAILER_STATUS, or is 0 when that is unset.
        std::ofstream(fake) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > \""
                            << dir_.file("args") << "\"\nexit ${FAKE_MAILER_STATUS:-0}\n";
        ASSERT_EQ(rt::setPermissions(fake, 0700), 0);
        path_ = std::make_unique<kvtest::ScopedEnv>("PATH", dir_.file("bin") + ":/usr/bin:/bin");
    }
    std::vector<std::string> arguments() {
        return splitLines(kvtest::readFile(dir_.file("args")), '\0');
    }

    kvtest::TempDir dir_;
    // Declared after dir_, so it is destroyed first, while the folder it names still exists.
    std::unique_ptr<kvtest::ScopedEnv> path_;
};

TEST_F(SystemMailer, EveryValueReachesTheMailProgramAsOneArgument) {
    const std::string container = dir_.file("msg \"1\".kvc");
    std::ofstream(container) << "container";
    SendJob job;
    job.useSystemMailer = 1;
    job.to = "bob@example.com";
    job.subject = "Offer \"42\"\nsecond line \\ end";
    job.body =
        "<html><body><p>Hello \"Bob\" \\ 'x' $HOME &amp;lt; &#60;b&#62;\u20ac</p></body></html>";
    job.containerPath = container;
    job.cc = "ignored@example.com";
    ASSERT_TRUE(startSendMailThread(&job));
    ASSERT_TRUE(waitDone(job));
    EXPECT_EQ(job.errorText, "");
    const std::vector<std::string> args = arguments();
    // One flag, three pairs of option and value and the address make eight, which leaves no place
    // for job.cc.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[0], "--utf8");
    EXPECT_EQ(args[2], "Offer \"42\"\nsecond line \\ end");
    EXPECT_EQ(args[3], "--body");
    // Entities are decoded once only: &amp;lt; becomes the text &lt; and not a bracket, and
    // &#60;b&#62; becomes <b>, which is not then removed as a tag.
    EXPECT_EQ(args[4].rfind("Hello \"Bob\" \\ 'x' $HOME &lt; <b>\u20ac", 0), 0u) << args[4];
    EXPECT_EQ(args[4].substr(args[4].size() - 3), "\n\n\n");
    EXPECT_EQ(args[5], "--attach");
    EXPECT_EQ(args[6], container);
    EXPECT_EQ(args[7], "bob@example.com");
}

TEST_F(SystemMailer, FailuresAreReportedNotHidden) {
    std::ofstream(dir_.file("empty.kvc")) << "";
    {
        kvtest::ScopedEnv status("FAKE_MAILER_STATUS", "3");
        EXPECT_EQ(SendSystemMailerMessage("a@b.c", "s", "body", dir_.file("empty.kvc")), 3);
    }
    EXPECT_EQ(arguments().size(), 6u);  // an empty container is not attached
    SendJob job;
    job.useSystemMailer = 1;
    job.to = "a@b.c";
    kvtest::ScopedEnv status("FAKE_MAILER_STATUS", "4");
    // Called directly, it runs on this thread, so done is already set when it returns and no
    // polling is needed.
    SendMailThread(&job);
    EXPECT_TRUE(job.done);
    EXPECT_EQ(job.errorText, "System Mailer returned error (error number 4)");
    // The record of the earlier run must go first: a size of -1 then shows that the mail program
    // was not started for an address that reads like an option.
    rt::removeFile(dir_.file("args"));
    EXPECT_EQ(SendSystemMailerMessage("--attach=/etc/passwd", "s", "b", ""), 2);
    EXPECT_EQ(rt::fileSize(dir_.file("args")), -1);
    kvtest::ScopedEnv path("PATH", dir_.file("nothing"));
    EXPECT_EQ(SendSystemMailerMessage("a@b.c", "s", "b", ""), -1);
}

TEST(SmtpWay, DeliveredWithReplyToBlindCopyAndProgress) {
    kvtest::TempDir dir;
    const std::string script = std::string(KV_SOURCE_DIR) + "/tests/servers/smtp_server.py";
    std::vector<std::string> args = {"/usr/bin/python3", script, "--dir", dir.path()};
    std::vector<char*> argv;
    // posix_spawn takes writable pointers and a null at the end. They point into args, which must
    // stay unchanged until the call.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t server = 0;
    ASSERT_EQ(posix_spawn(&server, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    // The port file tells both that the server is up and where it listens. The wait ends after
    // 1000 rounds of 20 ms, about 20 seconds.
    for (int i = 0; i < 1000 && rt::fileSize(dir.file("port")) <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string port = kvtest::readFile(dir.file("port"));
    ASSERT_FALSE(port.empty());

    const std::string container = dir.file("message.kvc");
    std::ofstream(container) << std::string(20000, 'k');
    SendJob job;
    job.senderName = "Alice Example";
    job.senderAddress = "alice@example.com";
    job.returnAddress = "replies@example.com";
    job.to = "bob@example.com";
    job.server = "127.0.0.1:" + port;
    job.useTLS = 0;
    job.subject = "Your kessvo message";
    job.body = "<html><body>See attachment</body></html>";
    job.containerPath = container;
    job.copyTo = "alice@example.com";
    // The progress value is shared by all sends, so it is reset to make the 100 below belong to
    // this one.
    sendMailProgress = 0;
    ASSERT_TRUE(startSendMailThread(&job));
    ASSERT_TRUE(waitDone(job));
    EXPECT_EQ(job.errorText, "");
    EXPECT_EQ(sendMailProgress.load(), 100);
    // The client can be done before the server has written its files. Only the envelope is waited
    // for, so the message file has to be complete by then.
    for (int i = 0; i < 250 && rt::fileSize(dir.file("message-1.json")) <= 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string message = kvtest::readFile(dir.file("message-1.eml"));
    EXPECT_NE(message.find("Reply-To: Alice Example <replies@example.com>"), std::string::npos)
        << message.substr(0, 800);
    EXPECT_NE(message.find("message.kvc"), std::string::npos);
    EXPECT_EQ(message.find("Bcc"), std::string::npos);
    const std::string envelope = kvtest::readFile(dir.file("message-1.json"));
    EXPECT_NE(envelope.find("\"alice@example.com\""), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("\"bob@example.com\""), std::string::npos) << envelope;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

}  // namespace
}  // namespace kv::client
