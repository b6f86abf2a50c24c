// Message boxes and file choosers, modal over the key window.
//
// Headless (no display, or command-line mode) a box prints its title and text to standard error
// and takes its default answer at once; a chooser prints its title and gives "" (cancelled).
// Tests answer boxes and choosers from a script (test_hooks.h).
#pragma once

#include <string>

namespace rt {

// Buttons of rtMsgBox, optionally combined with one icon flag.
enum : int {
    kMsgBoxOk = 0,
    kMsgBoxYesNo = 1,
    kMsgBoxYesNoCancel = 2,
    kMsgBoxIconError = 0x10,
    kMsgBoxIconWarning = 0x30,
    kMsgBoxIconInfo = 0x40,
};
// Answers.
enum : int {
    kMsgBoxAnswerOk = 1,
    kMsgBoxAnswerCancel = 2,
    kMsgBoxAnswerYes = 6,
    kMsgBoxAnswerNo = 7
};

// Shows a box and returns the answer. A box closed without a button counts as its default:
// OK for kMsgBoxOk, No for Yes/No, Cancel for Yes/No/Cancel (also the headless answers).
int rtMsgBox(const std::string& title, const std::string& text, int flags);
int rtMsgBoxOk(const std::string& title, const std::string& text);

// Patterns are "Description|*.ext;*.ext2|Description|..."; "*.*" means every file; `index` is
// the pattern chosen first.
// Asks for one or (with `multiple`) several existing files; returns the first path, "" when
// cancelled. rtAskNextFile gives the next path of the same answer, "" after the last.
std::string rtAskOpenFile(const std::string& title, const std::string& defaultPath,
                          const std::string& patterns, int index, bool multiple = false);
std::string rtAskNextFile();
// Asks for a file to write: the default path's folder is shown with its file name proposed. The
// chooser does not ask about overwriting.
std::string rtAskSaveFile(const std::string& title, const std::string& defaultPath,
                          const std::string& patterns, int index);
// Asks for a folder; the answer ends with "/", "" when cancelled.
std::string rtAskFolder(const std::string& title, const std::string& startFolder);

}  // namespace rt
