// Signing an invoice PDF: the input stays as it is; a copy with the signed-invoice update is
// written beside the output path, read back with the document reader, registered with the
// provider as a transaction of protocol "B" (the invoice's key and digest hash go to the clearing
// service), and only then renamed over the output path. A failure never deletes or truncates a
// file that the call did not create, and leaves no temporary file behind.
//
// Codes in the thread's last error: 66 session not connected; 64 no request, or an empty input
// path, output path or recipient; 77 not exactly one file in the request; 79 more than one
// recipient; 76 the identity may not sign (the built-in default identity); 60 the input cannot be
// opened; 75 the document layer cannot start; 99 the PDF cannot be parsed, the signed copy cannot
// be made or does not read back; 78 the PDF is a signed invoice already; 69 the output cannot be
// created or put in place; the zip packer's code (69, 70) for an upload archive; the
// registration's code (59 an answer without transaction ids).
//
// Threads: one call runs on the calling thread; the session is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "crypto/identity.h"
#include "platform/json.h"
#include "platform/unique_fd.h"
#include "session/session.h"

namespace kv {

struct TPPFile;

// A signed copy in its temporary file beside the target, with the values registration needs.
// Destroying it before commit() removes the temporary file; the target stays as it was.
class SignedCopy {
  public:
    SignedCopy() = default;
    ~SignedCopy();
    SignedCopy(const SignedCopy&) = delete;
    SignedCopy& operator=(const SignedCopy&) = delete;

    // Renames the copy over its target. 0, or 69 (the temporary file is removed).
    int commit();

    // A new descriptor of the copy, to be read by position (pread) for as long as it stays open,
    // whatever becomes of this object (see tppDuplicateOutput); not valid when there is no copy.
    rt::UniqueFd duplicate() const;

    const std::string& key() const { return key_; }  // secret: never logged
    const std::string& digestHash() const { return digestHash_; }
    const std::string& documentHash() const { return documentHash_; }

  private:
    friend int writeSignedCopy(const std::string&, const std::string&, const SdkIdentity&,
                               const std::string&, const std::string&, SignedCopy*);
    void wipe();

    TPPFile* output_ = nullptr;
    SecretText key_;
    std::string digestHash_;
    std::string documentHash_;
};

// Reads the PDF at `inputPath`, writes its signed copy (digest with `identity`, `providerURL` and
// `recipient`) to a temporary file beside `outputPath` and reads that copy back: it must parse,
// carry the digest that was written and hash to the same document hash. 0 with `copy` ready to
// commit; otherwise 60, 75, the parser's code (99), 78, 69 or 99 with the last error set and
// nothing left on disk.
int writeSignedCopy(const std::string& inputPath, const std::string& outputPath,
                    const SdkIdentity& identity, const std::string& providerURL,
                    const std::string& recipient, SignedCopy* copy);

// Signs the one PDF named by `request` (a ComposeFileList object with exactly one member: path to
// {"upload": true|false, "meta": [...]}), writes it to `outputPath` and registers it. The
// operation object with the transaction ids, or null with the last error set.
OpObj* createTarvelPDF(SdkSession* session, const rt::JsonDocument* request,
                       const std::string& outputPath, const std::string& recipient,
                       const std::string& subject);

// Signs and registers as createTarvelPDF does, but the signed copy is not put in place: it stays
// in `copy`, without a name where the file system allows (in the folder of `outputPath`, which
// only chooses the folder and the name of a named fallback), read through copy->duplicate(), and
// gone with `copy` and its duplicates however the process ends.
OpObj* createTarvelCopy(SdkSession* session, const rt::JsonDocument* request,
                        const std::string& outputPath, const std::string& recipient,
                        const std::string& subject, SignedCopy* copy);

// The last segment of a path (after the last "/"): "/a/b/inv.pdf" gives "inv.pdf".
std::string pathFileName(const std::string& path);

// The name of a signed copy: folder, file name without its extension, "_tarvel.", extension
// ("/tmp/Invoice 2024.PDF" gives "/tmp/Invoice 2024_tarvel.PDF").
std::string getTarvelFileName(const std::string& path);

}  // namespace kv
