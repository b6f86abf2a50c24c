// The toolkit's windows under a display, driven by gadget names as a user would: the scaled
// gadget layer in a real window, the program password dialog with its reset, the library
// progress window (also behind a real composition through the client's session code) and the
// busy overlay. Every window is saved as a screenshot under the build folder.
#include "client/toolkit/toolkit_windows.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/client_reset.h"
#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/client_test_support.h"
#include "client/toolkit/password_dialog.h"
#include "client/toolkit/program_password.h"
#include "client/toolkit/progress_windows.h"
#include "client/toolkit/scaled_gadgets.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/requesters.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/steps.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

using kvtest::screenshot;

// Each test starts with the English texts loaded and an empty shared layout, so the titles and
// messages compared below are fixed, and no font, window handle or scale from an earlier test
// leaks in.
class ToolkitWindows : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        kvtest::GuiTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so each derived SetUp
        // has to ask again before it goes on.
        if (IsSkipped()) return;
        LoadMainLanguage("en");
        sdkGui_LoadLanguage("en");
        sharedLayout = GadgetLayout{};
    }
};

// Opens a fresh window for each scale and compares where the gadgets really stand with what
// ScaledGadgetRect computes for the same unscaled numbers. It proves that the two agree, not that
// the scaled numbers have particular values.
TEST_F(ToolkitWindows, GadgetsStandWhereTheLayerPutsThemAtScaleOneAndTwo) {
    for (float scale : {1.0f, 2.0f}) {
        const int64_t window = OpenScaledWindow(sharedLayout, 40, 40, 300, 180, "Scaled", 8, 0);
        ASSERT_NE(window, 0);
        EXPECT_EQ(rt::rtWindowInnerWidth(window), 300);
        // Set only after the window is open: on the second pass the layout still holds scale 1
        // during OpenScaledWindow, and the inner width is expected to be 300 both times.
        sharedLayout.scale = scale;
        sharedLayout.window = window;
        SetWindowBackground(window, -1);
        const int64_t gadgets[] = {
            ScaledButtonGadget(sharedLayout, 10, 20, 60, 25, "OK", 0),
            ScaledStringGadget(sharedLayout, 10, 50, 100, 25, "text", 0),
            ScaledComboBoxGadget(sharedLayout, 120, 50, 80, 24, 0),
            ScaledTextGadget(sharedLayout, 10, 5, 120, 14, "Label", 0),
            ScaledCheckBoxGadget(sharedLayout, 120, 20, 60, 20, "Box", 0),
        };
        // Kinds and rects run parallel to gadgets: index i must mean the same gadget in all three
        // arrays, and index 3 must stay the label for the colour check below.
        const ScaledKind kinds[] = {ScaledKind::Button, ScaledKind::String, ScaledKind::ComboBox,
                                    ScaledKind::Text, ScaledKind::CheckBox};
        const int rects[][4] = {{10, 20, 60, 25},
                                {10, 50, 100, 25},
                                {120, 50, 80, 24},
                                {10, 5, 120, 14},
                                {120, 20, 60, 20}};
        for (size_t i = 0; i < std::size(gadgets); ++i) {
            ASSERT_NE(gadgets[i], 0);
            const ScaledRect want = ScaledGadgetRect(sharedLayout, kinds[i], rects[i][0],
                                                     rects[i][1], rects[i][2], rects[i][3]);
            EXPECT_EQ(rt::rtGadgetPosX(gadgets[i]), want.x) << i << " at " << scale;
            EXPECT_EQ(rt::rtGadgetPosY(gadgets[i]), want.y) << i << " at " << scale;
            EXPECT_EQ(rt::rtGadgetBoxWidth(gadgets[i]), want.width) << i << " at " << scale;
            EXPECT_EQ(rt::rtGadgetBoxHeight(gadgets[i]), want.height) << i << " at " << scale;
        }
        // The label takes the window's background; -1 painted it white.
        EXPECT_EQ(rt::rtWindowGetColor(window), 0xFFFFFF);
        EXPECT_EQ(rt::rtGadgetGetColor(gadgets[3], rt::kColorBack), 0xFFFFFF);
        rt::rtWindowClose(window);
    }
}

