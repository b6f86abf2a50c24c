/*
 * Passes the reading window's events on to the reply, identity and payment-request dialogs,
 * keeping no state of its own; the window number handed to two of the functions is ignored.
 */
#include "client/reader/reader_hooks.h"

#include "client/app/client_globals.h"
#include "client/app/settings.h"
#include "client/reader/identity_dialog.h"
#include "client/reader/payment_request.h"
#include "client/reader/replies.h"

namespace kv::client {

void readerReply(const OpenedMessage& message, const std::string& mode, bool replyAll, int64_t) {
    const std::string addresses =
        replyAll ? replyAllAddresses(message.senderAddress, message.recipientsDisplay,
                                     program().settings)
                 : message.senderAddress;
    OpenCreateReply(mode, message.replyQuote, message.subject, addresses);
}

void readerShowIdentity(const OpenedMessage& message, int64_t) {
    DisplayIdentityJson(message.senderIdentity, -1);
}

// DisplayDunrix answers 1 on success, which becomes 0 here; every other answer becomes 1.
int readerOpenPaymentRequest(const std::string& containerFile) {
    return DisplayDunrix(containerFile) == 1 ? 0 : 1;
}

}  // namespace kv::client
