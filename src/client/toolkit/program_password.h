// The program password: a local protection of the stored account that the user may set in the
// settings dialog. Operations that reach the account (opening and creating containers, the
// settings dialog, the portal pages, -M, -E and -I) ask the gate first and stop when it says no.
//
// The password itself is never stored: the settings keep a SHA-256 check value over the client
// key, the program password and the account password (without the program password while none is
// set), so a settings file carried to another installation, or one whose switch was turned off
// by hand, fails the check.
#pragma once

#include <string>

namespace kv::client {

// 1 when the calling operation may go on; 0 when it must stop (the reason has been shown, as a
// refusal of the operation with the code it ends with, kSdkInvalidParameter: tell::refusal).
int CheckProgramPassword();

// Asks for the program password and tests it against `expectedKey` (the check value) with the
// account password that was hashed into it. 1 when accepted. Does not return when the user
// confirms the configuration reset in the dialog.
int AskPassword(const std::string& expectedKey, const std::string& accountPassword);

// The acceptance test of a typed program password (letter case of the digits does not count).
// An empty text is never accepted. Without an account password only the digest of the typed text
// alone is accepted.
bool ProgramPasswordMatches(const std::string& typed, const std::string& expectedKey,
                            const std::string& accountPassword);

// What asks the user: returns the typed text, "" when the user cancelled. The windowed client
// installs its dialog; without one, the terminal is asked.
using ProgramPasswordPrompt = std::string (*)();
void setProgramPasswordPrompt(ProgramPasswordPrompt prompt);

// Reads the password from standard input: a terminal gets a prompt on standard error and no
// echo; from a pipe one line is read (the way scripts hand a secret over). "" at end of input.
std::string askProgramPasswordOnConsole();

}  // namespace kv::client
