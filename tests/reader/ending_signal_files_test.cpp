// A signal that ends the program while the reading window or the payment-request window makes its
// decrypted files, or after it made them, takes them with it, and the work folders of the program
// and of the library too: afterwards the temporary folder holds nothing the program made.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <string>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/ending_signals.h"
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
            if (rt::fileSize(m.bodyPageFile) <= 0 || m.tempFiles.size() != 3) ::_exit(4);
            ::raise(SIGTERM);
            ::_exit(5);
        });
    }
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
