// A received payment request (a container of the payment product with its PDF document): which
// file is the document, who sent it, what the window says about it, and where a saved copy goes.
// The window itself is in payment_request_window.h.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// The payment document of a container's file list ("index TAB name ..." records joined by "|"):
// the first record whose name ends in ".pdf" in any letter case; the walk ends at the first empty
// record. Index 0 when there is none.
struct PaymentDocument {
    int64_t index = 0;
    std::string name;
};
PaymentDocument choosePaymentDocument(const std::string& fileList);

// The creator as the request names it, from the container's certificate ("|"-separated; fields 8
// to 10 owner type, name and organisation): for a person the name, with the organisation before
// it when there is one ("Org (Name)"); for anything else the organisation.
std::string paymentSenderText(const std::string& certificate);

// The window's text: the document's name (its first 50 characters) and its creator.
std::string paymentRequestText(const std::string& documentName, const std::string& sender);

// Where a copy chosen as `answer` is written: the answer, with the document file's extension
// added when the answer has none.
std::string paymentSaveTarget(const std::string& answer, const std::string& documentFile);

// Shows a received payment request in its window until the user closes it: logs in, decrypts,
// logs out, extracts the document into a private temporary folder, and deletes it again when the
// window closes. 1 after the window was shown and closed; 0 when the road stopped before (the
// reason has been shown).
int DisplayDunrix(const std::string& containerFile);

}  // namespace kv::client
