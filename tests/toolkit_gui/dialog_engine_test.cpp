// The dialog engine on a display: every definition the program carries opens with all its
// controls, boxes follow the window's size, options group, broken definitions open nothing.
#include <map>
#include <optional>
#include <set>

#include "platform/gui/dialogs.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/paint.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "screenshots.h"
#include "support/window_drawn.h"

using namespace rt;

namespace {

void collectNames(const DialogNode& node, std::vector<std::string>& names) {
    std::string name = node.text("name");
    if (!name.empty() && node.element != "window") names.push_back(name);
    for (const DialogNode& child : node.children) collectNames(child, names);
}

std::string elementNamed(const DialogNode& node, const std::string& name) {
    if (node.text("name") == name) return node.element;
    for (const DialogNode& child : node.children) {
        const std::string element = elementNamed(child, name);
        if (!element.empty()) return element;
    }
    return "";
}

// Tab panels and canvas buttons only a window the program fills can hold.
bool filledByTheProgram(const DialogNode& node) {
    if (node.element == "panel" || node.element == "canvasbutton") return true;
    for (const DialogNode& child : node.children)
        if (filledByTheProgram(child)) return true;
    return false;
}

// Definitions for windows the program fills: every named control is made and stands inside the
// window (or its page) at the size written; a picture may reach past the window's edges (the
// window shows its top-left part), and a link's box past the right and bottom edges (the compose
// and reading windows' links, whose short texts stay inside). Canvas buttons, which the program
// draws, stand in as buttons.
void fillsWithAllItsControls(const std::string& name, const DialogNode& window) {
    SCOPED_TRACE(name);
    int64_t width = 0, height = 0;
    ASSERT_TRUE(rtDialogNumber(window.text("width"), &width));
    ASSERT_TRUE(rtDialogNumber(window.text("height"), &height));
    const int64_t w = rtWindowOpen(-1, 0, 0, int(width), int(height), name,
                                   kWindowSystemMenu | kWindowTitleBar | kWindowScreenCentered);
    ASSERT_NE(w, 0);
    std::map<std::string, int64_t> gadgets;
    std::string error;
    DialogFill fill;
    fill.make = [](const DialogNode& control, const DialogRect& at,
                   const std::string& text) -> std::optional<int64_t> {
        if (control.element != "canvasbutton") return std::nullopt;
        return rtGadgetCreateButton(-1, at.x, at.y, at.w, at.h, text, 0);
    };
    ASSERT_TRUE(rtDialogFill(window, fill, &gadgets, &error)) << error;
    EXPECT_EQ(error, "");
    std::vector<std::string> controls;
    collectNames(window, controls);
    // A link shows its text from the left of its box, which may reach past the right edge.
    for (const std::string& control : controls) {
        if (control.compare(0, 3, "tab") == 0) continue;  // pages, no gadgets of their own
        const int64_t g = gadgets[control];
        ASSERT_NE(g, 0) << control;
        EXPECT_EQ(rtWindowNative(rtGadgetWindow(g)), w) << control;
        EXPECT_GE(rtGadgetPosX(g), 0) << control;
        const std::string element = elementNamed(window, control);
        if (element == "image") continue;
        if (element == "hyperlink") {
            EXPECT_LT(rtGadgetPosX(g), width) << control;
            EXPECT_LT(rtGadgetPosY(g), height) << control;
            continue;
        }
        EXPECT_LE(rtGadgetPosX(g) + rtGadgetBoxWidth(g), width) << control;
        EXPECT_LE(rtGadgetPosY(g) + rtGadgetBoxHeight(g), height) << control;
    }
    rtWindowClose(w);
}

class DialogEngineTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // The client registers these at start; the progress window names them.
        rtDialogSetConstant("#progress_winProgress", 40);
        rtDialogSetConstant("#progress_lblHeadline", 41);
        rtDialogSetConstant("#progress_lblHeader", 42);
        rtDialogSetConstant("#progress_prgProgress", 43);
        rtDialogSetConstant("#progress_lblProgress", 44);
    }
    void TearDown() override {
        if (dialog) rtDialogFree(dialog);
        GuiTest::TearDown();
    }
    DialogDocument read(const std::string& name) {
        DialogDocument document;
        std::string message;
        int line = 0;
        EXPECT_TRUE(rtDialogParse(rtDialogDefinition(name), &document, &message, &line))
            << name << ": " << rtDialogErrorText(message, line);
        return document;
    }
    int64_t dialog = 0;
};

