// The one event loop of the client's windows. A window builds its gadgets, tells its loop which
// handler answers which gadget, menu item or key, and runs it; the loop waits for events (it never
// sleeps) and handles what every window shares in one way:
//   - its own close box: the close handler (by default the loop ends); a close box of another
//     window is not this window's business;
//   - keys: onKey adds the window's shortcut for Escape, Return or Tab and answers its menu id;
//   - the application menu (withAppMenu): Quit as the close box, About shows the About box,
//     Preferences runs the window's handler;
//   - the hover state of canvas buttons (withCanvasButtons), looked at after every wait;
//   - a window that is gone (closed by the system, or a test) ends the loop.
// Loops nest: a modal dialog runs its own loop inside a handler of its parent's, and events of
// other windows that reach it meanwhile are dropped, as the parent's input is off.
//
// Main thread only. The loop keeps no reference to the window after run() returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace kv::client {

// Adds to `menu` the items that bind the application menu's About and Preferences entries to its
// window (ids kMenuAbout "About App" and kMenuPreferences " Preferences", with the leading blank).
// The entries, Quit included, read as the main table names them in the interface's language.
void addApplicationMenuItems(int64_t menu);

// Keys for onKey.
inline constexpr int kKeyTab = 9;
inline constexpr int kKeyReturn = 13;
inline constexpr int kKeyEscape = 27;

class WindowLoop {
  public:
    explicit WindowLoop(int64_t window) : window_(window) {}
    WindowLoop(const WindowLoop&) = delete;
    WindowLoop& operator=(const WindowLoop&) = delete;

    // A left click on `gadget` (a push or canvas button, a link).
    WindowLoop& onClick(int64_t gadget, std::function<void()> handler);
    // Every event of `gadget`, with its sub-type (kEventChange, kEventLeftDoubleClick, ...).
    WindowLoop& onEvent(int64_t gadget, std::function<void(int subType)> handler);
    // Every gadget event that no handler above took.
    WindowLoop& onOtherGadget(std::function<void(int64_t gadget, int subType)> handler);
    // Files or text dropped on `gadget` (rtDropKind, rtDropFiles tell what).
    WindowLoop& onDrop(int64_t gadget, std::function<void()> handler);
    // A menu item or shortcut of this id.
    WindowLoop& onMenu(int64_t id, std::function<void()> handler);
    // Adds the shortcut `key` -> `id` to the window and answers the id.
    WindowLoop& onKey(int key, int64_t id, std::function<void()> handler);
    // The window's close box (and Quit with withAppMenu). Without a handler the loop ends.
    WindowLoop& onClose(std::function<void()> handler);
    // The window was resized by the user.
    WindowLoop& onResize(std::function<void()> handler);
    // Runs after every wait, and at least every `everyMs` milliseconds: for work that is polled
    // (a worker's result, a countdown). The loop then waits with that bound instead of blocking.
    WindowLoop& onTick(int everyMs, std::function<void()> handler);
    // Quit closes, About shows the About box, Preferences runs `preferences` (none: ignored).
    WindowLoop& withAppMenu(std::function<void()> preferences = {});
    // The window has canvas buttons: their hover state follows the mouse.
    WindowLoop& withCanvasButtons();

    // Runs until end() or until the window is gone.
    void run();
    // Ends the loop after the handler that calls it returns.
    void end() { running_ = false; }
    bool running() const { return running_; }
    int64_t window() const { return window_; }

  private:
    void dispatch(int type);
    void dispatchGadget(int64_t gadget, int subType);
    void dispatchMenu(int64_t id);
    void close();
    void afterWait();
    int waitBound() const;

    int64_t window_;
    bool running_ = false;
    std::map<int64_t, std::function<void()>> clicks_;
    std::map<int64_t, std::function<void(int)>> events_;
    std::map<int64_t, std::function<void()>> drops_;
    std::map<int64_t, std::function<void()>> menus_;
    std::function<void(int64_t, int)> otherGadget_;
    std::function<void()> close_;
    std::function<void()> resize_;
    std::function<void()> tick_;
    int tickMs_ = -1;
    bool appMenu_ = false;
    std::function<void()> preferences_;
    bool canvasButtons_ = false;
};

// Lets the windows draw and take input while the caller waits for `done` (a worker's result),
// looking at it at least every `everyMs` milliseconds; `each` runs after every wait (a progress
// overlay's step). Events that arrive meanwhile are dropped: the caller's window has its input off.
void waitWhileBusy(const std::function<bool()>& done, int everyMs,
                   const std::function<void()>& each = {});

// Lets pending drawing and input be handled, without waiting for more. The events that come
// meanwhile are dropped, but for close requests, which stay for their windows' loops.
void handlePendingEvents();

}  // namespace kv::client
