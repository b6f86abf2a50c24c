// The exported signed-invoice operations: signing one invoice PDF, composing a signed-invoice
// container and validating a signed invoice. Each copies its text arguments at the boundary and
// hands them to the invoice operations (src/invoice), which check everything else.
#include "api/export_frame.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "invoice/invoice_container.h"
#include "invoice/invoice_signing.h"
#include "invoice/invoice_validation.h"
#include "kessvo.h"
#include "platform/json.h"
#include "session/session.h"

using kv::argText;

extern "C" {

int64_t kessvoComposeTarvel(int64_t session, const kessvo_char* outputFile,
                            const kessvo_char* fileList, const kessvo_char* body,
                            const kessvo_char* recipients, const kessvo_char* subject,
                            const kessvo_char* senderName, const kessvo_char* senderAddress,
                            int64_t days) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // Every text is copied before the result is cleared below, because a host may pass the
        // thread's previous result as an argument, and clearing first would empty it.
        const std::string output = argText(outputFile), files = argText(fileList),
                          bodyText = argText(body), to = argText(recipients),
                          subjectText = argText(subject), name = argText(senderName),
                          address = argText(senderAddress);
        kv::clearTextResult();
        // The session goes on as the plain handle, unresolved; the two exports below look it up
        // themselves before they do anything else.
        kv::OpObj* op = kv::kvComposeTarvel(session, output, files, bodyText, to, subjectText, name,
                                            address, days);
        return kv::opObjHandle(op);
    });
}

int64_t kessvoCreateTarvelPDF(int64_t session, const kessvo_char* fileList,
                              const kessvo_char* outputFile, const kessvo_char* recipient,
                              const kessvo_char* subject) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* s = kv::sessionFromHandle(session);
        // A refused handle ends the call before any argument is copied or parsed.
        if (s == nullptr) return 0;
        const std::string files = argText(fileList), output = argText(outputFile),
                          to = argText(recipient), subjectText = argText(subject);
        // Tested before parsing, so that a null or empty list is reported as a missing parameter
        // and not as malformed JSON.
        if (files.empty()) {
            kv::setLastError(kv::kSdkMissingParameter);
            return 0;
        }
        rt::JsonDocumentPtr document = rt::jsonParse(files);
        // Well-formed JSON is not enough: a list such as ["a.pdf"] parses but has an array as its
        // root and is refused. The null test comes first because root() needs a document.
        if (!document || !document->root().isObject()) {
            KV_LOG(kv::kLogCrit, "kessvoSdk", kv::logTag(3969), "Failed to decode file JSON");
            kv::setLastError(kv::kSdkInvalidParameter);
            return 0;
        }
        // createTarvelPDF gets a bare pointer while the document stays owned here, so it can count
        // on the parsed list only for the length of this call.
        return kv::opObjHandle(kv::createTarvelPDF(s, document.get(), output, to, subjectText));
    });
}

const kessvo_char* kessvoValidateTarvelPDF(int64_t session, const kessvo_char* pdfPath,
                                           const kessvo_char* providerUrl) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        kv::clearTextResult();
        kv::SdkSession* s = kv::sessionFromHandle(session);
        // The result was cleared above, so a refused handle returns an empty text and never the
        // report of an earlier validation.
        if (s == nullptr) return kv::emptyTextResult();
        const std::string path = argText(pdfPath), url = argText(providerUrl);
        // The report becomes the thread's result text. A host that validates several invoices must
        // copy each report before the next call.
        return kv::textResult(kv::kvValidateTarvelPDF(s, path, url));
    });
}

}  // extern "C"
