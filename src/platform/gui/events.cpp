#include "platform/gui/events.h"

#include <chrono>
#include <thread>

#include "platform/gui/gui_internal.h"

namespace rt {

using namespace gui;

namespace {

int takeEvent() {
    GuiState& s = state();
    if (s.queue.empty()) {
        s.current = Event();
        return kEventNone;
    }
    s.current = std::move(s.queue.front());
    s.queue.pop_front();
    return s.current.type;
}

gboolean timeoutReached(gpointer data) {
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

// Lets GTK work until an event is queued or the time (ms, -1 = none) runs out.
void waitForQueue(int ms) {
    GuiState& s = state();
    if (!s.queue.empty()) return;
    bool timedOut = false;
    guint source = 0;
    if (ms >= 0) source = g_timeout_add(guint(ms), timeoutReached, &timedOut);
    while (s.queue.empty() && !timedOut) g_main_context_iteration(nullptr, TRUE);
    if (!timedOut && source) g_source_remove(source);
}

}  // namespace

int rtEventWait() {
    if (!rtGuiIsMainThread()) return kEventNone;
    if (!state().available) return takeEvent();
    waitForQueue(-1);
    return takeEvent();
}

int rtEventWaitTimeout(int ms) {
    if (!rtGuiIsMainThread()) return kEventNone;
    if (ms < 0) ms = 0;
    if (!state().available) {
        if (state().queue.empty()) rtSleepMs(ms);
        return takeEvent();
    }
    if (ms == 0) return rtEventPoll();
    waitForQueue(ms);
    return takeEvent();
}

int rtEventPoll() {
    if (!rtGuiIsMainThread()) return kEventNone;
    if (state().available) {
        // A bounded number of passes: a busy source must not keep the caller here for ever.
        for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i)
            g_main_context_iteration(nullptr, FALSE);
    }
    return takeEvent();
}

namespace {

// The current event of the windows' thread; an empty one for any other thread.
const Event& current() {
    static const Event none;
    return rtGuiIsMainThread() ? state().current : none;
}

}  // namespace

int rtEventSubType() {
    return current().subType;
}
int64_t rtEventObject() {
    return current().object;
}
int64_t rtEventMenuId() {
    return current().menuId;
}
int64_t rtEventWindow() {
    return current().window;
}
int rtDropKind() {
    return current().dropKind;
}
std::string rtDropFiles() {
    return current().dropFiles;
}

int rtEventPending() {
    return rtGuiIsMainThread() ? int(state().queue.size()) : 0;
}

void rtEventClear() {
    if (rtGuiIsMainThread()) state().queue.clear();
}

void rtEventPostClose(int64_t window) {
    if (WindowRec* w = findWindow(window)) postWindowEvent(w, kEventCloseWindow);
}

void rtSleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace rt
