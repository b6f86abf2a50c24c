// Where the shared code lists a file or folder it makes that must go when a signal ends the
// process (a private work folder, a plain-text file while it is written). Nothing here handles a
// signal: a program that removes such files in its own signal handlers installs its table at start
// (client/app/ending_signals.h). The library installs none, since it installs no signal handler
// in its hosts: there these calls list nothing, and what the library writes has no name until it
// is whole.
//
// The table is installed once, before the threads that list paths start; listing and forgetting
// are then as thread-safe as the installed table.
#pragma once

#include <string>

namespace rt {

struct EndingSignalList {
    bool (*add)(const std::string& path);
    void (*forget)(const std::string& path);
};

void installEndingSignalList(EndingSignalList list);

// Lists `path` for removal at an ending signal, before it is created. False when no table is
// installed or the table refused it (full, a path too long).
bool listForEndingSignal(const std::string& path);

// Takes `path` off the installed table; nothing without one.
void unlistForEndingSignal(const std::string& path);

}  // namespace rt
