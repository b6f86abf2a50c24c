/*
 * Signs a PDF into a new copy, registers it with the provider and only then puts the copy at its
 * output path. createTarvelCopy checks session and arguments, creates the operation object and
 * runs signAndRegister, which gets the copy from writeSignedCopy, calls kvInitTransaction and
 * commits. A SignedCopy carries the open output file, the key and the hashes between these steps;
 * a caller that passes its own gets the copy uncommitted. Steps report failure as an int code that
 * is also stored as the thread's last error.
 */
#include "invoice/invoice_signing.h"

#include <cstdlib>

#include "container/payment_request.h"
#include "container/transaction.h"
#include "container/zip_packer.h"
#include "crypto/hashes.h"
#include "foundation/folders.h"
#include "foundation/json_access.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/thread_state.h"
#include "invoice/pdf_context.h"
#include "invoice/pdf_file.h"
#include "invoice/pdf_tarvel_reader.h"
#include "invoice/sdk_log.h"
#include "invoice/tarvel_document.h"
#include "platform/file.h"

namespace kv {
namespace {

constexpr const char* kProc = "createTarvelPDF";

// Stores the code and returns it, so that a failing step can do both in one statement.
int fail(int64_t code) {
    setLastError(code);
    return static_cast<int>(code);
}

// The number at the start of a UserID text; "" and text without digits count as 0.
int64_t userIdNumber(const std::string& userId) {
    return std::strtoll(userId.c_str(), nullptr, 10);
}

// The copy must parse with our own reader, carry the digest that was written and hash to the
// hash that was encrypted into it: a signed file that its validator would refuse is never handed
// out. 0 or the reason as a short text in `why`.
int readBack(TPPFile* output, const TVDocument& signer, const std::string& documentHash,
             std::string* why) {
    int64_t error = 0;
    TPPFilePtr input(tppReadBackOutputFile(output, &error));
    if (!input) {
        *why = "cannot reopen the copy (" + std::to_string(error) + ")";
        return kSdkInternalError;
    }
    // Declared after `input` and therefore destroyed before it, since the document is initialised
    // on that file.
    TVWork work;
    TVSetIOMethods(&work.context, pdfFileMethods());
    int rc = TVInit(&work.context);
    if (rc == 0) rc = TVInitDoc(&work.document, &work.context, input.get());
    if (rc != 0) {
        *why = "the copy does not parse (" + std::to_string(rc) + ")";
        return kSdkInternalError;
    }
    rc = TVParseDoc(&work.document);
    if (rc != kTarvelValid) {
        *why = "the copy's signed-invoice update does not read (" + tpp_statusWord(rc) + ")";
        return kSdkInternalError;
    }
    // `signer` is the document that was just written and `documentHash` was taken from it after
    // signing; both must match what the parser found in the reopened copy.
    if (work.document.digestHash != signer.digestHash ||
        work.document.documentHash != documentHash) {
        *why = "the copy does not hash to what was signed";
        return kSdkInternalError;
    }
    return 0;
}

// The code a failed TVCreateDoc leaves: a refused input keeps its own code, a failed write is a
// file that cannot be created, anything else a signing failure.
int64_t createDocCode(int rc) {
    switch (rc) {
        case kTppAlreadySigned:
            return kSdkAlreadySigned;
        case kTppEncrypted:
            return kSdkUnsupportedAlgorithm;
        case kTppWriteFailed:
            return kSdkFileNotOpened;
        default:
            return kSdkInternalError;
    }
}

// The upload archive holds the unsigned input as "f1-" + its file name, in a work file without a
// name that `zip` holds and reads through zip.fd(). 0 or the packer's code.
int packUpload(OpObj* op, const std::string& inputPath, const rt::JsonValue& entry,
               ZipPacker& zip) {
    const std::string name = pathFileName(inputPath);
    int rc = zip.createUnnamed(getTempFolder());
    if (rc == 0) rc = zip.addFile(inputPath, "f1-" + name);
    if (rc == 0) rc = zip.close();
    if (rc != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4115),
                "failed to pack the upload archive: " + std::to_string(rc));
        // The failed archive is given up before the code is returned, and `op` gets no upload
        // entry.
        zip.abandon();
        return fail(rc);
    }
    UploadEntry upload;
    upload.uploadName = name;
    if (const rt::JsonValue* meta = jsonGetMember(&entry, "meta", rt::kJsonArray)) {
        for (size_t i = 0; i < meta->size(); ++i) {
            const rt::JsonValue* item = meta->element(i);
            // A string element goes in as its bare text; any other element, such as a number or an
            // object, goes in as JSON text.
            upload.meta.push_back(item->isString() ? item->stringValue() : rt::jsonWrite(*item));
        }
    }
    op->uploadFiles.push_back(std::move(upload));
    return 0;
}

