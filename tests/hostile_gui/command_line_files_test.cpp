// The program started on something that is no container file, the two ways a recipient names one
// (-D with -i, and the bare argument): a folder, a device and a FIFO are refused at once with the
// box the extraction gives them, before anything reads them and before any reading window.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/main_frame.h"
#include "client/client_test_support.h"
#include "client/toolkit/message_box.h"
#include "foundation/sdk_errors.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/requesters.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "support/fifo_watch.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

// Answers the program's error box once it shows: its text into `texts`, a screenshot, then OK.
// Stops looking once `over` is set.
void answerErrorBox(std::shared_ptr<std::vector<std::string>> texts, std::shared_ptr<bool> over,
                    const std::string& shot) {
    kvtest::later(50, [=] {
        if (*over) return;
        const int64_t text = rt::rtTestGadget(kMessageBoxText);
        if (text == 0 || !rt::rtWindowIsVisible(rt::rtGadgetWindow(text)))
            return answerErrorBox(texts, over, shot);
        texts->push_back(rt::rtGadgetGetText(text));
        if (!shot.empty()) kvtest::screenshot(rt::rtGadgetWindow(text), shot);
        EXPECT_TRUE(rt::rtTestClick(kMessageBoxOk));
    });
}

class CommandLineFiles : public kvtest::StandinClientTest {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        kvtest::configureStandinAccount(*standin_, "bob");
        rt::rtTestClearAnswers();
        rt::rtTestClearShown();
    }
    void TearDown() override {
        commandLineMap().clear();
        if (rt::rtGuiAvailable()) rt::rtGuiReleaseAll();
    }
};

TEST_F(CommandLineFiles, FoldersDevicesAndFifosAreRefusedAtOnce) {
    const std::string fifo = dir_->file("work/Счёт €.kvc");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    kvtest::FifoWatch watch(fifo);
    const std::string folder = dir_->file("work");
    for (const std::string& path : {folder, std::string("/dev/null"), fifo}) {
        for (const std::vector<std::string>& form :
             {std::vector<std::string>{"kessvo_client", "-D", "-i", path},
              std::vector<std::string>{"kessvo_client", path}}) {
            SCOPED_TRACE(form[1] + " " + path);
            ASSERT_TRUE(rt::rtGuiInit());
            rt::rtTestClearShown();
            // (Should the program take it for a container after all, its own box is answered.)
            rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
            auto texts = std::make_shared<std::vector<std::string>>();
            auto over = std::make_shared<bool>(false);
            answerErrorBox(texts, over, path == fifo ? "hostile_fifo_refused" : "");
            std::vector<std::string> argv = form;
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            EXPECT_NE(ProgramEntry(int(argv.size()), args.data()), 0);
            *over = true;
            EXPECT_EQ(rt::rtTestShownRequesters().size(), 0u);
            ASSERT_EQ(texts->size(), 1u);
            EXPECT_EQ((*texts)[0], BuildMessageBoxText(kTextNotAFile, "", path, ""));
        }
    }
    EXPECT_FALSE(watch.openedForReading()) << "the FIFO was opened for reading";
}

}  // namespace
}  // namespace kv::client
