// What the reading window does with the opened message's files: open one with the system's
// handler, save the selected ones where the user chooses, and save the whole message as an e-mail
// file. The window hands over its list and its boxes and choosers; the decisions are made here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/reader/opened_message.h"

namespace kv::client {

// The attachment list as the user left it.
struct ListedAttachment {
    std::string name;   // column 0, as the container lists it
    std::string index;  // hidden column: the file's number in the container
    bool selected = false;
};
struct AttachmentSelection {
    int current = -1;  // the current row, -1 when none
    std::vector<ListedAttachment> rows;
};

// The boxes of tell_user.h in the shape of ReaderPorts::msgBox: a question for kMsgBoxYesNo
// (kMsgBoxAnswerYes or kMsgBoxAnswerNo), else a notice (kMsgBoxAnswerOk).
int tellBox(const std::string& title, const std::string& text, int flags);

// The user's side of the actions.
struct ReaderPorts {
    // Yes/No and OK boxes (flags and answers of platform/gui/requesters.h); tests answer them.
    std::function<int(const std::string& title, const std::string& text, int flags)> msgBox =
        tellBox;
    // "" when cancelled; a folder ends with "/".
    std::function<std::string(const std::string& title, const std::string& defaultPath,
                              const std::string& patterns)>
        askSaveFile;
    std::function<std::string(const std::string& title, const std::string& startFolder)> askFolder;
};

// Files that are never opened from a message, only saved.
bool isDangerousExtension(const std::string& fileName);

// Opens the current row with the system's handler, extracted into the temporary folder (listed
// in tempFiles, and for removal at an ending signal before it is written), under its own name
// or, when that fails, the first of ten numbered names that works. 0 opened; 1 nothing selected,
// refused or not extractable (one box shown).
int DisplaySelectedFile(int64_t container, const AttachmentSelection& list,
                        const ReaderPorts& ports, std::vector<std::string>& tempFiles);

// Saves the selected rows: one through a save chooser, several into a chosen folder, asking
// before replacing a file with content. Container names are reduced to safe base names, so
// nothing is written outside the chosen folder. A file that could not be written gets a box that
// says why. Always 0.
int SaveAttachments(int64_t container, const AttachmentSelection& list, const ReaderPorts& ports);

// Saves the message with every attachment (list order) as an e-mail file chosen by the user.
// 0 saved or cancelled; 85 when the file could not be written (box shown).
int SaveMessageAsEmail(const OpenedMessage& message, const AttachmentSelection& list,
                       const ReaderPorts& ports);

}  // namespace kv::client
