// The one event queue of the program's windows.
//
// GTK signal handlers append events; the waits below take them out one at a time, in order, for
// every window of the program (a loop does not choose a window). The event taken last is the
// current event that the accessors read.
#pragma once

#include <cstdint>
#include <string>

namespace rt {

// Event types.
enum : int {
    kEventNone = 0,
    kEventMenu = 1,         // menu item, keyboard shortcut or application menu entry
    kEventCloseWindow = 2,  // the close box; the window stays open until rtWindowClose
    kEventGadget = 3,
    kEventRepaint = 4,
    kEventMoveWindow = 5,
    kEventSizeWindow = 6,
    kEventActivateWindow = 7,
    kEventDeactivateWindow = 8,
    kEventMinimizeWindow = 12,
    kEventGadgetDrop = 15,  // something was dropped on a gadget (rtDropKind, rtDropFiles)
};

// Sub-types of gadget events.
enum : int {
    kEventLeftClick = 0,
    kEventRightClick = 1,
    kEventLeftDoubleClick = 2,
    kEventRightDoubleClick = 3,
    kEventFocus = 14,
    kEventLostFocus = 15,
    kEventDeleteKey = 16,  // Delete pressed on the selected rows of a list
    kEventChange = 768,    // text edited by the user, panel switched, combo choice changed
};

// Menu ids of the application menu.
enum : int64_t { kMenuPreferences = -2, kMenuAbout = -3, kMenuQuit = -4 };

// Kinds of dropped data.
enum : int { kDropFiles = 1 };

// Waits until an event arrives and returns its type. Headless, returns kEventNone at once.
int rtEventWait();

// Waits at most `ms` milliseconds; kEventNone when none arrived.
int rtEventWaitTimeout(int ms);

// Handles what the toolkit has pending without blocking and returns the next event, or
// kEventNone.
int rtEventPoll();

// Accessors of the current event.
int rtEventSubType();
int64_t rtEventObject();    // the gadget of a gadget or drop event
int64_t rtEventMenuId();    // the id of a menu event
int64_t rtEventWindow();    // the window the event belongs to (number or handle, as created)
int rtDropKind();           // kDropFiles for a file drop, 0 otherwise
std::string rtDropFiles();  // dropped paths, separated by line feeds

// Whether the current event, of type `type`, is the close box of `window`. The queue serves every
// window, so a loop that waits for its own window's close must not take another window's.
inline bool rtEventClosesWindow(int type, int64_t window) {
    return type == kEventCloseWindow && rtEventWindow() == window;
}

// Number of events waiting in the queue.
int rtEventPending();

// Drops every waiting event.
void rtEventClear();

// Queues a close request of `window` (number or handle), as its close box does: for a request
// that was taken from the queue before the window's loop could see it.
void rtEventPostClose(int64_t window);

// Pauses the calling thread (it handles no events meanwhile).
void rtSleepMs(int ms);

}  // namespace rt
