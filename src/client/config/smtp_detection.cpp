#include "client/config/smtp_detection.h"

#include <cctype>
#include <mutex>

#include "foundation/email_checks.h"
#include "foundation/logger.h"
#include "foundation/secret_text.h"
#include "foundation/system_info.h"

namespace kv::client {
namespace {

constexpr const char* kProc = "CURL_getSmtpSettings";
constexpr const char* kSource = "curl_include";

using LookupFn = std::function<std::string(const std::string&, const std::string&)>;

#ifdef KV_TEST_HOOKS
std::mutex lookupOverrideMutex;
LookupFn lookupOverride;
#endif

LookupFn defaultLookup() {
#ifdef KV_TEST_HOOKS
    std::lock_guard lock(lookupOverrideMutex);
    if (lookupOverride) return lookupOverride;
#endif
    return
        [](const std::string& name, const std::string& type) { return lookupMxHost(name, type); };
}

void log(int64_t level, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, kProc, kSource, line, text);
}

// The text between the first and the second "@", as typed.
std::string domainOf(const std::string& address) {
    const size_t at = address.find('@');
    if (at == std::string::npos) return "";
    const size_t end = address.find('@', at + 1);
    return address.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// libcurl's text for a certificate that failed verification begins with these words.
bool startsWithPeerCertificateFailure(const std::string& result) {
    std::string head = result.substr(0, 20);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "ssl peer certificate";
}

// The test record's password is wiped however the detection ends.
struct WipedMail {
    SmtpMail mail;
    ~WipedMail() { wipeText(mail.password); }
};

class Detection {
  public:
    Detection(const std::string& domain, const SmtpDetectionProbe& probe)
        : domain_(domain),
          probe_(probe),
          lookup_(probe.lookup ? probe.lookup : defaultLookup()),
          candidates_(smtpCandidateHosts(domain, SmtpDetectionProbe{lookup_, {}, {}, {}})) {}

    // Passes 1 and 3: a guessed name when it resolves; the mail exchanger by its MX name.
    std::string verifiedHost(int i) {
        if (i == 9) return candidates_[9];
        return resolves(candidates_[i]) ? candidates_[i] : "";
    }

    // Pass 2: the mail exchanger first, then the name the name server reports for each of the
    // other candidates (an alias becomes its canonical name).
    std::string plainHost(int i) {
        if (i == 0) return candidates_[9];
        if (candidates_[i].empty()) return "";
        return lookup_(candidates_[i], "");
    }

    void status(const std::string& text) const {
        if (probe_.status) probe_.status(text);
    }

    std::string attempt(SmtpMail& mail) const {
        if (probe_.attempt) return probe_.attempt(mail);
        return CURL_SendMail(mail, nullptr, nullptr);
    }

    const std::string& domain() const { return domain_; }

  private:
    bool resolves(const std::string& name) { return !name.empty() && !lookup_(name, "").empty(); }

    std::string domain_;
    const SmtpDetectionProbe& probe_;
    LookupFn lookup_;
    std::array<std::string, 10> candidates_;
};

}  // namespace

std::array<std::string, 10> smtpCandidateHosts(const std::string& domain,
                                               const SmtpDetectionProbe& probe) {
    const LookupFn lookup = probe.lookup ? probe.lookup : defaultLookup();
    return {"smtp." + domain, "smtp.mail." + domain, "sslout." + domain,  "smtpauth." + domain,
            "mx." + domain,   "smtpmail." + domain,  "mailout." + domain, "send." + domain,
            "mail." + domain, lookup(domain, "MX")};
}

std::string CURL_getSmtpSettings(const std::string& address, const std::string& username,
                                 const std::string& password, int64_t* found,
                                 const SmtpDetectionProbe& probe) {
    if (found) *found = 0;
    if (address.empty() || !checkMailaddress(address, false).empty()) {
        log(kLogCrit, logTag(2816),
            "CURL_getSmtpSettings needs a mailaddress provided as parameter!");
        return "Missing mailaddress";
    }
    Detection detection(domainOf(address), probe);
    WipedMail record;
    SmtpMail& mail = record.mail;
    mail.message.fromName = address;
    mail.message.fromAddress = address;
    mail.message.to = address;
    mail.message.subject = "This is a test email";
    mail.message.body = "This is a test email. Please ignore...";
    mail.user = username;
    mail.password = password;
    mail.connectOnly = 1;

    bool certificateFailed = false;
    bool denied = false;
    bool anyAttempt = false;
    auto succeed = [&](const std::string& result) {
        if (found) *found = 1;
        return result;
    };

    // Pass 1: TLS with the certificate verified.
    mail.useTls = 1;
    mail.ignoreSslErrors = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string host = detection.verifiedHost(i);
        if (host.empty()) continue;
        anyAttempt = true;
        detection.status(host + " (TLS)");
        mail.server = detection.domain() == kSubmissionPortDomain ? host + ":587" : host;
        log(kLogVerb, logTag(2876), "Try connecting to " + mail.server + " using TLS...");
        const std::string result = detection.attempt(mail);
        log(kLogVerb, logTag(2878), "Result: " + result);
        if (result.empty()) return succeed(mail.server + "[TLS]");
        if (startsWithPeerCertificateFailure(result)) certificateFailed = true;
        if (result.find("denied") != std::string::npos || result.find("535") != std::string::npos)
            denied = true;
    }

    // A server that refused the password over a verified connection would refuse it in clear
    // too; and the weaker passes send the password where it can be read or to a server nobody
    // vouches for, so they run only when the caller agrees.
    const bool wrongPassword = denied && !certificateFailed;
    if (!anyAttempt || wrongPassword || !probe.allowWeakerSecurity || !probe.allowWeakerSecurity())
        return denied ? "Login denied" : "";

    // Pass 2: no TLS.
    mail.useTls = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string host = detection.plainHost(i);
        if (host.empty()) continue;
        detection.status(host + " (no TLS)");
        mail.server = host;
        log(kLogVerb, logTag(2914), "Try connecting to " + mail.server + " without TLS...");
        const std::string result = detection.attempt(mail);
        log(kLogVerb, logTag(2916), "Result: " + result);
        if (result.empty()) return succeed(mail.server);
        if (result.find("denied") != std::string::npos) denied = true;
    }
    if (!certificateFailed) return denied ? "Login denied" : "";

    // Pass 3: TLS without certificate checks, only after a certificate failure in pass 1.
    denied = false;
    mail.useTls = 1;
    mail.ignoreSslErrors = 1;
    for (int i = 0; i < 10; ++i) {
        const std::string host = detection.verifiedHost(i);
        if (host.empty()) continue;
        mail.server = host;
        log(kLogVerb, logTag(2957), "Try connecting to " + mail.server + " using TLS...");
        const std::string result = detection.attempt(mail);
        log(kLogVerb, logTag(2959), "Result: " + result);
        if (result.empty()) return succeed(mail.server + "[ERR]");
        if (result.find("denied") != std::string::npos) denied = true;
    }
    log(kLogVerb, logTag(2970), "No success :-(");
    return denied ? "Login denied" : "";
}

#ifdef KV_TEST_HOOKS
void setSmtpLookupForTesting(LookupFn lookup) {
    std::lock_guard lock(lookupOverrideMutex);
    lookupOverride = std::move(lookup);
}
#endif

}  // namespace kv::client