TEST_F(DialogEngineTest, EveryEmbeddedDefinitionOpensWithAllItsControls) {
    std::set<std::string> names;
    for (const std::string& n : rtDialogDefinitionNames()) names.insert(n);
    for (const char* expected :
         {"sdkGui", "getProxy", "getconfig_ResetPassword", "getSMTP", "about", "settings", "wizard",
          "paymentRequest", "printerChoice", "compose", "reader"})
        EXPECT_TRUE(names.count(expected)) << expected;
    EXPECT_EQ(rtDialogDefinition("no such definition"), "");

    for (const std::string& name : names) {
        DialogDocument document = read(name);
        if (filledByTheProgram(document.windows.at(0))) {
            for (const DialogNode& window : document.windows)
                fillsWithAllItsControls(name + "." + window.text("name"), window);
            continue;
        }
        for (const DialogNode& window : document.windows) {
            std::string title = name + "." + window.text("name");
            SCOPED_TRACE(title);
            dialog = rtDialogCreate();
            int64_t w = rtDialogOpen(dialog, document, window.text("name"));
            ASSERT_NE(w, 0) << rtDialogError(dialog);
            EXPECT_EQ(rtDialogError(dialog), "");
            EXPECT_EQ(rtDialogWindow(dialog), w);
            std::vector<std::string> controls;
            collectNames(window, controls);
            for (const std::string& control : controls) {
                int64_t g = rtDialogGadget(dialog, control);
                ASSERT_NE(g, 0) << control;
                EXPECT_EQ(rtWindowNative(rtGadgetWindow(g)), w) << control;
                // Each control lies inside the window's gadget area and does not start in the
                // margin.
                EXPECT_GE(rtGadgetPosX(g), 10) << control;
                EXPECT_GE(rtGadgetPosY(g), 10) << control;
                EXPECT_LE(rtGadgetPosX(g) + rtGadgetBoxWidth(g), rtWindowInnerWidth(w) - 10)
                    << control;
                EXPECT_LE(rtGadgetPosY(g) + rtGadgetBoxHeight(g), rtWindowInnerHeight(w) - 10)
                    << control;
            }
            EXPECT_EQ(rtDialogGadget(dialog, "noSuchControl"), 0);
            bool hidden = window.text("flags").find("Invisible") != std::string::npos;
            if (hidden) rtWindowHide(w, 0);
            ASSERT_TRUE(settleUntil([&] { return rtWindowIsVisible(w); }));
            ASSERT_TRUE(settleUntil(kvtest::drawn([w] { return w; })));
            EXPECT_EQ(rtTestScreenshot(w, kvtest::screenshotPath("dialog_" + title)), 0);
            rtDialogFree(dialog);
            dialog = 0;
            EXPECT_FALSE(rtWindowIsValid(w));
        }
    }
}

TEST_F(DialogEngineTest, GrowingWindowGivesTheSpaceToTheExpandingColumnAndRow) {
    DialogDocument document = read("sdkGui");
    dialog = rtDialogCreate();
    int64_t w = rtDialogOpen(dialog, document, "identity");
    ASSERT_NE(w, 0) << rtDialogError(dialog);
    ASSERT_TRUE(settleUntil([&] { return rtWindowIsVisible(w); }));
    int64_t key = rtDialogGadget(dialog, "strKey");
    int64_t value = rtDialogGadget(dialog, "strOwnerName");
    int64_t label = rtDialogGadget(dialog, "txtOwnerName");
    int64_t close = rtDialogGadget(dialog, "btnClose");
    int64_t info = rtDialogGadget(dialog, "btnInfo");
    int width = rtWindowInnerWidth(w), height = rtWindowInnerHeight(w);
    int keyW = rtGadgetBoxWidth(key), keyH = rtGadgetBoxHeight(key);
    int labelX = rtGadgetPosX(label), labelW = rtGadgetBoxWidth(label);
    int infoX = rtGadgetPosX(info);
    // Close sits at the right edge, Info after the 54-wide spacer.
    EXPECT_EQ(rtGadgetPosX(close) + rtGadgetBoxWidth(close), width - 10);
    EXPECT_EQ(infoX, 10 + 54 + 5);

    rtWindowResize(w, kGuiKeep, kGuiKeep, width + 100, height + 40);
    ASSERT_TRUE(settleUntil([&] { return rtGadgetBoxWidth(key) == keyW + 100; }))
        << rtGadgetBoxWidth(key) << " " << keyW;
    EXPECT_EQ(rtGadgetBoxHeight(key), keyH + 40);
    EXPECT_EQ(rtGadgetPosX(label), labelX);
    EXPECT_EQ(rtGadgetBoxWidth(label), labelW);
    EXPECT_EQ(rtGadgetPosX(value) + rtGadgetBoxWidth(value), width + 100 - 10);
    EXPECT_EQ(rtGadgetPosX(close) + rtGadgetBoxWidth(close), width + 100 - 10);
    EXPECT_EQ(rtGadgetPosX(info), infoX);
}

