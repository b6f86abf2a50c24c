// Steps for a modal dialog whose work takes a while (a detection, a request): each step waits
// until its condition holds, polled from a timer of the toolkit's loop, so a step never runs
// while the dialog is still busy with the previous one. A condition that never holds within the
// limit ends the run with Escape in the active window, so that a failing test never hangs.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"

namespace kvtest {

class GuardedSteps {
  public:
    void when(std::function<bool()> ready, std::function<void()> step) {
        steps_.push_back({std::move(ready), std::move(step)});
    }
    void then(std::function<void()> step) {
        when([] { return true; }, std::move(step));
    }
    void start() { g_timeout_add(100, &GuardedSteps::tick, this); }
    size_t ran() const { return next_; }
    ~GuardedSteps() { g_source_remove_by_user_data(this); }

  private:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> run;
    };
    static gboolean tick(gpointer data) {
        auto* s = static_cast<GuardedSteps*>(data);
        if (s->busy_) return G_SOURCE_CONTINUE;  // a step's own box or wait is running
        if (s->next_ < s->steps_.size() && ++s->waited_ < kLimitTicks) {
            if (!s->steps_[s->next_].ready()) return G_SOURCE_CONTINUE;
            s->waited_ = 0;
            s->busy_ = true;
            s->steps_[s->next_++].run();
            s->busy_ = false;
            return G_SOURCE_CONTINUE;
        }
        if (s->next_ < s->steps_.size()) ADD_FAILURE() << "step " << s->next_ << " never ready";
        s->next_ = s->steps_.size();
        const int64_t active = rt::rtWindowActive();
        if (active != -1) rt::rtTestKey(active, 27);
        return ++s->extra_ < 20 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    static constexpr int kLimitTicks = 300;  // 30 s
    std::vector<Step> steps_;
    size_t next_ = 0;
    int waited_ = 0;
    int extra_ = 0;
    bool busy_ = false;
};

}  // namespace kvtest
