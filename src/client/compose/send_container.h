// Mailing a created container as the attachment of a notification mail, by SMTP or through the
// desktop's mail program, on a worker thread while the window waits with its input blocked and
// the progress window shows the upload. A failure offers to trust the server's certificate (only
// for a certificate error), to try again, or to save the container elsewhere; the container is
// never deleted unless it was sent, and a container neither sent nor saved is kept in the outbox.
// The connection's TLS switch is never turned off here: a server without TLS is refused, not used
// in clear.
#pragma once

#include <string>

#include "client/app/mail_handover.h"
#include "client/compose/compose_form.h"

namespace kv::client {

// Sends the container at `path` for the form as the user left it, asking the questions of a
// failure; ends with the form reset after a success, or with the form as it was.
void sendCreatedContainer(const std::string& path, const ComposeForm& form,
                          ComposeWindowAccess& window);

// The notification mail's HTML: the user folder's template "kessvo_default_message.htm" with
// every "@SENDERNAME@" and "@SENDERADDRESS@" replaced (the account's communication address, else
// the SMTP sender address); "" when there is no template.
std::string notificationText();

// Fills every field of `job` for one attempt from the settings and the form; done and errorText
// are reset.
void fillSendJob(SendJob& job, const std::string& path, const ComposeForm& form,
                 const std::string& body);

// True when the mail layer's error text (any letter case, blanks around it) begins with one of
// the two texts of a certificate that could not be verified.
bool isCertificateError(const std::string& errorText);

// Asks whether the server's certificate shall be trusted from now on; Yes switches the SMTP
// certificate check off in the settings (saved, logged as a warning) and gives true.
bool askTrustMailServer(const std::string& server);

}  // namespace kv::client
