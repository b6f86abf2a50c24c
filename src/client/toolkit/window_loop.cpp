/*
 * Registration fills maps keyed by gadget or menu id and a few single handlers, returning the loop
 * so that calls chain. run() waits, dispatch() reads the event's details and picks the handler,
 * and afterWait() does the canvas and tick work if loop and window are still alive. Handlers end
 * the loop through running_. waitWhileBusy and handlePendingEvents pump events without a loop
 * object and call no registered handler.
 */
#include "client/toolkit/window_loop.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "client/app/client_texts.h"
#include "client/app/frame_misc.h"
#include "client/toolkit/canvas_buttons.h"
#include "platform/gui/events.h"
#include "platform/gui/menus.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

// How often the hover state of canvas buttons is looked at when nothing else asks for a bound:
// quick enough that a hover follows the mouse.
constexpr int kPollMs = 50;

}  // namespace

// A second registration for the same gadget replaces the first. A handler must not replace itself
// while it runs, because dispatch calls the stored function in place.
WindowLoop& WindowLoop::onClick(int64_t gadget, std::function<void()> handler) {
    clicks_[gadget] = std::move(handler);
    return *this;
}

WindowLoop& WindowLoop::onEvent(int64_t gadget, std::function<void(int)> handler) {
    events_[gadget] = std::move(handler);
    return *this;
}

WindowLoop& WindowLoop::onOtherGadget(std::function<void(int64_t, int)> handler) {
    otherGadget_ = std::move(handler);
    return *this;
}

WindowLoop& WindowLoop::onDrop(int64_t gadget, std::function<void()> handler) {
    drops_[gadget] = std::move(handler);
    return *this;
}

WindowLoop& WindowLoop::onMenu(int64_t id, std::function<void()> handler) {
    menus_[id] = std::move(handler);
    return *this;
}

// The shortcut arrives as a menu event with this id, so a menu item with the same id shares the
// handler.
WindowLoop& WindowLoop::onKey(int key, int64_t id, std::function<void()> handler) {
    rt::rtShortcutAdd(window_, key, id);
    return onMenu(id, std::move(handler));
}

WindowLoop& WindowLoop::onClose(std::function<void()> handler) {
    close_ = std::move(handler);
    return *this;
}

WindowLoop& WindowLoop::onResize(std::function<void()> handler) {
    resize_ = std::move(handler);
    return *this;
}

WindowLoop& WindowLoop::onTick(int everyMs, std::function<void()> handler) {
    // Zero or a negative period becomes 1 ms, which keeps it apart from the -1 that means waiting
    // without a bound.
    tickMs_ = std::max(1, everyMs);
    tick_ = std::move(handler);
    return *this;
}

WindowLoop& WindowLoop::withAppMenu(std::function<void()> preferences) {
    appMenu_ = true;
    preferences_ = std::move(preferences);
    return *this;
}

WindowLoop& WindowLoop::withCanvasButtons() {
    canvasButtons_ = true;
    return *this;
}

// The shorter period wins: a 200 ms tick with canvas buttons waits at most 50 ms, a 20 ms tick
// stays at 20, and with neither the result is -1 and run() blocks.
int WindowLoop::waitBound() const {
    int bound = tick_ ? tickMs_ : -1;
    if (canvasButtons_) bound = bound < 0 ? kPollMs : std::min(bound, kPollMs);
    return bound;
}

void WindowLoop::run() {
    // Set here, so an end() called before run() has no effect.
    running_ = true;
    // Taken once: a tick or canvas buttons added by a handler during the run do not shorten the
    // waits.
    const int bound = waitBound();
    while (running_) {
        const int type = bound < 0 ? rt::rtEventWait() : rt::rtEventWaitTimeout(bound);
        dispatch(type);
        // The handler may have closed the window, so this comes before afterWait() touches it.
        if (!rt::rtWindowIsValid(window_)) break;
        if (running_) afterWait();
    }
    running_ = false;
}

void WindowLoop::dispatch(int type) {
    switch (type) {
        case rt::kEventGadget:
            dispatchGadget(rt::rtEventObject(), rt::rtEventSubType());
            break;
        case rt::kEventGadgetDrop:
            if (auto it = drops_.find(rt::rtEventObject()); it != drops_.end()) it->second();
            break;
        case rt::kEventMenu:
            dispatchMenu(rt::rtEventMenuId());
            break;
        case rt::kEventCloseWindow:
            if (rt::rtEventWindow() == window_) close();
            break;
        case rt::kEventSizeWindow:
            if (resize_ && rt::rtEventWindow() == window_) resize_();
            break;
        default:
            break;
    }
}

void WindowLoop::dispatchGadget(int64_t gadget, int subType) {
    // An onEvent handler takes precedence over onClick for the same gadget. A gadget with a click
    // handler also swallows its other sub-types, which do not reach onOtherGadget.
    if (auto it = events_.find(gadget); it != events_.end()) {
        it->second(subType);
        return;
    }
    if (auto it = clicks_.find(gadget); it != clicks_.end()) {
        if (subType == rt::kEventLeftClick) it->second();
        return;
    }
    if (otherGadget_) otherGadget_(gadget, subType);
}

void WindowLoop::dispatchMenu(int64_t id) {
    // The window's own handlers come first, so onMenu with the Quit, About or Preferences id
    // overrides the shared behaviour.
    if (auto it = menus_.find(id); it != menus_.end()) {
        it->second();
        return;
    }
    if (!appMenu_) return;
    if (id == rt::kMenuQuit) close();
    if (id == rt::kMenuAbout) ShowAbout();
    if (id == rt::kMenuPreferences && preferences_) preferences_();
}

// With a close handler the loop goes on unless that handler calls end() or the window goes away,
// which lets it refuse to close.
void WindowLoop::close() {
    if (close_)
        close_();
    else
        end();
}

void WindowLoop::afterWait() {
    if (canvasButtons_ && rt::rtWindowIsValid(window_)) HandleCanvasButtons(window_);
    // running_ was true on entry; it is looked at again in case the canvas step ended the loop.
    if (tick_ && running_) tick_();
}

void waitWhileBusy(const std::function<bool()>& done, int everyMs,
                   const std::function<void()>& each) {
    // When `done` already holds, nothing waits and `each` does not run; otherwise `each` also runs
    // after the last wait.
    while (!done()) {
        rt::rtEventWaitTimeout(std::max(1, everyMs));
        if (each) each();
    }
}

void handlePendingEvents() {
    // Clicks and keys that came while the program was busy are dropped. A close request is not:
    // one made while a window was being drawn for the first time (a reading window whose page is
    // large) would be lost, and the window would stay open, its program running, after the user
    // closed it.
    std::vector<int64_t> closed;
    for (int type; (type = rt::rtEventPoll()) != rt::kEventNone;)
        if (type == rt::kEventCloseWindow) closed.push_back(rt::rtEventWindow());
    // Posted only once the queue is empty, since posting inside the polling loop could bring the
    // same request back without end.
    for (const int64_t window : closed) rt::rtEventPostClose(window);
}

void addApplicationMenuItems(int64_t menu) {
    // The ids bind the entries; the user reads them in the interface's language.
    rt::rtMenuSetApplicationLabels(GetMainText(MainText::MenuAbout),
                                   GetMainText(MainText::MenuPreferences),
                                   GetMainText(MainText::MenuQuit));
    rt::rtMenuAddItem(menu, rt::kMenuAbout, "About App");
    rt::rtMenuAddItem(menu, rt::kMenuPreferences, " Preferences");
}

}  // namespace kv::client
