// Windows with a fixed-position gadget area.
//
// The inner size is the size of the gadget area (without a menu bar). Positions are those of the
// outer frame on the screen. Gadgets created after rtWindowOpen go into the new window (see
// rtGadgetListUse to switch).
#pragma once

#include <cstdint>
#include <string>

namespace rt {

enum : int {
    kWindowInvisible = 0x1,
    kWindowSizeGadget = 0x2,  // resizable
    kWindowSystemMenu = 0x4,  // close box
    kWindowTitleBar = 0x8,
    kWindowMaximizeGadget = 0x10,
    kWindowMinimizeGadget = 0x20,
    kWindowScreenCentered = 0x40,
    kWindowBorderless = 0x80,
    kWindowWindowCentered = 0x100,  // centred on the parent
    kWindowTool = 0x800,            // small utility window
};

// Window states.
enum : int { kWindowNormal = 0, kWindowMaximize = 512, kWindowMinimize = 1024 };

// Opens a window at (x, y) with the given inner size. `parent` is a window (number or handle, as
// rtWindowNative returns it) or 0: the new window stays above it and may be centred on it.
// Returns the handle, 0 when no window could be opened (headless, bad arguments, wrong thread).
int64_t rtWindowOpen(int64_t number, int x, int y, int innerWidth, int innerHeight,
                     const std::string& title, int flags, int64_t parent = 0);

// Closes the window with its gadgets and menus. 0 on success, 77 when it is not a window.
int rtWindowClose(int64_t window);
bool rtWindowIsValid(int64_t window);

// The window's handle (usable wherever a window is expected), 0 when it is not a window.
int64_t rtWindowNative(int64_t window);

void rtWindowSetTitle(int64_t window, const std::string& title);
std::string rtWindowGetTitle(int64_t window);

// 1 hides, 0 shows.
void rtWindowHide(int64_t window, int hide);
bool rtWindowIsVisible(int64_t window);
// True once the window has drawn its content on screen since it was last shown: the window
// manager has mapped it and the toolkit has painted a frame. False for no window.
bool rtWindowIsDrawn(int64_t window);

// Minimum and maximum inner size; kGuiKeep keeps a limit, -1 removes it. A window smaller than
// the new minimum grows at once.
void rtWindowSizeLimits(int64_t window, int minWidth, int minHeight, int maxWidth, int maxHeight);

// Moves the outer frame to (x, y) and sets the inner size; kGuiKeep keeps a value.
void rtWindowResize(int64_t window, int x, int y, int innerWidth, int innerHeight);

int rtWindowInnerWidth(int64_t window);
int rtWindowInnerHeight(int64_t window);
int rtWindowPosX(int64_t window);
int rtWindowPosY(int64_t window);

// kWindowNormal, kWindowMaximize or kWindowMinimize (as the window manager reports it).
int rtWindowGetState(int64_t window);
void rtWindowSetState(int64_t window, int state);

// Makes a screen reader announce the window as the toolkit's message boxes are: an alert, named by
// its title, that says the text its text gadget `text` shows (its description) once, when it
// appears. Call it once the gadget holds its text.
void rtWindowSetAlert(int64_t window, int64_t text);

// 1 keeps the window above the others (and raises it), 0 back to the normal level.
void rtWindowStayOnTop(int64_t window, int onTop);

// Background colour 0xAABBGGRR (alpha ignored). rtWindowGetColor gives the colour set, or the
// theme's background when none was set; -1 when it is not a window.
void rtWindowSetColor(int64_t window, uint32_t colour);
int64_t rtWindowGetColor(int64_t window);

// The key window (as created: number or handle), -1 when none of the program's windows is.
int64_t rtWindowActive();
void rtWindowActivate(int64_t window);

// 1 blocks all user input of the window without greying it: clicks and typing do nothing and
// the close box is ignored; keyboard shortcuts are still delivered. 0 enables it again.
void rtWindowDisableInput(int64_t window, int disable);
bool rtWindowInputDisabled(int64_t window);

// Mouse position inside the gadget area; -1 when the mouse is outside it.
int rtWindowMouseX(int64_t window);
int rtWindowMouseY(int64_t window);

// Size of the screen the window is on (or of the default screen for 0).
int rtScreenWidth(int64_t window = 0);
int rtScreenHeight(int64_t window = 0);

}  // namespace rt
