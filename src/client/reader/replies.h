// Replies to an opened message: the addresses of "reply all", the quoted text, and the two
// hand-overs, a new instance of this program with its compose window pre-filled, or the system's
// mail program through a mailto: link.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/app/settings.h"

namespace kv::client {

// The reply modes of the reading window's two Reply buttons.
inline constexpr const char* kReplyModeSystem = "system";
inline constexpr const char* kReplyModeClient = "client";

// The list lower-cased with ";" turned into ",", without every entry that contains `address`
// (case ignored; an empty address removes nothing). Entries are trimmed; empty ones stay.
std::string removeAddressFromList(std::string_view list, std::string_view address);

// The addresses of "reply all": the sender and the recipients, lower-case, "," between them, no
// blanks, without the user's own addresses and empty entries, each once; the sender's address as
// given when nothing is left.
std::string replyAllAddresses(const std::string& senderAddress,
                              const std::string& recipientsDisplay, const ClientSettings& settings);

// A value of a mailto: link: every line end made CR LF, then percent-encoded as UTF-8.
std::string mailtoEncode(std::string_view text);

// The reply's body from the HTML of the message (header and body pages): scripts, styles and
// frames dropped, turned into plain text, every line quoted with `citation` and a blank.
std::string buildReplyQuote(std::string_view html, std::string_view citation);

// The mailto: link of a reply through the system's mail program.
std::string replyMailtoUrl(const std::string& addresses, const std::string& subject,
                           const std::string& quote);

// The arguments after the program path that start a new instance with its compose window
// pre-filled: the body file, the subject (double quotes carried as "#CM#") and the addresses.
// Each value is joined to its option in one argument, so that a value beginning with "-" is not
// taken for an option of its own.
std::vector<std::string> replyClientArguments(const std::string& bodyFile,
                                              const std::string& subject,
                                              const std::string& addresses);

// The program started for a reply through a new instance; empty means this program's own
// executable. Tests put a recorder here.
extern std::string replyClientProgram;

// Writes the quote to a new reply file of the private temporary folder and starts a new instance
// of the program, detached, to compose the reply; that instance deletes the file once read.
// Without an SMTP server and without the system mail program it only says that an e-mail account
// is needed. 1 when nothing more is to be reported, 0 when the program could not be started.
int OpenCreateReplyClient(const std::string& quote, const std::string& subject,
                          const std::string& addresses);

// Prepares the reply to the message's HTML `html` (header and body pages) with the received
// `subject` and hands it over as `mode` says: kReplyModeClient a new instance of this program,
// anything else the system's mail program.
void OpenCreateReply(const std::string& mode, const std::string& html, const std::string& subject,
                     const std::string& addresses);

}  // namespace kv::client
