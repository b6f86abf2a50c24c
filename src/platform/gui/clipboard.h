// The system clipboard (text only).
#pragma once

#include <string>

namespace rt {

// Empties the clipboard.
void rtClipboardClear();
// Puts the text on the clipboard; false headless or off the windows' thread.
bool rtClipboardSetText(const std::string& text);
// The clipboard's text, "" when it holds none.
std::string rtClipboardGetText();

}  // namespace rt
