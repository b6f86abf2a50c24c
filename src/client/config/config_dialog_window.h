// The configuration's small dialogs (proxy settings, e-mail assistant, forgotten password) opened
// from their XML definitions: as a window of their own, over the window they were opened from
// while that window still exists, whose input is then disabled until the dialog closes.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

struct ConfigDialogWindow {
    int64_t dialog = 0;
    int64_t window = 0;  // 0: the dialog could not be opened (the reason is logged)
    bool overParent = false;
    int64_t parentWindow = -1;
};

// Parses `xml`, the definition named `name`, and opens it. The failures are logged at level 1 as
// "<name> XML error: ... (Line: n)" and "Can not open XML <name> dialog: ...", with the calling
// procedure, source and the line numbers given; with `proc` null, as they stand, without that
// prefix (the forgotten-password dialog's lines).
ConfigDialogWindow openConfigDialog(const std::string& xml, const std::string& name,
                                    int64_t parentWindow, const char* proc, const char* source,
                                    int parseLine, int openLine);

// Frees the dialog (its window closes with it) and gives the parent, when it still exists, its
// input and the focus back.
void closeConfigDialog(const ConfigDialogWindow& opened);

}  // namespace kv::client
