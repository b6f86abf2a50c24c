// The spine of kessvo_client: the program entry, Main with its start-up steps and its dispatch to
// exactly one operation or window, and the two ways the process ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/command_line.h"

namespace kv::client {

// What Main hands control to, in the order of its tests.
enum class Dispatch {
    Create,              // -M
    ComposePrefilled,    // -P
    Open,                // -D
    Extract,             // -E
    Config,              // -C (any value)
    GetConfig,           // -G
    Invite,              // -I
    Transactions,        // -R
    SetUpAccount,        // -A
    Usage,               // -h, -?
    CreatePositional,    // "/CREATE"
    OpenPositional,      // "/OPEN"
    ConfigPositional,    // "/CONFIG"
    ExtractPositional,   // "/EXTRACT"
    ComposePositional,   // "/COMPOSE"
    InvitePositional,    // "/INVITE"
    Compose,             // nothing given
    OpenPositionalFile,  // any other first positional argument
};

Dispatch chooseDispatch(const CommandLineMap& map);

// True for the operations that run without a window (create, extract, configuration download,
// account set-up, transaction query, usage screen): their message boxes go to standard error.
bool isCommandLineOperation(Dispatch dispatch);

// Runs the program: start-up, Main, end line. Returns the process exit status: 0, or the status
// of a failed command-line operation or start-up. The program entry installs the subsystems'
// entry points (frame services, windows) before it calls this.
int ProgramEntry(int argc, char** argv);

// The start-up steps and the dispatch. Returns 0.
int Main();

// Ends the process at once with `status` (0 for the normal immediate end), without the end log
// line and without closing the library.
[[noreturn]] void EndProgram(int status = 0);

// Starts the running executable again, without arguments and without waiting for it.
void StartProgramAgain();

// Records that the running operation failed with `code`: the process then exits with a non-zero
// status (the code when it fits, else 1).
void setExitFailure(int64_t code);
int exitStatus();

}  // namespace kv::client