// The prompt of the password gate, answered through the dialog by steps run from its loop.
class PasswordDialog : public ToolkitWindows {
  protected:
    // Turns the password gate on with a known answer. The stored key is the SHA-256 of client key,
    // program password and account password joined without separators, here "A1B2C3open
    // sesameaccount-pw", so only "open sesame" matches while the other two stay as set.
    void SetUp() override {
        ToolkitWindows::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(kvtest::bindLibrary());
        program().clientKey = "A1B2C3";
        program().settings = ClientSettings{};
        program().settings.usePass = 1;
        program().settings.kessvoPassword = "account-pw";
        program().settings.secKey = cryptoHashOfStringStr("sha-256",
                                                          "A1B2C3"
                                                          "open sesame"
                                                          "account-pw");
        setProgramPasswordPrompt(askProgramPasswordInDialog);
    }
    // Google Test runs this after a skipped or failed SetUp too. The prompt and the reset end are
    // process-wide hooks, so they are cleared here lest a later test open this dialog or throw
    // from its reset.
    void TearDown() override {
        steps_.reset();
        setProgramPasswordPrompt(nullptr);
        setResetEnd(nullptr);
        ToolkitWindows::TearDown();
    }

    // The password dialog is on screen.
    static bool dialogShown() {
        // Looks the field up anew on each call, because the dialog is created only inside
        // CheckProgramPassword and the lookup gives 0 while there is none.
        return rt::rtWindowIsVisible(rt::rtGadgetWindow(rt::rtTestGadget(kPasswordField)));
    }
    // Steps for the next dialog (they live until the next ones or the end of the test).
    static kvtest::Steps& nextSteps() {
        // Assigning the new object destroys the former steps, so a reference from an earlier call
        // must not be used after this.
        steps_ = std::make_unique<kvtest::Steps>();
        return *steps_;
    }
    static inline std::unique_ptr<kvtest::Steps> steps_;

    // Types `text` and then presses `button` ("" = Return, "escape" = Escape).
    static void answer(const std::string& text, const std::string& button,
                       const std::string& shot = "") {
        // Only prepares the answer: the steps run later, from the dialog's loop inside
        // CheckProgramPassword, so this has to be called before it. The lambdas capture by value
        // because the parameters are gone by the time they run.
        kvtest::Steps& steps = nextSteps();
        steps.when(dialogShown, [=] { EXPECT_TRUE(rt::rtTestType(kPasswordField, text)); });
        steps.then([=] {
            // The window is looked up inside the step, since no dialog exists yet when answer() is
            // called.
            const int64_t window = rt::rtGadgetWindow(rt::rtTestGadget(kPasswordField));
            if (!shot.empty()) screenshot(window, shot);
            if (button == "escape") {
                // 27 and 13 are the key codes of Escape and Return.
                EXPECT_TRUE(rt::rtTestKey(window, 27));
            } else if (button.empty()) {
                EXPECT_TRUE(rt::rtTestKey(window, 13));
            } else {
                EXPECT_TRUE(rt::rtTestClick(button));
            }
        });
        steps.start();
    }
};

TEST_F(PasswordDialog, RightPasswordPassesOverABlockedWindowThatComesBack) {
    const int64_t main = rt::rtWindowOpen(-1, 50, 50, 400, 300, "Main window", 8 | 4);
    ASSERT_NE(main, 0);
    rt::rtWindowActivate(main);
    // Activation goes through the window manager and takes effect later, so the test waits for it
    // before it opens the dialog on top.
    ASSERT_TRUE(settleUntil([&] { return rt::rtWindowActive() == main; }));
    bool blockedMeanwhile = false;
    {
        // CheckProgramPassword returns only once the dialog is over, so the blocked state of the
        // main window has to be read by a step that runs meanwhile. The inner scope ends this
        // watcher before the results are checked.
        kvtest::Steps watch;
        watch.when(dialogShown, [&] { blockedMeanwhile = rt::rtWindowInputDisabled(main); });
        watch.start();
        answer("open sesame", kPasswordOk, "password_dialog");
        EXPECT_EQ(CheckProgramPassword(), 1);
    }
    EXPECT_TRUE(blockedMeanwhile);
    EXPECT_FALSE(rt::rtWindowInputDisabled(main));
    EXPECT_EQ(rt::rtTestGadget(kPasswordField), 0);  // the dialog is gone
    EXPECT_TRUE(rt::rtTestShownRequesters().empty());

    answer("open sesame", "");  // Return presses OK
    EXPECT_EQ(CheckProgramPassword(), 1);
}

