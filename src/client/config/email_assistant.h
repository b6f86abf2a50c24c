// The e-mail assistant: a small modal dialog that asks for an address and its password, finds
// the address's SMTP server with the detection when the user presses Check, shows the server,
// the user name and the TLS settings it found, and hands them to the caller on "Take it". Built
// from the "getSMTP" dialog definition with the getSMTP texts.
#pragma once

#include <cstdint>
#include <string>

#include "text_keys/client_text.h"

namespace kv::client {

// What the assistant exchanges with its callers (the settings dialog, the compose window).
struct MailAssistantResult {
    std::string server;    // written on "Take it": the detected host, possibly with ":587"
    std::string username;  // read: prefills the address; written: the address checked last
    std::string password;  // read: prefills the password; written: as typed
    int64_t useTLS = 0;
    int64_t ignoreSSL = 0;
};

// Menu ids of the dialog's keys.
inline constexpr int64_t kMailAssistantEscape = 778;
inline constexpr int64_t kMailAssistantReturn = 779;

// What one detection result means for the dialog: when found, the server and the two check
// boxes; the getSMTP text of the box that tells the user (DetectionSucceeded, LoginFailed for a
// refused log-in, DetectionFailed when nothing was found).
struct MailAssistantOutcome {
    bool found = false;
    std::string server;
    int64_t useTLS = 0;
    int64_t ignoreSSL = 0;
    SmtpText message = SmtpText::DetectionFailed;
};
MailAssistantOutcome interpretSmtpDetection(const std::string& result, int64_t found);

// The e-mail assistant, modal over `parentWindow` (-1: none; its input is disabled meanwhile),
// its texts in `language` ("" keeps the getSMTP texts as loaded). "Take it" writes all five
// fields of `result`; Cancel, Escape and the close box leave it as the caller filled it; callers
// treat an empty server as nothing taken. 0 when the dialog cannot be built or opened (logged),
// 1 otherwise.
int DisplayMailAssistant(MailAssistantResult& result, const std::string& language,
                         int64_t parentWindow);

}  // namespace kv::client
