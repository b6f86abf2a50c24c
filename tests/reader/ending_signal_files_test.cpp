// A signal that ends the program while the reading window or the payment-request window makes its
// decrypted files, or after it made them, takes them with it, and the work folders of the program
// and of the library too: afterwards the temporary folder holds nothing the program made. What
// SIGKILL leaves of a reading window goes at the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/ending_signals.h"
#include "client/app/frame_misc.h"
#include "client/app/library_binding.h"
#include "client/reader/open_container.h"
#include "client/reader/payment_request.h"
#include "client/reader/reader_pages.h"
#include "foundation/folders.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "reader/reader_case.h"
#include "support/forked_child.h"

namespace kv::client {
namespace {

kessvoParseExtractFile_fn libraryExtract = nullptr;

// The library's extraction, and the signal right after it: the window is still making its files.
int64_t extractThenSignal(int64_t operation, int64_t index, const kessvo_char* target) {
    const int64_t written = libraryExtract(operation, index, target);
    if (written != 1) ::_exit(6);
    ::raise(SIGTERM);
    return written;
}

void signalWithinExtraction() {
    libraryExtract = program().library.kessvoParseExtractFile;
    program().library.kessvoParseExtractFile = extractThenSignal;
}

class EndingSignalFiles : public kvtest::ReaderCase {
  protected:
    // As the program does at its start.
    void SetUp() override {
        kvtest::ReaderCase::SetUp();
        installEndingSignalList();
    }

    // What the temporary folder holds, the logs left out.
    static std::set<std::string> tempEntries() {
        std::vector<std::string> names;
        rt::listFolder(getTempFolder(), &names);
        std::set<std::string> entries;
        for (const std::string& name : names)
            if (rt::extensionOf(name) != "log") entries.insert(name);
        return entries;
    }

    // Runs `body` in a child process that a SIGTERM ends; afterwards nothing the child made is
    // left in the temporary folder.
    template <typename Body>
    void expectEndedWithNothingLeft(Body body) {
        const std::set<std::string> before = tempEntries();
        const int status = kvtest::statusOfChild(body);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
        std::set<std::string> made;
        for (const std::string& name : tempEntries())
            if (!before.count(name)) made.insert(name);
        EXPECT_TRUE(made.empty()) << testing::PrintToString(made);
    }
};

TEST_F(EndingSignalFiles, TheReadingWindowsFilesAndWorkFolderGo) {
    const std::string picture = write("Bild € 图.png", std::string("\x89PNG\r\n\x1a\nDATA", 12));
    const std::string container = messageFromAlice(
        "<html><body><p>Привет 😀 <img src=\"cid:Bild%20€%20图.png@x.y\"></p></body></html>",
        {picture});
    ASSERT_FALSE(container.empty());
    for (const bool duringExtraction : {true, false}) {
        SCOPED_TRACE(duringExtraction ? "while the inline image is written"
                                      : "after the pages are written");
        expectEndedWithNothingLeft([&] {
            commandLineMap().clear();
            commandLineMap().set("i", container);
            OpenedMessage m;
            if (openReceivedContainer(m) != OpenOutcome::Ready) ::_exit(3);
            if (duringExtraction) signalWithinExtraction();
            buildReaderPages(m);
            if (rt::fileSize(m.bodyPageFile) <= 0 || m.tempFiles.size() != 4) ::_exit(4);
            ::raise(SIGTERM);
            ::_exit(5);
        });
    }
}

// A reading window in a child process that builds its pages and writes the paths of its files
// (tempFiles) to a pipe, one a line; then SIGKILL ends it, or it waits to be ended. Its process
// number, and in `files` what it listed.
pid_t startReader(const std::string& container, bool killed, std::vector<std::string>* files) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        commandLineMap().clear();
        commandLineMap().set("i", container);
        OpenedMessage m;
        if (openReceivedContainer(m) != OpenOutcome::Ready) ::_exit(3);
        if (!buildReaderPages(m)) ::_exit(4);
        std::string listed;
        for (const std::string& path : m.tempFiles) listed += path + "\n";
        if (::write(ends[1], listed.data(), listed.size()) != ssize_t(listed.size())) ::_exit(5);
        ::close(ends[1]);
        if (killed) ::raise(SIGKILL);
        for (;;) ::pause();
    }
    ::close(ends[1]);
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            text.append(chunk, size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(ends[0]);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        files->push_back(text.substr(at, end - at));
    return child;
}

// After SIGKILL, which no handler sees, the reading window's decrypted pages and inline pictures
// are left; the next start's sweeps remove every one of them, whatever their age, and nothing of
// a reading window of another run that still lives.
TEST_F(EndingSignalFiles, TheNextStartSweepsWhatAKilledReadingWindowLeft) {
    const std::string picture = write("Bild € 图.png", std::string("\x89PNG\r\n\x1a\nDATA", 12));
    const std::string container = messageFromAlice(
        "<html><body><p>Привет 😀 <img src=\"cid:Bild%20€%20图.png@x.y\"></p></body></html>",
        {picture});
    ASSERT_FALSE(container.empty());
    // The live one first: opening a container sweeps too.
    std::vector<std::string> killedFiles, liveFiles;
    const pid_t live = startReader(container, false, &liveFiles);
    ASSERT_GT(live, 0);
    const auto endLive = [&] {
        ::kill(live, SIGKILL);
        ::waitpid(live, nullptr, 0);
    };
    const pid_t killed = startReader(container, true, &killedFiles);
    int status = 0;
    if (killed <= 0 || ::waitpid(killed, &status, 0) != killed) endLive();
    ASSERT_GT(killed, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    // The pages and the picture, each there with its content.
    std::vector<std::string> leftByKilled, kept;
    for (const std::string& path : killedFiles)
        if (rt::fileSize(path) > 0) leftByKilled.push_back(path);
    for (const std::string& path : liveFiles)
        if (rt::fileSize(path) > 0) kept.push_back(path);
    if (leftByKilled.size() != 3u || kept.size() != 3u) endLive();
    ASSERT_EQ(leftByKilled.size(), 3u) << testing::PrintToString(killedFiles);
    ASSERT_EQ(kept.size(), 3u) << testing::PrintToString(liveFiles);

    // The sweeps of a start, as the program runs them.
    removeEndedWorkFolders();
    CleanupTempFiles();
    for (const std::string& path : killedFiles) EXPECT_EQ(kvtest::kindAt(path), '-') << path;
    for (const std::string& path : kept) EXPECT_GT(rt::fileSize(path), 0) << path;
    endLive();
    removeEndedWorkFolders();
}

TEST_F(EndingSignalFiles, ThePaymentDocumentAndItsFolderGo) {
    const std::string container = kvtest::composePaymentRequest(
        *standin_, *dir_, "pay.kvc", {{"Rechnung 7 € 请款.pdf", "%PDF-1.4\n%%EOF\n"}});
    ASSERT_FALSE(container.empty());
    kvtest::configureStandinAccount(*standin_, "bob");
    expectEndedWithNothingLeft([&] {
        signalWithinExtraction();
        DisplayDunrix(container);
        ::_exit(5);
    });
}

}  // namespace
}  // namespace kv::client