TEST_F(DialogEngineTest, GivenSizeParentOptionsGroupsAndDisabledControls) {
    int64_t owner =
        rtWindowOpen(-1, 100, 100, 500, 400, "owner", kWindowSystemMenu | kWindowTitleBar);
    ASSERT_NE(owner, 0);
    // A size larger than the content is kept; a smaller one grows to the content.
    dialog = rtDialogCreate();
    int64_t w = rtDialogOpen(dialog, read("getProxy"), "", owner, kGuiKeep, kGuiKeep, 600, 10);
    ASSERT_NE(w, 0) << rtDialogError(dialog);
    EXPECT_EQ(rtWindowInnerWidth(w), 600);
    EXPECT_GT(rtWindowInnerHeight(w), 200);

    // The three options are one group although other controls stand between them.
    int64_t o1 = rtDialogGadget(dialog, "cboProxy1"), o2 = rtDialogGadget(dialog, "cboProxy2"),
            o3 = rtDialogGadget(dialog, "cboProxy3");
    ASSERT_TRUE(settleUntil([&] { return rtWindowIsVisible(w); }));
    ASSERT_TRUE(rtTestClick("cboProxy3"));
    EXPECT_EQ(rtGadgetGetState(o3), 1);
    ASSERT_TRUE(rtTestClick("cboProxy1"));
    EXPECT_EQ(rtGadgetGetState(o1), 1);
    EXPECT_EQ(rtGadgetGetState(o3), 0);
    EXPECT_EQ(rtGadgetGetState(o2), 0);
    kvtest::SeenEvent click = waitFor(kEventGadget);
    EXPECT_EQ(click.object, o3);

    // Opening again replaces the window; disabled controls come up disabled.
    int64_t smtp = rtDialogOpen(dialog, read("getSMTP"), "");
    ASSERT_NE(smtp, 0) << rtDialogError(dialog);
    EXPECT_FALSE(rtWindowIsValid(w));
    EXPECT_TRUE(rtGadgetIsDisabled(rtDialogGadget(dialog, "strServer")));
    EXPECT_TRUE(rtGadgetIsDisabled(rtDialogGadget(dialog, "chkUseTLS")));
    EXPECT_FALSE(rtGadgetIsDisabled(rtDialogGadget(dialog, "strMail")));
    EXPECT_EQ(rtDialogGadget(dialog, "cboProxy1"), 0);
}

TEST_F(DialogEngineTest, NumberedIdsAndLimits) {
    dialog = rtDialogCreate();
    int64_t w = rtDialogOpenXml(dialog,
                                "<window id='7' name='n' text='Numbered' minwidth='auto' "
                                "minheight='auto' maxheight='auto' flags='#DG_Window_SizeGadget "
                                "| #DG_Window_SystemMenu'><vbox><string id='12' name='s' "
                                "width='200'/><button name='b' text='Go'/></vbox></window>",
                                "n");
    ASSERT_NE(w, 0) << rtDialogError(dialog);
    EXPECT_TRUE(rtWindowIsValid(7));
    EXPECT_EQ(rtGadgetNative(12), rtDialogGadget(dialog, "s"));
    EXPECT_EQ(rtWindowGetTitle(w), "Numbered");
    int width = rtWindowInnerWidth(w), height = rtWindowInnerHeight(w);
    EXPECT_EQ(width, 200 + 20);
    // Smaller than the content is refused; "maxheight auto" keeps the height.
    ASSERT_TRUE(settleUntil([&] { return rtWindowIsVisible(w); }));
    rtWindowResize(w, kGuiKeep, kGuiKeep, 50, height + 200);
    // The toolkit holds back drawing while the window manager has a size request of it to
    // answer: a frame drawn after the request is drawn at the size the manager gave.
    ASSERT_TRUE(drawn(w));
    EXPECT_GE(rtWindowInnerWidth(w), width);
    EXPECT_EQ(rtWindowInnerHeight(w), height);
}