TEST_F(PasswordDialog, WrongEmptyAndEscapedAnswersAreRefused) {
    // Each refusal raises one message box. The three answers are queued beforehand, one per
    // attempt, so that no box waits for a user.
    for (int i = 0; i < 3; ++i) rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerOk);
    // Differs from the right password only in the case of its last letter, which must be enough
    // for a refusal.
    answer("open sesamE", kPasswordOk);
    EXPECT_EQ(CheckProgramPassword(), 0);
    answer("", kPasswordOk);
    EXPECT_EQ(CheckProgramPassword(), 0);
    answer("open sesame", "escape");  // Escape empties the field first
    EXPECT_EQ(CheckProgramPassword(), 0);
    // The record of shown boxes covers all three attempts, so its size also proves that each
    // refusal raised exactly one box.
    const std::vector<rt::ShownRequester> shown = rt::rtTestShownRequesters();
    ASSERT_EQ(shown.size(), 3u);
    for (const rt::ShownRequester& box : shown) {
        EXPECT_EQ(box.title, "kessvo client");
        EXPECT_EQ(box.text, "The password entered is invalid.");
    }
}

// Thrown in place of ending the process: it unwinds out of CheckProgramPassword into EXPECT_THROW,
// so the test lives on and can look at the deleted files.
struct ProgramEnded {};
void throwProgramEnded() {
    throw ProgramEnded{};
}

TEST_F(PasswordDialog, ResetDeclinedKeepsTheDialogConfirmedDeletesTheConfiguration) {
    kvtest::TempDir home;
    // HOME must point at the temporary folder before the reset runs, because the confirmed reset
    // deletes the configuration files below it; without this line it would reach for those of
    // whoever runs the test.
    kvtest::ScopedEnv privateHome("HOME", home.path());
    const std::string folder = home.path() + "/.kessvo/";
    ASSERT_EQ(rt::createFolder(folder, 0700), 0);
    kvtest::writeFile(folder + "kessvo_client.ini", "[GUI]\n");
    // An empty file is enough: fileSize gives 0 for it and is expected to give -1 once it is gone.
    kvtest::writeFile(folder + "kessvo_db.dat", "");
    setResetEnd(throwProgramEnded);

    // No: the dialog stays with what was typed; OK then passes it on.
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerNo);
    kvtest::Steps& declined = nextSteps();
    declined.when(dialogShown, [] {
        EXPECT_TRUE(rt::rtTestType(kPasswordField, "open sesame"));
        EXPECT_TRUE(rt::rtTestClick(kPasswordReset));
    });
    // The question was answered and the dialog takes input again.
    declined.when(
        [] {
            // All three conditions are needed before OK is clicked: the question has been shown,
            // the dialog is enabled again after it, and no event is left waiting. A click sent
            // earlier could meet a window that is still blocked.
            return rt::rtTestShownRequesters().size() == 1 &&
                   !rt::rtWindowInputDisabled(
                       rt::rtGadgetWindow(rt::rtTestGadget(kPasswordField))) &&
                   rt::rtEventPending() == 0;
        },
        [] {
            EXPECT_EQ(rt::rtGadgetGetText(rt::rtTestGadget(kPasswordField)), "open sesame");
            EXPECT_TRUE(rt::rtTestClick(kPasswordOk));
        });
    declined.start();
    EXPECT_EQ(CheckProgramPassword(), 1);
    // Still one box after OK was pressed, so the kept password was accepted without an error
    // message.
    ASSERT_EQ(rt::rtTestShownRequesters().size(), 1u);
    EXPECT_EQ(rt::rtTestShownRequesters()[0].title, "Reset configuration");
    EXPECT_GT(rt::fileSize(folder + "kessvo_client.ini"), 0);

    // Yes: the settings and the contacts are gone and the program ends.
    rt::rtTestQueueMsgBoxAnswer(rt::kMsgBoxAnswerYes);
    // This replaces the steps of the first half; the reference `declined` is dead from here on.
    kvtest::Steps& confirmed = nextSteps();
    confirmed.when(dialogShown, [] { EXPECT_TRUE(rt::rtTestClick(kPasswordReset)); });
    confirmed.start();
    EXPECT_THROW(CheckProgramPassword(), ProgramEnded);
    EXPECT_EQ(rt::fileSize(folder + "kessvo_client.ini"), -1);
    EXPECT_EQ(rt::fileSize(folder + "kessvo_db.dat"), -1);
}

