// Small services of the client frame: clean-up of temporary files left by earlier runs, the
// About box and the administrator's creation policy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::client {

// Appends folder + name of every plain file in `folder` whose name matches the shell pattern
// (case-sensitive). A folder that cannot be listed adds nothing.
void ListFilesInFolder(const std::string& folder, const std::string& pattern,
                       std::vector<std::string>& list);

// Deletes from the temporary folder the containers a compose window created and no running
// program holds any more, by that one rule whatever their age (held_work_files.h), reader pages
// standing there (an earlier version's) older than a day and other containers older than 30
// minutes, and reader pages older than a day from the home folder. A reading window's own work
// folder goes with the work folders of ended processes (removeEndedWorkFolders). A file a running
// program holds stays, however old: each is removed under the writers' lock (platform/folder.h,
// removeUnheldFile), and each removal is logged.
void CleanupTempFiles();

// The same as at `now` (seconds since the epoch).
void CleanupTempFilesAt(int64_t now);

// The About box: the window the toolkit installed, else a plain box. Its title and text, in
// the interface's language: the program's version, then where the product's site is.
void ShowAbout();
std::string aboutBoxTitle();
std::string aboutBoxText();
void InstallAboutWindow(void (*show)());

// 1 when the administrator forbids creating containers; never on this platform.
int IsComposeBlockedByPolicy();

}  // namespace kv::client
