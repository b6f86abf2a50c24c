/*
 * Parses an advertisement text into a picture path and link areas and shows them in a window with
 * two timed phases. ShowAdWindow checks the picture file, then build() makes the gadgets and run()
 * stays in the event loop until the window is done. tick() compares the clock with start_ and
 * either switches from the forced wait to the countdown or ends the loop. Link areas are scaled to
 * pixels while parsing, so the mouse position can be compared with them once the band above the
 * picture is subtracted.
 */
#include "client/toolkit/ad_window.h"

#include <cmath>
#include <utility>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/ini_file.h"
#include "client/app/settings.h"
#include "client/toolkit/scaled_gadgets.h"
#include "client/toolkit/window_loop.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "foundation/url_helpers.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/gui/events.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/images.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

constexpr int64_t kForcedWaitMs = 3000;
constexpr int64_t kAutomaticCloseMs = 20000;
// Height above the picture in unscaled units. build() and hoveredLink() must agree on it, or the
// link areas no longer lie on the picture.
constexpr int kBand = 40;
// The countdown is a whole number of seconds: a few looks a second keep it on time.
constexpr int kTickMs = 100;

// The text "10" at a screen scale of 1.5 gives 15.
int64_t scaledValue(const std::string& text) {
    return int64_t(std::lround(double(leadingInteger(text)) * double(getScreenScale())));
}

// The window through its two phases: the forced wait, in which neither the button nor the close
// box ends it, and the countdown to the automatic close, which either of them cuts short.
class AdWindow {
  public:
    AdWindow(AdContent content, AdClock clock)
        : content_(std::move(content)), clock_(std::move(clock)) {}
    ~AdWindow() {
        if (image_) rt::rtImageFree(image_);
    }
    AdWindow(const AdWindow&) = delete;
    AdWindow& operator=(const AdWindow&) = delete;

    bool build();
    void run();

  private:
    void tick();
    void showCountdown();
    void showTitle();
    void onPicture(int subType);
    void onButton();
    void onCloseBox();
    void startCountdown();
    bool phaseOver() const;
    std::string hoveredLink() const;
    void close();

    AdContent content_;
    AdClock clock_;
    GadgetLayout layout_ = sharedLayout;  // starts with the program's font
    WindowLoop* loop_ = nullptr;
    int64_t window_ = 0;
    int64_t image_ = 0;
    int64_t picture_ = 0;
    int64_t button_ = 0;
    bool forcedWait_ = true;
    int64_t start_ = 0;
    // The seconds now on the button, so that its text is set once a second and not on every tick;
    // -1 stands for none written yet in this phase.
    int64_t shownSeconds_ = -1;
};

bool AdWindow::build() {
    window_ =
        OpenScaledWindow(layout_, 0, 0, 500, 380, GetMainText(MainText::AdTitle),
                         rt::kWindowTool | rt::kWindowTitleBar | rt::kWindowScreenCentered, 0);
    if (window_ == 0) return false;
    SetWindowBackground(window_, 0xFFFFFF);
    layout_.window = window_;
    image_ = rt::rtImageLoad(-1, content_.picturePath);
    // The band of 40 and the picture of 300 end at 340 units; the button takes 350 to 372 of the
    // window's 380.
    picture_ = ScaledImageGadget(layout_, 0, kBand, 500, 300, image_, 0);
    button_ = ScaledButtonGadget(layout_, 180, 350, 140, 22, "please wait", 0);
    rt::rtGadgetDisable(button_, 1);
    const int64_t line = ScaledTextGadget(layout_, 10, 5, 480, 30,
                                          GetMainTextEx(MainText::ServiceSuppliedBy, "PROVIDER",
                                                        program().settings.kessvoProviderName),
                                          0);
    rt::rtGadgetSetColor(line, rt::kColorBack, 0xFFFFFF);
    rt::rtGadgetSetName(picture_, kAdPicture);
    rt::rtGadgetSetName(button_, kAdButton);
    rt::rtWindowStayOnTop(window_, 1);
    rt::rtWindowActivate(window_);
    return true;
}

void AdWindow::run() {
    WindowLoop loop(window_);
    loop_ = &loop;
    start_ = clock_();
    loop.onEvent(picture_, [this](int subType) { onPicture(subType); })
        .onClick(button_, [this] { onButton(); })
        .onClose([this] { onCloseBox(); })
        .onTick(kTickMs, [this] { tick(); });
    loop.run();
    loop_ = nullptr;
    close();
}

// After every event, and at least every tick: the countdown, the title, and the phase's end.
void AdWindow::tick() {
    showCountdown();
    showTitle();
    if (!phaseOver()) return;
    if (forcedWait_)
        startCountdown();
    else
        loop_->end();
}

void AdWindow::showCountdown() {
    const int64_t lengthMs = forcedWait_ ? kForcedWaitMs : kAutomaticCloseMs;
    // Both parts are cut to whole seconds: in the forced wait 0 to 999 ms show 3, 2500 ms show 3 -
    // 2 = 1, and 3000 ms show 0.
    const int64_t remaining = lengthMs / 1000 - (clock_() - start_) / 1000;
    if (remaining == shownSeconds_) return;
    const MainText text = forcedWait_ ? MainText::PleaseWaitSeconds : MainText::OkSeconds;
    rt::rtGadgetSetText(button_, GetMainTextEx(text, "SEC", std::to_string(remaining)));
    // A screen reader would say every second anew.
    rt::rtGadgetSetAccessibleName(button_,
                                  GetMainText(forcedWait_ ? MainText::PleaseWait : MainText::Ok));
    shownSeconds_ = remaining;
}

