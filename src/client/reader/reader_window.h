// The reading window: one received container (option "i") opened, shown as its header and body
// pages above the attachment list, and served until the user closes it.
#pragma once

namespace kv::client {

// Opens the container of option "i" and runs the window until it is closed. 0 when the window
// ran; 1 when the container could not be shown (its box was shown) or there is no display.
int kessvoOpen();

}  // namespace kv::client