// Calls the toolkit through the filled callback record, as a library reporting progress would, and
// reads the result back from the gadgets.
TEST_F(ToolkitWindows, LibraryProgressWindowFollowsTheReports) {
    ClientProgressEnd(0);  // end without begin: nothing happens
    EXPECT_FALSE(rt::rtWindowIsValid(kProgressWindow));
    ProgressCallbacks record{};
    ASSERT_EQ(InitProgressCallbacks(&record), 0);
    EXPECT_EQ(record.begin(), 0);
    ASSERT_TRUE(rt::rtWindowIsValid(kProgressWindow));
    EXPECT_EQ(rt::rtWindowGetTitle(kProgressWindow), "kessvo connection status...");
    EXPECT_EQ(rt::rtGadgetGetText(kProgressCaption), "connection status");
    EXPECT_EQ(rt::rtWindowInnerWidth(kProgressWindow), 330);
    EXPECT_EQ(rt::rtWindowInnerHeight(kProgressWindow), 97);
    for (int64_t percent : {0, 25, 50, 100}) {
        record.percent(7, percent);  // the context is not read
        EXPECT_EQ(rt::rtGadgetGetState(kProgressBar), percent);
    }
    record.status(0, u"accessing key from provider...");
    // The line shows the UTF-16 text converted and with one space in front.
    EXPECT_EQ(rt::rtGadgetGetText(kProgressStatusLine), " accessing key from provider...");
    screenshot(kProgressWindow, "library_progress");

    // A second begin gives a fresh window.
    record.begin();
    EXPECT_EQ(rt::rtGadgetGetState(kProgressBar), 0);
    EXPECT_EQ(rt::rtGadgetGetText(kProgressStatusLine), "");
    record.end(3);
    EXPECT_FALSE(rt::rtWindowIsValid(kProgressWindow));
    record.end(0);          // a second end is harmless
    record.percent(0, 40);  // reports without a window are ignored
    EXPECT_FALSE(rt::rtGadgetIsValid(kProgressBar));
}

TEST_F(ToolkitWindows, BusyOverlayModesPositionsAndPixels) {
    EXPECT_EQ(ProgressWindowUpdate(10), 0);  // closed: nothing
    ASSERT_EQ(ProgressWindowOpen(1, 250, 30, -1, "Download..."), 0);
    // The refused second open must leave the running overlay untouched, which is why its mode is
    // still 1 afterwards.
    EXPECT_NE(ProgressWindowOpen(2, 100, 10, -1, ""), 0);  // one at a time
    EXPECT_EQ(busyOverlay.mode, 1);
    ASSERT_TRUE(rt::rtWindowIsValid(busyOverlay.window));
    EXPECT_EQ(busyOverlay.x, (rt::rtScreenWidth() - 250) / 2);
    // The value is kept as given, beyond 100; only the drawn bar is limited.
    ProgressWindowUpdate(150);
    EXPECT_EQ(busyOverlay.value, 150);
    // A width of 250 gives 2 pixels per percent: the full bar ends at 200. The window manager
    // may still be framing the window, so the picture is taken until it has been drawn.
    const uint32_t blue = rt::rtColorRgb(24, 116, 205);
    uint32_t barPixel = 0, restPixel = 0;
    // Both pixels start at 0, and a picture counts as drawn once either is not black. If that
    // never happens, the loop gives up and the colour checks below fail, since 0 is neither blue
    // nor white. Each picture is freed before the next is taken.
    settleUntil([&] {
        const int64_t shot = rt::rtTestScreenshotImage(busyOverlay.window);
        if (shot == 0) return false;
        barPixel = rt::rtImagePixel(shot, 20, 5) & 0xFFFFFF;  // clear of the caption
        // Column 225 lies right of the bar's end at 200 but inside the 250 wide window, so it
        // shows the background.
        restPixel = rt::rtImagePixel(shot, 225, 8) & 0xFFFFFF;
        rt::rtImageFree(shot);
        return barPixel != 0 || restPixel != 0;
    });
    EXPECT_EQ(barPixel, blue);
    EXPECT_EQ(restPixel, 0xFFFFFFu);
    screenshot(busyOverlay.window, "busy_overlay");
    ProgressWindowClose();
    // Closing has to put the overlay back to its closed state, as the open below is refused while
    // one counts as running.
    EXPECT_EQ(busyOverlay.window, -1);
    EXPECT_EQ(busyOverlay.canvas, -1);
    EXPECT_EQ(busyOverlay.font, 0);
    EXPECT_EQ(busyOverlay.text, "");
    EXPECT_EQ(ProgressWindowClose(), 0);

    // Over a parent: 20 units below the centre of its content area.
    const int64_t parent = rt::rtWindowOpen(-1, 100, 100, 400, 200, "Parent", 8);
    // Mapped and drawn, and placed by the window manager where it was asked to stand.
    ASSERT_TRUE(drawn(parent));
    // The expected overlay position is derived from the parent's, so the parent must have stopped
    // moving before the overlay opens.
    ASSERT_TRUE(settleUntil(
        [&] { return rt::rtWindowPosX(parent) == 100 && rt::rtWindowPosY(parent) == 100; }));
    ASSERT_EQ(ProgressWindowOpen(0, 200, 30, parent, ""), 0);
    // Centred across: (400 - 200) / 2 = 100. Down: (200 - 30) / 2 = 85, plus the 20 units. With
    // the parent at 100, 100 the overlay stands at 200, 205.
    EXPECT_EQ(busyOverlay.x, rt::rtWindowPosX(parent) + 100);
    EXPECT_EQ(busyOverlay.y, rt::rtWindowPosY(parent) + 85 + 20);
    ProgressWindowClose();
}

