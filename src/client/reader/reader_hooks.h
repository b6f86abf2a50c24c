// What the reading window asks of the reader's dialogs: replies, the sender's identity and the
// payment-request window. Each is one function, called from the window's events.
#pragma once

#include <cstdint>
#include <string>

#include "client/reader/opened_message.h"

namespace kv::client {

// A reply to the opened message: `mode` "system" (the system mail program) or "client" (a new
// instance of this program); to the creator, or with `replyAll` to everyone of the message.
void readerReply(const OpenedMessage& message, const std::string& mode, bool replyAll,
                 int64_t window);

// The sender's identity (the authentication picture was clicked).
void readerShowIdentity(const OpenedMessage& message, int64_t window);

// A payment request with its document, shown in a window of its own. 0 when it was shown.
int readerOpenPaymentRequest(const std::string& containerFile);

}  // namespace kv::client