// A window the program opened is filled in document order: each control at the rectangle its
// boxes give, through the program's placement; "@key" texts from the program; a tab the program
// leaves out keeps its controls in a hidden container; the engine's own windows refuse panels.
TEST_F(DialogEngineTest, FillsAProgramsWindowWithPagesAndPlacedControls) {
    const std::string xml =
        "<window name='f'><fixed>"
        "<button name='btnGo' text='@Go' x='20' y='200' width='90' height='28'/>"
        "<panel name='pnl' x='5' y='6' width='300' height='180'>"
        " <tab name='tabOne' text='@One'><fixed>"
        "  <combobox name='cboPick' x='10' y='12' width='120' height='23'/>"
        "  <option name='o1' text='@@literal' x='10' y='40' width='150' height='23'/>"
        "  <option name='o2' text='Второй 中文 🙂' x='10' y='65' width='150' "
        "height='23'/>"
        " </fixed></tab>"
        " <tab name='tabTwo' text='@Two'><vbox>"
        "  <string name='strHidden' width='100' height='23'/><text name='txt' text='@Ünï'/>"
        " </vbox></tab>"
        " <tab name='tabThree' text='@Three'><text name='last' text='x' width='50' "
        "height='20'/></tab>"
        "</panel></fixed></window>";
    DialogDocument document;
    std::string message;
    int line = 0;
    ASSERT_TRUE(rtDialogParse(xml, &document, &message, &line)) << message;
    const int64_t w = rtWindowOpen(-1, 0, 0, 400, 300, "filled",
                                   kWindowSystemMenu | kWindowTitleBar | kWindowScreenCentered);
    ASSERT_NE(w, 0);
    std::vector<std::string> made;
    DialogFill fill;
    fill.place = [](const DialogNode& control, const DialogRect& r) {
        // The program's own correction: buttons a little wider.
        return control.element == "button" ? DialogRect{r.x - 3, r.y, r.w + 6, r.h} : r;
    };
    fill.text = [](const std::string& key) { return "«" + key + "»"; };
    fill.showTab = [](const DialogNode& tab) { return tab.text("name") != "tabTwo"; };
    fill.made = [&](const DialogNode& control, int64_t) { made.push_back(control.text("name")); };
    std::map<std::string, int64_t> g;
    ASSERT_TRUE(rtDialogFill(document.windows[0], fill, &g, &message)) << message;
    EXPECT_EQ(made, (std::vector<std::string>{"btnGo", "pnl", "cboPick", "o1", "o2", "strHidden",
                                              "txt", "last"}));
    const auto rect = [](int64_t gadget) {
        return DialogRect{rtGadgetPosX(gadget), rtGadgetPosY(gadget), rtGadgetBoxWidth(gadget),
                          rtGadgetBoxHeight(gadget)};
    };
    EXPECT_EQ(rect(g["btnGo"]), (DialogRect{17, 200, 96, 28}));
    EXPECT_EQ(rect(g["pnl"]), (DialogRect{5, 6, 300, 180}));
    EXPECT_EQ(rect(g["cboPick"]), (DialogRect{10, 12, 120, 23}));
    EXPECT_EQ(rect(g["o2"]), (DialogRect{10, 65, 150, 23}));
    EXPECT_EQ(rtGadgetGetText(g["btnGo"]), "«Go»");
    EXPECT_EQ(rtGadgetGetText(g["o1"]), "@literal");
    EXPECT_EQ(rtGadgetGetText(g["o2"]), "Второй 中文 🙂");
    EXPECT_EQ(rtGadgetGetText(g["txt"]), "«Ünï»");
    // Two pages; the left-out tab's controls exist, hidden, and read as usual.
    ASSERT_EQ(rtGadgetItemCount(g["pnl"]), 2);
    EXPECT_EQ(rtGadgetGetItemText(g["pnl"], 1), "«Three»");
    EXPECT_EQ(rtWindowNative(rtGadgetWindow(g["last"])), w);
    rtGadgetSetText(g["strHidden"], "kept");
    EXPECT_EQ(rtGadgetGetText(g["strHidden"]), "kept");
    // Options of one page form one group.
    rtGadgetSetState(g["o2"], 1);
    EXPECT_EQ(rtGadgetGetState(g["o1"]), 0);
    ASSERT_TRUE(settleUntil([&] { return rtWindowIsVisible(w); }));
    EXPECT_EQ(rtTestScreenshot(w, kvtest::screenshotPath("dialog_filled")), 0);
    rtWindowClose(w);

    dialog = rtDialogCreate();
    EXPECT_EQ(rtDialogOpenXml(dialog, xml, ""), 0);
    EXPECT_NE(rtDialogError(dialog).find("<panel> needs"), std::string::npos)
        << rtDialogError(dialog);
    // A control that cannot be made stops the filling with its reason.
    const std::string unknownId =
        "<window><fixed><text id='#no_such_id' x='1' y='1'/></fixed></window>";
    ASSERT_TRUE(rtDialogParse(unknownId, &document, &message, &line));
    const int64_t other = rtWindowOpen(-1, 0, 0, 100, 100, "other", kWindowSystemMenu);
    EXPECT_FALSE(rtDialogFill(document.windows[0], {}, &g, &message));
    EXPECT_NE(message.find("#no_such_id"), std::string::npos) << message;
    rtWindowClose(other);
}

