// The compose window driven by gadget names as a user would: opened pre-filled from the command
// line, text typed into the editor read back as HTML, recipients completed from the contacts
// database, attachments added by the chooser and by a dropped folder, the Tab cycle and resizing.
// Every step leaves a screenshot in the build folder's screenshots/.
#include "client/compose/compose_window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_config.h"
#include "client/app/command_line.h"
#include "client/app/contacts_db.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/settings.h"
#include "client/app/windows_module.h"
#include "client/client_test_support.h"
#include "client/compose/compose_logic.h"
#include "client/toolkit/contacts_dialog.h"
#include "client/toolkit/scaled_gadgets.h"
#include "compose_gui/compose_steps.h"
#include "foundation/folders.h"
#include "foundation/sdk_errors.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/menus.h"
#include "platform/gui/requesters.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform/json.h"
#include "platform_gui/gui_fixture.h"
#include "support/file_size_limit.h"
#include "support/scoped_env.h"
#include "support/steps.h"
#include "support/temp_dir.h"
#include "toolkit_gui/test_pictures.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> listRows(int64_t list) {
    std::vector<std::string> rows;
    for (int row = 0; row < rt::rtGadgetItemCount(list); ++row)
        rows.push_back(rt::rtGadgetGetCellText(list, row, 0) + "|" +
                       rt::rtGadgetGetCellText(list, row, 1) + "|" +
                       rt::rtGadgetGetCellText(list, row, 2));
    return rows;
}

class ComposeWindowTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        kvtest::GuiTest::SetUp();
        if (IsSkipped()) return;
        home_ = std::make_unique<kvtest::TempDir>();
        env_ = std::make_unique<kvtest::ScopedEnv>("HOME", home_->path());
        // Closing the window saves the settings, which encrypts through the library with the
        // client key.
        ASSERT_TRUE(kvtest::bindLibrary());
        program().clientKey = getMachineCode();
        LoadMainLanguage("en");
        sharedLayout = GadgetLayout{};
        program().settings = ClientSettings{};
        program().settings.kessvoProviderName = "Example Mail";
        program().settings.signature = "Kind regards\nAlice";
        program().customisation = CustomisationPreferences{};
        program().customisation.ClientHeader = "<PROVIDER> - compose";
        program().composePrefill = ComposePrefill{};
        CloseClientDatabase();
        ASSERT_EQ(InitClientDatabase(), 1);
        std::vector<ContactEntry> list;
        PushMailaddressToDatabase("bert@example.org", list);
        PushMailaddressToDatabase("anna@example.org", list);
        PushMailaddressToDatabase("anton@example.net", list);
        CloseClientDatabase();
    }
    void TearDown() override {
        CloseClientDatabase();
        program().clientKey.clear();
        program().composePrefill = ComposePrefill{};
        kvtest::GuiTest::TearDown();
    }

    std::string file(const std::string& name) const { return home_->file(name); }

    // Runs the window with `steps` (the first waits for kvtest::composeEditorReady); they must
    // end by closing the window, which the watchdog does otherwise.
    static int runWindow(kvtest::Steps& steps) {
        steps.closes(composeWindowHandle);
        steps.start();
        return kessvoCompose();
    }
    // Runs the window; `step` runs from its loop once the editor page answers, and must close the
    // window.
    static int runWindow(std::function<void(int64_t window)> step) {
        kvtest::Steps steps;
        steps.when(kvtest::composeEditorReady, [step] { step(composeWindowHandle()); });
        return runWindow(steps);
    }

    static void close(int64_t window) { EXPECT_TRUE(rt::rtTestCloseBox(window)); }

    std::unique_ptr<kvtest::TempDir> home_;
    std::unique_ptr<kvtest::ScopedEnv> env_;
};

TEST_F(ComposeWindowTest, CommandLineOpensTheFormPrefilled) {
    writeFile(file("body.htm"), "<p>Hello <b>there</b></p>");
    writeFile(file("plan.txt"), std::string(1500, 'p'));
    writeFile(file("notes.md"), "n");
    setProgramArguments({"-P", "-i", file("body.htm"), "-s", "Quarterly #CM#plan#CM#", "-r",
                         "anna@example.org; bert@example.org", "-d", "7", file("plan.txt"),
                         file("notes.md")});
    commandLineMap() = CommandLineMap{};
    CollectArguments(commandLineMap());
    parseFileList(1);
    ComposeForm form;
    std::string title;
    kvtest::Steps steps;
    steps.closes(composeWindowHandle);
    steps.when(kvtest::composeEditorReady, [&] {
        const int64_t window = composeWindowHandle();
        form = readComposeForm();
        title = rt::rtWindowGetTitle(window);
        kvtest::screenshot(window, "compose_prefilled");
        close(window);
    });
    steps.start();
    EXPECT_EQ(ComposeFromCommandLine(), 0);
    EXPECT_EQ(form.to, "anna@example.org; bert@example.org");
    EXPECT_EQ(form.subject, "Quarterly \"plan\"");
    EXPECT_EQ(form.reminderIndex, 4);
    EXPECT_EQ(form.reminderDays, 7);
    EXPECT_EQ(form.attachments, (std::vector<std::string>{file("plan.txt"), file("notes.md")}));
    EXPECT_TRUE(form.bodyRead);
    EXPECT_NE(form.bodyHtml.find("Hello <b>there</b>"), std::string::npos) << form.bodyHtml;
    EXPECT_NE(form.bodyHtml.find("Kind regards<br>\nAlice"), std::string::npos) << form.bodyHtml;
    EXPECT_TRUE(form.bodyHtml.starts_with("<!DOCTYPE HTML PUBLIC"));
    EXPECT_EQ(title, "Example Mail - compose");
}

// The pre-fill record is one message: without a body nothing of it is used, not even
// recipients, subject, files or days.
TEST_F(ComposeWindowTest, PrefillWithoutBodyUsesNothingOfTheRecord) {
    writeFile(file("a.txt"), "a");
    program().composePrefill.recipients = "carla@example.org";
    program().composePrefill.subject = "Re: lunch";
    program().composePrefill.files = attachmentListJson({file("a.txt")});
    program().composePrefill.reminderDays = 7;
    ComposeForm form;
    EXPECT_EQ(runWindow([&](int64_t window) {
                  form = readComposeForm();
                  close(window);
              }),
              0);
    EXPECT_EQ(form.to, "");
    EXPECT_EQ(form.subject, "");
    EXPECT_EQ(form.reminderIndex, 2);
    EXPECT_TRUE(form.attachments.empty());
    EXPECT_TRUE(form.bodyRead);
    EXPECT_NE(form.bodyHtml.find("<body><br>Kind regards<br>\nAlice</body>"), std::string::npos)
        << form.bodyHtml;
}

