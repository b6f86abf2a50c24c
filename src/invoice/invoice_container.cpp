#include "invoice/invoice_container.h"

#include <strings.h>

#include <memory>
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

// The signed copies of one call, each an unnamed file in the temporary folder (a named hidden one
// where the file system refuses those) that the composition reads through a duplicate of its
// descriptor: gone when the call ends, however it ends, SIGKILL included.
class SignedCopies {
  public:
    SignedCopies() = default;
    ~SignedCopies() {
        for (const std::string& name : names_)
            SDK_LOG(kLogInfo, kProc, logTag(2669),
                    "Delete already converted file [" + name + "] for cleanup.");
    }
    SignedCopies(const SignedCopies&) = delete;
    SignedCopies& operator=(const SignedCopies&) = delete;

    // Where the signed copy of `inputPath` is written: the folder is the temporary folder, the
    // name that of the copy in the container.
    static std::string targetFor(const std::string& inputPath) {
        return getTempFolder() + getTarvelFileName(pathFileName(inputPath));
    }
    SignedCopy* add() { return copies_.emplace_back(std::make_unique<SignedCopy>()).get(); }
    // Makes `entry` read the newest copy, which enters the container as `name`; false when it
    // cannot be read.
    bool keep(const std::string& name, ComposeEntry* entry) {
        rt::UniqueFd copy = copies_.back()->duplicate();
        if (!copy.valid()) return false;
        entry->source = SourceFile{"", std::make_shared<const rt::UniqueFd>(std::move(copy))};
        entry->name = name;
        names_.push_back(name);
        return true;
    }
    // After the container is written the copies go without a log line each.
    void forgetQuietly() {
        names_.clear();
        copies_.clear();
    }

  private:
    std::vector<std::unique_ptr<SignedCopy>> copies_;
    std::vector<std::string> names_;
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
    ComposeList attachments;
    if (const int rc = composeListFromJson(fileList, &attachments)) return refuse(rc);
    SignedCopies work;
    for (ComposeEntry& attachment : attachments) {
        const std::string& path = attachment.source.path;
        const std::string target = SignedCopies::targetFor(path);
        SDK_LOG(kLogVerb, kProc, logTag(2642),
                "Converting [" + path + "] to tarvel standard [" + target + "].");
        rt::JsonDocumentPtr request = rt::jsonNewDocument();
        request->root().setMember(path)->setObject();
        request->root().member(path)->putBool("upload", false);
        setLastError(kSdkOk);
        OpObj* signedOp =
            createTarvelCopy(session, request.get(), target, recipients, subject, work.add());
        if (signedOp == nullptr && lastError() == kSdkAlreadySigned) {
            SDK_LOG(kLogInfo, kProc, logTag(2659),
                    "File [" + path + "] is already a tarvel standard, leaving it.");
            continue;
        }
        if (signedOp == nullptr) {
            SDK_LOG(kLogCrit, kProc, logTag(2665),
                    "Failed converting/registering [" + path +
                        "] to tarvel standard. Error code: " + std::to_string(lastError()));
            return nullptr;
        }
        if (!work.keep(pathFileName(target), &attachment)) return refuse(kSdkHomeNotAccessible);
    }
    OpObj* op = kvComposeEntries(session, outputFile, attachments, body, recipients, subject,
                                 senderName, "A", senderAddress, days, "");
    work.forgetQuietly();
    return op;
}

}  // namespace kv
