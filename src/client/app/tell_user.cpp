#include "client/app/tell_user.h"

#include "client/app/client_globals.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/windows_module.h"
#include "foundation/error_box.h"
#include "platform/gui/requesters.h"

namespace kv::client::tell {

namespace {

// Someone who started a command-line operation from the desktop or a mail program has no
// terminal to read its standard error: at a display its first failure or refusal loads the
// windows to be told in a box. Notices and questions of those operations stay on the terminal.
void reachDisplay() {
    windowsForDisplay();
}

}  // namespace

void failure(int64_t code, const std::string& val1, const std::string& val2) {
    reachDisplay();
    frameServices().ShowMessageBox(code, "", val1, val2);
}

void failureWithText(int64_t code, const std::string& text, const std::string& val1,
                     const std::string& val2) {
    reachDisplay();
    frameServices().ShowMessageBox(code, text, val1, val2);
}

void lastFailure() {
    failure(program().library.kessvoLastError());
}

void failure(const std::string& text) {
    reachDisplay();
    // A negative code tells the box that the text is the program's own.
    frameServices().ShowMessageBox(-1, text, "", "");
}

void failure(const std::string& text, int64_t code) {
    reachDisplay();
    frameServices().ShowMessageBox(-1, text, std::to_string(code), "");
}

void refusal(const std::string& title, const std::string& text) {
    reachDisplay();
    notice(title, text);
}

void error(const std::string& text) {
    reachDisplay();
    ErrorBox(text);
}

void notice(const std::string& title, const std::string& text) {
    frameMsgBoxOk(title, text);
}

void info(const std::string& text) {
    frameServices().ShowInfoBox(text);
}

bool ask(const std::string& title, const std::string& text, bool warning) {
    const int flags = rt::kMsgBoxYesNo | (warning ? rt::kMsgBoxIconWarning : 0);
    return frameMsgBox(title, text, flags) == rt::kMsgBoxAnswerYes;
}

}  // namespace kv::client::tell
