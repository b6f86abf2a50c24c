// The exported signed-invoice operations. Signing an invoice PDF, composing a signed-invoice
// container and validating a signed invoice are not part of this build yet: each export checks
// its session handle as every export does and then fails with 99 and a text that says so, so a
// host that calls them gets a clear failure and never a half-made file.
#include "api/export_frame.h"
#include "api/thread_state.h"
#include "foundation/logger.h"
#include "kessvo.h"
#include "platform/json.h"
#include "session/session.h"

namespace {

constexpr const char* kNotAvailable = "Signed invoices are not available in this build.";

// 0 after setting the handle check's code (64, 77) or 99 with the explanation.
int64_t refuse(int64_t handle) {
    if (kv::sessionFromHandle(handle) != nullptr) {
        kv::setLastError(99);
        kv::setLastErrorText(kNotAvailable);
    }
    return 0;
}

}  // namespace

extern "C" {

int64_t kessvoComposeTarvel(int64_t session, const kessvo_char*, const kessvo_char*,
                            const kessvo_char*, const kessvo_char*, const kessvo_char*,
                            const kessvo_char*, const kessvo_char*, int64_t) {
    return refuse(session);
}

// The boundary checks of the file list come first (64 empty, 77 not a JSON object), as they will
// in front of the signing.
int64_t kessvoCreateTarvelPDF(int64_t session, const kessvo_char* fileList, const kessvo_char*,
                              const kessvo_char*, const kessvo_char*) {
    if (kv::sessionFromHandle(session) == nullptr) return 0;
    const std::string files = kv::argText(fileList);
    if (files.empty()) {
        kv::setLastError(64);
        return 0;
    }
    rt::JsonDocumentPtr document = rt::jsonParse(files);
    if (!document || !document->root().isObject()) {
        KV_LOG(kv::kLogCrit, "kessvoSdk", 3969, "Failed to decode file JSON");
        kv::setLastError(77);
        return 0;
    }
    return refuse(session);
}

const kessvo_char* kessvoValidateTarvelPDF(int64_t session, const kessvo_char*,
                                           const kessvo_char*) {
    refuse(session);
    return kv::emptyTextResult();
}

}  // extern "C"