// "/COMPOSE body subject recipients days file...": the files are listed in the order given, not
// in the order a JSON object would put them, so a second file of a listed name is the one
// refused, and the box names it.
TEST_F(ComposeWindowTest, PositionalComposeListsTheFilesInArgumentOrder) {
    writeFile(file("body.txt"), "Hello");
    std::vector<std::string> distinct;
    for (const char* name : {"report.pdf", "Отчёт €.txt", "报告.doc", "😀 notes.md", "zeta.bin"}) {
        writeFile(file(name), name);
        distinct.push_back(file(name));
    }
    // Given in the reverse of the order the JSON writer keeps them in, so that order cannot
    // pass for the order given.
    rt::JsonDocumentPtr object = rt::jsonNewDocument(rt::kJsonObject);
    for (const std::string& path : distinct) object->root().setMember(path)->setObject();
    std::vector<std::string> given;
    for (const rt::JsonMember* member : object->root().members()) given.push_back(member->key);
    std::reverse(given.begin(), given.end());
    // The same name in another folder and letter case, given after it; where the writer's order
    // would put it first when that is possible.
    std::string again;
    for (int k = 0; k < 200 && again.empty(); ++k) {
        const std::string candidate = file("folder " + std::to_string(k) + "/REPORT.PDF");
        if (rt::jsonKeyBucket(candidate) < rt::jsonKeyBucket(file("report.pdf")) || k == 199)
            again = candidate;
    }
    std::filesystem::create_directories(std::filesystem::path(again).parent_path());
    writeFile(again, "another report");
    std::vector<std::string> arguments = {"/COMPOSE", file("body.txt"), "Files in order",
                                          "anna@example.org", "5"};
    arguments.insert(arguments.end(), given.begin(), given.end());
    arguments.push_back(again);
    setProgramArguments(arguments);
    CommandLineMap& map = commandLineMap();
    map = CommandLineMap{};
    CollectArguments(map);
    ASSERT_EQ(chooseDispatch(map), Dispatch::ComposePositional);
    // What Main does for "/COMPOSE" before it opens the window.
    map.set("i", map.get("-2"));
    map.set("s", map.get("-3"));
    map.set("r", map.get("-4"));
    map.set("d", map.get("-5"));
    parseFileList(6);
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    ComposeForm form;
    std::vector<rt::ShownRequester> shown;
    kvtest::Steps steps;
    steps.closes(composeWindowHandle);
    steps.when(kvtest::composeEditorReady, [&] {
        form = readComposeForm();
        shown = rt::rtTestShownRequesters();
        kvtest::screenshot(composeWindowHandle(), "compose_positional_files");
        close(composeWindowHandle());
    });
    steps.start();
    EXPECT_EQ(ComposeFromCommandLine(), 0);
    EXPECT_EQ(form.subject, "Files in order");
    EXPECT_EQ(form.to, "anna@example.org");
    EXPECT_EQ(form.reminderDays, 5);
    EXPECT_EQ(form.attachments, given);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, "box");
    EXPECT_NE(shown[0].text.find("'REPORT.PDF' is already in the list"), std::string::npos)
        << shown[0].text;
}

TEST_F(ComposeWindowTest, TypingInTheEditorGivesTheHtmlTheWindowReads) {
    ComposeForm form;
    std::string afterUndo;
    EXPECT_EQ(runWindow([&](int64_t window) {
                  const int64_t editor = rt::rtTestGadget(kComposeEditor);
                  rt::rtGadgetFocus(editor);
                  // Keys as the page receives them: Ctrl+B, text, Ctrl+B again, more text.
                  const std::string script =
                      "(function(){var e=document.getElementById('editor1');e.focus();"
                      "var s=window.getSelection();s.selectAllChildren(e);s.collapseToStart();"
                      "function key(k){e.dispatchEvent(new KeyboardEvent('keydown',"
                      "{key:k,ctrlKey:true,bubbles:true,cancelable:true}));}"
                      "function type(t){document.execCommand('insertText',false,t);}"
                      "type('Dear team, ');key('b');type('bold words');key('b');type(' end.');"
                      "return e.innerHTML;})()";
                  bool ok = false;
                  rt::rtWebEvalSync(editor, script, 3000, &ok);
                  EXPECT_TRUE(ok);
                  form = readComposeForm();
                  kvtest::screenshot(window, "compose_editor_bold");
                  rt::rtWebEvalSync(editor,
                                    "document.getElementById('editor1').dispatchEvent(new "
                                    "KeyboardEvent('keydown',{key:'z',ctrlKey:true,bubbles:true,"
                                    "cancelable:true}))",
                                    3000, &ok);
                  afterUndo = readComposeForm().bodyHtml;
                  close(window);
              }),
              0);
    EXPECT_TRUE(form.bodyRead);
    EXPECT_NE(form.bodyHtml.find("Dear team, <b>bold words</b> end."), std::string::npos)
        << form.bodyHtml;
    EXPECT_NE(form.bodyHtml.find("Kind regards"), std::string::npos) << form.bodyHtml;
    EXPECT_EQ(afterUndo.find(" end."), std::string::npos) << afterUndo;
}

TEST_F(ComposeWindowTest, PastedMarkupIsCleanedAndScriptsNeverRun) {
    program().composePrefill.body =
        "<p onclick=\"x()\">Quoted <b>text</b><script>document.title='ran'</script>"
        "<img src=\"http://tracker.example/p.png\"><a href=\"javascript:alert(1)\">link</a></p>";
    ComposeForm form;
    std::string pasted;
    EXPECT_EQ(runWindow([&](int64_t window) {
                  const int64_t editor = rt::rtTestGadget(kComposeEditor);
                  bool ok = false;
                  pasted = rt::rtWebEvalSync(
                      editor,
                      "(function(){var d=new DataTransfer();d.setData('text/html',"
                      "'<i style=\"color:red;background:url(http://x/)\" onmouseover=\"y()\">"
                      "pasted</i><iframe src=\"https://x/\"></iframe>');"
                      "var e=document.getElementById('editor1');e.focus();"
                      "e.dispatchEvent(new ClipboardEvent('paste',{clipboardData:d,bubbles:true,"
                      "cancelable:true}));return e.innerHTML;})()",
                      3000, &ok);
                  form = readComposeForm();
                  EXPECT_EQ(rt::rtWebEvalSync(editor, "document.title", 2000, &ok), "editor");
                  close(window);
              }),
              0);
    EXPECT_NE(form.bodyHtml.find("Quoted <b>text</b>"), std::string::npos) << form.bodyHtml;
    for (const char* unsafe :
         {"onclick", "script", "<img", "javascript:", "onmouseover", "iframe", "url("})
        EXPECT_EQ(form.bodyHtml.find(unsafe), std::string::npos) << unsafe << form.bodyHtml;
    // The paste went in where DataTransfer is supported; either way nothing unsafe came along.
    if (pasted.find("pasted") != std::string::npos) {
        EXPECT_NE(form.bodyHtml.find("color: red"), std::string::npos) << form.bodyHtml;
    }
}

// The editor keeps what a message's markup says of its text (direction, language, look) and
// drops only what would run or load: a right-to-left document stays right-to-left. Its page is
// written with a byte-order mark.
TEST_F(ComposeWindowTest, EditorKeepsEveryHarmlessAttributeAndDirection) {
    program().composePrefill.body =
        "<html dir=\"rtl\" lang=\"ar\"><body onload=\"x()\"><p>مرحبا بالعالم</p>"
        "<p dir=\"ltr\" lang=\"en\">Hello, bad \xC3\x28 byte</p></body></html>";
    program().composePrefill.recipients = "anna@example.org";
    const struct {
        const char* html;
        std::vector<std::string> kept, dropped;
    } cases[] = {
        {"<p dir=\"rtl\">שלום עולם</p>", {"<p dir=\"rtl\">שלום עולם</p>"}, {}},
        {"<div dir=\"rtl\" lang=\"ar\" class=\"quote\" title=\"تحية\">مرحبا</div>",
         {"dir=\"rtl\"", "lang=\"ar\"", "class=\"quote\"", "title=\"تحية\"", "مرحبا"},
         {}},
        {"<span style=\"direction: rtl; unicode-bidi: embed; font-family: serif\">Привет</span>",
         {"direction: rtl", "unicode-bidi: embed", "font-family: serif", "Привет"},
         {}},
        {"<bdo dir=\"rtl\">€ 100 😀</bdo>", {"<bdo dir=\"rtl\">€ 100 😀</bdo>"}, {}},
        {"<table dir=\"rtl\" cellpadding=\"4\"><tbody><tr><td align=\"right\" width=\"50%\">你好"
         "</td></tr></tbody></table>",
         {"<table dir=\"rtl\" cellpadding=\"4\">", "<td align=\"right\" width=\"50%\">你好"},
         {}},
        {"<a href=\"https://example.org/ü\" target=\"_blank\" title=\"链接\">link</a>",
         {"href=\"https://example.org/ü\"", "target=\"_blank\"", "title=\"链接\""},
         {}},
        {"<p onclick=\"x()\" onMouseOver=\"y()\" style=\"color: red; background: "
         "url(http://x/)\">z</p>",
         {"color: red", ">z</p>"},
         {"onclick", "onmouseover", "url(", "x()"}},
        {"<a href=\" java\tscript:alert(1)\">a</a><a href=\"VBScript:x\">b</a>"
         "<a href=\"data:text/html,x\">c</a><font color=\"red\" face=\"serif\">d</font>",
         {"<a>a</a>", "<a>b</a>", "<a>c</a>", "<font color=\"red\" face=\"serif\">d</font>"},
         {"script:", "data:"}},
    };
    std::string prefilled, page;
    std::vector<std::string> answers;
    EXPECT_EQ(runWindow([&](int64_t window) {
                  prefilled = readComposeForm().bodyHtml;
                  const int64_t editor = rt::rtTestGadget(kComposeEditor);
                  bool ok = false;
                  const std::string url = rt::rtWebEvalSync(editor, "location.href", 2000, &ok);
                  if (url.starts_with("file://")) {
                      std::ifstream in(url.substr(7), std::ios::binary);
                      page.assign(std::istreambuf_iterator<char>(in), {});
                  }
                  kvtest::screenshot(window, "compose_editor_rtl");
                  for (const auto& c : cases) {
                      rt::JsonValue html;
                      html.setString(c.html);
                      answers.push_back(rt::rtWebEvalSync(
                          editor,
                          "CKEDITOR.instances.editor1.setData(" + rt::jsonWrite(html) +
                              ") && CKEDITOR.instances.editor1.getData()",
                          3000, &ok));
                  }
                  close(window);
              }),
              0);
    EXPECT_TRUE(page.starts_with("\xEF\xBB\xBF<!DOCTYPE html>")) << page.substr(0, 20);
    EXPECT_NE(prefilled.find("<div dir=\"rtl\" lang=\"ar\"><p>مرحبا بالعالم</p>"),
              std::string::npos)
        << prefilled;
    EXPECT_NE(prefilled.find("<p dir=\"ltr\" lang=\"en\">Hello, bad \xEF\xBF\xBD( byte</p>"),
              std::string::npos)
        << prefilled;
    EXPECT_EQ(prefilled.find("onload"), std::string::npos) << prefilled;
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t i = 0; i < answers.size(); ++i) {
        for (const std::string& kept : cases[i].kept)
            EXPECT_NE(answers[i].find(kept), std::string::npos) << kept << " in " << answers[i];
        for (const std::string& dropped : cases[i].dropped)
            EXPECT_EQ(answers[i].find(dropped), std::string::npos)
                << dropped << " in " << answers[i];
    }
}

