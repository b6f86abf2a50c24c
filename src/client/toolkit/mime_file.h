// Saving a mail record as a MIME message file.
#pragma once

#include <string>

#include "mime/mime_message.h"

namespace kv::client {

// Writes the message as a MIME file at `path`, streamed in chunks of 1 MiB. The file appears only
// complete: it is written to a temporary file beside it and renamed over `path` at the end.
// 0 written; 85 when the message cannot be built (an attachment is unreadable), the file cannot
// be created or a write fails. On failure nothing is left behind and a previous file stays.
int mimeToFile(const kv::MailMessage& message, const std::string& path);

}  // namespace kv::client
