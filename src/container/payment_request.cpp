/*
 * Composes a container for a single recipient by turning away recipient texts that hold a list
 * separator, then handing everything else unchanged to the general composer.
 */
#include "container/payment_request.h"

#include "container/composer.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"

namespace kv {

int hasMultipleRecipients(const std::string& recipients) {
    return recipients.find_first_of(";,") != std::string::npos ? 1 : 0;
}

OpObj* kvComposeDunrix(SdkSession* session, const std::string& outputFile,
                       const std::string& fileList, const std::string& body,
                       const std::string& recipients, const std::string& subject,
                       const std::string& senderName, const std::string& senderAddress,
                       int64_t days) {
    // Tested before the composer is called, so a refused request leaves no container work behind;
    // an empty recipient text passes here and is left to kvComposeContainer.
    if (hasMultipleRecipients(recipients)) {
        KV_LOG(kLogVerb, "kvcDunrix", __LINE__,
               "Multiple recipients are prohibited: " + recipients);
        setLastError(kSdkOneRecipientOnly);
        return nullptr;
    }
    return kvComposeContainer(session, outputFile, fileList, body, recipients, subject, senderName,
                              "P", senderAddress, days, "");
}

}  // namespace kv
