// Payment requests: containers of type "dunrix" for exactly one recipient.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

namespace kv {

// 1 when the text holds ";" or "," anywhere, else 0 (no trimming: "a@b.c;" gives 1).
int hasMultipleRecipients(const std::string& recipients);

// Composes a payment request through kvComposeContainer with protocol "P" and no token, after
// refusing more than one recipient with last error 79 (before any session check). The
// operation object, or null with the last error set.
OpObj* kvComposeDunrix(SdkSession* session, const std::string& outputFile,
                       const std::string& fileList, const std::string& body,
                       const std::string& recipients, const std::string& subject,
                       const std::string& senderName, const std::string& senderAddress,
                       int64_t days);

}  // namespace kv
