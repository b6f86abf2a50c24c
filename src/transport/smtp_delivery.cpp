#include "transport/smtp_delivery.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "foundation/secret_text.h"
#include "foundation/text_helpers.h"
#include "mime/ascii_text.h"
#include "mime/mime_stream.h"
#include "platform/clock.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/utf16.h"
#include "transport/curl_binding.h"
#include "transport/curl_request.h"
#include "transport/curl_texts.h"
#include "transport/curl_transfer.h"
#include "transport/transport_log.h"

namespace kv {
namespace {

constexpr const char* kProc = "CURL_SendMail";
constexpr int64_t kReuseWindowMs = 2000;

// The handle kept from the last successful send and what it was made for.
struct CachedSmtp {
    CURL* handle = nullptr;
    // Its connection, kept between sends; destroyed after the handle.
    std::unique_ptr<CurlConnections> connections;
    std::string server, user;
    SecretText password;
    int64_t useTls = 0;
    int checksMode = 0;
    uint64_t caGeneration = 0;
    int64_t time = 0;
    pid_t process = 0;  // the process that made the handle
};

// Never destroyed: a send may still run while static objects are torn down.
CachedSmtp& cached = *new CachedSmtp;
char* errorBuffer = nullptr;  // handed to libcurl for the running send only

// A server's reply kept for the user is cut here: it is a line of help, not a document.
constexpr size_t kMaxReplyBytes = 512;

// The server's last complete reply of the running send, from libcurl's debug records: for some
// refusals libcurl names only the failed step, or nothing at all (a message refused after its
// data is "Weird server reply" with an empty error buffer), and the user needs the server's own
// words. The lines of a multi-line reply ("550-...", "550 ...") are joined by blanks. The reply
// to QUIT, which libcurl sends after a failure, is not the one that explains it.
class ServerReplies {
  public:
    // A command the client sent.
    void sent(std::string_view record) {
        quitting_ = record.size() >= 4 && ascii::findNoCase(record.substr(0, 4), "QUIT", 0) == 0;
    }
    void take(std::string_view record) {
        size_t start = 0;
        while (start < record.size()) {
            size_t end = record.find('\n', start);
            if (end == std::string_view::npos) end = record.size();
            std::string_view line = record.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            takeLine(line);
            start = end + 1;
        }
    }
    // The last reply when it refused something (a 4xx or 5xx code), else "".
    std::string lastRefusal() const {
        return !last_.empty() && (last_[0] == '4' || last_[0] == '5') ? last_ : std::string();
    }

