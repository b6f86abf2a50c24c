// The windows module's entry: the one place inside lib/kessvo_windows.so above every client
// folder. Its table hands the program the toolkit and the windows; starting it installs the window
// subsystems' entries into the frame's tables, as the program entry does for the rest.
#include "client/app/windows_module.h"
#include "client/toolkit/message_box.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/events.h"
#include "platform/gui/fonts.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/requesters.h"

namespace {

bool startWindows() {
    if (!rt::rtGuiInit()) return false;
    kv::client::installMessageBoxes();
    return true;
}

bool clipboardSetText(const std::string& text) {
    rt::rtClipboardClear();
    return rt::rtClipboardSetText(text);
}

int64_t loadFont(const std::string& family, double size) {
    return rt::rtFontLoad(-1, family, size);
}

const kv::client::WindowsModule table{
    kv::client::kWindowsModuleVersion,
    startWindows,
    rt::rtGuiAvailable,
    rt::rtGuiReleaseAll,
    rt::rtMsgBox,
    clipboardSetText,
    rt::rtEventPoll,
    loadFont,
    rt::rtFontFree,
    nullptr,  // the reading window
    nullptr,  // the compose window
    nullptr,  // the settings dialog
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const kv::client::WindowsModule*
kessvoWindowsModule() {
    return &table;
}
