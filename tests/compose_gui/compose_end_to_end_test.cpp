// From the compose window to the recipient: alice types a subject and a body with bold text,
// picks two recipients by completion from the contacts database, adds three files (chooser and a
// dropped folder) and presses Send; the container is registered at the stand-in, the loopback
// SMTP server receives it as the mail's attachment, and bob opens that attachment and reads the
// bold text and the three files. Screenshots of each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/contacts_db.h"
#include "client/app/library_binding.h"
#include "client/compose/compose_window.h"
#include "client/compose/create_and_send.h"
#include "client/reader/open_container.h"
#include "client/toolkit/scaled_gadgets.h"
#include "compose/compose_test_support.h"
#include "compose_gui/compose_steps.h"
#include "foundation/folders.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/web_view.h"
#include "support/steps.h"
#include "toolkit_gui/window_steps.h"
#include "transport/servers_support.h"

namespace kv::client {
namespace {

// Instantiates libstdc++'s shared pointer release in this file, which is built without the
// sanitizer's type check (see tests/CMakeLists.txt): the program then exports this copy.
[[maybe_unused]] const bool sharedReleaseHere = [] {
    std::shared_ptr<int> held = std::make_shared<int>(1);
    std::weak_ptr<int> watcher = held;
    held.reset();
    return watcher.expired();
}();

class ComposeEndToEnd : public kvtest::ComposeStandinTest {
  protected:
    void SetUp() override {
        if (!rt::rtGuiInit()) GTEST_SKIP() << "no display available for window tests";
        ComposeStandinTest::SetUp();
        sharedLayout = GadgetLayout{};
        installCreateAndSend(runCreateAndSend);
        ClientSettings& s = program().settings;
        s.useSystemMailer = 0;
        s.smtpServer = "127.0.0.1";
        s.senderAddress = "alice@example.com";
        s.copyToSender = 0;
        s.useTLS = 0;
        s.signature = "Alice";
        std::ofstream(getUserDataFolder(0) + "kessvo_default_message.htm")
            << "<html><body>A message from @SENDERNAME@</body></html>";
        ASSERT_TRUE(smtp_.start("smtp_server.py", work("smtp"), {})) << smtp_.error();
        s.smtpPort = smtp_.port();
        CloseClientDatabase();
        ASSERT_EQ(InitClientDatabase(), 1);
        std::vector<ContactEntry> list;
        PushMailaddressToDatabase(bob_, list);
        PushMailaddressToDatabase("carol@example.com", list);
    }
    void TearDown() override {
        installCreateAndSend(nullptr);
        CloseClientDatabase();
        ComposeStandinTest::TearDown();
        if (rt::rtGuiAvailable()) rt::rtGuiReleaseAll();
    }