  private:
    static bool hasCode(std::string_view line) {
        return line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
               std::isdigit(static_cast<unsigned char>(line[1])) &&
               std::isdigit(static_cast<unsigned char>(line[2])) &&
               (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    }
    void takeLine(std::string_view line) {
        if (!hasCode(line)) return;
        std::string text(line.size() > 4 ? line.substr(4) : std::string_view());
        for (char& c : text)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
        if (partial_.empty()) partial_ = std::string(line.substr(0, 3));
        if (!text.empty() && partial_.size() < kMaxReplyBytes) partial_ += " " + text;
        if (line.size() > 3 && line[3] == '-') return;
        if (!quitting_) last_ = rt::validUtf8(rt::utf8Prefix(partial_, kMaxReplyBytes));
        partial_.clear();
    }

    std::string partial_, last_;
    bool quitting_ = false;
};

// The debug callback of SMTP sends: server replies are kept for the failure's details, and every
// record goes on to the log as on other handles.
int smtpDebug(CURL* handle, curl_infotype type, char* data, size_t size, void* replies) {
    if (replies && data && type == CURLINFO_HEADER_IN)
        static_cast<ServerReplies*>(replies)->take(std::string_view(data, size));
    if (replies && data && type == CURLINFO_HEADER_OUT)
        static_cast<ServerReplies*>(replies)->sent(std::string_view(data, size));
    return _curlCb_debug(handle, type, data, size, nullptr);
}

// The envelope sender: the address of "Name <address>", without control characters (a line end
// would end the SMTP command and start another).
std::string envelopeSender(const std::string& from) {
    std::string address = extractMailAddress(from);
    address.erase(std::remove_if(address.begin(), address.end(),
                                 [](unsigned char c) { return c < 0x20 || c == 0x7F; }),
                  address.end());
    return address;
}

rt::ForkSafeMutex& deliveryMutex() {
    static rt::NeverDestroyed<rt::ForkSafeMutex> m(rt::ForkSafeMutex::kHeldAcrossCalls);
    return *m;
}

bool reusable(const SmtpEnvelope& mail, int checksMode) {
    const int64_t since = rt::elapsedMs() - cached.time;
    return cached.server == mail.server && cached.user == mail.user &&
           cached.password == mail.password && cached.useTls == mail.useTls &&
           cached.checksMode == checksMode && cached.caGeneration == curlCaGeneration() &&
           since >= 0 && since <= kReuseWindowMs;
}

void dropCachedHandle() {
    if (cached.handle) curlApi()->easy_cleanup(cached.handle);
    cached.handle = nullptr;
    cached.connections.reset();
    cached.password.clear();
}

// A cached handle when it fits, else a new one. `fresh` tells which.
CURL* takeHandle(const SmtpEnvelope& mail, const CurlContext* ctx, bool* fresh) {
    const int checksMode = curlChecksMode(ctx, mail.ignoreSslErrors);
    *fresh = false;
    if (cached.handle && cached.process != ::getpid()) {
        // A child's copy of its parent's handle, perhaps in the middle of a send of another
        // thread's: forgotten, neither used nor cleaned up, so nothing goes out on the parent's
        // connection (its share gives its sockets up in this process only).
        static_cast<void>(cached.connections.release());
        cached.handle = nullptr;
    }
    if (cached.handle && reusable(mail, checksMode) &&
        (!cached.connections || cached.connections->checkBeforeReuse(cached.handle)))
        return cached.handle;
    if (cached.handle) dropCachedHandle();
    *fresh = true;
    cached.handle =
        _curl_initConnection("smtp://" + mail.server, ctx, mail.useTls, mail.ignoreSslErrors);
    cached.process = ::getpid();
    if (cached.handle) {
        cached.connections = CurlConnections::make();
        if (cached.connections && !cached.connections->attach(cached.handle))
            cached.connections.reset();
    }
    cached.checksMode = checksMode;
    cached.caGeneration = curlCaGeneration();
    return cached.handle;
}

// One send on a handle: the steps stop at the first failure, whose libcurl code is kept.
class Send {
  public:
    Send(CURL* handle, const SmtpEnvelope& mail, MailChunkSource& message)
        : h_(handle), api_(curlApi()), mail_(mail), message_(message) {}

    void run(bool fresh);
    int code() const { return code_; }
    const std::string& errorText() const { return errorText_; }
    // Detaches our buffers from the handle; returns the detail text: libcurl's, with the server's
    // refusal after it when libcurl's does not hold it already.
    std::string finish();

  private:
    bool ok(int code, int line, const char* text);
    bool setLogin();
    bool setRecipients();
    void listenToReplies();

