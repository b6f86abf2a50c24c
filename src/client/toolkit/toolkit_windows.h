// The toolkit's windows in the frame's tables: the advertisement window, the library progress
// window behind the progress record of every session, the busy overlay, the program password
// dialog as the gate's prompt, and the settings' font as the shared layout's font. Installed when
// the windows module starts with a display; without it the frame's own entries stay (progress only
// logged, the password asked on the terminal, no font).
#pragma once

#include <cstdint>

namespace kv::client {

// The configuration wizard's fonts ("Lucida Grande" 9, 11 and 15 bold), loaded once with the
// toolkit's windows; 0 until then.
extern int64_t wizardFonts[3];

void installToolkitWindows();

}  // namespace kv::client
