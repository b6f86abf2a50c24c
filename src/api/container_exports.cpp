// The exported container operations: composing e-mail, chat and payment-request containers,
// the transaction ids of an operation, and opening a received container and reading it.
#include <cerrno>

#include "api/export_frame.h"
#include "container/body_and_files.h"
#include "container/composer.h"
#include "container/container_opener.h"
#include "container/header_queries.h"
#include "container/part_extraction.h"
#include "container/payment_request.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "kessvo.h"
#include "session/session.h"

using kv::argText;

namespace {

// The texts of a compose export, copied once at the boundary.
struct ComposeArgs {
    // Each member holds UTF-8 whichever boundary encoding is set. A null argument becomes "", so
    // the container writer cannot tell a missing text from an empty one.
    std::string outputFile;
    std::string fileList;
    std::string body;
    std::string recipients;
    std::string subject;
    std::string senderName;
    std::string senderAddress;

    // All seven parameters have the same type, so two swapped arguments still compile. Keep the
    // order of the exports' own parameters: output, files, body, recipients, subject, name,
    // address.
    ComposeArgs(const kessvo_char* output, const kessvo_char* files, const kessvo_char* bodyText,
                const kessvo_char* to, const kessvo_char* subjectText, const kessvo_char* name,
                const kessvo_char* address)
        : outputFile(argText(output)),
          fileList(argText(files)),
          body(argText(bodyText)),
          recipients(argText(to)),
          subject(argText(subjectText)),
          senderName(argText(name)),
          senderAddress(argText(address)) {}
};

// Composes through the container writer with the product letter; the writer checks the session,
// the login and every argument. The operation handle or 0.
int64_t compose(int64_t handle, const ComposeArgs& a, const std::string& letter, int64_t days,
                const std::string& token) {
    kv::SdkSession* session = kv::sessionFromHandle(handle);
    if (!session) return 0;
    // The letter goes between the sender's name and address here, unlike the order in ComposeArgs.
    kv::OpObj* op =
        kv::kvComposeContainer(session, a.outputFile, a.fileList, a.body, a.recipients, a.subject,
                               a.senderName, letter, a.senderAddress, days, token);
    return kv::opObjHandle(op);
}

// The text result of a query on an operation object; "" for a bad handle.
template <typename Query>
const kessvo_char* opText(int64_t handle, Query query) {
    // Emptied before the handle check, so the result text of an earlier call does not outlive a
    // failed one.
    kv::clearTextResult();
    kv::OpObj* op = kv::opObjFromHandle(handle);
    if (!op) return kv::emptyTextResult();
    // The query finishes before textResult replaces the thread's buffer. The returned pointer is
    // good until the next text result on this thread, so the host must copy the text before then.
    return kv::textResult(query(op));
}

}  // namespace

extern "C" {

int64_t kessvoComposeVelmo(int64_t session, const kessvo_char* outputFile,
                           const kessvo_char* fileList, const kessvo_char* body,
                           const kessvo_char* recipients, const kessvo_char* subject,
                           const kessvo_char* senderName, const kessvo_char* senderAddress,
                           int64_t days) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const ComposeArgs args(outputFile, fileList, body, recipients, subject, senderName,
                               senderAddress);
        // Shares compose() with kessvoComposeQuillo; the two differ only in the letter and the
        // token they pass.
        return compose(session, args, "", days, "");
    });
}

int64_t kessvoComposeQuillo(int64_t session, const kessvo_char* outputFile,
                            const kessvo_char* fileList, const kessvo_char* body,
                            const kessvo_char* recipients, const kessvo_char* subject,
                            const kessvo_char* senderName, const kessvo_char* senderAddress,
                            int64_t days, const kessvo_char* token) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const ComposeArgs args(outputFile, fileList, body, recipients, subject, senderName,
                               senderAddress);
        // The token is converted inside the guarded call too, so running out of memory while
        // copying it does not throw into the host.
        return compose(session, args, "C", days, argText(token));
    });
}

