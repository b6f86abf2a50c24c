// The client's own boxes as windows: the error box for a library code (with its help text and a
// button that copies both to the clipboard), the About box, and the plain error box of the
// foundation's ErrorBox. Without a display (or in a command-line mode) each prints its texts on
// standard error instead and returns at once.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// Control names of the error box (tests drive the window by them).
inline constexpr const char* kMessageBoxIcon = "imgIcon";
inline constexpr const char* kMessageBoxText = "txtMessage";
inline constexpr const char* kMessageBoxCaption = "txtCaption";
inline constexpr const char* kMessageBoxHelp = "edtHelp";
inline constexpr const char* kMessageBoxOk = "btnOk";
inline constexpr const char* kMessageBoxCopy = "btnCopy";

// Menu id of Escape in the error box.
inline constexpr int64_t kMessageBoxEscape = 777;

// The message and the help text the box shows for a code (negative: the caller's own text).
struct MessageBoxTexts {
    std::string message;
    std::string help;
};
MessageBoxTexts BuildMessageBoxTexts(int64_t code, const std::string& text, const std::string& val1,
                                     const std::string& val2);

// The modal error box; returns 0 when it has been closed (OK, Escape or the close box).
int ShowMessageBoxWindow(int64_t code, const std::string& text, const std::string& val1,
                         const std::string& val2);

// The About box (built from the "about" dialog definition); returns when it is closed.
void ShowAboutWindow();

// A modal box with one OK button (the foundation's ErrorBox hands its title and text here).
void ShowErrorBoxWindow(const std::string& title, const std::string& text);

// Makes these the frame's error box, About box and the foundation's ErrorBox.
void installMessageBoxes();

}  // namespace kv::client
