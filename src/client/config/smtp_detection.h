// Finding the outgoing mail server of an address by trying log-ins: nine usual host names of the
// address's domain and its mail exchanger, each tried with a real connect-only SMTP log-in (the
// test message is never sent), first over TLS with a verified certificate, then without TLS, and
// after a certificate failure over TLS without certificate checks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "transport/smtp_delivery.h"

namespace kv::client {

// The one domain whose servers are tried on the submission port 587 in the first pass (exact
// letter case); every other domain gets the transport's default SMTP port.
inline constexpr const char* kSubmissionPortDomain = "web.de";

// What a detection reaches outside the process. Members left empty take the defaults.
struct SmtpDetectionProbe {
    // (name, "MX"): the domain's mail exchanger; (name, ""): the host name the name server
    // reports for `name` (its canonical name), "" when it does not resolve. Default: lookupMxHost.
    std::function<std::string(const std::string& name, const std::string& type)> lookup;
    // One connect-only log-in with the record as it stands: "" when it worked, else the
    // transport's error text. Default: CURL_SendMail without a proxy.
    std::function<std::string(SmtpMail& mail)> attempt;
    // Shows the host being tried in the first two passes ("host (TLS)", "host (no TLS)").
    std::function<void(const std::string& text)> status;
    // Asked once, after no server accepted a log-in over verified TLS and before any attempt
    // that would send the password unencrypted or to a server whose certificate is not checked.
    // False, or no question given, ends the detection there.
    std::function<bool()> allowWeakerSecurity;
};

// The ten host names tried for `domain`, in order: smtp., smtp.mail., sslout., smtpauth., mx.,
// smtpmail., mailout., send., mail. + domain, and the mail exchanger (may be empty).
std::array<std::string, 10> smtpCandidateHosts(const std::string& domain,
                                               const SmtpDetectionProbe& probe);

// Detects the SMTP server for `address` with `username` and `password`. `found` (may be null) is
// 1 exactly when the result names a server. Results: host + "[TLS]" (log-in over TLS with a
// verified certificate; the host may carry ":587"), host (log-in without TLS), host + "[ERR]"
// (log-in over TLS only with certificate checks off), "Login denied" (nothing worked and a
// server refused the log-in), "" (nothing worked), "Missing mailaddress" (empty or invalid
// address; nothing is looked up). Blocks until done.
std::string CURL_getSmtpSettings(const std::string& address, const std::string& username,
                                 const std::string& password, int64_t* found,
                                 const SmtpDetectionProbe& probe = {});

#ifdef KV_TEST_HOOKS
// Tests: the name look-up that detections without their own use (empty restores lookupMxHost),
// so that the e-mail assistant's detection finds a loopback server under a test domain.
void setSmtpLookupForTesting(
    std::function<std::string(const std::string& name, const std::string& type)> lookup);
#endif

}  // namespace kv::client