    CURL* h_;
    const CurlApi* api_;
    const SmtpEnvelope& mail_;
    MailChunkSource& message_;
    curl_slist* recipients_ = nullptr;
    int code_ = CURLE_OK;
    std::string errorText_;
    ServerReplies replies_;
};

bool Send::ok(int code, int line, const char* text) {
    if (code == CURLE_OK) return true;
    KV_CURL_LOG(kLogCrit, kProc, line, text + std::to_string(code));
    code_ = code;
    errorText_ = curlErrorText(code);
    return false;
}

bool Send::setLogin() {
    if (mail_.user.empty()) return true;
    return ok(curlSetOptString(h_, CURLOPT_USERNAME, mail_.user), logTag(2533),
              "Error setting CURLOPT_USERNAME. Curl ec:") &&
           ok(curlSetOptString(h_, CURLOPT_PASSWORD, mail_.password), logTag(2540),
              "Error setting CURLOPT_PASSWORD. Curl ec:") &&
           ok(curlSetOptString(h_, CURLOPT_LOGIN_OPTIONS,
                               "AUTH=NTLM;AUTH=CRAM-MD5;AUTH=LOGIN;AUTH=PLAIN"),
              logTag(2549), "Error setting CURLOPT_LOGIN_OPTIONS. Curl ec:");
}

bool Send::setRecipients() {
    for (const std::string& address : smtpEnvelopeRecipients(mail_.to, mail_.cc, mail_.bcc)) {
        curl_slist* grown = api_->slist_append(recipients_, address.c_str());
        if (!grown) {
            // Never send to part of the recipients.
            KV_CURL_LOG(kLogCrit, kProc, logTag(2590),
                        "Error setting recipient value using curl_slist_append. Curl ec:" +
                            std::to_string(code_));
            code_ = CURLE_OUT_OF_MEMORY;
            errorText_ = curlErrorText(code_);
            return false;
        }
        recipients_ = grown;
    }
    return ok(curlSetOptPointer(h_, CURLOPT_MAIL_RCPT, recipients_), logTag(2600),
              "Error setting CURLOPT_MAIL_RCPT. Curl ec:");
}

// Without the replies a failure is told less well, but the mail can still go: a refusal of
// these options is only logged.
void Send::listenToReplies() {
    const curl_debug_callback callback = &smtpDebug;
    if (api_->easy_setopt(h_, CURLOPT_DEBUGFUNCTION, callback) != CURLE_OK ||
        curlSetOptPointer(h_, CURLOPT_DEBUGDATA, &replies_) != CURLE_OK ||
        curlSetOptLong(h_, CURLOPT_VERBOSE, 1) != CURLE_OK)
        KV_CURL_LOG(kLogWarn, kProc, logTag(2618),
                    "the server's replies cannot be kept; a failure is told without them");
}

void Send::run(bool fresh) {
    const curl_read_callback reader = &_curlCb_smtpRead;
    if (fresh && !(setLogin() && ok(api_->easy_setopt(h_, CURLOPT_READFUNCTION, reader),
                                    logTag(2559), "Error setting CURLOPT_READFUNCTION. Curl ec:")))
        return;
    if (!ok(curlSetOptString(h_, CURLOPT_MAIL_FROM, envelopeSender(mail_.fromAddress)),
            logTag(2573), "Error setting CURLOPT_MAIL_FROM. Curl ec:") ||
        !setRecipients() ||
        !ok(curlSetOptPointer(h_, CURLOPT_READDATA, &message_), logTag(2606),
            "Error setting CURLOPT_READDATA. Curl ec:"))
        return;
    errorBuffer = new char[CURL_ERROR_SIZE]();
    if (!ok(curlSetOptPointer(h_, CURLOPT_ERRORBUFFER, errorBuffer), logTag(2616),
            "Error setting CURLOPT_ERRORBUFFER. Curl ec:") ||
        !ok(curlSetOptLong(h_, CURLOPT_CONNECT_ONLY, static_cast<long>(mail_.connectOnly)),
            logTag(2624), "Error setting CURLOPT_CONNECT_ONLY. Curl ec:") ||
        !ok(curlSetOptLong(h_, CURLOPT_UPLOAD, 1), logTag(2632),
            "Error setting CURLOPT_UPLOAD. Curl ec:"))
        return;
    listenToReplies();
    ok(curlPerformRetry(h_), logTag(2640), "Error sending mail. Curl ec:");
}

std::string Send::finish() {
    // The handle may be kept for the next send: it must not point to the message, the
    // recipient list or the error buffer once they are gone.
    curlSetOptPointer(h_, CURLOPT_READDATA, nullptr);
    curlSetOptPointer(h_, CURLOPT_MAIL_RCPT, nullptr);
    curlSetOptPointer(h_, CURLOPT_DEBUGDATA, nullptr);
    std::string detail;
    if (errorBuffer) {
        curlSetOptPointer(h_, CURLOPT_ERRORBUFFER, nullptr);
        detail.assign(errorBuffer);
        delete[] errorBuffer;
        errorBuffer = nullptr;
    }
    if (recipients_) api_->slist_free_all(recipients_);
    recipients_ = nullptr;
    detail = trimSpaces(detail);
    const std::string refusal = replies_.lastRefusal();
    if (code_ == CURLE_OK || refusal.empty() || detail.find(refusal) != std::string::npos)
        return detail;
    return detail.empty() ? refusal : detail + "; the server answered: " + refusal;
}

std::string failureText(std::string text, const std::string& detail) {
    KV_CURL_LOG(kLogCrit, kProc, logTag(2664), "CURL Error Buffer content: " + detail);
    if (detail.find("SEC_E_UNTRUSTED_ROOT") != std::string::npos)
        text = "requested ssl level failed";
    if (detail.find("SEC_E_WRONG_PRINCIPAL") != std::string::npos)
        text = "ssl peer certificate or ssh remote key was not ok";
    return text + " Details(" + detail + ")";
}

// One delivery; the caller holds the delivery mutex.
std::string deliver(const SmtpEnvelope& mail, MailChunkSource& message, const CurlContext* ctx,
                    int64_t* errOut) {
    bool fresh = false;
    CURL* handle = takeHandle(mail, ctx, &fresh);
    if (!handle) {
        if (errOut) *errOut = CURLE_FAILED_INIT;
        return "Can not initialize curl session with " + mail.server + ".";
    }
    cached.server = mail.server;
    cached.user = mail.user;
    cached.password = mail.password;
    cached.useTls = mail.useTls;
    cached.time = rt::elapsedMs();

    Send send(handle, mail, message);
    send.run(fresh);
    if (errOut) *errOut = send.code();
    const std::string detail = send.finish();
    if (send.code() == CURLE_OK && send.errorText().empty()) return std::string();
    std::string text = failureText(send.errorText(), detail);
    dropCachedHandle();
    return text;
}

}  // namespace

int64_t MimeChunkSource::read(char* destination, int64_t maxBytes) {
    return mimeWrite(destination, maxBytes, mime_);
}

std::string CURL_SendMail(SmtpMail& mail, const CurlContext* ctx, int64_t* errOut) {
    std::lock_guard lock(deliveryMutex());
    KV_CURL_LOG(kLogFlow, kProc, logTag(2474), "starting");
    std::unique_ptr<MimeObject> mime = mimeCreate(mail.message);
    if (!mime)
        return "Can not initialize email message. Maybe attachment missing? Check logging, "
               "verify AntiVirus!";
    mime->progressCallback = mail.progressCallback;
    SmtpEnvelope envelope;
    envelope.fromAddress = mail.message.fromAddress;
    envelope.to = mail.message.to;
    envelope.cc = mail.message.cc;
    envelope.bcc = mail.bcc;
    envelope.user = mail.user;
    envelope.password = mail.password;
    envelope.server = mail.server;
    envelope.ignoreSslErrors = mail.ignoreSslErrors;
    envelope.useTls = mail.useTls;
    envelope.connectOnly = mail.connectOnly;
    MimeChunkSource source(mime.get());
    return deliver(envelope, source, ctx, errOut);
}

std::string CURL_SendMailStream(const SmtpEnvelope& mail, MailChunkSource& message,
                                const CurlContext* ctx, int64_t* errOut) {
    std::lock_guard lock(deliveryMutex());
    KV_CURL_LOG(kLogFlow, kProc, logTag(2474), "starting");
    return deliver(mail, message, ctx, errOut);
}

std::string extractMailAddress(const std::string& text) {
    const size_t open = text.rfind('<');
    if (open == std::string::npos && text.find('>') == std::string::npos) return text;
    std::string field = open == std::string::npos ? text : text.substr(open + 1);
    const size_t close = field.find('>');
    if (close != std::string::npos) field.erase(close);
    return field;
}

std::vector<std::string> smtpEnvelopeRecipients(const std::string& to, const std::string& cc,
                                                const std::string& bcc) {
    const std::string all = normalizeAddressList(to + "," + cc + "," + bcc);
    std::vector<std::string> out;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        const std::string entry = trimSpaces(std::string_view(all).substr(start, end - start));
        // An entry of blanks only is skipped; the recipients after it still get the mail.
        if (!entry.empty()) out.push_back(extractMailAddress(entry));
        start = end + 1;
    }
    return out;
}

size_t _curlCb_smtpRead(char* buffer, size_t size, size_t count, void* source) {
    const int64_t n =
        static_cast<MailChunkSource*>(source)->read(buffer, static_cast<int64_t>(size * count));
    return n < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(n);
}

CURL* curlSmtpCachedHandle() {
    return cached.handle;
}

void endCachedSmtpHandle() {
    std::lock_guard lock(deliveryMutex());
    dropCachedHandle();
}

}  // namespace kv
