// Steps run, in order, while a modal dialog waits for the user: each from a timer of the
// toolkit's own loop, as the dialog's event loop lets the toolkit work. The last step should end
// the dialog; if none does, Escape is pressed in the active window after the last one so that a
// failing test never hangs.
#pragma once

#include <glib.h>

#include <functional>
#include <vector>

#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"

namespace kvtest {

class DialogScript {
  public:
    void then(std::function<void()> step) { steps_.push_back(std::move(step)); }
    void start(int intervalMs = 250) {
        g_timeout_add(guint(intervalMs), &DialogScript::tick, this);
    }
    size_t ran() const { return next_; }
    // Stops the timer (call before the script goes out of scope).
    ~DialogScript() { g_source_remove_by_user_data(this); }

  private:
    static gboolean tick(gpointer data) {
        auto* s = static_cast<DialogScript*>(data);
        if (s->next_ < s->steps_.size()) {
            s->steps_[s->next_++]();
            return G_SOURCE_CONTINUE;
        }
        const int64_t active = rt::rtWindowActive();
        if (active != -1) rt::rtTestKey(active, 27);
        return ++s->extra_ < 20 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }
    std::vector<std::function<void()>> steps_;
    size_t next_ = 0;
    int extra_ = 0;
};

}  // namespace kvtest