// Steps from the signed copy to the registered transaction; the copy is put in place only after
// the provider accepted it, unless `kept` takes it. 0 or the code (last error set).
int signAndRegister(OpObj* op, const std::string& inputPath, const rt::JsonValue& entry,
                    const std::string& outputPath, SignedCopy* kept) {
    SdkSession* session = op->session;
    // Used when the caller keeps nothing. Its destructor closes the output on every early return,
    // so a copy that was not committed never reaches outputPath.
    SignedCopy own;
    SignedCopy& copy = kept != nullptr ? *kept : own;
    if (const int rc = writeSignedCopy(inputPath, outputPath, session->identity,
                                       session->providerURL, op->recipients, &copy))
        return rc;
    // These fields are set before kvInitTransaction gets `op`, and createTarvelCopy clears them
    // again after success. The path is that of the input, not of the signed copy.
    op->messageKey = copy.key();
    op->containerHash = copy.digestHash();
    op->containerPath = inputPath;
    // Declared outside the `if` because zip.fd() must stay open until kvInitTransaction has
    // returned.
    ZipPacker zip;
    // A missing "upload" member counts as 0, so the PDF itself is packed only when the entry asks
    // for it.
    if (jsonGetBool(&entry, "upload", 0) == 1) {
        if (const int rc = packUpload(op, inputPath, entry, zip)) return rc;
    }
    const std::string tids = kvInitTransaction(op, "", 0, "B", zip.fd(), "");
    if (tids.empty()) {
        SDK_LOG(kLogCrit, kProc, logTag(4135), "failed to register Tarvel document: " + tids);
        // An answer without ids is no registration, whatever code the request left.
        return fail(codeOr(lastError(), kSdkProtocolError));
    }
    SDK_LOG(kLogVerb, kProc, logTag(4138),
            "Successfully created Tarvel document with transaction id: " + tids);
    op->tids = tids;
    // A kept copy is not committed: the caller reads it through duplicate(), and nothing appears
    // at outputPath.
    if (kept != nullptr) return 0;
    // The provider has already accepted the document here, so a failure returns an error although
    // the registration exists.
    if (copy.commit() != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4140),
                "registered, but the signed copy could not be put at " + outputPath);
        return fail(kSdkFileNotOpened);
    }
    return 0;
}

}  // namespace

// Closing without commit() discards the copy; after commit() output_ is null.
SignedCopy::~SignedCopy() {
    tppCloseFile(output_);
    wipe();
}

void SignedCopy::wipe() {
    key_.clear();
    digestHash_.clear();
    documentHash_.clear();
}

// Works once: the file is closed and output_ reset whether or not the commit succeeded, so a
// second call returns kSdkFileNotOpened.
int SignedCopy::commit() {
    if (output_ == nullptr) return kSdkFileNotOpened;
    const int rc = tppCommitOutputFile(output_);
    tppCloseFile(output_);
    output_ = nullptr;
    return rc == 0 ? kSdkOk : kSdkFileNotOpened;
}

// The caller owns the returned descriptor and has to check valid(), as SignedCopies::keep does
// before making it a container source.
rt::UniqueFd SignedCopy::duplicate() const {
    return rt::UniqueFd(tppDuplicateOutput(output_));
}

// Signs inputPath into a new output file and hands it over in `copy`. `copy` is touched only after
// the read-back has succeeded; every failure before that leaves it as it was and sets the last
// error.
int writeSignedCopy(const std::string& inputPath, const std::string& outputPath,
                    const SdkIdentity& identity, const std::string& providerURL,
                    const std::string& recipient, SignedCopy* copy) {
    int64_t error = 0;
    setPdfFileMethods();
    TPPFilePtr input(tppOpenInputFile(inputPath, &error));
    if (!input) {
        SDK_LOG(kLogCrit, kProc, logTag(4045), "cannot open input file: " + inputPath);
        return fail(kSdkFileNotFound);
    }
    TVWork work;
    TVSetIOMethods(&work.context, pdfFileMethods());
    int rc = TVInit(&work.context);
    if (rc != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4052), "failed TVInit error: " + std::to_string(rc));
        return fail(kSdkMissingDependency);
    }
    SDK_LOG(kLogVerb, kProc, logTag(4057), "Creating " + outputPath + " from " + inputPath);
    TVDocument& document = work.document;
    rc = TVInitDoc(&document, &work.context, input.get());
    if (rc != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4064), "failed TVInitDoc error: " + std::to_string(rc));
        return fail(rc);
    }
    // Tested before the output is created, so a signed input costs no output file. kvComposeTarvel
    // relies on this code to put such a PDF into the container unchanged.
    if (TVIsTarvelDoc(&document)) {
        SDK_LOG(kLogWarn, kProc, logTag(4072), "File is already a Tarvel document");
        return fail(kSdkAlreadySigned);
    }
    // The smart pointer drops the unfinished output on each return before release().
    TPPFilePtr output(tppCreateOutputFile(outputPath, &error));
    if (!output) {
        SDK_LOG(kLogCrit, kProc, logTag(4079), "Couldn't open " + outputPath + ".");
        return fail(kSdkFileNotOpened);
    }
    // Identity, provider URL and recipient have to be in the document before TVCreateDoc writes
    // it.
    TVSetSenderIdentity(&document, &identity);
    TVSetProviderURL(&document, providerURL);
    TVSetRecipient(&document, recipient);
    rc = TVCreateDoc(&document, output.get());
    // TVCreateDoc can return 0 although a write to the file failed, so the file is asked
    // separately.
    if (rc == 0 && tppFileFailed(output.get())) rc = kTppWriteFailed;
    if (rc != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4093),
                "failed to create Tarvel document: " + std::to_string(rc));
        return fail(createDocCode(rc));
    }
    const std::string documentHash = TPPGetDocHash(document.pdf.get());
    std::string why;
    if (readBack(output.get(), document, documentHash, &why) != 0) {
        SDK_LOG(kLogCrit, kProc, logTag(4095), "the signed copy is refused: " + why);
        setLastErrorText("The signed copy of " + pathFileName(inputPath) +
                         " does not read back as a signed invoice.");
        return fail(kSdkInternalError);
    }
    // `copy` may still hold an earlier result; its values and file are let go before the new ones
    // move in.
    copy->wipe();
    tppCloseFile(copy->output_);
    // release() ends the smart pointer's ownership; without it the file would be closed here and
    // again by `copy`.
    copy->output_ = output.release();
    copy->key_ = document.key;
    copy->digestHash_ = document.digestHash;
    copy->documentHash_ = documentHash;
    document.key.clear();
    return 0;
}

