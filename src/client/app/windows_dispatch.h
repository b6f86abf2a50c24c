// The windows Main hands control to: the reading window, the compose window and the settings
// dialog. Their subsystems install their entry points at start-up; until a window is installed,
// its entry shows that it is not available and reports failure.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// What pre-fills the compose window when it is opened from the command line.
struct ComposePrefill {
    std::string body;  // HTML
    std::string subject;
    std::string recipients;
    std::string files;  // the attachment list (JSON object of paths)
    int64_t reminderDays = 3;
};

inline ComposePrefill composePrefill;

struct WindowEntryPoints {
    // The reading window for the container of option "i". 0 when it ran.
    int (*kessvoOpen)();
    // The compose window (pre-filled from composePrefill). 0 when it ran.
    int (*kessvoCompose)();
    // The settings dialog (parent window, -1 none). 0 when it ran.
    int (*kessvoConfig)(int64_t parentWindow);
};

WindowEntryPoints& windowEntryPoints();

// Installs the entry points of the window subsystems; null entries keep what is there.
void installWindowEntryPoints(const WindowEntryPoints& entries);

}  // namespace kv::client
