// The program password dialog of the windowed client.
#pragma once

#include <string>

namespace kv::client {

// Shows the dialog over the key window (whose input is blocked meanwhile) and returns the typed
// text: "" after Escape or an empty field. Offers the configuration reset, which ends the program
// when the user confirms it. Without windows it asks on the terminal instead.
std::string askProgramPasswordInDialog();

// Names of the dialog's gadgets, for tests driving it as a user would.
inline constexpr const char* kPasswordField = "password.field";
inline constexpr const char* kPasswordOk = "password.ok";
inline constexpr const char* kPasswordReset = "password.reset";

}  // namespace kv::client
