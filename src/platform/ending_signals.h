// Files that must not outlive the process when it is ended by a signal: the decrypted pages and
// parts a window writes into the temporary folder. A logout, a `kill` or Control+C of the
// terminal end a program with SIGTERM, SIGHUP or SIGINT, and the window's own clean-up never runs
// then.
//
// The paths are kept in a fixed table of slots prepared before the signal can come; the handler
// only calls unlink (async-signal-safe) on each listed path, then restores the default action
// and raises the signal again, so the process ends as the signal meant (its parent sees the
// signal). A signal that the process was started with ignored (nohup) stays ignored.
//
// Any thread may add and forget paths; a handler running on another thread never reads a slot
// while it is rewritten. At most kEndingSignalSlots paths are listed at a time; a path longer
// than kEndingSignalPathBytes - 1 is not listed.
#pragma once

#include <cstddef>
#include <string>

namespace rt {

inline constexpr size_t kEndingSignalSlots = 256;
inline constexpr size_t kEndingSignalPathBytes = 4096;

// Lists `path` for removal when SIGTERM, SIGINT or SIGHUP ends the process; installs the
// handlers on first use. False when the table is full or the path too long (it is then not
// removed on a signal; the caller's own clean-up still runs on a normal end).
bool removeOnEndingSignal(const std::string& path);

// Takes `path` off the list (once for each time it was listed). Call it when the file is
// removed or handed on.
void forgetOnEndingSignal(const std::string& path);

// The number of paths listed now.
size_t endingSignalPathCount();

}  // namespace rt
