// Starting external programs: always with an argument vector, never through a shell and never by
// splitting a command text, so every argument reaches the program exactly as given.
//
// Status codes: 0 the program ran and was waited for, 69 it could not be started (not found, not
// executable, bad working folder), 77 invalid argument (empty vector, a NUL inside an argument),
// 99 the system refused a pipe or a process.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

// Receives each piece of standard output as it is read from the pipe.
using OutputHandler = std::function<void(std::string_view piece)>;

// What every program started here gets in its environment besides the caller's: "NAME=value"
// entries, asked for at each start (an entry the caller gives for the same name wins). The
// windowing layer installs this when it starts, so that a program started for the user's action
// (a document opened, a link followed, a second instance) comes to the front as the answer to
// it. No hook (the default, and null): nothing is added. Set it before programs are started
// from more than one thread.
using StartEnvironmentHook = std::vector<std::string> (*)();
void setStartEnvironmentHook(StartEnvironmentHook hook);

// Runs argv[0] (searched in PATH when it holds no "/") with argv[1..] as its arguments, in
// `workingFolder` (the empty text: the current folder), with the caller's environment and the
// hook's entries. Standard input and standard error go to /dev/null. When `onOutput` is given,
// standard output is read through a pipe and handed over piece by piece; otherwise it goes to
// /dev/null. Blocks until the program has ended. `exitStatus` (if given) receives the exit code, or
// 128 + the signal number when a signal ended it.
int runProcess(const std::vector<std::string>& argv, const std::string& workingFolder,
               const OutputHandler& onOutput, int* exitStatus);

// runProcess collecting all of standard output in `output`.
int runProcessCapture(const std::vector<std::string>& argv, const std::string& workingFolder,
                      std::string* output, int* exitStatus);

// Starts argv[0] (searched in PATH when it holds no "/") detached: in a session of its own, so it
// outlives this program and takes no signal of its terminal, with standard input, output and
// error on /dev/null. Does not wait; the ended program is reaped in the background. `pid` (if
// given) receives its process id. `environment` holds "NAME=value" entries the program gets in
// addition to the caller's environment (and the hook's), each in place of a variable of the same
// name. 0 when it started, 69, 77 or 99 as above (77 also for an entry without "=" or with a
// NUL).
int startDetached(const std::vector<std::string>& argv, const std::string& workingFolder,
                  int* pid = nullptr, const std::vector<std::string>& environment = {});

}  // namespace rt
