// Conditions the compose window's tests wait for: the window runs and its editor page answers.
#pragma once

#include <cstdint>

#include "client/compose/compose_window.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/web_view.h"

namespace kvtest {

// The compose window is open and its editor page has loaded the editor (typing before that
// would be lost).
inline bool composeEditorReady() {
    if (kv::client::composeWindowHandle() == 0) return false;
    bool ok = false;
    return rt::rtWebEvalSync(rt::rtTestGadget(kv::client::kComposeEditor), "typeof CKEDITOR", 2000,
                             &ok) == "object";
}

}  // namespace kvtest
