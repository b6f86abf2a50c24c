// The one way window tests drive a window whose loop the test sits in: steps, each an action
// that runs from the toolkit's loop once its condition holds (the gadget exists, the box was
// shown, the file is there), never after a fixed time, so a busy machine only makes them slower.
//
//   kvtest::Steps steps;
//   steps.when([] { return rt::rtTestGadget("btnSave") != 0; },
//              [] { EXPECT_TRUE(rt::rtTestClick("btnSave")); });
//   steps.then([] { ... });  // once the window's loop has taken every event of the step before
//   steps.start();
//   runTheWindow();           // returns when a step closed the window
//   EXPECT_EQ(steps.ran(), 2u);
//
// Promises:
// - Steps run in the order added, one at a time, each at most once, on the toolkit's thread. A
//   step's action may add further steps (what to do next can depend on what it found).
// - Busy guard: while an action runs (and any loop it runs itself: a box, rtTestSettleUntil, a page
//   evaluation), no other step and no watchdog runs.
// - Watchdog: a condition that does not hold within the limit (kWaitLimitMs, counted from the
//   step before) fails the test with a message naming the step (its number and its place in the
//   test file) and the steps left out; the window is then closed (Escape, then its close box) so
//   that the test ends. A window still open the limit after the last step is failed and closed
//   alike.
// - Polling stops when the object goes out of scope (declare it before the window runs).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/events.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "support/wait_limit.h"

namespace kvtest {

class Steps {
  public:
    using Condition = std::function<bool()>;
    using Action = std::function<void()>;

    explicit Steps(int limitMs = kWaitLimitMs) : limitUs_(gint64(limitMs) * 1000) {}
    ~Steps() { stop(); }
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;

    // `action` runs once `ready` holds; `ready` is asked again at every poll, so it may read the
    // window's state freely.
    Steps& when(Condition ready, Action action,
                std::source_location where = std::source_location::current()) {
        steps_.push_back({std::move(ready), std::move(action), place(where)});
        return *this;
    }
    // `action` runs once the window's loop has taken every event the steps before made (clicks
    // and keys are queued; the window handles them in its own loop).
    Steps& then(Action action, std::source_location where = std::source_location::current()) {
        return when([] { return rt::rtEventPending() == 0; }, std::move(action), where);
    }
    // The window the watchdog closes; by default the active window.
    Steps& closes(std::function<int64_t()> window) {
        window_ = std::move(window);
        return *this;
    }

    void start() {
        stop();
        since_ = g_get_monotonic_time();
        source_ = g_timeout_add(kPollMs, &Steps::tick, this);
    }
    void stop() {
        if (source_ != 0) g_source_remove(source_);
        source_ = 0;
    }

    size_t ran() const { return next_; }
    bool finished() const { return next_ == steps_.size() && !gaveUp_; }

  private:
    struct Step {
        Condition ready;
        Action action;
        std::string place;
    };
    static std::string place(const std::source_location& where) {
        std::string file = where.file_name();
        const size_t slash = file.rfind('/');
        if (slash != std::string::npos) file.erase(0, slash + 1);
        return file + ":" + std::to_string(where.line());
    }

    static gboolean tick(gpointer data) {
        auto* self = static_cast<Steps*>(data);
        if (self->busy_) return G_SOURCE_CONTINUE;
        self->busy_ = true;
        self->poll();
        self->busy_ = false;
        return G_SOURCE_CONTINUE;
    }

    void poll() {
        const gint64 now = g_get_monotonic_time();
        if (gaveUp_ || next_ == steps_.size()) {
            if (now - since_ < limitUs_) return;
            if (!gaveUp_) {
                ADD_FAILURE() << "the window was still open " << limitUs_ / 1000000
                              << " s after its last step (" << lastPlace() << ")";
                gaveUp_ = true;
            }
            closeWindow(now);
            return;
        }
        if (steps_[next_].ready()) {
            // A copy: the action may add steps, which moves the list.
            const Action action = steps_[next_++].action;
            action();
            since_ = g_get_monotonic_time();
            return;
        }
        if (now - since_ < limitUs_) return;
        ADD_FAILURE() << "step " << next_ + 1 << " of " << steps_.size() << " ("
                      << steps_[next_].place << ") never became ready within " << limitUs_ / 1000000
                      << " s; steps " << next_ + 1 << " to " << steps_.size() << " left out";
        gaveUp_ = true;
        since_ = now - limitUs_;
        closeWindow(now);
    }

    std::string lastPlace() const { return steps_.empty() ? "no steps" : steps_.back().place; }

    // Escape first (what a user tries), the close box when the window ignores it; a few times,
    // as a box of the window may take the first ones.
    void closeWindow(gint64 now) {
        if (now - lastClose_ < kCloseGapUs) return;
        lastClose_ = now;
        const int64_t window = window_ ? window_() : rt::rtWindowActive();
        const int64_t target =
            window > 0 && rt::rtWindowIsValid(window) ? window : rt::rtWindowActive();
        // A box on screen takes the keys before any window under it.
        if (rt::rtTestBoxKey(27)) {
            if (closeTries_++ > kCloseTries) stop();
            return;
        }
        if (target == -1 || target == 0) return;
        if (closeTries_++ % 2 == 0)
            rt::rtTestKey(target, 27);
        else
            rt::rtTestCloseBox(target);
        if (closeTries_ > kCloseTries) stop();
    }

    static constexpr guint kPollMs = 20;
    static constexpr gint64 kCloseGapUs = 500 * 1000;
    static constexpr int kCloseTries = 40;

    std::vector<Step> steps_;
    std::function<int64_t()> window_;
    gint64 limitUs_;
    gint64 since_ = 0;
    gint64 lastClose_ = 0;
    size_t next_ = 0;
    guint source_ = 0;
    int closeTries_ = 0;
    bool busy_ = false;
    bool gaveUp_ = false;
};

}  // namespace kvtest
