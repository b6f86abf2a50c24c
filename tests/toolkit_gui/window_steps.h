// Helpers of the toolkit's window tests: steps run from the toolkit's loop while a window's own
// loop waits, and screenshots saved under the build folder's screenshots/.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/gui/test_hooks.h"
#include "toolkit_gui/screenshots.h"

namespace kvtest {

// Runs `step` from the toolkit's loop after `ms`.
inline void later(int ms, std::function<void()> step) {
    auto* held = new std::function<void()>(std::move(step));
    g_timeout_add(
        guint(ms),
        [](gpointer data) -> gboolean {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
            return G_SOURCE_REMOVE;
        },
        held);
}

inline void screenshot(int64_t window, const std::string& name) {
    EXPECT_EQ(rt::rtTestScreenshot(window, screenshotPath(name)), 0) << name;
}

}  // namespace kvtest
