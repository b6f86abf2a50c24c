// Composing a container: the one writer of .kvc files. From a body, a list of attachments and
// the addressing data it writes the container, registers it with the provider as a transaction
// and hands back the operation object that carries the transaction ids.
#pragma once

#include <cstdint>
#include <string>

#include "container/compose_entry.h"
#include "session/session.h"

namespace kv {

// The digit-wise XOR of two hexadecimal texts as upper-case digits over the length of the
// shorter; the longer text's remaining characters follow unchanged. A character that is no
// hexadecimal digit counts as 0.
std::string xorHexStrings(const std::string& a, const std::string& b);

// Writes the container to `outputFile` and registers it. `fileList` is the attachment list as
// JSON (an object whose member names are file paths; "" stands for none); `protocol` is ""
// (e-mail message), "C" (chat), "A" (signed invoice) or "P" (payment request). The output file
// appears only when everything succeeded; a failure leaves an earlier file at that path as it
// was. The new operation object, or null with the thread's last error set.
OpObj* kvComposeContainer(SdkSession* session, const std::string& outputFile,
                          const std::string& fileList, const std::string& body,
                          const std::string& recipients, const std::string& subject,
                          const std::string& senderName, const std::string& protocol,
                          const std::string& commAddress, int64_t days, const std::string& token);

// The same with the attachments given as entries, in order, each with its name in the container
// (work files without a name among them).
OpObj* kvComposeEntries(SdkSession* session, const std::string& outputFile,
                        const ComposeList& attachments, const std::string& body,
                        const std::string& recipients, const std::string& subject,
                        const std::string& senderName, const std::string& protocol,
                        const std::string& commAddress, int64_t days, const std::string& token);

// The entries of an attachment list in JSON (see kvComposeContainer; "" is none), in the order
// the JSON reader gives its members: upload, tarvel and the meta texts read from each member's
// value. 0, or 77 when the text is no JSON object.
int composeListFromJson(const std::string& fileList, ComposeList* list);

}  // namespace kv
