// Composing a signed-invoice container: every PDF of the attachment list is signed and registered
// first (protocol "B"), then the container of protocol "A" is written with the signed copies in
// place of the PDFs. A PDF that is a signed invoice already goes in as it is.
//
// The signed copies live in a private work folder of this call (one subfolder per entry, so two
// PDFs of the same name never replace each other) and are deleted before the call returns,
// whatever the outcome; the call never deletes or changes an input file or a file it did not
// create. Registrations of invoices signed before a later failure stay at the provider.
//
// Codes in the thread's last error: 79 more than one recipient; 77 an empty, unparsable or empty
// list, or an entry that is not a PDF (checked for every entry before anything is signed); 64 or
// 77 the session handle check; 70 no work folder; a signing's code (see invoice_signing.h);
// the container writer's code. On success what the container writer left.
#pragma once

#include <cstdint>
#include <string>

#include "session/session.h"

namespace kv {

// The session handle is checked after the arguments, right before the first signing. The
// container's operation object, or null with the last error set.
OpObj* kvComposeTarvel(int64_t sessionHandle, const std::string& outputFile,
                       const std::string& fileList, const std::string& body,
                       const std::string& recipients, const std::string& subject,
                       const std::string& senderName, const std::string& senderAddress,
                       int64_t days);

}  // namespace kv
