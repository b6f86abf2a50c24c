#include "client/toolkit/ad_window.h"

#include <cmath>

#include "client/app/client_texts.h"
#include "client/app/frame_services.h"
#include "client/app/ini_file.h"
#include "client/app/settings.h"
#include "client/toolkit/scaled_gadgets.h"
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
constexpr int kBand = 40;

int64_t scaledValue(const std::string& text) {
    return int64_t(std::lround(double(leadingInteger(text)) * double(getScreenScale())));
}

struct AdWindow {
    AdContent content;
    int64_t window = 0;
    int64_t picture = 0;
    int64_t button = 0;
    int64_t shownSeconds = -1;
};

// One pass of the loop: the event, the countdown text, the title and a click on a link. Returns
// the event type.
int pass(AdWindow& ad, int64_t start, int64_t lengthMs, MainText textNumber, int64_t* gadget) {
    const int type = rt::rtEventWaitTimeout(100);
    *gadget = type == rt::kEventGadget ? rt::rtEventObject() : 0;
    const int sub = rt::rtEventSubType();
    const int64_t remaining = lengthMs / 1000 - (rt::elapsedMs() - start) / 1000;
    if (remaining != ad.shownSeconds) {
        rt::rtGadgetSetText(ad.button, GetMainTextEx(textNumber, "SEC", std::to_string(remaining)));
        ad.shownSeconds = remaining;
    }
    const std::string link = HoveredAdLink(
        ad.content.areas, rt::rtWindowMouseX(ad.window),
        rt::rtWindowMouseY(ad.window) - int64_t(std::lround(kBand * getScreenScale())));
    const std::string title =
        link.empty() ? GetMainText(MainText::AdTitle)
                     : GetMainTextEx(MainText::ClickToOpen, "LINK", getUrlPart(link, "/WS/"));
    if (rt::rtWindowGetTitle(ad.window) != title) rt::rtWindowSetTitle(ad.window, title);
    if (*gadget == ad.picture && sub == rt::kEventLeftClick && !link.empty())
        frameServices().openWithSystem(link);
    rt::rtSleepMs(1);
    return type;
}

bool phaseOver(int64_t start, int64_t lengthMs) {
    const int64_t now = rt::elapsedMs();
    return now > start + lengthMs || now < start;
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
    for (size_t n = 1; n < entries.size() && !entries[n].empty(); ++n) {
        splitToArray(entries[n], ";", f);
        const auto field = [&](size_t i) { return i < f.size() ? f[i] : std::string(); };
        AdLinkArea area{field(1), scaledValue(field(2)), scaledValue(field(3)),
                        scaledValue(field(4)), scaledValue(field(5))};
        if (area.x + area.width > areaWidth || area.x + area.width < 0) area.width = 0;
        if (area.y + area.height > areaHeight || area.y + area.height < 0) area.height = 0;
        content.areas.push_back(std::move(area));
    }
    return content;
}

std::string HoveredAdLink(const std::vector<AdLinkArea>& areas, int64_t x, int64_t y) {
    std::string hovered;
    for (const AdLinkArea& a : areas)
        if (a.x < x && x < a.x + a.width && a.y < y && y < a.y + a.height) hovered = a.url;
    return hovered;
}

void ShowAdWindow(const std::string& adsText) {
    AdWindow ad;
    ad.content = ParseAdsText(adsText);
    const std::string& path = ad.content.picturePath;
    if (adsText.empty() || rt::fileSize(path) <= 0) {
        LogMessage(kLogCrit, "ERROR: Ads image is not available (missing '" + path + "').");
        return;
    }
    LogMessage(kLogVerb, "Ads image is '" + path + "'.");
    ad.window =
        OpenScaledWindow(sharedLayout, 0, 0, 500, 380, GetMainText(MainText::AdTitle),
                         rt::kWindowTool | rt::kWindowTitleBar | rt::kWindowScreenCentered, 0);
    if (ad.window == 0) return;
    SetWindowBackground(ad.window, 0xFFFFFF);
    sharedLayout.window = ad.window;
    const int64_t image = rt::rtImageLoad(-1, path);
    ad.picture = ScaledImageGadget(sharedLayout, 0, kBand, 500, 300, image, 0);
    ad.button = ScaledButtonGadget(sharedLayout, 180, 350, 140, 22, "please wait", 0);
    rt::rtGadgetDisable(ad.button, 1);
    const int64_t line = ScaledTextGadget(
        sharedLayout, 10, 5, 480, 30,
        GetMainTextEx(MainText::ServiceSuppliedBy, "PROVIDER", clientSettings.kessvoProviderName),
        0);
    rt::rtGadgetSetColor(line, rt::kColorBack, 0xFFFFFF);
    rt::rtGadgetSetName(ad.picture, kAdPicture);
    rt::rtGadgetSetName(ad.button, kAdButton);
    rt::rtWindowStayOnTop(ad.window, 1);
    rt::rtWindowActivate(ad.window);

    int64_t gadget = 0;
    int64_t start = rt::elapsedMs();
    do {
        pass(ad, start, kForcedWaitMs, MainText::PleaseWaitSeconds, &gadget);
    } while (!phaseOver(start, kForcedWaitMs));

    rt::rtGadgetDisable(ad.button, 0);
    rt::rtGadgetSetText(ad.button, GetMainText(MainText::Ok));
    ad.shownSeconds = -1;
    start = rt::elapsedMs();
    for (;;) {
        const int type = pass(ad, start, kAutomaticCloseMs, MainText::OkSeconds, &gadget);
        if (gadget == ad.button || phaseOver(start, kAutomaticCloseMs)) break;
        if (type == rt::kEventCloseWindow && rt::rtEventWindow() == ad.window) break;
    }
    rt::rtImageFree(image);
    rt::rtWindowClose(ad.window);
}

}  // namespace kv::client
