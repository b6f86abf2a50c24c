// Configuration download to a file (-G), the compose window pre-filled from the command line
// (-P, "/COMPOSE") and the provider's portal pages opened in the browser (-I, "/INVITE" and the
// windows' portal buttons).
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// 0 when the configuration was saved, else the code shown (the failure exit status is set).
int64_t kessvoCommandlineGetConfig();

// Opens the compose window pre-filled from -i, -s, -r, -d and the attachment list; ends the
// program when the body file is missing. Returns the compose window's result.
int64_t ComposeFromCommandLine();

// Logs in with its own session and opens the portal `page` in the browser. 1 when the login
// succeeded, 0 otherwise.
int64_t OpenPortal(const std::string& page);

// The subject as the compose window gets it: "#CM#" turned into a double quote, then trimmed.
std::string composeSubject(const std::string& subject);

// The reminder days: outside 1 to 99 (or not a number) they become 3.
int64_t composeReminderDays(const std::string& days);

// The reading window hands the quote of a reply to a new instance in a file of the private
// temporary folder whose name begins with this.
inline constexpr const char* kReplyFilePrefix = "replyTemp-";

// The text of the body file; a reply hand-over file is deleted once read, as nobody else reads
// it again (the reading window that wrote it may be gone already).
std::string takeComposeBodyFile(const std::string& bodyFile);

}  // namespace kv::client
