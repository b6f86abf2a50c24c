// The process's surroundings: environment variables, home and temporary folders, host and login
// names, and the umask.
#pragma once

#include <string>

namespace rt {

// Value of an environment variable; the empty text when it is unset. `isSet` (if given) tells
// an unset variable from an empty one.
std::string getEnv(const char* name, bool* isSet = nullptr);

// The current user's home folder: $HOME when set and not empty, else the password database entry
// of the real user id; the empty text when neither gives one. Returned as found (no slash added).
std::string homeFolder();

// The system's temporary folder: $TMPDIR when it is an absolute path, else "/tmp". No slash added.
std::string systemTempFolder();

// gethostname; false (and the empty text) when the system gives none.
bool hostName(std::string* out);

// getlogin_r; false (and the empty text) when the system gives none.
bool loginName(std::string* out);

// The process umask as the shell command "umask" prints it (four octal digits, e.g. "0022"),
// read from /proc/self/status without changing it; the empty text when it cannot be read.
std::string umaskText();

// The process umask as a number (e.g. 022), or -1 when it cannot be read.
int processUmask();

}  // namespace rt
