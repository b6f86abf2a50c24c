// The printer choice on a display: the printers a fake "lpstat" reports, the default one
// selected, and what each way of ending the choice gives back; a screenshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client/app/client_texts.h"
#include "client/reader/printing.h"
#include "client/toolkit/scaled_gadgets.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/scoped_env.h"
#include "support/steps.h"
#include "support/temp_dir.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

using namespace rt;

// A shell script named lpstat, placed first on PATH, gives the tests fixed printers, so
// PrinterSelectionWindow runs its real lookup without depending on the machine. That call returns
// only once the choice has ended, so a test first starts a Steps script and then makes the call.
// The script waits until the window holding cmbPrinter is visible, checks it and ends the choice
// by key, button or close box. Afterwards the test compares the returned printer name, which is
// empty when the choice was given up.
class PrinterWindow : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        // A skip raised in the base SetUp only leaves that function, so without this return the
        // code below would open a window with no display.
        if (IsSkipped()) return;
        LoadMainLanguage("en");
        // The default is the second of three printers, so finding it selected cannot come from
        // simply taking the first entry. Gamma is reported as disabled and is still expected in
        // the list.
        kvtest::writeFile(
            bin_.file("lpstat"),
            "#!/bin/sh\n"
            "case \"$1\" in\n"
            "-d) echo 'system default destination: Office_Laser' ;;\n"
            "-p) echo 'printer Alpha is idle.  enabled since Sat 12 Dec 2026 09:00:00'\n"
            "    echo 'printer Office_Laser is idle.  enabled since Sat 12 Dec 2026 09:00:00'\n"
            "    echo 'printer Gamma disabled since Sat 12 Dec 2026 10:00:00 -' ;;\n"
            "esac\n");
        ::chmod(bin_.file("lpstat").c_str(), 0755);
        parent_ = rtWindowOpen(-1, 100, 100, 500, 400, "parent", 0x4 | 0x8);
        settleUntil([this] { return rtWindowIsVisible(parent_); }, 60000);
    }
    // Must stay declared before path_: members are initialised in declaration order, and path_'s
    // initialiser reads bin_.path().
    kvtest::TempDir bin_;
    // The inherited PATH is replaced, not extended. The fake's folder comes first, so it wins over
    // an lpstat installed in /usr/bin.
    kvtest::ScopedEnv path_{"PATH", bin_.path() + ":/usr/bin:/bin"};
    int64_t parent_ = 0;
};