// Links, lists, web views and canvases the engine makes; what the program draws itself (canvas
// buttons, its own web views) it makes through `make`, at the rectangle before `place`.
TEST_F(DialogEngineTest, FillsLinksListsWebViewsAndTheProgramsOwnControls) {
    const std::string xml =
        "<window name='f'><fixed>"
        "<hyperlink name='lnk' text='@Link' hovercolor='0xFF0000FF' x='10' y='5' width='200' "
        "height='20'/>"
        "<listicon name='lst' text='Имя 名前' columnwidth='120' flags='#DG_ListIcon_MultiSelect' "
        "x='10' y='30' width='300' height='100'/>"
        "<canvas name='cnv' x='10' y='140' width='60' height='40'/>"
        "<web name='web' url='about:blank' accessible='@Body' x='80' y='140' width='100' "
        "height='60'/>"
        "<canvasbutton name='btnOwn' text='@Reply' icon='reply' x='200' y='140' width='90' "
        "height='40'/>"
        "</fixed></window>";
    DialogDocument document;
    std::string message;
    int line = 0;
    ASSERT_TRUE(rtDialogParse(xml, &document, &message, &line)) << message;
    const int64_t w = rtWindowOpen(-1, 0, 0, 400, 260, "own",
                                   kWindowSystemMenu | kWindowTitleBar | kWindowScreenCentered);
    ASSERT_NE(w, 0);
    std::map<std::string, DialogRect> asked;
    int64_t ownGadget = 0;
    DialogFill fill;
    fill.place = [](const DialogNode&, const DialogRect& r) {
        return DialogRect{r.x + 1, r.y, r.w, r.h};
    };
    fill.text = [](const std::string& key) { return "«" + key + "»"; };
    fill.make = [&](const DialogNode& control, const DialogRect& at,
                    const std::string& text) -> std::optional<int64_t> {
        asked[control.text("name")] = at;
        if (control.element != "canvasbutton") return std::nullopt;
        EXPECT_EQ(text, "«Reply»");
        EXPECT_EQ(control.text("icon"), "reply");
        ownGadget = rtGadgetCreateImage(-1, at.x, at.y, at.w, at.h, 0);
        return ownGadget;
    };
    std::map<std::string, int64_t> g;
    ASSERT_TRUE(rtDialogFill(document.windows[0], fill, &g, &message)) << message;
    EXPECT_EQ(asked.size(), 5u);
    EXPECT_EQ(asked["btnOwn"], (DialogRect{200, 140, 90, 40}));
    ASSERT_NE(ownGadget, 0);
    EXPECT_EQ(g["btnOwn"], ownGadget);
    EXPECT_EQ(rtGadgetPosX(ownGadget), 200);  // not moved by `place`
    EXPECT_EQ(rtGadgetGetText(g["lnk"]), "«Link»");
    EXPECT_EQ(rtGadgetPosX(g["lnk"]), 11);
    EXPECT_EQ(rtGadgetGetColumnTitle(g["lst"], 0), "Имя 名前");
    EXPECT_EQ(rtGadgetBoxWidth(g["lst"]), 300);
    // Its flag lets the user select several rows.
    for (const char* row : {"€ 12,50", "שלום 🙂"}) rtGadgetAddItem(g["lst"], -1, row);
    rtGadgetSetItemState(g["lst"], 0, 1);
    rtGadgetSetItemState(g["lst"], 1, 1);
    EXPECT_EQ(rtGadgetGetItemState(g["lst"], 0), 1);
    EXPECT_EQ(rtGadgetGetItemState(g["lst"], 1), 1);
    EXPECT_NE(rtCanvasDrawTarget(g["cnv"]), 0);
    EXPECT_TRUE(rtWebLoad(g["web"], "about:blank"));  // only a web view loads
    EXPECT_FALSE(rtWebLoad(g["cnv"], "about:blank"));
    EXPECT_EQ(rtGadgetPosX(g["web"]), 81);
    // A web view is announced as the document it shows, by the name its definition gives it,
    // or as one to write in.
    EXPECT_EQ(rtTestGadgetAccessible("web"), "document web: «Body»");
    rtWebSetEditorRole(g["web"], 1);
    EXPECT_EQ(rtTestGadgetAccessible("web"), "document text: «Body»");
    ASSERT_TRUE(settleUntil([&] { return rtWindowIsVisible(w); }));
    EXPECT_EQ(rtTestScreenshot(w, kvtest::screenshotPath("dialog_filled_own")), 0);
    rtWindowClose(w);

    // A canvas button nobody makes, or one the program fails to make, stops the filling; the
    // dialog object cannot open one at all.
    const std::string button =
        "<window><fixed><text name='t' text='x' x='1' y='1' width='20' height='20'/>"
        "<canvasbutton name='b' x='1' y='30' width='20' height='20'/></fixed></window>";
    ASSERT_TRUE(rtDialogParse(button, &document, &message, &line)) << message;
    const int64_t other = rtWindowOpen(-1, 0, 0, 100, 100, "other", kWindowSystemMenu);
    EXPECT_FALSE(rtDialogFill(document.windows[0], {}, &g, &message));
    EXPECT_NE(message.find("<canvasbutton>"), std::string::npos) << message;
    fill.make = [](const DialogNode&, const DialogRect&, const std::string&) {
        return std::optional<int64_t>(0);
    };
    EXPECT_FALSE(rtDialogFill(document.windows[0], fill, &g, &message));
    EXPECT_NE(message.find("could not be created"), std::string::npos) << message;
    rtWindowClose(other);
    dialog = rtDialogCreate();
    EXPECT_EQ(rtDialogOpenXml(dialog, button, ""), 0);
    EXPECT_NE(rtDialogError(dialog).find("<canvasbutton> needs"), std::string::npos)
        << rtDialogError(dialog);
}

