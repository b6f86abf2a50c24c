// Command-line creation of a container (-M, "/CREATE"): logs in with the account of the
// settings, lets the library compose and register a Velmo container from a body file and the
// attachments of the command line, and can put the transaction ids into the file name.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// 0 after a created container and after a refused program password; otherwise the failure's
// code (64 missing values, 60 no body: told before the password is asked and the account logged
// in, the library's code, 70 when the container could not be
// moved to its final name, 77 when creation is blocked). Every failure, the refused password
// included, also sets the process's failure exit status.
int64_t kessvoCommandlineCreate();

// The path the library writes to: in the file-name part, "#id" becomes "TID" and "_TNR" becomes
// "_TID". Folders are left alone.
std::string createTargetWithMarker(const std::string& target);

// The final path: "TID" in the file-name part replaced by the ids ("|" turned into "_").
std::string createFinalName(const std::string& markedTarget, const std::string& ids);

// Recipients as the library takes them: blanks at both ends removed, "," turned into ";", every
// blank removed.
std::string normaliseRecipients(const std::string& recipients);

}  // namespace kv::client
