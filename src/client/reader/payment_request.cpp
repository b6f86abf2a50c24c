#include "client/reader/payment_request.h"

#include "client/app/client_texts.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

// Field `n` (from 1) of `text` split at `separator`; "" beyond the last.
std::string field(const std::string& text, char separator, int n) {
    size_t start = 0;
    for (int i = 1; i < n; ++i) {
        const size_t next = text.find(separator, start);
        if (next == std::string::npos) return "";
        start = next + 1;
    }
    const size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot + 1);
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return text;
}

}  // namespace

PaymentDocument choosePaymentDocument(const std::string& fileList) {
    for (int n = 1;; ++n) {
        const std::string record = field(fileList, '|', n);
        if (record.empty()) return {};
        const std::string name = field(record, '\t', 2);
        if (lower(extensionOf(name)) == "pdf") {
            int64_t index = 0;
            for (const char c : field(record, '\t', 1)) {
                if (c < '0' || c > '9' || index > 1000000) break;
                index = index * 10 + (c - '0');
            }
            if (index > 0) return {index, name};
        }
    }
}

std::string paymentSenderText(const std::string& certificate) {
    const std::string type = field(certificate, '|', 8);
    const std::string name = field(certificate, '|', 9);
    const std::string organisation = field(certificate, '|', 10);
    if (type != "person") return organisation;
    return organisation.empty() ? name : organisation + " (" + name + ")";
}

std::string paymentRequestText(const std::string& documentName, const std::string& sender) {
    return GetMainTextEx(251, "FILE",
                         documentName.substr(0, rt::utf8OffsetOfUnit(documentName, 50)), "SENDER",
                         sender);
}

std::string paymentSaveTarget(const std::string& answer, const std::string& documentFile) {
    if (!extensionOf(answer).empty()) return answer;
    const std::string extension = extensionOf(documentFile);
    return extension.empty() ? answer : answer + "." + extension;
}

}  // namespace kv::client