TEST_F(ComposeWindowTest, RecipientsCompleteFromTheContactsDatabase) {
    std::string shown, selected, accepted, cc;
    const auto to = [] { return rt::rtGadgetGetText(rt::rtTestGadget(kComposeTo)); };
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [] { EXPECT_TRUE(rt::rtTestType(kComposeTo, "an")); });
    // The completion replaced what was typed.
    steps.when([&] { return to() != "an"; },
               [&] {
                   const int64_t field = rt::rtTestGadget(kComposeTo);
                   shown = to();
                   int start = 0, length = 0;
                   rt::rtStringGetSelection(field, &start, &length);
                   selected = shown.substr(size_t(start), size_t(length));
                   kvtest::screenshot(composeWindowHandle(), "compose_completion");
                   EXPECT_TRUE(rt::rtTestType(kComposeTo, "ant"));
                   EXPECT_TRUE(rt::rtTestType(kComposeCc, "b"));
               });
    steps.when(
        [&] { return to() != "ant" && rt::rtGadgetGetText(rt::rtTestGadget(kComposeCc)) != "b"; },
        [&] { EXPECT_TRUE(rt::rtTestType(kComposeTo, to() + ";")); });
    steps.then([&] {
        accepted = to();
        cc = rt::rtGadgetGetText(rt::rtTestGadget(kComposeCc));
        close(composeWindowHandle());
    });
    EXPECT_EQ(runWindow(steps), 0);
    EXPECT_EQ(shown, "anna@example.org");
    EXPECT_EQ(selected, "na@example.org");
    EXPECT_EQ(accepted, "anton@example.net;");
    EXPECT_EQ(cc, "bert@example.org");
}

TEST_F(ComposeWindowTest, AttachmentsFromTheChooserAndADroppedFolder) {
    writeFile(file("report.pdf"), std::string(3000, 'r'));
    writeFile(file("photo.jpg"), std::string(2 * 1048576 + 5000, 'j'));
    std::filesystem::create_directories(file("drop/inner"));
    writeFile(file("drop/minutes.txt"), "m");
    writeFile(file("drop/inner/skipped.txt"), "s");
    writeFile(file("drop/REPORT.PDF"), "duplicate name");
    std::vector<std::string> rows;
    std::vector<rt::ShownRequester> shown;
    const auto count = [] { return rt::rtGadgetItemCount(rt::rtTestGadget(kComposeAttachments)); };
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [&] {
        rt::rtTestQueueChooserAnswer({file("report.pdf"), file("photo.jpg")});
        EXPECT_TRUE(rt::rtTestClick(kComposeAdd));
    });
    steps.when([&] { return count() == 2; },
               [&] {
                   rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
                   EXPECT_TRUE(rt::rtTestDropFiles(kComposeAttachments, {file("drop")}));
               });
    // The box about the second report was answered and the window takes input again.
    steps.when(
        [&] {
            const int64_t window = composeWindowHandle();
            return rt::rtTestShownRequesters().size() == 2 && count() >= 3 &&
                   !rt::rtWindowInputDisabled(window) && rt::rtEventPending() == 0;
        },
        [&] {
            rows = listRows(rt::rtTestGadget(kComposeAttachments));
            shown = rt::rtTestShownRequesters();
            kvtest::screenshot(composeWindowHandle(), "compose_attachments");
            close(composeWindowHandle());
        });
    EXPECT_EQ(runWindow(steps), 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "report.pdf|2 KB|" + file("report.pdf"));
    EXPECT_EQ(rows[1], "photo.jpg|2.00 MB|" + file("photo.jpg"));
    EXPECT_EQ(rows[2], "minutes.txt|1 B|" + file("drop/minutes.txt"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, "open");
    EXPECT_EQ(shown[0].title, "Add files");
    EXPECT_EQ(shown[1].kind, "box");
    EXPECT_NE(shown[1].text.find("'REPORT.PDF' is already in the list"), std::string::npos);
}

