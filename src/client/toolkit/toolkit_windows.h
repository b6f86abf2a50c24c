// The toolkit's windows in the frame's tables: the advertisement window, the library progress
// window behind the progress record of every session, the busy overlay, and the program password
// dialog as the gate's prompt. Installed when the windows module starts with a display; without it
// the frame's own entries stay (progress only logged, the password asked on the terminal).
#pragma once

namespace kv::client {

void installToolkitWindows();

}  // namespace kv::client