TEST_F(ToolkitWindows, WizardFontsAreLoadedOnceWithTheWindows) {
    installToolkitWindows();
    // Copied, because the second install could overwrite the global array; the same handle
    // afterwards shows that the font was not loaded again.
    const int64_t first[3] = {wizardFonts[0], wizardFonts[1], wizardFonts[2]};
    const double sizes[3] = {9, 11, 15};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rt::rtFontIsValid(first[i])) << i;
        EXPECT_EQ(rt::rtFontSize(first[i]), sizes[i]);
    }
    EXPECT_EQ(rt::rtFontStyle(first[2]) & rt::kFontBold, rt::kFontBold);
    installToolkitWindows();
    EXPECT_EQ(wizardFonts[2], first[2]);
}

// Checks the overlay's arithmetic alone. It passes the times in as numbers, so it needs neither a
// display nor real waiting.
TEST(BusyOverlaySteps, TimedAndGivenValues) {
    // Time of the last step, passed by reference and moved on when a step is taken. At value 10
    // more than 50 must have passed: 1050 is too early, 1051 steps. At 71 the wait is over 200,
    // counted from 1051, so 1251 is refused and 1252 steps.
    int64_t tick = 1000;
    // Self-running: one unit per step, never faster than the step time.
    EXPECT_FALSE(OverlayNextValue(0, 10, 99, 1050, tick));
    EXPECT_EQ(OverlayNextValue(0, 10, 99, 1051, tick), 11);
    EXPECT_EQ(tick, 1051);
    EXPECT_FALSE(OverlayNextValue(0, 71, 0, 1251, tick));
    EXPECT_EQ(OverlayNextValue(0, 71, 0, 1252, tick), 72);
    EXPECT_FALSE(OverlayNextValue(0, 96, 0, 2252, tick));
    // A self-running bar in mode 0 stays at 100 however much time passes.
    EXPECT_EQ(OverlayNextValue(0, 100, 0, 9999, tick), 100);
    // Endless: after 100 comes 0.
    EXPECT_EQ(OverlayNextValue(2, 100, 0, 10050, tick), 0);
    // Given: a repeated value repaints nothing; others are kept as given.
    EXPECT_FALSE(OverlayNextValue(1, 40, 40, 0, tick));
    EXPECT_EQ(OverlayNextValue(1, 40, -5, 0, tick), -5);
    // A mode other than 0, 1 and 2 takes the given value even when it repeats the current one.
    EXPECT_EQ(OverlayNextValue(7, 40, 40, 0, tick), 40);
    // The bar gets width / 100 whole pixels per percent, with the percentage held between 0 and
    // 100: 200 wide at 37 gives 2 * 37 = 74, 250 wide at 150 gives 2 * 100 = 200, and -5 gives 0.
    EXPECT_EQ(OverlayBarWidth(200, 37), 74);
    EXPECT_EQ(OverlayBarWidth(250, 150), 200);
    EXPECT_EQ(OverlayBarWidth(250, -5), 0);
    // Without a parent the overlay is centred on the screen, rounded down: (1281 - 200) / 2 = 540
    // and (1024 - 30) / 2 = 497.
    const OverlayPlace screen = OverlayPosition(200, 30, false, 0, 0, 1281, 1024);
    EXPECT_EQ(screen.x, 540);
    EXPECT_EQ(screen.y, 497);
}

// A real composition through the client's session code shows the progress window.
class ProgressOfAComposition : public ToolkitWindows {};