// A file leaves the attachment list by each way a user has: Delete, the row's menu opened by the
// Menu key or Shift+F10 and its entry taken by Return (a real key, into the menu's grab), and the
// menu of a right click with its entry clicked. Each way removes the last, a middle and the first
// row in turn: that row alone goes, and the row after it (or the new last one) is selected. The
// toolkit selects a neighbour of a removed row, which once took every row above the last one.
TEST_F(ComposeWindowTest, EachWayOfRemovingAFileRemovesTheChosenRowAlone) {
    struct Way {
        const char* name;
        int key;  // 0: a right click
    };
    const Way ways[] = {{"Delete", 127},
                        {"the Menu key", rt::kTestKeyMenu},
                        {"Shift+F10", rt::kTestKeyF10 | rt::kShortcutShift},
                        {"a right click", 0}};
    enum Place { kLast, kMiddle, kFirst };
    const char* const stems[] = {"report.pdf",    "Отчёт €.txt", "报告.doc",   "😀 notes.md",
                                 "שלום עולם.txt", "zeta.bin",    "Ünïcödé.odt"};
    // Two rows are left after the twelve removals, so that the first row always has a next one.
    std::vector<std::string> paths, left;
    for (int k = 0; k < 14; ++k) {
        const std::string name = std::to_string(k) + " " + stems[k % 7];
        writeFile(file(name), name);
        paths.push_back(file(name));
        left.push_back(name);
    }
    const auto list = [] { return rt::rtTestGadget(kComposeAttachments); };
    const auto count = [&] { return rt::rtGadgetItemCount(list()); };
    const auto names = [&] {
        std::vector<std::string> shown;
        for (int row = 0; row < count(); ++row)
            shown.push_back(rt::rtGadgetGetCellText(list(), row, 0));
        return shown;
    };
    const auto selected = [&] {
        std::vector<int> rows;
        for (int row = 0; row < count(); ++row)
            if (rt::rtGadgetGetItemState(list(), row)) rows.push_back(row);
        return rows;
    };
    const auto menu = [] { return rt::rtTestPopupMenu(composeWindowHandle()); };
    const std::string removeFile = GetMainText(MainText::RemoveFile);
    int chosen = -1;
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [&] {
        rt::rtWindowActivate(composeWindowHandle());
        rt::rtTestQueueChooserAnswer(paths);
        EXPECT_TRUE(rt::rtTestClick(kComposeAdd));
    });
    steps.when([&] { return count() == 14; }, [] {});
    for (const Way& way : ways) {
        for (const Place place : {kLast, kMiddle, kFirst}) {
            const std::string what = std::string(way.name) + " on the " +
                                     (place == kLast     ? "last"
                                      : place == kMiddle ? "middle"
                                                         : "first") +
                                     " row";
            steps.then([&, place] {
                const int rows = count();
                chosen = place == kLast ? rows - 1 : place == kMiddle ? rows / 2 : 0;
                EXPECT_TRUE(rt::rtTestClickRow(kComposeAttachments, chosen));
                rt::rtGadgetFocus(list());
            });
            steps.when(
                [&] {
                    return rt::rtGadgetFocused(composeWindowHandle()) == list() &&
                           selected() == std::vector<int>{chosen};
                },
                [&, way] {
                    if (way.key)
                        EXPECT_TRUE(rt::rtTestKey(composeWindowHandle(), way.key));
                    else
                        EXPECT_TRUE(rt::rtTestRightClick(kComposeAttachments, chosen));
                });
            if (way.key != 127) {
                // Asked by a key, the menu opens with its entry selected; by the mouse, at the
                // pointer with none.
                steps.when(
                    [&, way] {
                        return menu().shown && (!way.key || menu().selected == removeFile);
                    },
                    [&, way] {
                        if (way.key)
                            EXPECT_TRUE(rt::rtTestKeyboardType("\n"));
                        else
                            EXPECT_TRUE(rt::rtTestPointerClick(composeWindowHandle(), menu().x + 20,
                                                               menu().y + 12));
                    });
            }
            steps.when(
                [&] {
                    return count() < int(left.size()) && !menu().shown && rt::rtEventPending() == 0;
                },
                [&, what] {
                    left.erase(left.begin() + chosen);
                    EXPECT_EQ(names(), left) << what;
                    const int next = std::min(chosen, int(left.size()) - 1);
                    EXPECT_EQ(selected(), std::vector<int>{next}) << what;
                    EXPECT_EQ(rt::rtGadgetGetState(list()), next) << what;
                });
        }
    }
    steps.then([&] {
        kvtest::screenshot(composeWindowHandle(), "compose_rows_removed");
        close(composeWindowHandle());
    });
    EXPECT_EQ(runWindow(steps), 0);
    EXPECT_TRUE(steps.finished());
    EXPECT_EQ(left.size(), 2u);
}

TEST_F(ComposeWindowTest, TabCycleAndResizingMoveTheForm) {
    std::vector<std::string> focusOrder;
    int editorWidthBefore = 0, editorWidth = 0, editorHeight = 0, editorHeightBefore = 0;
    int contactsX = 0, contactsXBefore = 0;
    const auto focused = [] {
        return rt::rtGadgetGetName(rt::rtGadgetFocused(composeWindowHandle()));
    };
    int64_t editor = 0, contacts = 0;
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [&] { focusOrder.push_back(focused()); });
    // Each Tab is handled by the window's loop; the next step waits until the focus moved. The
    // whole round, then one Shift+Tab back from the To field.
    for (int i = 0; i < 16; ++i) {
        steps.then([&, i] {
            EXPECT_TRUE(rt::rtTestKey(composeWindowHandle(), i < 15 ? 9 : 9 | rt::kShortcutShift));
        });
        steps.when([&] { return focused() != focusOrder.back(); },
                   [&] { focusOrder.push_back(focused()); });
    }
    steps.then([&] {
        const int64_t window = composeWindowHandle();
        editor = rt::rtTestGadget(kComposeEditor);
        contacts = rt::rtTestGadget(kComposeToContacts);
        editorWidthBefore = rt::rtGadgetBoxWidth(editor);
        editorHeightBefore = rt::rtGadgetBoxHeight(editor);
        contactsXBefore = rt::rtGadgetPosX(contacts);
        rt::rtWindowResize(window, rt::kGuiKeep, rt::kGuiKeep, rt::rtWindowInnerWidth(window) + 101,
                           rt::rtWindowInnerHeight(window) + 40);
    });
    // The form has followed the new size.
    steps.when(
        [&] {
            return rt::rtGadgetBoxWidth(editor) != editorWidthBefore &&
                   rt::rtGadgetBoxHeight(editor) != editorHeightBefore &&
                   rt::rtGadgetPosX(contacts) != contactsXBefore;
        },
        [&] {
            editorWidth = rt::rtGadgetBoxWidth(editor);
            editorHeight = rt::rtGadgetBoxHeight(editor);
            contactsX = rt::rtGadgetPosX(contacts);
            kvtest::screenshot(composeWindowHandle(), "compose_resized");
            close(composeWindowHandle());
        });
    EXPECT_EQ(runWindow(steps), 0);
    EXPECT_EQ(focusOrder,
              (std::vector<std::string>{
                  kComposeTo, kComposeReminder, kComposeCc, kComposeSubject, kComposeEditor,
                  kComposeToContacts, kComposeCcContacts, kComposeAttachments, kComposeSend,
                  kComposeCreate, kComposeAdd, kComposeInvite, kComposeOnline, kComposeSettings,
                  kComposeProviderLink, kComposeTo, kComposeProviderLink}));
    EXPECT_EQ(editorWidth - editorWidthBefore, 101);
    EXPECT_EQ(editorHeight - editorHeightBefore, 40);
    EXPECT_EQ(contactsX - contactsXBefore, 101);
    // The geometry of the window closed in its normal state is kept for the next one.
    EXPECT_EQ(program().settings.composeWidth, 851);
    EXPECT_EQ(program().settings.composeHeight, 540);
}

// Control+Tab and Control+Shift+Tab, the keys that leave a text of several lines, take the editor
// to its neighbours of the window's round, as Tab and Shift+Tab do (left to the toolkit, they went
// to Send and to the attachments).
TEST_F(ComposeWindowTest, ControlTabLeavesTheEditorAlongTheRound) {
    const int keys[] = {9 | rt::kShortcutControl, 9 | rt::kShortcutControl | rt::kShortcutShift};
    std::vector<std::string> reached;
    const auto focused = [] {
        return rt::rtGadgetGetName(rt::rtGadgetFocused(composeWindowHandle()));
    };
    kvtest::Steps steps;
    for (const int key : keys) {
        steps.when(kvtest::composeEditorReady,
                   [] { rt::rtGadgetFocus(rt::rtTestGadget(kComposeEditor)); });
        steps.when([&] { return focused() == kComposeEditor; },
                   [&, key] { EXPECT_TRUE(rt::rtTestKey(composeWindowHandle(), key)); });
        steps.when([&] { return focused() != kComposeEditor; },
                   [&] { reached.push_back(focused()); });
    }
    steps.then([&] {
        kvtest::screenshot(composeWindowHandle(), "compose_control_tab");
        close(composeWindowHandle());
    });
    EXPECT_EQ(runWindow(steps), 0);
    EXPECT_EQ(reached, (std::vector<std::string>{kComposeToContacts, kComposeSubject}));
}

