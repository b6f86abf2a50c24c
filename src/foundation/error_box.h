// The error box through which the language tables report a broken table.
//
// The library shows nothing: without a handler ErrorBox does nothing. The client installs a
// handler at start-up (UseClientErrorBox); its default prints the box to standard error, and the
// window layer replaces it with a modal message box. Tests install a recorder.
#pragma once

#include <string>

namespace kv {

// Shows one box with a title and a text and returns when it has been closed.
using ErrorBoxHandler = void (*)(const std::string& title, const std::string& text);

// Shows `text` in a box titled "Error" through the installed handler, if any. Returns 0.
int ErrorBox(const std::string& text);

// Installs `handler` (nullptr: show nothing) and returns the one it replaces.
ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler);

// The client's handler where no display is available: "title: text" and a line feed on standard
// error.
void printErrorBox(const std::string& title, const std::string& text);

// Installs printErrorBox; the client calls this at start-up.
void UseClientErrorBox();

}  // namespace kv