TEST_F(PrinterWindow, OffersThePrintersWithTheDefaultSelected) {
    enum Way { Return, Confirm, ChooseFirst, Cancel, Escape, CloseBox };
    const struct {
        Way way;
        const char* result;
    } cases[] = {{Return, "Office_Laser"},
                 {Confirm, "Office_Laser"},
                 {ChooseFirst, "Alpha"},
                 {Cancel, ""},
                 {Escape, ""},
                 {CloseBox, ""}};
    for (const auto& c : cases) {
        // The enum is traced as its number, so a failure under 3 belongs to Cancel.
        SCOPED_TRACE(c.way);
        // Set by the first step and read by the second and by the check after the call, so it
        // lives outside both lambdas.
        int64_t window = 0;
        kvtest::Steps script;
        script.when([] { return rtWindowIsVisible(rtGadgetWindow(rtTestGadget("cmbPrinter"))); },
                    [&] {
                        const int64_t combo = rtTestGadget("cmbPrinter");
                        window = rtGadgetWindow(combo);
                        EXPECT_EQ(rtWindowGetTitle(window), "Select printer");
                        EXPECT_EQ(rtGadgetGetText(rtTestGadget("txtPrinterPrompt")),
                                  "On which printer to print?");
                        // ASSERT leaves only this lambda, not the test. Ending the choice is a
                        // step of its own, so a wrong count here does not keep the window open and
                        // the call below waiting.
                        ASSERT_EQ(rtGadgetItemCount(combo), 3);
                        EXPECT_EQ(rtGadgetGetItemText(combo, 0), "Alpha");
                        EXPECT_EQ(rtGadgetGetItemText(combo, 2), "Gamma");
                        // Rows count from zero: Alpha is 0, Office_Laser 1, Gamma 2.
                        EXPECT_EQ(rtGadgetGetState(combo), 1);
                        EXPECT_EQ(rtGadgetFocused(window), combo);
                        if (c.way == Return) kvtest::screenshot(window, "reader_printer_choice");
                    });
        script.then([&] {
            switch (c.way) {
                case Return:
                    rtTestKey(window, 13);
                    break;
                case Confirm:
                    rtTestClick("btnPrint");
                    break;
                case ChooseFirst:
                    // Moves the selection off the default, so the result "Alpha" shows that the
                    // current row is returned and not the preselected one.
                    rtTestChoose("cmbPrinter", 0);
                    rtTestClick("btnPrint");
                    break;
                case Cancel:
                    rtTestClick("btnCancel");
                    break;
                case Escape:
                    rtTestKey(window, 27);
                    break;
                case CloseBox:
                    rtTestCloseBox(window);
                    break;
            }
        });
        // Has to come before the call below, which does not return until a step has ended the
        // choice.
        script.start();
        EXPECT_EQ(PrinterSelectionWindow(parent_), c.result);
        // Both steps must have run; a window that closed by itself after the checks would leave
        // the count at 1.
        EXPECT_EQ(script.ran(), 2u);
        // The window must be destroyed, not just hidden, since the next pass looks up cmbPrinter
        // by name again.
        EXPECT_FALSE(rtWindowIsValid(window));
    }
}

// A system without printers: the list holds one empty entry. Print (or Return) prints nothing
// and says why in a box of its own once the choice has closed; Cancel and Escape say nothing.
TEST_F(PrinterWindow, PrintWithoutAPrinterSaysThatNoneIsAvailable) {
    // Replaces the script from SetUp with one that succeeds but prints nothing, so this is an
    // empty printer list and not a failing command.
    kvtest::writeFile(bin_.file("lpstat"), "#!/bin/sh\nexit 0\n");
    enum Way { Return, Confirm, Cancel, Escape };
    const struct {
        Way way;
        bool told;
    } cases[] = {{Return, true}, {Confirm, true}, {Cancel, false}, {Escape, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        // Records and answers carry over between passes: Cancel and Escape show no box and leave
        // their queued answer unused.
        rtTestClearShown();
        rtTestClearAnswers();
        // Queued in advance because the box appears inside PrinterSelectionWindow after the last
        // step, when no step is left to answer it.
        rtTestQueueMsgBoxAnswer(1);
        int64_t window = 0;
        kvtest::Steps script;
        script.when([] { return rtWindowIsVisible(rtGadgetWindow(rtTestGadget("cmbPrinter"))); },
                    [&] {
                        const int64_t combo = rtTestGadget("cmbPrinter");
                        window = rtGadgetWindow(combo);
                        ASSERT_EQ(rtGadgetItemCount(combo), 1);
                        EXPECT_EQ(rtGadgetGetText(combo), "");
                    });
        script.then([&] {
            switch (c.way) {
                case Return:
                    rtTestKey(window, 13);
                    break;
                case Confirm:
                    rtTestClick("btnPrint");
                    break;
                case Cancel:
                    rtTestClick("btnCancel");
                    break;
                case Escape:
                    rtTestKey(window, 27);
                    break;
            }
        });
        script.start();
        EXPECT_EQ(PrinterSelectionWindow(parent_), "");
        EXPECT_EQ(script.ran(), 2u);
        EXPECT_FALSE(rtWindowIsValid(window));
        const std::vector<ShownRequester> shown = rtTestShownRequesters();
        if (c.told) {
            // Stops here on a wrong count, because the next lines index the first entry.
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].kind, "box");
            EXPECT_EQ(shown[0].title, "Select printer");
            EXPECT_EQ(shown[0].text,
                      "No printer is available. Set up a printer in the system and try again.");
        } else {
            // The streamed text is evaluated only when the check fails, so shown[0] is not read
            // from an empty list.
            EXPECT_TRUE(shown.empty()) << shown[0].text;
        }
    }
    // The last pass, Escape, leaves its answer in the queue, where a later test's box could take
    // it.
    rtTestClearAnswers();
}

