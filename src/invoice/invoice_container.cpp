#include "invoice/invoice_container.h"

#include <strings.h>

#include <utility>
#include <vector>

#include "container/composer.h"
#include "container/payment_request.h"
#include "foundation/folders.h"
#include "foundation/json_access.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "invoice/invoice_signing.h"
#include "invoice/sdk_log.h"
#include "platform/file.h"
#include "platform/json.h"

namespace kv {
namespace {

constexpr const char* kProc = "kessvoComposeTarvel";

bool isPdfName(const std::string& path) {
    const std::string name = pathFileName(path);
    const size_t point = name.rfind('.');
    return point != std::string::npos && ::strcasecmp(name.c_str() + point + 1, "pdf") == 0;
}

OpObj* refuse(int64_t code) {
    setLastError(code);
    return nullptr;
}

// The signed copies of one call: removed with their folder when the call ends, whatever happens.
class SignedCopies {
  public:
    SignedCopies() = default;
    ~SignedCopies() {
        for (const std::string& file : files_) {
            SDK_LOG(kLogInfo, kProc, logTag(2669),
                    "Delete already converted file [" + file + "] for cleanup.");
            rt::removeFile(file);
        }
    }
    SignedCopies(const SignedCopies&) = delete;
    SignedCopies& operator=(const SignedCopies&) = delete;

    bool ready() const { return folder_.ready(); }
    // The path of the signed copy of entry `index` (from 1): a subfolder per entry, so equal file
    // names never meet. "" when the subfolder cannot be made.
    std::string copyPath(size_t index, const std::string& inputPath) const {
        const std::string folder = folder_.path() + std::to_string(index);
        if (mkDir(folder, 0, 0, true) != 0) return "";
        return getTarvelFileName(folder + "/" + pathFileName(inputPath));
    }
    void keep(const std::string& file) { files_.push_back(file); }
    // After the container is written the copies go without a log line each.
    void forgetQuietly() {
        for (const std::string& file : files_) rt::removeFile(file);
        files_.clear();
    }

  private:
    // Declared first: deleted after the copies are. Not listed for ending signals (the library
    // installs no handler); what an ended process left goes at the library's next start.
    WorkFolder folder_{"tarvel-", rt::FolderEnd::Kept};
    std::vector<std::string> files_;
};

}  // namespace

OpObj* kvComposeTarvel(int64_t sessionHandle, const std::string& outputFile,
                       const std::string& fileList, const std::string& body,
                       const std::string& recipients, const std::string& subject,
                       const std::string& senderName, const std::string& senderAddress,
                       int64_t days) {
    if (hasMultipleRecipients(recipients)) {
        SDK_LOG(kLogVerb, kProc, logTag(2586), "Multiple recipients are prohibited: " + recipients);
        return refuse(kSdkOneRecipientOnly);
    }
    if (fileList.empty()) {
        SDK_LOG(kLogCrit, kProc, logTag(2594),
                "Empty json list of files is not allowed. Need minimum one PDF file!");
        return refuse(kSdkInvalidParameter);
    }
    rt::JsonDocumentPtr list = rt::jsonParse(fileList);
    if (!list) {
        SDK_LOG(kLogCrit, kProc, logTag(2601), "Failed to decode file JSON");
        return refuse(kSdkInvalidParameter);
    }
    if (!list->root().isObject()) {
        SDK_LOG(kLogCrit, kProc, logTag(2607), "Failed to decode file JSON");
        return refuse(kSdkInvalidParameter);
    }
    const std::vector<const rt::JsonMember*> entries = std::as_const(*list).root().members();
    if (entries.empty()) {
        SDK_LOG(kLogCrit, kProc, logTag(2614),
                "Empty json list of files is not allowed. Need minimum one PDF file!");
        return refuse(kSdkInvalidParameter);
    }
    // Every entry is checked before the first one is signed and registered, so that a refused
    // list leaves no registration and no copy behind.
    for (const rt::JsonMember* entry : entries) {
        if (!isPdfName(entry->key)) {
            SDK_LOG(kLogCrit, kProc, logTag(2634),
                    "For tarvel, only PDF files are allowed! [" + entry->key + "] is invalid!");
            return refuse(kSdkInvalidParameter);
        }
    }
    SdkSession* session = sessionFromHandle(sessionHandle);
    if (session == nullptr) return nullptr;
    SignedCopies work;
    if (!work.ready()) return refuse(kSdkHomeNotAccessible);
    rt::JsonDocumentPtr rewritten = rt::jsonNewDocument();
    for (size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i]->key;
        const rt::JsonValue& value = *entries[i]->value;
        const std::string copyPath = work.copyPath(i + 1, path);
        if (copyPath.empty()) return refuse(kSdkHomeNotAccessible);
        SDK_LOG(kLogVerb, kProc, logTag(2642),
                "Converting [" + path + "] to tarvel standard [" + copyPath + "].");
        rt::JsonDocumentPtr request = rt::jsonNewDocument();
        request->root().setMember(path)->setObject();
        request->root().member(path)->putBool("upload", false);
        setLastError(kSdkOk);
        OpObj* signedOp = createTarvelPDF(session, request.get(), copyPath, recipients, subject);
        if (signedOp == nullptr && lastError() == kSdkAlreadySigned) {
            SDK_LOG(kLogInfo, kProc, logTag(2659),
                    "File [" + path + "] is already a tarvel standard, leaving it.");
            jsonCopy(&value, rewritten->root().setMember(path));
            continue;
        }
        if (signedOp == nullptr) {
            SDK_LOG(kLogCrit, kProc, logTag(2665),
                    "Failed converting/registering [" + path +
                        "] to tarvel standard. Error code: " + std::to_string(lastError()));
            return nullptr;
        }
        work.keep(copyPath);
        jsonCopy(&value, rewritten->root().setMember(copyPath));
    }
    const std::string text = rt::jsonWrite(rewritten->root());
    SDK_LOG(kLogVerb, kProc, logTag(2689),
            "JSON filelist after tarvel standard conversion: " + text);
    OpObj* op = kvComposeContainer(session, outputFile, text, body, recipients, subject, senderName,
                                   "A", senderAddress, days, "");
    work.forgetQuietly();
    return op;
}

}  // namespace kv
