// One way to tell the user something: a failure, a notice or a question. Every window and every
// operation of the command line tells the user through these, never through the platform's boxes
// or the frame's table directly, so that each kind of message looks and behaves alike everywhere.
//
// With the windows module loaded on a display each call shows a modal box over the key window
// and returns when it is closed. A failure or a refusal loads the module itself when there is a
// display (windowsForDisplay): whoever started a command-line operation from the desktop or a
// mail program sees no terminal. Otherwise (no display, a module that cannot be used, a notice or a
// question of a command-line operation) the texts go to standard error and a question takes its
// safe answer (No, or Cancel). The exit status of an operation does not depend on where it was
// told.
// Tests answer the boxes from a script (platform/gui/test_hooks.h). Texts come from the tables by
// name; only the values put into them come from elsewhere. Main thread only, like every window.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client::tell {

// The error box for a code of the error catalogue: its text with VAL1 and VAL2 filled, and its
// help text.
void failure(int64_t code, const std::string& val1 = {}, const std::string& val2 = {});

// The error box for a code whose catalogue text may be missing: `text` stands in for it.
void failureWithText(int64_t code, const std::string& text, const std::string& val1 = {},
                     const std::string& val2 = {});

// The error box for the library's last failure (kessvoLastError).
void lastFailure();

// The error box with the program's own text and no catalogue code.
void failure(const std::string& text);

// The same, naming `code` as its status: the code the operation ends with.
void failure(const std::string& text, int64_t code);

// A refusal that ends the running operation (a start that cannot go on, no configuration to work
// with, a password refused, creation blocked): the modal box `title` over `text` with one OK
// button. Unlike a notice it reaches a display also from an operation whose windows are not
// loaded (a command-line operation, perhaps started by a mail program without a terminal): the
// windows are loaded for it, as for a failure. The caller ends the operation with its code.
void refusal(const std::string& title, const std::string& text);

// A plain box titled "Error" with one OK button.
void error(const std::string& text);

// A notice with one OK button: `title` over `text`.
void notice(const std::string& title, const std::string& text);

// A notice titled "Info".
void info(const std::string& text);

// A question with Yes and No; true for Yes. `warning` shows the warning sign.
bool ask(const std::string& title, const std::string& text, bool warning = false);

}  // namespace kv::client::tell