// The form stands where its layout puts it, at scale 1 and on a display of twice the density:
// each control's place and size (with the small correction of its kind), its text and its tip,
// and the toolbar's buttons side by side, each as wide as the widest caption needs.
TEST_F(ComposeWindowTest, TheFormStandsWhereItsLayoutPutsIt) {
    struct Place {
        const char* name;
        GadgetBox at1, at2;  // at scale 1 and 2
        const char* text;
        const char* tip;
    };
    const Place places[] = {
        {"compose.toLabel", {7, 84, 120, 25}, {14, 164, 240, 50}, "Recipient:", ""},
        {"compose.ccLabel", {7, 114, 120, 25}, {14, 224, 240, 50}, "CC:", ""},
        {"compose.subjectLabel", {7, 144, 120, 25}, {14, 284, 240, 50}, "Subject:", ""},
        {kComposeReminderLabel, {497, 84, 110, 25}, {994, 164, 220, 50}, "Reminder:", ""},
        {kComposeSeparator, {120, 170, 500, 20}, {240, 340, 1000, 40}, "", ""},
        {kComposeTo, {137, 80, 330, 22}, {274, 160, 660, 47}, "", ""},
        {kComposeReminder,
         {617, 78, 120, 27},
         {1234, 158, 240, 54},
         "3 days",
         "If the message has not been opened until then you will be notified (if notification is "
         "activated in the provider)."},
        {kComposeCc, {137, 110, 330, 22}, {274, 220, 660, 47}, "", ""},
        {kComposeSubject, {137, 140, 600, 22}, {274, 280, 1200, 47}, "", ""},
        {kComposeToContacts,
         {467, 77, 30, 30},
         {934, 154, 60, 60},
         "",
         "Choose recipients from the contacts"},
        {kComposeCcContacts,
         {467, 107, 30, 30},
         {934, 214, 60, 60},
         "",
         "Choose copy recipients (Cc) from the contacts"},
        {"compose.attachmentsLabel", {7, 194, 120, 25}, {14, 384, 240, 50}, "Attachments:", ""},
        {"compose.messageLabel", {7, 299, 120, 25}, {14, 594, 240, 50}, "Message:", ""},
        {kComposeAttachments, {137, 190, 600, 95}, {274, 380, 1200, 190}, "", ""},
        {kComposeEditor, {137, 295, 600, 170}, {274, 590, 1200, 340}, nullptr, ""},
        {kComposeProviderLink, {337, 475, 480, 28}, {674, 950, 960, 56}, "Go to Example Mail", ""},
    };
    const std::pair<const char*, const char*> toolbar[] = {
        {kComposeSend, "Send now as e-mail"},
        {kComposeCreate, "Create and save kessvo-file (does not send)"},
        {kComposeAdd, "Add files"},
        {kComposeInvite, "Invite user to kessvo"},
        {kComposeOnline, "Open kessvo web portal"},
        {kComposeSettings, "Edit settings"},
    };
    const auto text = [](const GadgetBox& b) {
        return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) +
               "x" + std::to_string(b.height);
    };
    const auto boxOf = [&](int64_t gadget) {
        return text({rt::rtGadgetPosX(gadget), rt::rtGadgetPosY(gadget),
                     rt::rtGadgetBoxWidth(gadget), rt::rtGadgetBoxHeight(gadget)});
    };
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        SetDisplayScaleForTest(float(scale));
        EXPECT_EQ(runWindow([&](int64_t window) {
                      EXPECT_EQ(rt::rtWindowInnerWidth(window), 750 * scale);
                      EXPECT_EQ(rt::rtWindowInnerHeight(window), 500 * scale);
                      for (const Place& place : places) {
                          const int64_t gadget = rt::rtTestGadget(place.name);
                          ASSERT_NE(gadget, 0) << place.name;
                          EXPECT_EQ(boxOf(gadget), text(scale == 1 ? place.at1 : place.at2))
                              << place.name;
                          if (place.text)
                              EXPECT_EQ(rt::rtGadgetGetText(gadget), place.text) << place.name;
                          EXPECT_EQ(rt::rtGadgetGetToolTip(gadget), place.tip) << place.name;
                      }
                      const int width = rt::rtGadgetBoxWidth(rt::rtTestGadget(kComposeSend));
                      EXPECT_GE(width, 82 * scale);
                      for (size_t i = 0; i < std::size(toolbar); ++i) {
                          const auto& [name, tip] = toolbar[i];
                          const GadgetBox expected{7 * scale + int(i) * width, 5 * scale, width,
                                                   55 * scale};
                          EXPECT_EQ(boxOf(rt::rtTestGadget(name)), text(expected)) << name;
                          EXPECT_EQ(rt::rtGadgetGetToolTip(rt::rtTestGadget(name)), tip) << name;
                      }
                      kvtest::screenshot(window, "compose_layout_scale_" + std::to_string(scale));
                      close(window);
                  }),
                  0);
    }
    SetDisplayScaleForTest(0);
}

// The place of a window closed in its normal state that the settings file cannot take (a full
// disk) is told with the catalogue's text; it holds for this run, and the file keeps what it held.
TEST_F(ComposeWindowTest, APlaceThatCannotBeSavedIsTold) {
    static std::vector<int64_t> failures;
    failures.clear();
    FrameServices services = frameServices();
    services.ShowMessageBox = [](int64_t code, const std::string&, const std::string&,
                                 const std::string&) {
        failures.push_back(code);
        return 0;
    };
    const FrameServices saved = installFrameServices(services);
    ASSERT_EQ(SaveSettings(), 0);
    const std::string before = kvtest::readFile(settingsFilePath());
    std::unique_ptr<kvtest::FileSizeLimit> full;
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [&] {
        full = std::make_unique<kvtest::FileSizeLimit>(16);
        close(composeWindowHandle());
    });
    EXPECT_EQ(runWindow(steps), 0);
    full.reset();
    installFrameServices(saved);
    EXPECT_EQ(failures, std::vector<int64_t>{kSdkHomeNotAccessible});
    EXPECT_EQ(kvtest::readFile(settingsFilePath()), before);
    EXPECT_GT(program().settings.composeWidth, 0);
}

// The logo is shrunk smoothly (fine detail turns grey, not into stray black and white columns)
// and laid on white.
TEST_F(ComposeWindowTest, LogoIsShrunkToItsBandAndABrokenOneIsLeftOut) {
    const std::string logoPath = getUserDataFolder(0) + "Logo.png";
    ASSERT_TRUE(kvtest::writeStripedLogo(logoPath, 300, 120));
    int x = 0, width = 0;
    int64_t shown = 0;
    EXPECT_EQ(runWindow([&](int64_t window) {
                  const int64_t logo = rt::rtTestGadget(kComposeLogo);
                  x = rt::rtGadgetPosX(logo);
                  width = rt::rtGadgetBoxWidth(logo);
                  shown = rt::rtTestGadgetImage(kComposeLogo);
                  kvtest::screenshot(window, "compose_logo");
                  close(window);
              }),
              0);
    EXPECT_EQ(x, 740 - 120);
    EXPECT_EQ(width, 150);
    kvtest::expectStripedLogoOnWhite(shown, 120);
    // A file that is no picture does not keep anyone from writing a message.
    writeFile(logoPath, "not a picture");
    bool opened = false;
    EXPECT_EQ(runWindow([&](int64_t window) {
                  opened = true;
                  EXPECT_EQ(rt::rtGadgetByName(kComposeLogo), 0);
                  close(window);
              }),
              0);
    EXPECT_TRUE(opened);
}

TEST_F(ComposeWindowTest, ContactsChosenAreAppendedToTheField) {
    std::string to;
    const auto contactsWindow = [] { return rt::rtGadgetWindow(rt::rtTestGadget(kContactsList)); };
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [] {
        EXPECT_TRUE(rt::rtTestType(kComposeTo, "x@example.org"));
        EXPECT_TRUE(rt::rtTestClick(kComposeToContacts));
    });
    // The contacts dialog runs its own loop; Return takes its first row.
    steps.when([&] { return rt::rtWindowIsVisible(contactsWindow()); },
               [&] { EXPECT_TRUE(rt::rtTestKey(contactsWindow(), 13)); });
    steps.when(
        [&] {
            return rt::rtTestGadget(kContactsList) == 0 &&
                   rt::rtGadgetGetText(rt::rtTestGadget(kComposeTo)) != "x@example.org";
        },
        [&] {
            to = rt::rtGadgetGetText(rt::rtTestGadget(kComposeTo));
            close(composeWindowHandle());
        });
    EXPECT_EQ(runWindow(steps), 0);
    EXPECT_EQ(to, "x@example.org; anna@example.org");
}

std::vector<std::string> opened;
void recordOpen(const std::string& target) {
    opened.push_back(target);
}
int refuseGate() {
    return 0;
}