    kvtest::ServerProcess smtp_;
};

TEST_F(ComposeEndToEnd, SentFromTheWindowAndReadByTheRecipient) {
    std::ofstream(work("agenda.txt")) << "1. figures\n2. plans\n";
    std::filesystem::create_directory(work("scans"));
    std::ofstream(work("scans/page one.png")) << std::string(4000, 'p');
    std::ofstream(work("scans/page two.png")) << std::string(5000, 'q');
    const int before = kvtest::registrations(*standin_);
    const std::string bobPrefix = bob_.substr(0, 2);
    std::vector<std::string> rows;
    std::string to, cc, toAfter;
    bool sent = false;

    const auto field = [](const char* name) { return rt::rtGadgetGetText(rt::rtTestGadget(name)); };
    const auto rowCount = [] {
        return rt::rtGadgetItemCount(rt::rtTestGadget(kComposeAttachments));
    };
    // Sending under a sanitizer on a busy machine takes its time.
    kvtest::Steps steps(180000);
    steps.closes(composeWindowHandle);
    steps.when(kvtest::composeEditorReady, [&] {
        bool ok = false;
        kvtest::screenshot(composeWindowHandle(), "compose_e2e_1_opened");
        EXPECT_TRUE(rt::rtTestType(kComposeSubject, "Quarterly figures"));
        rt::rtWebEvalSync(rt::rtTestGadget(kComposeEditor),
                          "(function(){var e=document.getElementById('editor1');e.focus();"
                          "var s=window.getSelection();s.selectAllChildren(e);s.collapseToStart();"
                          "document.execCommand('insertText',false,'Hello Bob, ');"
                          "e.dispatchEvent(new KeyboardEvent('keydown',{key:'b',ctrlKey:true,"
                          "bubbles:true,cancelable:true}));"
                          "document.execCommand('insertText',false,'the figures are in');})()",
                          3000, &ok);
        EXPECT_TRUE(rt::rtTestType(kComposeTo, bobPrefix));
        EXPECT_TRUE(rt::rtTestType(kComposeCc, "car"));
    });
    // Both fields completed from the contacts.
    steps.when([&] { return field(kComposeTo) != bobPrefix && field(kComposeCc) != "car"; },
               [&] {
                   EXPECT_TRUE(rt::rtTestType(kComposeTo, field(kComposeTo) + ";"));
                   kvtest::screenshot(composeWindowHandle(), "compose_e2e_2_completed");
                   rt::rtTestQueueChooserAnswer({work("agenda.txt")});
                   EXPECT_TRUE(rt::rtTestClick(kComposeAdd));
               });
    steps.when([&] { return rowCount() == 1; },
               [&] { EXPECT_TRUE(rt::rtTestDropFiles(kComposeAttachments, {work("scans")})); });
    steps.when([&] { return rowCount() >= 3 && rt::rtEventPending() == 0; },
               [&] {
                   to = field(kComposeTo);
                   cc = field(kComposeCc);
                   const int64_t list = rt::rtTestGadget(kComposeAttachments);
                   for (int row = 0; row < rt::rtGadgetItemCount(list); ++row)
                       rows.push_back(rt::rtGadgetGetCellText(list, row, 0));
                   kvtest::screenshot(composeWindowHandle(), "compose_e2e_3_ready_to_send");
                   rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
                   EXPECT_TRUE(rt::rtTestClick(kComposeSend));
               });
    // The form is emptied once the mail went out (the steps also run while the work pumps the
    // window, so they wait for that).
    steps.when([&] { return field(kComposeTo).empty(); },
               [&] {
                   toAfter = field(kComposeTo);
                   sent = true;
                   kvtest::screenshot(composeWindowHandle(), "compose_e2e_4_sent");
                   EXPECT_TRUE(rt::rtTestCloseBox(composeWindowHandle()));
               });
    steps.start();
    EXPECT_EQ(kessvoCompose(), 0);

    ASSERT_TRUE(sent);
    EXPECT_EQ(to, lowerText(bob_) + ";");
    EXPECT_EQ(cc, "carol@example.com");
    std::sort(rows.begin() + 1, rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"agenda.txt", "page one.png", "page two.png"}));
    EXPECT_TRUE(kvtest::errorBoxes.empty());
    EXPECT_EQ(kvtest::registrations(*standin_), before + 1);
    EXPECT_EQ(toAfter, "");

    // The mail and its attachment, as a mail program would take it apart.
    ASSERT_TRUE(kvtest::waitFor([&] { return rt::fileSize(work("smtp/message-1.json")) > 0; }));
    std::string attachedName;
    ASSERT_TRUE(kvtest::extractMailAttachment(work("smtp/message-1.eml"), work("received.kvc"),
                                              &attachedName));
    EXPECT_TRUE(attachedName.ends_with(".kvc")) << attachedName;
    const std::string envelope = kvtest::readFile(work("smtp/message-1.json"));
    EXPECT_NE(envelope.find(bob_), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("carol@example.com"), std::string::npos) << envelope;

    // Bob opens what arrived.
    kvtest::configureStandinAccount(*standin_, "bob");
    commandLineMap().clear();
    commandLineMap().set("i", work("received.kvc"));
    OpenedMessage m;
    ASSERT_EQ(openReceivedContainer(m), OpenOutcome::Ready);
    EXPECT_EQ(m.subject, "Quarterly figures");
    EXPECT_NE(m.body.find("Hello Bob, <b>the figures are in</b>"), std::string::npos) << m.body;
    for (const char* name : {"\tagenda.txt\t", "\tpage one.png\t", "\tpage two.png\t"})
        EXPECT_NE(m.fileList.find(name), std::string::npos) << name << m.fileList;
    program().library.kessvoCleanup(m.container);
    program().library.kessvoLogout(program().session);
    program().session = 0;
    commandLineMap().clear();
}

}  // namespace
}  // namespace kv::client
