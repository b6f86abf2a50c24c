// The toolkit's entries in the application frame's table: the contacts database opened at start
// and the program password gate.
#pragma once

namespace kv::client {

// Installs the toolkit's entries into the frame's table; the other entries stay as they are.
void installToolkitServices();

}  // namespace kv::client
