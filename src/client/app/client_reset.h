// Putting the client back into the unconfigured state: the next start runs the configuration
// wizard again.
#pragma once

namespace kv::client {

// Mode 0 clears the account values of the settings and saves them; mode 1 deletes the settings
// file and the contacts database. Both remove the personal identity file first, then start the
// program anew and end this one (through resetEndsProgram). Returns only when the identity file
// could not be removed, after the library's error has been shown; nothing has changed then.
int ResetClientIdentity(int mode);

// How a completed reset ends the running program: EndProgram(0) unless replaced.
using ResetEnd = void (*)();
void setResetEnd(ResetEnd end);
// Ends the program as a completed reset does (also after a reset that could not be done).
void endAfterReset();

}  // namespace kv::client
