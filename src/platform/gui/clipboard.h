// The system clipboard (text only).
#pragma once

#include <string>

namespace rt {

// Empties the clipboard.
void rtClipboardClear();
// Puts the text on the clipboard; false headless or off the windows' thread. The program hands
// the text out while it runs (the toolkit's loop answers the programs that paste) and, when it
// releases its windows, to the desktop's clipboard keeper if one runs (rtClipboardStore).
bool rtClipboardSetText(const std::string& text);
// Hands the text this program put on the clipboard to the desktop's clipboard keeper, so that it
// outlives the program; nothing happens when no keeper runs.
void rtClipboardStore();
// The clipboard's text, "" when it holds none.
std::string rtClipboardGetText();

}  // namespace rt