void AdWindow::showTitle() {
    const std::string link = hoveredLink();
    const std::string title =
        link.empty() ? GetMainText(MainText::AdTitle)
                     : GetMainTextEx(MainText::ClickToOpen, "LINK", getUrlPart(link, "/WS/"));
    // Compared first because this runs on every tick, while the title changes only with the link
    // under the mouse.
    if (rt::rtWindowGetTitle(window_) != title) rt::rtWindowSetTitle(window_, title);
}

void AdWindow::onPicture(int subType) {
    if (subType != rt::kEventLeftClick) return;
    const std::string link = hoveredLink();
    if (!link.empty()) frameServices().openWithSystem(link);
}

void AdWindow::onButton() {
    if (!forcedWait_) loop_->end();
}

void AdWindow::onCloseBox() {
    if (!forcedWait_) loop_->end();
}

// Starts the second phase. start_ is set anew so that its 20 seconds count from here, and
// shownSeconds_ is reset so that the next tick replaces the plain text with the seconds.
void AdWindow::startCountdown() {
    forcedWait_ = false;
    rt::rtGadgetDisable(button_, 0);
    rt::rtGadgetSetText(button_, GetMainText(MainText::Ok));
    shownSeconds_ = -1;
    start_ = clock_();
}

// A clock that went backwards ends the phase too.
bool AdWindow::phaseOver() const {
    const int64_t now = clock_();
    const int64_t lengthMs = forcedWait_ ? kForcedWaitMs : kAutomaticCloseMs;
    // The limit itself still belongs to the phase: with start_ at 1000 the forced wait is over
    // from 4001 on.
    return now > start_ + lengthMs || now < start_;
}

std::string AdWindow::hoveredLink() const {
    // The mouse is measured from the window's corner, the areas from the picture's. At a scale of
    // 1.5 the band is 60 pixels, so a mouse at y 100 is at 40 in the picture.
    return HoveredAdLink(
        content_.areas, rt::rtWindowMouseX(window_),
        rt::rtWindowMouseY(window_) - int64_t(std::lround(kBand * getScreenScale())));
}

void AdWindow::close() {
    if (rt::rtWindowIsValid(window_)) rt::rtWindowClose(window_);
}

}  // namespace

AdContent ParseAdsText(const std::string& adsText) {
    AdContent content;
    const size_t bar = adsText.find('|');
    content.picturePath = adsText.substr(0, bar);
    if (bar == std::string::npos) return content;
    const int64_t areaWidth = int64_t(std::lround(kAdPictureWidth * getScreenScale()));
    const int64_t areaHeight = int64_t(std::lround(kAdPictureHeight * getScreenScale()));
    std::vector<std::string> entries, f;
    splitToArray(adsText.substr(bar + 1), "|", entries);
    // The split results are read from index 1, so the URL is field 1 and the four numbers are
    // fields 2 to 5. The first empty entry ends the list, and whatever follows it is dropped.
    for (size_t n = 1; n < entries.size() && !entries[n].empty(); ++n) {
        splitToArray(entries[n], ";", f);
        const auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        AdLinkArea area{field(1), scaledValue(field(2)), scaledValue(field(3)),
                        scaledValue(field(4)), scaledValue(field(5))};
        // At scale 1 an area with x 450 and width 100 ends at 550, beyond 500, and gets the width
        // 0. It stays in the list, but HoveredAdLink cannot match it, since no x lies strictly
        // between 450 and 450.
        if (area.x + area.width > areaWidth || area.x + area.width < 0) area.width = 0;
        if (area.y + area.height > areaHeight || area.y + area.height < 0) area.height = 0;
        content.areas.push_back(std::move(area));
    }
    return content;
}

std::string HoveredAdLink(const std::vector<AdLinkArea>& areas, int64_t x, int64_t y) {
    std::string hovered;
    // The search goes on after a match, so the later of two overlapping areas wins. The edges do
    // not count: x 10 with width 20 matches 11 to 29.
    for (const AdLinkArea& a : areas)
        if (a.x < x && x < a.x + a.width && a.y < y && y < a.y + a.height) hovered = a.url;
    return hovered;
}

void ShowAdWindow(const std::string& adsText, AdClock clock) {
    AdContent content = ParseAdsText(adsText);
    const std::string path = content.picturePath;
    if (adsText.empty() || rt::fileSize(path) <= 0) {
        LogMessage(kLogCrit, "ERROR: Ads image is not available (missing '" + path + "').");
        return;
    }
    LogMessage(kLogVerb, "Ads image is '" + path + "'.");
    AdWindow ad(std::move(content), std::move(clock));
    if (ad.build()) ad.run();
}

void ShowAdWindow(const std::string& adsText) {
    ShowAdWindow(adsText, rt::elapsedMs);
}

}  // namespace kv::client
