/*
 * Turns the text a container yields into what the payment window needs: which file to extract, who
 * sent it, the sentence to show and the path of a saved copy. The functions share no state;
 * DisplayDunrix passes the chosen name and the creator's text on into the sentence.
 */
#include "client/reader/payment_request.h"

#include <vector>

#include "client/app/client_texts.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/utf16.h"

namespace kv::client {

PaymentDocument choosePaymentDocument(const std::string& fileList) {
    std::vector<std::string> records;
    splitToArray(fileList, "|", records);
    for (size_t n = 1; n < records.size(); ++n) {
        const std::string& record = records[n];
        if (record.empty()) return {};
        const std::string name = textField(record, '\t', 2);
        if (lowerAscii(rt::extensionOf(name)) == "pdf") {
            int64_t index = 0;
            // Reads leading digits only: "12x" gives 12, "x" gives 0. The size check comes before
            // the multiplication, so the index never passes 10000009.
            for (const char c : textField(record, '\t', 1)) {
                if (c < '0' || c > '9' || index > 1000000) break;
                index = index * 10 + (c - '0');
            }
            // Index 0 tells the caller there is no document, so a PDF record without a usable
            // number is passed over.
            if (index > 0) return {index, name};
        }
    }
    return {};
}

std::string paymentSenderText(const std::string& certificate) {
    const std::string type = textField(certificate, '|', 8);
    const std::string name = textField(certificate, '|', 9);
    const std::string organisation = textField(certificate, '|', 10);
    if (type != "person") return organisation;
    return organisation.empty() ? name : organisation + " (" + name + ")";
}

std::string paymentRequestText(const std::string& documentName, const std::string& sender) {
    return GetMainTextEx(MainText::InvoiceReceived, "FILE",
                         documentName.substr(0, rt::utf8OffsetOfUnit(documentName, 50)), "SENDER",
                         sender);
}

std::string paymentSaveTarget(const std::string& answer, const std::string& documentFile) {
    if (!rt::extensionOf(answer).empty()) return answer;
    const std::string extension = rt::extensionOf(documentFile);
    // "copy" with "bill.pdf" becomes "copy.pdf".
    return extension.empty() ? answer : answer + "." + extension;
}

}  // namespace kv::client