// The null `copy` makes signAndRegister commit the result to outputPath.
OpObj* createTarvelPDF(SdkSession* session, const rt::JsonDocument* request,
                       const std::string& outputPath, const std::string& recipient,
                       const std::string& subject) {
    return createTarvelCopy(session, request, outputPath, recipient, subject, nullptr);
}

// Like createTarvelPDF, but a non-null `copy` receives the signed file instead of outputPath.
// Arguments are checked before the operation object exists, so those early returns have nothing to
// clean up.
OpObj* createTarvelCopy(SdkSession* session, const rt::JsonDocument* request,
                        const std::string& outputPath, const std::string& recipient,
                        const std::string& subject, SignedCopy* copy) {
    if (!isValidSession(session)) return nullptr;
    if (session->connected == 0) {
        setLastError(kSdkNotConnected);
        return nullptr;
    }
    if (request == nullptr) {
        SDK_LOG(kLogCrit, kProc, logTag(3991), "pdf JSON needs to be set");
        setLastError(kSdkMissingParameter);
        return nullptr;
    }
    const rt::JsonValue& root = request->root();
    // The single member maps the input path to its options, for example {"/in/a.pdf": {"upload":
    // true, "meta": ["x"]}}.
    if (!root.isObject() || root.size() != 1) {
        SDK_LOG(kLogCrit, kProc, logTag(3997), "pdf JSON needs to have exactly 1 file entry");
        setLastError(kSdkInvalidParameter);
        return nullptr;
    }
    const rt::JsonMember* member = root.members().front();
    // Refers into the request document, which must therefore outlive the signing.
    const std::string& inputPath = member->key;
    if (inputPath.empty() || outputPath.empty() || recipient.empty()) {
        setLastError(kSdkMissingParameter);
        return nullptr;
    }
    if (hasMultipleRecipients(recipient)) {
        SDK_LOG(kLogCrit, kProc, logTag(4023),
                "Multiple recipients are not supported: " + recipient);
        setLastError(kSdkOneRecipientOnly);
        return nullptr;
    }
    // Refuses the numbers 0 and 1, and with them an empty UserID, which counts as 0.
    if (userIdNumber(session->identity.UserID) < 2) {
        setLastError(kSdkAuthLevelTooLow);
        return nullptr;
    }
    // From here on each failure has to release `op`.
    OpObj* op = newOpObj(session);
    if (op == nullptr) return nullptr;
    op->recipients = recipient;
    op->subject = subject;
    const int rc = signAndRegister(op, inputPath, *member->value, outputPath, copy);
    if (rc != 0) {
        // Only the temporary copy goes; a file that was at outputPath before stays as it was.
        SDK_LOG(kLogCrit, kProc, logTag(4160),
                "discarding the signed copy because: " + std::to_string(rc));
        kessvoCleanup(op);
        // Set again after the cleanup, so that the caller sees the signing's code even if
        // kessvoCleanup changed the last error.
        setLastError(rc);
        return nullptr;
    }
    op->messageKey.clear();
    op->messageKey.clear();
    // The hash and input path served the registration; the returned operation keeps its tids,
    // recipients and subject.
    op->containerHash.clear();
    op->containerPath.clear();
    return op;
}

// "/in/a.pdf" gives "a.pdf", a path without "/" comes back whole, and one ending in "/" gives the
// empty text.
std::string pathFileName(const std::string& path) {
    const size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string getTarvelFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t point = path.rfind('.');
    // A point inside a folder name is no extension: "/v1.2/bill" becomes "/v1.2/bill_tarvel.",
    // while "/in/a.pdf" becomes "/in/a_tarvel.pdf".
    if (point == std::string::npos || point < nameStart) return path + "_tarvel.";
    return path.substr(0, point) + "_tarvel." + path.substr(point + 1);
}

}  // namespace kv