TEST_F(ComposeWindowTest, ProviderLinkOpensTheHomePageOrTheProviderAndTheGateGuardsThePortal) {
    FrameServices services = frameServices();
    services.openWithSystem = recordOpen;
    services.CheckProgramPassword = refuseGate;
    const FrameServices saved = installFrameServices(services);
    opened.clear();
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [] {
        // Set once the window is open: the connection check before it stays out.
        program().settings.kessvoServer = "https://provider.example/";
        EXPECT_TRUE(rt::rtTestClick(kComposeProviderLink));
    });
    steps.when([] { return !opened.empty(); },
               [] {
                   program().settings.kessvoProviderHP = "https://home.example/";
                   EXPECT_TRUE(rt::rtTestClick(kComposeProviderLink));
                   EXPECT_TRUE(rt::rtTestClick(kComposeInvite));
                   EXPECT_TRUE(rt::rtTestClick(kComposeOnline));
               });
    // The window took the three clicks before it is closed.
    steps.when([] { return opened.size() >= 2 && rt::rtEventPending() == 0; },
               [] { close(composeWindowHandle()); });
    EXPECT_EQ(runWindow(steps), 0);
    installFrameServices(saved);
    // The refused gate opened no portal page.
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://provider.example/", "https://home.example/"}));
}

// Where the keys are in the editor's page: "text", the aria-label of a control of its tool bar, or
// "" when nothing of the page has them.
std::string editorPageFocus() {
    return rt::rtWebEvalSync(rt::rtTestGadget(kComposeEditor),
                             "(function () {"
                             "  var a = document.activeElement;"
                             "  if (!a || a === document.body) return '';"
                             "  return a.id === 'editor1' ? 'text' : a.getAttribute('aria-label');"
                             "})()");
}

// Every action of the window is reached by keys alone. The provider's link, once for the mouse
// only, is the round's last stop (Shift+Tab from the To field), named as a link by its text, and
// Return opens the provider's page. The editor's tool bar is reached from the text by Alt+F10 (as
// the text and the tool bar tell a screen reader); there the arrows, Home and End go from control
// to control, Return presses one and takes the keys back to the text, Escape goes back
// without pressing anything, and the next Alt+F10 starts on the control last used.
TEST_F(ComposeWindowTest, TheProviderLinkAndTheEditorsToolbarAreReachedByKeys) {
    FrameServices services = frameServices();
    services.openWithSystem = recordOpen;
    const FrameServices saved = installFrameServices(services);
    opened.clear();
    std::string linkName, toolbarName, textDescription, before;
    std::vector<std::string> htmlAfter;
    static std::string seen;
    const auto focused = [] {
        return rt::rtGadgetGetName(rt::rtGadgetFocused(composeWindowHandle()));
    };
    const auto body = [] {
        return rt::rtWebEvalSync(rt::rtTestGadget(kComposeEditor),
                                 "document.getElementById('editor1').innerHTML");
    };
    const auto press = [](int key) { EXPECT_TRUE(rt::rtTestKey(composeWindowHandle(), key)); };
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [&] {
        program().settings.kessvoServer = "https://provider.example/";
        rt::rtWindowActivate(composeWindowHandle());
        press(9 | rt::kShortcutShift);
    });
    steps.when([&] { return focused() == kComposeProviderLink; },
               [&] {
                   linkName = rt::rtTestGadgetAccessible(kComposeProviderLink);
                   kvtest::screenshot(composeWindowHandle(), "compose_provider_link_focused");
                   press(13);
               });
    steps.when([] { return !opened.empty(); }, [&] { press(9); });
    // On round to the editor's text.
    for (const char* stop : {kComposeTo, kComposeReminder, kComposeCc, kComposeSubject}) {
        steps.when([&, stop] { return focused() == stop; }, [&] { press(9); });
    }
    steps.when([&] { return focused() == kComposeEditor && (seen = editorPageFocus()) == "text"; },
               [&] {
                   const int64_t editor = rt::rtTestGadget(kComposeEditor);
                   toolbarName = rt::rtWebEvalSync(
                       editor, "document.getElementById('toolbar').getAttribute('aria-label')");
                   textDescription = rt::rtWebEvalSync(
                       editor,
                       "document.getElementById(document.getElementById('editor1')"
                       ".getAttribute('aria-describedby')).textContent");
                   before = body();
               });
    // (key, where the keys are in the page afterwards, whether the content has changed)
    struct Key {
        int key;
        std::string focus;
        bool changes;
    };
    constexpr int kToolbarKey = rt::kTestKeyF10 | rt::kShortcutAlt;
    const Key keys[] = {
        {kToolbarKey, "Bold", false},
        {rt::kTestKeyRight, "Italic", false},
        {rt::kTestKeyRight, "Underline", false},
        {rt::kTestKeyRight, "Bulleted list", false},
        {13, "text", true},
        {kToolbarKey, "Bulleted list", false},
        {rt::kTestKeyEnd, "Redo", false},
        {rt::kTestKeyRight, "Bold", false},
        {rt::kTestKeyLeft, "Redo", false},
        {rt::kTestKeyHome, "Bold", false},
        {27, "text", false},
        {kToolbarKey, "Bold", false},
        {rt::kTestKeyLeft, "Redo", false},
        {rt::kTestKeyLeft, "Undo", false},
        {rt::kTestKeyLeft, "Link", false},
        {rt::kTestKeyLeft, "Text colour", false},
        {rt::kTestKeyLeft, "Align right", false},
        {rt::kTestKeyLeft, "Centre", false},
        {13, "text", true},
    };
    for (const Key& key : keys) {
        steps.then([&, key] { press(key.key); });
        steps.when([&, key] { return (seen = editorPageFocus()) == key.focus; },
                   [&, key] {
                       const std::string now = body();
                       EXPECT_EQ(now != before, key.changes) << key.focus << ": " << now;
                       if (key.changes) htmlAfter.push_back(now);
                       before = now;
                   });
    }
    steps.then([&] {
        kvtest::screenshot(composeWindowHandle(), "compose_toolbar_by_keys");
        close(composeWindowHandle());
    });
    EXPECT_EQ(runWindow(steps), 0) << "the keys stopped on " << seen;
    installFrameServices(saved);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://provider.example/"}));
    EXPECT_EQ(linkName, "link: Go to Example Mail");
    EXPECT_EQ(toolbarName, "Formatting");
    EXPECT_EQ(textDescription, "Formatting tool bar: Alt+F10");
    ASSERT_EQ(htmlAfter.size(), 2u);
    EXPECT_NE(htmlAfter[0].find("<ul>"), std::string::npos) << htmlAfter[0];
    EXPECT_NE(htmlAfter[1].find("text-align: center"), std::string::npos) << htmlAfter[1];
}