// Each control stands where the choice has always put it, at the display's scale and at one that
// rounds; the window keeps its size and shows the loaded language.
TEST_F(PrinterWindow, EveryControlStandsWhereItAlwaysStood) {
    // Positions and sizes are in unscaled units; the expected rectangles are worked out from them
    // for each scale.
    const struct {
        const char* name;
        ScaledKind kind;
        int x, y, width, height;
    } placed[] = {
        {"txtPrinterPrompt", ScaledKind::Text, 64, 5, 305, 20},
        {"cmbPrinter", ScaledKind::ComboBox, 64, 25, 296, 26},
        {"btnPrint", ScaledKind::Button, 64, 65, 105, 25},
        {"btnCancel", ScaledKind::Button, 255, 65, 105, 25},
        {"imgPrinter", ScaledKind::Image, 8, 17, 48, 48},
    };
    // In another language at the other scale: the texts are the table's.
    for (const auto& [scale, language] : {std::pair{1.0f, "en"}, std::pair{1.5f, "cn"}}) {
        SCOPED_TRACE(scale);
        SetDisplayScaleForTest(scale);
        LoadMainLanguage(language);
        GadgetLayout layout;
        layout.scale = scale;
        // Shows that the step ran and reached every row of the table; it stays 0 if the window
        // never appeared.
        int checked = 0;
        kvtest::Steps script;
        script.when([] { return rtWindowIsVisible(rtGadgetWindow(rtTestGadget("cmbPrinter"))); },
                    [&] {
                        const int64_t window = rtGadgetWindow(rtTestGadget("cmbPrinter"));
                        for (const auto& p : placed) {
                            SCOPED_TRACE(p.name);
                            const int64_t g = rtTestGadget(p.name);
                            ASSERT_NE(g, 0);
                            // The extra parentheses keep the macro from splitting the braced list
                            // at its commas.
                            EXPECT_EQ(
                                (ScaledRect{rtGadgetPosX(g), rtGadgetPosY(g), rtGadgetBoxWidth(g),
                                            rtGadgetBoxHeight(g)}),
                                ScaledGadgetRect(layout, p.kind, p.x, p.y, p.width, p.height));
                            ++checked;
                        }
                        // At scale 1.5 a width of 373 gives 559.5, which is no whole pixel, so the
                        // expected value goes through ScaledLength instead of being written out.
                        EXPECT_EQ(rtWindowInnerWidth(window), ScaledLength(layout, 373));
                        EXPECT_EQ(rtWindowInnerHeight(window), ScaledLength(layout, 100));
                        // Compared with the text table and not a literal, so the same check serves
                        // both languages.
                        EXPECT_EQ(rtWindowGetTitle(window), GetMainText(MainText::SelectPrinter));
                        EXPECT_EQ(rtGadgetGetText(rtTestGadget("btnCancel")),
                                  GetMainText(MainText::Cancel));
                        rtTestKey(window, 27);
                    });
        script.start();
        EXPECT_EQ(PrinterSelectionWindow(parent_), "");
        EXPECT_EQ(checked, int(std::size(placed)));
    }
    // The loop ends at scale 1.5 with "cn" loaded. SetUp loads English again but does not touch
    // the scale, so it has to be reset here for later tests.
    SetDisplayScaleForTest(0);
    LoadMainLanguage("en");
}

}  // namespace
}  // namespace kv::client
