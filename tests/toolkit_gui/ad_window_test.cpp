// The advertisement window on a clock of the test's own: link areas and the title that names the
// hovered site, clicks handed to the system opener (a fake xdg-open first on PATH), the forced wait
// in which neither the button nor the close box ends it, the automatic close, and a missing picture
// that opens nothing.
#include "client/toolkit/ad_window.h"

#include <gtest/gtest.h>

#include <atomic>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/settings.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/toolkit_windows.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"
#include "platform_gui/gui_fixture.h"
#include "support/scoped_env.h"
#include "support/steps.h"
#include "support/temp_dir.h"
#include "toolkit_gui/window_steps.h"

namespace kv::client {
namespace {

TEST(AdsText, AreasInInputOrderAndTheOnesThatDoNotFit) {
    const AdContent ad = ParseAdsText(
        "/tmp/ad.png|https://a.example/x;10;10;100;50|https://wide.example;450;0;100;20|"
        "https://left.example;-20;0;50;20|https://tall.example;0;290;10;20|bad;x;y;z;w||"
        "https://after-empty.example;1;1;1;1");
    EXPECT_EQ(ad.picturePath, "/tmp/ad.png");
    ASSERT_EQ(ad.areas.size(), 5u);
    EXPECT_EQ(ad.areas[0].width, 100);
    EXPECT_EQ(ad.areas[1].width, 0);   // ends at 550
    EXPECT_EQ(ad.areas[2].width, 50);  // ends at 30: stays
    EXPECT_EQ(ad.areas[3].height, 0);
    EXPECT_EQ(ad.areas[4].x, 0);
    EXPECT_TRUE(ParseAdsText("/tmp/ad.png|").areas.empty());
}

TEST(AdsText, TheLastContainingAreaWinsAndEdgesDoNotCount) {
    const std::vector<AdLinkArea> areas = {{"first", 10, 10, 100, 100},
                                           {"second", 50, 50, 100, 100}};
    EXPECT_EQ(HoveredAdLink(areas, 60, 60), "second");
    EXPECT_EQ(HoveredAdLink(areas, 20, 20), "first");
    EXPECT_EQ(HoveredAdLink(areas, 10, 20), "");
    EXPECT_EQ(HoveredAdLink(areas, 20, 10), "");
    EXPECT_EQ(HoveredAdLink(areas, -1, -1), "");
}

// The window's clock: it moves only when a test step moves it, except that a test whose steps
// gave up still ends (the window ignores Escape and its close box during the forced wait).
std::atomic<int64_t> fakeMs{0};
gint64 giveUpAt = 0;
int64_t fakeClock() {
    if (g_get_monotonic_time() > giveUpAt) fakeMs += 30000;
    return fakeMs.load();
}

// The ad window is on screen and its countdown runs (the button's first text is replaced).
bool adShown() {
    const int64_t button = rt::rtTestGadget(kAdButton);
    return button != 0 && rt::rtWindowIsVisible(rt::rtGadgetWindow(button)) &&
           rt::rtGadgetGetText(button) != "please wait";
}

class AdWindow : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        kvtest::GuiTest::SetUp();
        if (IsSkipped()) return;
        LoadMainLanguage("en");
        program().settings.kessvoProviderName = "Example Provider";
        installToolkitWindows();
        // The opener records what it is asked to open.
        kvtest::writeFile(dir_.file("xdg-open"),
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + dir_.file("opened") + "\"\n");
        chmod(dir_.file("xdg-open").c_str(), 0755);
        path_ = std::make_unique<kvtest::ScopedEnv>(
            "PATH", dir_.path() + ":" + std::string(getenv("PATH") ? getenv("PATH") : ""));
        const int64_t image =
            rt::rtImageCreateFilled(-1, 500, 300, rt::rtColorRgba(240, 200, 60, 255));
        ASSERT_EQ(rt::rtImageSavePng(image, dir_.file("ad.png")), 0);
        rt::rtImageFree(image);
        fakeMs = 1000000;
        giveUpAt = g_get_monotonic_time() + gint64(120) * 1000000;
    }
    static void advance(int64_t ms) { fakeMs += ms; }