// The editor's colour list, left in each way a user leaves it. Escape hands the keys back to the
// text with the colour as it was, and a word typed next arrives whole in the colour of before (it
// once went to the closed list's type-ahead, whose letters chose colours). Alt+Down opens the
// list too, at the colour in use, and Return there colours the next word. A click into Subject
// while the list shows lands there (the list once ate it), and one into the text puts the keys at
// the caret. A pointer resting where the list opens makes no row current. Escape and the words
// are real keys, typed into whatever holds the keyboard.
TEST_F(ComposeWindowTest, TheColourListGivesTheKeysBackWhereverItIsLeft) {
    static std::string seen;
    const auto editor = [] { return rt::rtTestGadget(kComposeEditor); };
    const auto page = [editor](const std::string& script) {
        return rt::rtWebEvalSync(editor(), script);
    };
    const auto focused = [] {
        return rt::rtGadgetGetName(rt::rtGadgetFocused(composeWindowHandle()));
    };
    const auto at = [&](const std::string& where) {
        return focused() == kComposeEditor && (seen = editorPageFocus()) == where;
    };
    const auto listShown = [page] {
        return page("String(document.getElementById('colours').hidden)") == "false";
    };
    const auto text = [page] { return page("document.getElementById('editor1').textContent"); };
    const auto html = [page] { return page("document.getElementById('editor1').innerHTML"); };
    const auto press = [](int key) { EXPECT_TRUE(rt::rtTestKey(composeWindowHandle(), key)); };
    const auto type = [](const std::string& keys) {
        EXPECT_TRUE(rt::rtTestKeyboardType(keys, 30));
    };
    // The point `dx`, `dy` pixels from the top left corner of the page's element `id`, in the
    // window.
    const auto point = [editor, page](const std::string& id, int dx, int dy) {
        const std::string box = page("(function () { var r = document.getElementById('" + id +
                                     "').getBoundingClientRect(); return Math.round(r.left) + ' ' +"
                                     " Math.round(r.top); })()");
        const size_t space = box.find(' ');
        return std::pair<int, int>{
            rt::rtGadgetPosX(editor()) + std::stoi(box.substr(0, space)) + dx,
            rt::rtGadgetPosY(editor()) + std::stoi(box.substr(space + 1)) + dy};
    };
    // Alt+F10 reaches the tool bar where it was left last; Home goes to its first control.
    const auto toColourControl = [&](kvtest::Steps& steps) {
        steps.then([&] { press(rt::kTestKeyF10 | rt::kShortcutAlt); });
        steps.when([&] { return !at("text") && !seen.empty(); }, [&] { press(rt::kTestKeyHome); });
        steps.when([&] { return at("Bold"); },
                   [&] {
                       for (int k = 0; k < 4; ++k) press(rt::kTestKeyLeft);
                   });
        steps.when([&] { return at("Text colour"); }, [] {});
    };
    std::string subject, afterEscape, afterChoice, afterSubject, afterClick;
    std::string openedAt, openedAgainAt, openedUnderPointerAt;
    kvtest::Steps steps;
    steps.when(kvtest::composeEditorReady, [&] {
        rt::rtWindowActivate(composeWindowHandle());
        page("CKEDITOR.instances.editor1.setData('')");
        rt::rtGadgetFocus(editor());
    });
    steps.when([&] { return at("text"); }, [&] { type("Hallo"); });
    steps.when([&] { return text() == "Hallo"; }, [] {});
    toColourControl(steps);
    steps.then([&] { press(13); });
    steps.when([&] { return listShown() && at("Black"); },
               [&] {
                   kvtest::screenshot(composeWindowHandle(), "compose_colour_list_open");
                   press(rt::kTestKeyDown);
               });
    steps.when([&] { return at("Red"); }, [&] { type("\x1b"); });
    steps.when([&] { return at("text") && !listShown(); }, [&] { type("wescape"); });
    steps.when([&] { return text().ends_with("wescape"); }, [&] { afterEscape = html(); });
    // Alt+Down, then Red chosen by Return.
    toColourControl(steps);
    steps.then([&] { press(rt::kTestKeyDown | rt::kShortcutAlt); });
    steps.when([&] { return listShown() && at("Black"); },
               [&] {
                   openedAt = seen;
                   press(rt::kTestKeyDown);
               });
    steps.when([&] { return at("Red"); }, [&] { type("\n"); });
    steps.when([&] { return at("text") && !listShown(); }, [&] { type("rot"); });
    steps.when([&] { return text().ends_with("rot"); }, [&] { afterChoice = html(); });
    // Open again, now at red; a click into Subject closes it and lands there.
    toColourControl(steps);
    steps.then([&] { press(' '); });
    steps.when([&] { return listShown() && at("Red"); },
               [&] {
                   openedAgainAt = seen;
                   const int64_t field = rt::rtTestGadget(kComposeSubject);
                   EXPECT_TRUE(rt::rtTestPointerClick(
                       composeWindowHandle(), rt::rtGadgetPosX(field) + 20,
                       rt::rtGadgetPosY(field) + rt::rtGadgetBoxHeight(field) / 2));
               });
    steps.when([&] { return focused() == kComposeSubject && !listShown(); },
               [&] { type("Betreff"); });
    steps.when([&] { return rt::rtGadgetGetText(rt::rtTestGadget(kComposeSubject)) == "Betreff"; },
               [&] {
                   afterSubject = html();
                   // The pointer rests where the list opens, on its fourth row.
                   const auto [x, y] = point("colour", 10, 22 + 3 * 22 + 10);
                   EXPECT_TRUE(rt::rtTestMovePointer(composeWindowHandle(), x, y));
                   rt::rtGadgetFocus(editor());
               });
    steps.when([&] { return at("text"); }, [] {});
    toColourControl(steps);
    steps.then([&] { press(rt::kTestKeyDown | rt::kShortcutAlt); });
    const auto onEntry = [&] {
        return focused() == kComposeEditor && listShown() &&
               page("document.activeElement.getAttribute('role')") == "option" &&
               !(seen = editorPageFocus()).empty();
    };
    steps.when(onEntry, [&] {
        openedUnderPointerAt = seen;
        kvtest::screenshot(composeWindowHandle(), "compose_colour_list_under_pointer");
        // A click at the start of the text closes the list and puts the caret there.
        const auto [x, y] = point("editor1", 10, 14);
        EXPECT_TRUE(rt::rtTestPointerClick(composeWindowHandle(), x, y));
    });
    steps.when([&] { return at("text") && !listShown(); }, [&] { type("Z"); });
    steps.when([&] { return text().find('Z') != std::string::npos; },
               [&] {
                   afterClick = text();
                   kvtest::screenshot(composeWindowHandle(), "compose_colour_list_left");
                   close(composeWindowHandle());
               });
    EXPECT_EQ(runWindow(steps), 0) << "the keys stopped on " << seen;
    EXPECT_TRUE(steps.finished());
    // Nothing coloured before a colour was chosen: "wescape" kept the text's colour.
    EXPECT_EQ(afterEscape.find("color"), std::string::npos) << afterEscape;
    EXPECT_NE(afterEscape.find("Hallowescape"), std::string::npos) << afterEscape;
    EXPECT_EQ(openedAt, "Black");
    EXPECT_EQ(openedAgainAt, "Red");
    // The word after the choice, and only it, in red.
    const std::regex red(
        R"(^Hallowescape<(font color="#c0392b"|span style="color: rgb\(192, 57, 43\);")>rot</(font|span)>(<br>)?$)");
    EXPECT_TRUE(std::regex_search(afterChoice, red)) << afterChoice;
    EXPECT_EQ(afterSubject, afterChoice);
    EXPECT_EQ(openedUnderPointerAt, "Red");
    EXPECT_TRUE(afterClick.starts_with("Z")) << afterClick;
}

// Text that carries the names the editor's page gives its own controls: their ids, roles,
// classes and data attributes, and names of the page's objects (a window's named elements shadow
// what a page reaches through `window`). Each comes in as the body handed to the window, as the
// signature and as a paste; each time the colour list opens by keys at black, red is chosen,
// "rot" is typed, and the window reads back the text as it came in with the red word added: no
// block of it hidden, no word replaced by a control's name, nothing of it stopping the page.
TEST_F(ComposeWindowTest, TextNamedLikeTheEditorsControlsLeavesThemAlone) {
    const struct {
        const char* what;
        std::string html;  // as the page writes it back, so that it comes back unchanged
        std::string text;  // what the editor shows of it
    } texts[] = {
        {"the colour list",
         R"(<div id="colours" role="listbox" data-tip="colour" class="sep">)"
         R"(<p>Блок € 你好</p></div>)",
         "Блок € 你好"},
        {"the list's control",
         R"(<span id="colour" role="combobox" data-tip="red" aria-expanded="false" )"
         R"(aria-controls="colours">x Привет</span>)",
         "x Привет"},
        {"a colour",
         R"(<span role="option" data-tip="red" data-value="#7d3c98" tabindex="-1">)"
         R"(important words שלום</span>)",
         "important words שלום"},
        {"the tool bar's keys", R"(<a id="toolbarKeys" href="https://example.org/">words 🌍</a>)",
         "words 🌍"},
        {"the tool bar",
         R"(<div id="toolbar" role="toolbar" class="on"><span class="name arrow" )"
         R"(data-cmd="bold" data-tip="bold">مرحبا بالعالم</span></div>)",
         "مرحبا بالعالم"},
        {"the page's frame",
         R"(<p id="frame"><span id="editor1" data-tip="message" )"
         R"(spellcheck="true">frame</span> <span id="initial" )"
         R"(title="initial">start</span> €</p>)",
         "frame start €"},
        {"the page's objects",
         R"(<p id="addEventListener"><span id="CKEDITOR">ck</span> )"
         R"(<a name="colours" id="kvKeys">named</a> <span id="getSelection">)"
         R"(sel</span> <span id="prompt" class="instances">ок</span></p>)",
         "ck named sel ок"},
    };
    enum class Way { Body, Signature, Paste };
    const std::pair<Way, const char*> ways[] = {
        {Way::Body, "body"}, {Way::Signature, "signature"}, {Way::Paste, "paste"}};
    static std::string seen;
    static std::string clipboardHtml;
    const auto page = [](const std::string& script) {
        return rt::rtWebEvalSync(rt::rtTestGadget(kComposeEditor), script);
    };
    const auto focused = [] {
        return rt::rtGadgetGetName(rt::rtGadgetFocused(composeWindowHandle()));
    };
    const auto at = [&](const std::string& where) {
        return focused() == kComposeEditor && (seen = editorPageFocus()) == where;
    };
    // A colour of the list has the keys, the list showing: found without any id, which the text
    // may carry too.
    const auto onShownEntry = [page] {
        return page(
                   "(function () { var a = document.activeElement;"
                   " return String(!!a && a.getAttribute('role') === 'option' &&"
                   " a.getClientRects().length > 0); })()") == "true";
    };
    // What the editor shows: the page's editable area comes before anything in it. A paste keeps
    // a blank between two elements as a no-break space.
    const auto shown = [page] {
        return page(
            "document.querySelector('[contenteditable=\"true\"]').textContent"
            ".replace(/\u00a0/g, ' ')");
    };
    const auto press = [](int key) { EXPECT_TRUE(rt::rtTestKey(composeWindowHandle(), key)); };
    for (const auto& text : texts) {
        for (const auto& [way, wayName] : ways) {
            SCOPED_TRACE(std::string(text.what) + " by the " + wayName);
            program().composePrefill = ComposePrefill{};
            program().composePrefill.recipients = "anna@example.org";
            program().composePrefill.body = way == Way::Body ? text.html : "<br>";
            program().settings.signature = way == Way::Signature ? text.html : "";
            clipboardHtml = text.html;
            std::string before, shownAfter;
            ComposeForm form;
            kvtest::Steps steps(60000);
            steps.when(kvtest::composeEditorReady, [&] {
                rt::rtWindowActivate(composeWindowHandle());
                rt::rtGadgetFocus(rt::rtTestGadget(kComposeEditor));
            });
            steps.when(
                [&] { return at("text"); },
                [&] {
                    press(rt::kTestKeyEnd | rt::kShortcutControl);
                    if (way != Way::Paste) return;
                    // On the clipboard as a page's selection is copied: as HTML.
                    static GtkTargetEntry targets[] = {{const_cast<char*>("text/html"), 0, 0}};
                    gtk_clipboard_set_with_data(
                        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 1,
                        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
                            gtk_selection_data_set(
                                data, gdk_atom_intern_static_string("text/html"), 8,
                                reinterpret_cast<const guchar*>(clipboardHtml.data()),
                                static_cast<int>(clipboardHtml.size()));
                        },
                        nullptr, nullptr);
                    press('v' | rt::kShortcutControl);
                });
            steps.when([&] { return (before = shown()).find(text.text) != std::string::npos; },
                       [&] { press(rt::kTestKeyF10 | rt::kShortcutAlt); });
            steps.when([&] { return !at("text") && !seen.empty(); },
                       [&] { press(rt::kTestKeyHome); });
            steps.when([&] { return at("Bold"); },
                       [&] {
                           for (int k = 0; k < 4; ++k) press(rt::kTestKeyLeft);
                       });
            steps.when([&] { return at("Text colour"); }, [&] { press(13); });
            steps.when([&] { return onShownEntry() && at("Black"); },
                       [&] { press(rt::kTestKeyDown); });
            steps.when([&] { return onShownEntry() && at("Red"); },
                       [&] { EXPECT_TRUE(rt::rtTestKeyboardType("\n", 30)); });
            steps.when([&] { return at("text") && !onShownEntry(); },
                       [&] { EXPECT_TRUE(rt::rtTestKeyboardType("rot", 30)); });
            steps.when([&] { return shown().find("rot") != std::string::npos; },
                       [&] {
                           shownAfter = shown();
                           form = readComposeForm();
                           close(composeWindowHandle());
                       });
            EXPECT_EQ(runWindow(steps), 0) << "the keys stopped on " << seen;
            EXPECT_TRUE(steps.finished())
                << "the keys stopped on " << seen << "; the text showed " << before;
            ASSERT_TRUE(form.bodyRead);
            // The word typed at the end, in red, and else the text as it came in.
            const std::regex red(
                R"(<(font color="#c0392b"|span style="color: rgb\(192, 57, 43\);")>rot</(font|span)>)");
            std::string sent = form.bodyHtml;
            EXPECT_TRUE(std::regex_search(sent, red)) << sent;
            sent = std::regex_replace(sent, red, "");
            EXPECT_EQ(shownAfter, before + "rot");
            if (way != Way::Paste) {
                EXPECT_NE(sent.find(text.html), std::string::npos) << sent;
                continue;
            }
            // A paste comes in as the engine inserts markup, with the look it had written out on
            // it: its words, and each of its attributes, arrive as they were, and nothing is
            // hidden.
            const std::regex tag("<[^>]*>");
            const std::regex noBreak("&nbsp;");
            EXPECT_NE(
                std::regex_replace(std::regex_replace(sent, tag, ""), noBreak, " ").find(text.text),
                std::string::npos)
                << sent;
            const std::regex attribute(R"([a-z-]+="[^"]*")");
            for (auto it = std::sregex_iterator(text.html.begin(), text.html.end(), attribute);
                 it != std::sregex_iterator(); ++it)
                EXPECT_NE(sent.find(it->str()), std::string::npos) << it->str() << " in " << sent;
            EXPECT_EQ(sent.find(" hidden"), std::string::npos) << sent;
        }
    }
    program().settings.signature = "Kind regards\nAlice";
}

struct ShownBox {
    int64_t code;
    std::string text;
};
std::vector<ShownBox> shownBoxes;
int settingsOpened = 0;

int recordBox(int64_t code, const std::string& text, const std::string&, const std::string&) {
    shownBoxes.push_back({code, text});
    return 0;
}
int recordSettings(int64_t) {
    ++settingsOpened;
    return 0;
}
int64_t noSession(const kessvo_char*, const kessvo_char*, const kessvo_char*, const kessvo_char*,
                  const kessvo_char*) {
    return 0;
}

// A session the library cannot make says nothing about the internet connection: the box shows
// the library's reason, and the settings, which cannot mend it, stay closed.
TEST_F(ComposeWindowTest, ConnectionCheckWithoutASessionTellsTheLibrarysReason) {
    FrameServices services = frameServices();
    services.ShowMessageBox = recordBox;
    const FrameServices savedServices = installFrameServices(services);
    WindowsModule windows = *loadedWindowsModule();
    windows.openSettingsDialog = recordSettings;
    installWindowsModule(&windows);
    const auto savedNewSession = program().library.kessvoNewSession;
    program().library.kessvoNewSession = noSession;
    program().settings.kessvoServer = "https://127.0.0.1:9/";
    shownBoxes.clear();
    settingsOpened = 0;
    EXPECT_EQ(runWindow([](int64_t window) { close(window); }), 0);
    program().library.kessvoNewSession = savedNewSession;
    installWindowsModule(kessvoWindowsModule());
    installFrameServices(savedServices);
    ASSERT_EQ(shownBoxes.size(), 1u);
    EXPECT_GT(shownBoxes[0].code, 0);  // a code of the catalogue, not a text of its own
    EXPECT_EQ(shownBoxes[0].text, "");
    EXPECT_EQ(settingsOpened, 0);
}

}  // namespace
}  // namespace kv::client