// What the observers below saw during the composition. The bar starts at -1 so that even a report
// of 0 counts as a new highest value.
struct Observed {
    bool windowOpenAtFirstPercent = false;
    int64_t highestBar = -1;
    int percentCalls = 0;
    std::string lastStatus;
};
// Globals, because the observers are free functions with no object of their own; the test resets
// `observed` before use.
Observed observed;
ProgressCallbacks toolkitRecord{};

void observePercent(int64_t context, int64_t percent) {
    // The toolkit's own callback runs first, so the window and bar read afterwards already reflect
    // this report.
    toolkitRecord.percent(context, percent);
    if (observed.percentCalls++ == 0) observed.windowOpenAtFirstPercent = rt::rtWindowIsValid(0);
    const int64_t bar = rt::rtGadgetGetState(kProgressBar);
    if (bar > observed.highestBar) observed.highestBar = bar;
}
void observeStatus(int64_t context, const char16_t* text) {
    toolkitRecord.status(context, text);
    // Read back from the gadget instead of from the argument, so it proves what the user sees,
    // including the leading space.
    observed.lastStatus = rt::rtGadgetGetText(kProgressStatusLine);
}

TEST_F(ProgressOfAComposition, TwoHundredMegabytesShowTheWindowUntilTheLogout) {
    kvtest::StandinClientEnvironment setting;
    ASSERT_EQ(setting.start(), "");
    program().clientKey = getMachineCode();
    ClientSettings s;
    const kvtest::StandinAccount* alice = setting.standin.account("alice");
    ASSERT_NE(alice, nullptr);
    s.kessvoUsername = "alice";
    s.kessvoPassword = alice->password;
    s.kessvoServer = setting.standin.url();
    s.kessvoProviderData = setting.standin.providerData();
    s.language = "en";
    program().settings = s;
    installToolkitWindows();
    ASSERT_EQ(frameServices().InitProgressCallbacks(&toolkitRecord), 0);
    // The whole record is copied and only percent and status are replaced, so begin and end remain
    // the toolkit's own. This must precede the prologue, after which the progress window is
    // already expected to be open.
    program().progress = toolkitRecord;
    program().progress.percent = observePercent;
    program().progress.status = observeStatus;
    observed = Observed{};

    const std::string big = setting.dir.file("work/big.bin");
    {
        // Bytes that do not compress, so the container really carries 200 MB.
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, '\0');
        // A xorshift generator with a fixed seed: the same bytes in every run. The state must not
        // be 0, as it would then stay 0, and it carries on from block to block so that the 200
        // blocks differ.
        uint64_t x = 0x9E3779B97F4A7C15u;
        for (int i = 0; i < 200; ++i) {
            for (char& c : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = char(x);
            }
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    // The stream's scope has ended, so everything is flushed and the size is final: 200 blocks of
    // 1 MiB, 209715200 bytes.
    ASSERT_EQ(rt::fileSize(big), int64_t(200) << 20);
    PrologueSteps steps;
    steps.showAdvertisement = false;
    ASSERT_EQ(RunSessionPrologue(steps), 0);
    const int64_t session = program().session;
    EXPECT_TRUE(rt::rtWindowIsValid(kProgressWindow));
    const std::string target = setting.dir.file("work/big.kvc");
    // One JSON entry with the path as key and no options. The path goes in unescaped, so it must
    // hold no quotes or backslashes.
    const std::string files = "{\"" + big + "\":{}}";
    const int64_t tid = callComposeVelmo(session, target, files, "<html><body>Big</body></html>",
                                         "bob@example.com", "Big file", "alice", "", 3);
    EXPECT_NE(tid, 0) << program().library.kessvoLastError();
    EXPECT_TRUE(observed.windowOpenAtFirstPercent);
    // The last report of a composition is "transaction sent successfully" at 90.
    EXPECT_EQ(observed.highestBar, 90);
    EXPECT_EQ(observed.lastStatus, " transaction sent successfully");
    screenshot(kProgressWindow, "library_progress_composition");
    // The screenshot has to come before this, since the logout closes the window. The session is
    // freed after the logout, and the global handle is then cleared so that nothing uses it again.
    program().library.kessvoLogout(session);
    EXPECT_FALSE(rt::rtWindowIsValid(kProgressWindow));
    program().library.kessvoFreeSession(session);
    program().session = 0;
    // The container must be larger than the source, because the random bytes cannot shrink; a
    // smaller one would mean that the file was not really carried.
    EXPECT_GT(rt::fileSize(target), int64_t(200) << 20);
}

}  // namespace
}  // namespace kv::client
