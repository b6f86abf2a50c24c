// What the Create and Send buttons of the compose window do with the form: the SMTP assistant when
// a Send has no way out yet, the checks of recipients, subject, attachments and body, the
// container made through the library, then stored where the user chooses (Create) or mailed
// (Send). Runs on the window's thread; every question goes through the frame's message boxes, so
// it runs (and is tested) without a display as well.
//
// A check that fails shows its box and creates nothing; the form is never changed except by the
// reset after a container was stored or sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/compose/compose_form.h"

namespace kv::client {

// The entry the window's buttons call (installed with installCreateAndSend).
ComposeOutcome runCreateAndSend(ComposeAction action, const ComposeForm& form,
                                ComposeWindowAccess& window);

// What the SMTP assistant gives back when the user accepts it.
struct SmtpAssistantAnswer {
    std::string server;  // may carry ":port"
    std::string username;
    std::string password;
    int64_t useTLS = 1;
    int64_t ignoreSSL = 0;
};

// The SMTP assistant dialog over `parent`, starting from the answer's username and password.
// True when the user accepted (the answer filled); false when cancelled (the answer untouched).
using SmtpAssistantEntry = bool (*)(SmtpAssistantAnswer& answer, const std::string& language,
                                    int64_t parent);
// Until an assistant is installed a Send without an SMTP server stops after the notice.
void installSmtpAssistant(SmtpAssistantEntry entry);

// The recipient text: To, ";" and CC as typed, then ";;" turned into ";" once from the left.
std::string recipientText(const std::string& to, const std::string& cc);

// Runs the checks of one press in order (addresses, To, subject, attachments, body) and shows the
// box of the first that fails. True when all passed.
bool checkComposeForm(const ComposeForm& form);

}  // namespace kv::client
