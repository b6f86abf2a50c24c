// The status codes that callers see through kessvoLastError and that the client reports (texts in
// the message catalogue). Provider failure codes outside this list pass through unchanged.
#pragma once

#include <cstdint>

namespace kv {

enum SdkErrorCode : int64_t {
    kSdkOk = 0,
    kSdkMissingParameters = 2,      // a command line lacks a parameter it needs
    kSdkNoLookupSupport = 5,        // provider does not support the lookup service
    kSdkInvalidLogin = 10,          // invalid login or password
    kSdkRateLimit = 15,             // too many transactions per second
    kSdkOldPassword = 18,           // invalid login with old password
    kSdkInvalidSender = 23,         // clearing service refuses: invalid sender information
    kSdkBadUnlockCode = 42,         // unlock code not valid for this identity file
    kSdkTlsFailed = 52,             // TLS handshake failed
    kSdkResetLimit = 54,            // password reset more than 10 times per hour
    kSdkNoProviderAssignment = 55,  // lookup service found no provider
    kSdkConnectionProblem = 58,     // internet connection problem
    kSdkProtocolError = 59,         // internal protocol error
    kSdkFileNotFound = 60,
    kSdkNoDecryptedFile = 61,
    kSdkHeaderMissing = 62,
    kSdkMissingParameter = 64,
    kSdkIdentityUnreadable = 65,
    kSdkNotConnected = 66,
    kSdkOutOfMemory = 68,
    kSdkFileNotOpened = 69,
    kSdkHomeNotAccessible = 70,
    kSdkWrongParameterLength = 71,
    kSdkInvalidAddress = 72,
    kSdkCopyFailed = 73,       // a copy to the destination path failed
    kSdkNoSignedInvoice = 74,  // no valid signed-invoice information in the document
    kSdkMissingDependency = 75,
    kSdkAuthLevelTooLow = 76,
    kSdkInvalidParameter = 77,
    kSdkAlreadySigned = 78,  // the PDF is a signed invoice already
    kSdkOneRecipientOnly = 79,
    kSdkUnsupportedAlgorithm = 80,
    kSdkProviderNotVerified = 81,  // the provider's data or signature does not verify
    kSdkBadResponseSignature = 82,
    kSdkStorageAccessDenied = 83,  // a file cannot be opened or shown: storage access denied
    kSdkPdfNotProcessed = 84,      // a PDF document could not be processed (printed)
    kSdkPathNotWritable = 85,      // a target path cannot be written
    kSdkTooManyAttachments = 86,   // more attachments than one container holds
    // Texts the client shows when it cannot write or extract a file; never set by the library,
    // whose code for those failures stays 70.
    kTextPartUnreadable = 87,    // an attachment's data in the message do not extract
    kTextDiskFull = 88,          // no room on the disk, or the file-size limit reached
    kTextNotWritable = 89,       // the folder is missing or not writable
    kTextNotAFile = 90,          // the container named is empty or not a regular file
    kTextContainerDamaged = 91,  // the container's header does not describe its data
    // A window is due, but the program runs without a display; never set by the library.
    kTextNoDisplay = 92,
    // A folder's file system refuses a file's name; never set by the library.
    kTextNameRefused = 93,
    kSdkUserAborted = 98,
    kSdkInternalError = 99,
};

// `code` when it names a failure, else `fallback`: for a step that failed without saying why.
constexpr int64_t codeOr(int64_t code, SdkErrorCode fallback) {
    return code != kSdkOk ? code : fallback;
}

}  // namespace kv
