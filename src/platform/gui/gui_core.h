// Start-up and common values of the windowing layer (GTK 3 and WebKitGTK).
//
// Windows, gadgets, menus, images and fonts are addressed by a number that the caller chooses
// (0 up to kGuiHandleBase - 1) or, when created with number -1, by the handle that creation
// returns. Handles start at kGuiHandleBase, grow for the whole run and are never given twice, so
// a stale handle never names a newer object. A creation with a number returns the object's handle
// too (never 0 on success); both address the object, and its events carry the number.
//
// Everything that touches windows runs on the thread that called rtGuiInit; calls from any other
// thread fail (0, -1 or an empty text) and change nothing. Images, fonts and drawing work without
// a display.
#pragma once

#include <cstdint>
#include <string>

namespace rt {

constexpr int64_t kGuiHandleBase = 0x10000000;
// Passed for a coordinate or size that should stay as it is.
constexpr int kGuiKeep = -0xffff;

// Initialises the toolkit on the calling thread, which becomes the windows' thread. Returns true
// when a display is available and windows can be opened; false means headless use (no windows,
// message boxes on standard error). A second call returns the first call's answer. With a
// display, every program started from then on (platform/process.h) gets the start-up notification
// id of rtStartupNotificationId in DESKTOP_STARTUP_ID.
bool rtGuiInit();

// True after a successful rtGuiInit: windows can be opened.
bool rtGuiAvailable();

// In command-line mode message boxes print to standard error and take their default answer even
// when a display is available.
void rtGuiSetCommandLineMode(bool on);

// No display, or command-line mode: boxes and choosers do not wait for a user.
bool rtGuiHeadless();

// True on the windows' thread (the thread of rtGuiInit), or before rtGuiInit on any thread.
bool rtGuiIsMainThread();

// Name used for the application menu and window classes ("kessvo" unless set).
void rtGuiSetAppName(const std::string& name);
const std::string& rtGuiAppName();

// The start-up notification id ("NAME_TIME<time>") a program started now for the user's last
// action here is given in DESKTOP_STARTUP_ID, so that its first window comes in front with the
// focus, as the answer to that action: without it the window manager takes a window of another
// program for one that wants no focus and puts it behind this program's. "" without a display
// or before the user did anything.
std::string rtStartupNotificationId();

// Closes every window and frees every menu, image and font. The toolkit stays initialised.
void rtGuiReleaseAll();

// Colours are 0xAABBGGRR: red in the lowest byte, alpha in the highest.
constexpr uint32_t rtColorRgb(int red, int green, int blue) {
    return uint32_t(red & 255) | uint32_t(green & 255) << 8 | uint32_t(blue & 255) << 16;
}
constexpr uint32_t rtColorRgba(int red, int green, int blue, int alpha) {
    return rtColorRgb(red, green, blue) | uint32_t(alpha & 255) << 24;
}
constexpr int rtColorRed(uint32_t c) {
    return int(c & 255);
}
constexpr int rtColorGreen(uint32_t c) {
    return int(c >> 8 & 255);
}
constexpr int rtColorBlue(uint32_t c) {
    return int(c >> 16 & 255);
}
constexpr int rtColorAlpha(uint32_t c) {
    return int(c >> 24 & 255);
}

}  // namespace rt