TEST_F(DialogEngineTest, BrokenDefinitionsOpenNothingAndSayWhy) {
    struct Case {
        const char* xml;
        const char* window;
        const char* error;
    };
    const Case cases[] = {
        {"<window>\n<vbox>\n<button text='a'>\n</vbox></window>", "", "(Line: 4)"},
        {"<window name='a'><text/></window>", "b", "no window named \"b\""},
        {"<window id='#not_registered'><text/></window>", "", "#not_registered"},
        {"<window><vbox>\n<text id='#also_unknown'/></vbox></window>", "", "(Line: 2)"},
    };
    dialog = rtDialogCreate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        int before = rtEventPending();
        EXPECT_EQ(rtDialogOpenXml(dialog, c.xml, c.window), 0);
        EXPECT_NE(rtDialogError(dialog).find(c.error), std::string::npos) << rtDialogError(dialog);
        EXPECT_EQ(rtDialogWindow(dialog), 0);
        EXPECT_EQ(rtWindowActive(), -1);
        EXPECT_EQ(rtEventPending(), before);
    }
    EXPECT_EQ(rtDialogOpenXml(0, "<window><text/></window>", ""), 0);
    EXPECT_EQ(rtDialogGadget(0, "x"), 0);
    EXPECT_EQ(rtDialogWindow(dialog + 12345), 0);
}

}  // namespace
