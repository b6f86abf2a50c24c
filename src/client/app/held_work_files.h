// The program's named work files on their way somewhere else: a created container lies in the
// private temporary folder, under a name, from the moment the library completes it until it is
// saved where the user chose, kept in the outbox or sent. Such a file must not outlive the
// program that made it, however that program ends:
// - An ending signal (SIGTERM, SIGINT, SIGHUP) removes it: its names are listed with the
//   program's handlers (ending_signals.h) before they exist.
// - After SIGKILL or a power loss nothing runs to remove it; the next start does
//   (removeAbandonedWorkFiles). Whether its maker still runs is decided by a lock, never by a
//   process number: while the file is held, this process keeps it open with a shared flock(),
//   which the system drops with the last descriptor, however the process ends. A sweep that takes
//   the exclusive lock knows that no running program holds the file, whatever the process numbers
//   say (another pid namespace sharing the folder, a number used again), and removes it while it
//   holds that lock.
// - The maker holds it the moment the library's call that named it returns, before anything else
//   (the logout's round trip comes after), and gives it its final name only then. For the
//   instant between the library's naming and the hold, a file still under the name the library
//   gave it is left alone for kNamingGraceSeconds after that naming (its status change time,
//   which a link or rename sets); the age of its content (a long upload between writing and
//   naming) does not count. Under any other name it was held before it got that name, so an
//   unheld one goes at once.
//
// Any thread. A file is held at most once; the lock goes with the file when it is renamed or
// moved on the same file system.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// A container a compose window creates is named "kessvo_TNR-<pid>-<n>-<letters>.kvc" in the
// temporary folder while the library composes it, then "kessvo_<transaction ids>.kvc" (compose/
// create_container.h): both match "kessvo_*.kvc", and no other start sweeps them by another rule.
inline constexpr const char* kCreatedContainerPattern = "kessvo_*.kvc";
inline constexpr const char* kCreatedContainerTempPrefix = "kessvo_TNR-";

// How long after the library named a file a sweep leaves it alone though no program holds it: far
// longer than the moment between a library call naming it and its maker's hold, on any loaded
// machine. A leftover of a maker killed in that moment goes at a start after that.
inline constexpr int64_t kNamingGraceSeconds = 10 * 60;

// Takes the shared lock on the regular file at `path` (never through a link) and keeps it until
// releaseWorkFile. The file must be listed for removal at an ending signal already (before it
// was created). False when it cannot be opened or locked.
bool holdWorkFile(const std::string& path);

// The held file at `from` takes the name `to` in the same folder, never replacing an entry there
// (rt::nameWithoutReplacing): `to` is listed for removal at an ending signal before it exists and
// `from` taken off once gone. False (nothing changed, `to` not listed) when it cannot be named.
bool renameHeldWorkFile(const std::string& from, const std::string& to);

// The file at `path` is handed on (moved to the user's file, kept, sent and removed): its lock
// is dropped and it is taken off the ending-signal list. Nothing for a path not held or listed.
void releaseWorkFile(const std::string& path);

// Whether a running program (this one included) holds the regular file at `path`: its exclusive
// lock cannot be taken now.
bool workFileHeld(const std::string& path);

// Removes from `folder` the regular files of this user whose names match `pattern` (fnmatch) and
// that no running program holds (the exclusive lock taken, the file removed under it); a name
// that starts with `namingPrefix` (the library's name for it; "" for none) only once it got that
// name at least kNamingGraceSeconds before `now` (seconds since the epoch). Each one removed is
// logged. The number removed.
int removeAbandonedWorkFiles(const std::string& folder, const char* pattern,
                             const std::string& namingPrefix, int64_t now);

}  // namespace kv::client
