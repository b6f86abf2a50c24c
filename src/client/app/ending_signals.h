// The program's own handlers for the files it must name while it runs and that must not outlive
// it when it is ended by a signal: the decrypted pages and parts a window writes into the
// temporary folder for the web engine, the editor's page, opened attachments, and the program's
// private work folders. A logout, a `kill` or Control+C of the terminal end a program with
// SIGTERM, SIGHUP or SIGINT, and the program's own clean-up never runs then. These handlers are
// the program's alone: the library installs no handler in the processes that load it and names
// nothing it would need removed (see include/kessvo.h), and the library loaded into this program
// keeps its own copy of the shared code, which lists nothing here.
//
// A path is listed before what it names is created, so there is no moment in which the file
// exists and a signal would leave it behind. The paths are kept in a fixed table of slots. The
// handlers are installed on first use, in front of the action each signal had, and stay:
// - Where that action was the default one, the signal ends the process: the handler removes each
//   listed path with async-signal-safe calls only (a file or link by unlink, a folder with
//   everything in it, at most kEndingSignalFolderDepth levels deep) and raises the signal again at
//   its default action, so the process ends as the signal meant (its parent sees the signal).
// - Where a handler was in place before (a toolkit's, say), the signal is that handler's: it gets
//   it with the sender's siginfo and the interrupted context, and nothing is removed, since the
//   process may go on. Only if that handler leaves the signal to end the process (it restores the
//   default action and raises the signal again) do the listed paths go first.
// - A signal that the process was started with ignored (nohup) stays ignored.
//
// Any thread may add and forget paths; a handler running on another thread never reads a slot
// while it is rewritten, and a slot a handler emptied is free again. Handlers on several threads
// (a second signal while the first is being handled) remove one after the other, and none ends the
// process before the removals of the one that came first are done. At most kEndingSignalSlots
// paths are listed at a time; a path longer than kEndingSignalPathBytes - 1 is not listed.
//
// The program's way with SIGXFSZ is set here too, for the same reason: the process is its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::client {

inline constexpr size_t kEndingSignalSlots = 256;
inline constexpr size_t kEndingSignalPathBytes = 4096;
// Far deeper than a work folder grows; what lies deeper is left where it is.
inline constexpr size_t kEndingSignalFolderDepth = 8;

// Lists `path` (a file, or a folder that goes with all it holds) for removal when SIGTERM, SIGINT
// or SIGHUP ends the process; installs the handlers on first use. Call it before the file is
// created. False when the table is full or the path too long (it is then not removed on a
// signal; the caller's own clean-up still runs on a normal end).
bool removeOnEndingSignal(const std::string& path);

// Takes `path` off the list (once for each time it was listed; a "/" at the end counts for
// nothing). Call it when the file is removed or handed on.
void forgetOnEndingSignal(const std::string& path);

// The number of paths listed now.
size_t endingSignalPathCount();

// Writes `bytes` to a new file at `path`, mode 0600, listed for removal at an ending signal before
// it exists: never over an entry standing there, never through a link. 0; 70 when it cannot be
// created or written (then nothing stays at `path` and the listing is taken back).
int writeListedFile(const std::string& path, std::string_view bytes);

// Makes this table the one the shared code lists its files in (platform/ending_signal_list.h):
// the program's work folders are then listed before they are made. Called once at the
// program's start, before any work folder is made.
void installEndingSignalList();

// Makes a write beyond the file-size limit (RLIMIT_FSIZE) fail with EFBIG, so that it takes the
// writer's error path like a full disk, instead of ending the program with SIGXFSZ. Left alone
// when the program was started with SIGXFSZ handled or ignored. The program's own setting: the
// library leaves this signal to its host.
void ignoreFileSizeSignal();

}  // namespace kv::client
