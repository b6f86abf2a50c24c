// The reading window's replies, identity and printing under Xvfb against the stand-in provider:
// alice writes to bob and carol, bob opens the container; both Reply buttons with both menu items
// reach their hand-over (a recorder stands in for the new instance, the system opener is
// recorded), the authentication picture opens the sender's identity, and printing to a PDF puts
// the message's header, hidden on screen, above the body.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/reader/reader_window.h"
#include "client/reader/replies.h"
#include "platform/folder.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/menus.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform/process.h"
#include "support/steps.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

std::vector<std::string> opened;
void recordOpen(const std::string& target) {
    opened.push_back(target);
}

// The pop-up menu on screen (the reading window keeps its handle to itself).
int64_t shownPopup() {
    for (int64_t h = rt::kGuiHandleBase; h < rt::kGuiHandleBase + 2000000; ++h)
        if (rt::rtMenuIsValid(h) && rt::rtTestPopupShown(h)) return h;
    return 0;
}

class ReaderWindowDialogs : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
        work_ = rt::makeUniqueFolder(dir_->file("work"), "case");
        ASSERT_FALSE(work_.empty());
        LoadMainLanguage("en");
        sdkGui_LoadLanguage("en");
        FrameServices services = frameServices();
        saved_ = services;
        services.CheckProgramPassword = [] { return 1; };
        services.ShowAdWindow = [](const std::string&) {};
        services.openWithSystem = recordOpen;
        installFrameServices(services);
        opened.clear();
        record_ = work_ + "/argv";
        kvtest::writeFile(work_ + "/fake client",
                          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" +
                              record_ + ".part' && mv '" + record_ + ".part' '" + record_ + "'\n");
        chmod((work_ + "/fake client").c_str(), 0755);
        replyClientProgram = work_ + "/fake client";
        program().customisation.DisableUpdate = 1;
    }
    void TearDown() override {
        if (IsSkipped()) return;
        replyClientProgram.clear();
        program().customisation.DisableUpdate = 0;
        installFrameServices(saved_);
        commandLineMap().clear();
        rt::rtGuiReleaseAll();
    }

    // Alice's message to bob and carol; bob's settings afterwards.
    std::string compose() {
        kvtest::configureStandinAccount(*standin_, "alice");
        kvtest::writeFile(work_ + "/body.html",
                          "<html><body><p>Meet at noon</p><script>x()</script></body></html>");
        const kvtest::RunResult r = kvtest::runClient(
            {"-M", "-o", work_ + "/msg.kvc", "-i", work_ + "/body.html", "-s",
             "The \"plan\" for Q3", "-r", "bob@example.com;Carol@Example.com", "-d", "3"},
            work_);
        EXPECT_EQ(r.status, 0) << r.errors;
        kvtest::configureStandinAccount(*standin_, "bob");
        program().settings.smtpServer = "smtp.example.org";
        return work_ + "/msg.kvc";
    }

    // The arguments the recorder got (once it has written them), as the new instance reads them.
    struct Received {
        std::string subject, recipients, body;
    };
    bool recorded() const { return access(record_.c_str(), F_OK) == 0; }
    Received received() {
        const std::string raw = kvtest::readFile(record_);
        unlink(record_.c_str());
        std::vector<std::string> args;
        for (size_t start = 0, end; (end = raw.find('\0', start)) != std::string::npos;
             start = end + 1)
            args.push_back(raw.substr(start, end - start));
        setProgramArguments(args);
        CommandLineMap map;
        CollectArguments(map);
        return {composeSubject(map.get("s")), map.get("r"), takeComposeBodyFile(map.get("i"))};
    }

    // Runs the reading window with `steps` (the first waits for readerShown); they must close it.
    int runWindow(const std::string& container, kvtest::Steps& steps) {
        commandLineMap().clear();
        commandLineMap().set("i", container);
        steps.start();
        return kessvoOpen();
    }
    // The reading window is on screen with its body page loaded.
    static bool readerShown() {
        const int64_t body = rt::rtGadgetByName("reader.body");
        const int64_t window = body ? rt::rtGadgetWindow(body) : 0;
        return window != 0 && rt::rtWindowIsVisible(window) && !rt::rtWebIsLoading(body);
    }
    // Chooses `item` of the Reply button's menu on screen.
    static void chooseReplyItem(int64_t item) {
        const int64_t popup = shownPopup();
        ASSERT_NE(popup, 0);
        EXPECT_TRUE(rt::rtTestChooseMenuItem(popup, item));
    }

    std::string work_, record_;
    FrameServices saved_{};
};

