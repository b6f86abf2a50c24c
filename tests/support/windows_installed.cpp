// Linked into test programs that carry the window code themselves: its table stands in for the
// module the program loads, so boxes shown by the frame reach the window layer's test hooks.
#include "client/app/windows_module.h"

namespace {

const bool windowsInstalled = (kv::client::installWindowsModule(kessvoWindowsModule()), true);

}  // namespace