// A payment request admits one recipient; that rule is checked before the session.
int64_t kessvoComposeDunrix(int64_t handle, const kessvo_char* outputFile,
                            const kessvo_char* fileList, const kessvo_char* body,
                            const kessvo_char* recipients, const kessvo_char* subject,
                            const kessvo_char* senderName, const kessvo_char* senderAddress,
                            int64_t days) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        // Copied before the session lookup, because the recipients decide below what a missing
        // session leads to.
        const ComposeArgs a(outputFile, fileList, body, recipients, subject, senderName,
                            senderAddress);
        kv::SdkSession* session = kv::findLiveSession(handle);
        // A missing session ends the call here only when there are not several recipients. With a
        // dead handle and two recipients the null session goes on to kvComposeDunrix, which
        // therefore has to test the recipients before it uses the session.
        if (!session && !kv::hasMultipleRecipients(a.recipients)) {
            // Called only for the last error it sets; the session it returns is dropped.
            kv::sessionFromHandle(handle);  // the handle check's 64 or 77
            return 0;
        }
        return kv::opObjHandle(kv::kvComposeDunrix(session, a.outputFile, a.fileList, a.body,
                                                   a.recipients, a.subject, a.senderName,
                                                   a.senderAddress, days));
    });
}

const kessvo_char* kessvoGetTransactionIds(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        // The lambda returns by value, so textResult moves from a copy and the ids stay in the
        // operation object for further calls.
        return opText(handle, [](kv::OpObj* op) {
            // Runs only once the handle has passed opText's check; for a bad handle the last error
            // stays as that check leaves it.
            kv::setLastError(kv::kSdkOk);
            return op->tids;
        });
    });
}

int64_t kessvoDecryptContainer(int64_t handle, const kessvo_char* containerFile) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        const std::string path = argText(containerFile);
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return 0;
        // The kv:: prefix selects the function that takes a session pointer and gives an operation
        // object, not this export of the same name.
        return kv::opObjHandle(kv::kessvoDecryptContainer(session, path));
    });
}

const kessvo_char* kessvoParseHeader(int64_t handle, const kessvo_char* key) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        // The key is copied before opText runs, so it may itself be a pointer that an earlier text
        // export returned: replacing that buffer cannot disturb the query.
        const std::string name = argText(key);
        return opText(handle, [&](kv::OpObj* op) { return kv::kessvoParseHeader(op, name); });
    });
}

// Body, header values and file list share the thread's one result buffer, so this call ends the
// life of a header value fetched just before on the same thread.
const kessvo_char* kessvoParseBody(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        return opText(handle, [](kv::OpObj* op) { return kv::kessvoParseBody(op); });
    });
}

const kessvo_char* kessvoParseFileList(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        return opText(handle, [](kv::OpObj* op) { return kv::kessvoParseFileList(op); });
    });
}

int64_t kessvoParseExtractFile(int64_t handle, int64_t index, const kessvo_char* targetPath) {
    // Kept outside the lambda so that it outlives the guarded call. It stays 0 for a bad handle or
    // an exception, and errno then becomes 0 instead of keeping a stale value.
    int refusal = 0;
    const int64_t result = kv::guarded(__func__, 0, [&]() -> int64_t {
        const std::string target = argText(targetPath);
        kv::OpObj* op = kv::opObjFromHandle(handle);
        if (!op) return 0;
        const int done = kv::kessvoParseExtractFile(op, index, target);
        // Read straight after the failed extraction, before any other call on this path.
        if (done == 0) refusal = kv::lastWriteRefusal();
        return done;
    });
    // The target's file system's answer, set last: nothing after it may change errno.
    if (result == 0) errno = refusal;
    // After a successful extraction errno is not assigned here, so the host should look at it only
    // when the result is 0.
    return result;
}

int64_t kessvoParseSenderAuthenticated(int64_t handle) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::OpObj* op = kv::opObjFromHandle(handle);
        // A bad handle answers 0 without asking the operation object, so 0 alone does not prove
        // that the sender was examined.
        if (!op) return 0;
        return kv::kessvoParseSenderAuthenticated(op);
    });
}

}  // extern "C"