TEST_F(ReaderWindowDialogs, RepliesIdentityAndPrinting) {
    const std::string container = compose();
    const std::string pdf = work_ + "/printed.pdf";
    std::string screenText;
    int64_t window = 0;
    kvtest::Steps steps;
    // Reply all through a new instance.
    steps.when(readerShown, [&] {
        window = rt::rtGadgetWindow(rt::rtGadgetByName("reader.body"));
        EXPECT_TRUE(rt::rtTestClick("reader.replyClient"));
    });
    steps.when([] { return shownPopup() != 0; }, [] { chooseReplyItem(1); });
    steps.when([&] { return recorded(); },
               [&] {
                   const Received all = received();
                   EXPECT_EQ(all.subject, "Re: The \"plan\" for Q3");
                   EXPECT_EQ(all.recipients, "alice@example.com,carol@example.com");
                   EXPECT_NE(all.body.find("&gt; Meet at noon"), std::string::npos) << all.body;
                   EXPECT_EQ(all.body.find("x()"), std::string::npos);
               });
    // Reply to the creator through the system mail program.
    steps.then([] { EXPECT_TRUE(rt::rtTestClick("reader.replySystem")); });
    steps.when([] { return shownPopup() != 0; }, [] { chooseReplyItem(0); });
    steps.when([] { return !opened.empty(); },
               [] {
                   ASSERT_EQ(opened.size(), 1u);
                   EXPECT_EQ(
                       opened[0].rfind("mailto:alice@example.com?subject=Re:%20The%20%22plan%22"
                                       "%20for%20Q3&body=",
                                       0),
                       0u)
                       << opened[0];
               });
    // The sender's identity, closed again.
    steps.then([] { EXPECT_TRUE(rt::rtTestClick("reader.auth")); });
    steps.when(
        [] { return rt::rtWindowIsVisible(rt::rtGadgetWindow(rt::rtTestGadget("strOwnerName"))); },
        [] {
            const int64_t name = rt::rtTestGadget("strOwnerName");
            ASSERT_NE(name, 0);
            EXPECT_FALSE(rt::rtGadgetGetText(name).empty());
            kvtest::screenshot(rt::rtGadgetWindow(name), "reader_window_identity");
            EXPECT_TRUE(rt::rtTestClick("btnClose"));
        });
    // Printing: on screen the header block is hidden, on paper it stands above the body.
    steps.when(
        [&] { return rt::rtTestGadget("strOwnerName") == 0 && !rt::rtWindowInputDisabled(window); },
        [&] {
            screenText =
                rt::rtWebEvalSync(rt::rtGadgetByName("reader.body"), "document.body.innerText");
            rt::rtTestQueuePrintFile(pdf);
            EXPECT_TRUE(rt::rtTestClick("reader.print"));
        });
    // The document is complete once its end marker is written.
    steps.when([&] { return kvtest::readFile(pdf).find("%%EOF") != std::string::npos; },
               [&] { EXPECT_TRUE(rt::rtTestCloseBox(window)); });
    const int result = runWindow(container, steps);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(screenText.find("The \"plan\" for Q3"), std::string::npos) << screenText;
    EXPECT_NE(screenText.find("Meet at noon"), std::string::npos) << screenText;
    std::string text;
    int status = -1;
    ASSERT_EQ(rt::runProcessCapture({"pdftotext", "-layout", pdf, "-"}, "", &text, &status), 0);
    EXPECT_EQ(status, 0);
    const size_t header = text.find("The \"plan\" for Q3");
    const size_t body = text.find("Meet at noon");
    EXPECT_NE(header, std::string::npos) << text;
    EXPECT_NE(body, std::string::npos) << text;
    EXPECT_LT(header, body) << "the header stands above the body";
}

}  // namespace
}  // namespace kv::client