    kvtest::TempDir dir_;
    std::unique_ptr<kvtest::ScopedEnv> path_;
};

TEST_F(AdWindow, CountdownLinksAndTheAutomaticClose) {
    std::vector<std::string> seen;
    int64_t window = 0, button = 0;
    kvtest::Steps steps;
    steps.when(adShown, [&] {
        button = rt::rtTestGadget(kAdButton);
        window = rt::rtGadgetWindow(button);
        seen.push_back(rt::rtGadgetGetText(button));
        EXPECT_TRUE(rt::rtGadgetIsDisabled(button));
        EXPECT_EQ(rt::rtWindowGetTitle(window), "velmo private");
        EXPECT_FALSE(rt::rtTestClick(kAdButton));  // disabled
        EXPECT_TRUE(rt::rtTestCloseBox(window));   // no effect yet
    });
    // The title names the site under the pointer. The pointer is put over the link until then:
    // the window manager may still move the window after it shows.
    steps.when(
        [&] {
            EXPECT_TRUE(rt::rtTestMovePointer(window, 60, 40 + 30));
            return rt::rtWindowGetTitle(window) != "velmo private";
        },
        [&] {
            seen.push_back(rt::rtWindowGetTitle(window));
            kvtest::screenshot(window, "advertisement");
            const int64_t shot = rt::rtTestScreenshotImage(window);
            EXPECT_EQ(rt::rtImagePixel(shot, 250, 40 + 150) & 0xFFFFFF,
                      rt::rtColorRgb(240, 200, 60));
            rt::rtImageFree(shot);
            EXPECT_TRUE(rt::rtTestClick(kAdPicture));
        });
    steps.when([&] { return rt::fileSize(dir_.file("opened")) > 0; },
               [&] {
                   EXPECT_TRUE(rt::rtTestMovePointer(window, 300, 40 + 200));  // off the link
                   advance(3001);
               });
    // The forced wait is over and the countdown to the automatic close shows.
    steps.when(
        [&] { return !rt::rtGadgetIsDisabled(button) && rt::rtGadgetGetText(button) != "OK"; },
        [&] {
            seen.push_back(rt::rtWindowGetTitle(window));
            seen.push_back(rt::rtGadgetGetText(button));
            EXPECT_TRUE(rt::rtWindowIsValid(window));
            advance(20001);
        });
    steps.start();
    ShowAdWindow(dir_.file("ad.png") + "|https://shop.example/offer?id=1;10;10;100;50", fakeClock);
    EXPECT_EQ(steps.ran(), 4u);
    EXPECT_EQ(seen, (std::vector<std::string>{"Please wait (3)...", "Click to open shop.example",
                                              "velmo private", "OK (20)"}));
    EXPECT_EQ(rt::rtTestGadget(kAdButton), 0);  // closed by itself
    EXPECT_EQ(kvtest::readFile(dir_.file("opened")), "https://shop.example/offer?id=1\n");
}

TEST_F(AdWindow, TheButtonEndsItAfterTheForcedWait) {
    kvtest::Steps steps;
    steps.when(adShown, [] { advance(3001); });
    steps.when([] { return !rt::rtGadgetIsDisabled(rt::rtTestGadget(kAdButton)); },
               [] { EXPECT_TRUE(rt::rtTestClick(kAdButton)); });
    steps.start();
    ShowAdWindow(dir_.file("ad.png") + "|", fakeClock);
    EXPECT_EQ(steps.ran(), 2u);
    EXPECT_EQ(rt::rtTestGadget(kAdButton), 0);
    EXPECT_LT(fakeMs.load() - 1000000, 20000) << "ended by the button, not by the clock";
}

TEST_F(AdWindow, MissingPictureOpensNothing) {
    for (const std::string& text : {dir_.file("none.png") + "|https://shop.example;1;1;10;10",
                                    dir_.path() + "|", std::string("")}) {
        ShowAdWindow(text);
        EXPECT_EQ(rt::rtTestGadget(kAdButton), 0);
    }
    EXPECT_EQ(rt::fileSize(dir_.file("opened")), -1);
}

}  // namespace
}  // namespace kv::client
