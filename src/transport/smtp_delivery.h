// Delivery of one mail over SMTP with libcurl. The message bytes come from a chunk source that
// libcurl pulls through a read callback (the built MIME message, or any other source); the
// envelope, log-in and switches come with it. A handle of a successful send is kept for a short
// time so that a further mail to the same server with the same log-in uses the same connection.
// A server that stops answering (after AUTH, or on that kept connection) ends the send with
// libcurl's time-out (28) after the transport's stall time (kStallSeconds), as a transfer that
// stops moving does; the connection is given up and the next send connects anew. A forked child
// never uses its parent's kept handle or connection: it makes its own, and the delivery lock,
// held for a whole send, is free in the child.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mime/mime_message.h"
#include "transport/curl_headers.h"
#include "transport/curl_records.h"

namespace kv {

// Supplies the bytes of one message to the upload.
class MailChunkSource {
  public:
    virtual ~MailChunkSource() = default;
    // Copies up to maxBytes bytes of the message to destination; the number copied, 0 at the end,
    // negative when the message cannot be completed (the transfer is then aborted, never ended as
    // if the message were whole).
    virtual int64_t read(char* destination, int64_t maxBytes) = 0;
};

// A built MIME message as a chunk source (mimeWrite).
class MimeChunkSource : public MailChunkSource {
  public:
    explicit MimeChunkSource(MimeObject* mime) : mime_(mime) {}
    int64_t read(char* destination, int64_t maxBytes) override;

  private:
    MimeObject* mime_;
};

// One mail with its server, log-in and switches.
struct SmtpMail {
    MailMessage message;  // mimeCreate rewrites its to, cc and files
    std::string user;     // empty: no log-in
    std::string password;
    std::string server;                     // host or host:port
    std::string bcc;                        // "," or ";" separated; envelope only
    MimeProgressCallback progressCallback;  // percentage sent, or empty
    int64_t ignoreSslErrors = 0;
    int64_t useTls = 0;       // 1 requires TLS for the whole connection
    int64_t connectOnly = 0;  // 1 only connects (and logs in); nothing is sent
};

// Everything of a delivery except the message text.
struct SmtpEnvelope {
    std::string fromAddress;  // envelope sender; "Name <address>" gives the address
    std::string to;           // recipients separated by "," or ";"
    std::string cc;
    std::string bcc;   // envelope only
    std::string user;  // empty: no log-in
    std::string password;
    std::string server;           // host or host:port
    int64_t ignoreSslErrors = 0;  // nonzero switches certificate checks off
    int64_t useTls = 0;           // 1 requires TLS for the whole connection (STARTTLS or refuse)
    int64_t connectOnly = 0;      // 1 only connects (and logs in); nothing is sent
};

// Builds the mail's MIME message and sends it. "" when sent (with connectOnly 1: connected);
// "Can not initialize email message. Maybe attachment missing? Check logging, verify AntiVirus!"
// when the message cannot be built (errOut is then not written); otherwise as CURL_SendMailStream.
std::string CURL_SendMail(SmtpMail& mail, const CurlContext* ctx, int64_t* errOut);

// Sends the message that `message` supplies. "" when sent (with connectOnly 1: connected), else
// libcurl's text for the failure followed by " Details(" + libcurl's detail text + ")", or
// "Can not initialize curl session with " + server + "." when no handle could be made. errOut
// (if given) receives the libcurl code of the last step (0 on success, 2 without a handle).
// One delivery runs at a time per process; a second caller waits.
std::string CURL_SendMailStream(const SmtpEnvelope& mail, MailChunkSource& message,
                                const CurlContext* ctx, int64_t* errOut);

// The address in angle brackets of "Name <address>" (after the last "<", up to the next ">");
// a text without "<" and ">" is returned unchanged.
std::string extractMailAddress(const std::string& text);

// The envelope recipients of to, cc and bcc in that order: the joined lists normalised
// (normalizeAddressList: ";" as ",", control characters as blanks), split at ",", blanks removed
// at both ends, empty entries skipped (the entries after them still count), each reduced with
// extractMailAddress. An address standing in several lists is given once per occurrence.
std::vector<std::string> smtpEnvelopeRecipients(const std::string& to, const std::string& cc,
                                                const std::string& bcc);

// libcurl's read callback of the upload; `source` is the MailChunkSource.
size_t _curlCb_smtpRead(char* buffer, size_t size, size_t count, void* source);

// The handle kept from the last successful send (null when none).
CURL* curlSmtpCachedHandle();

// Ends the kept handle and its connection now (a host that stops sending, tests). Waits for a
// running delivery.
void endCachedSmtpHandle();

}  // namespace kv
