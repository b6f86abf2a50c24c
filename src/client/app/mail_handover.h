// Sending the notification mail that carries a created container: through the user's SMTP
// server, or handed over to the desktop's mail program (xdg-email), on a detached worker thread
// that the compose window polls.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kv::client {

// One send attempt, filled by the compose window and handed to SendMailThread.
struct SendJob {
    std::string senderName;
    std::string senderAddress;
    std::string returnAddress;
    std::string to;
    std::string cc;
    std::string smtpUsername;
    std::string smtpPassword;
    std::string server;  // host or host:port
    int64_t ignoreSSLError = 0;
    int64_t useTLS = 1;
    int64_t useSystemMailer = 0;
    std::string subject;
    std::string body;  // HTML
    std::string containerPath;
    std::string copyTo;  // blind copy, or empty
    // Set last by the thread, after errorText; read errorText only once done is true.
    std::atomic<bool> done{false};
    std::string errorText;  // empty: sent or handed over
};

// Percentage of the running SMTP upload (0 to 100).
extern std::atomic<int64_t> sendMailProgress;

// The thread body: one of the two ways, then errorText and done. Returns 0.
int SendMailThread(SendJob* job);

// Starts SendMailThread on a detached thread. False when the thread could not be started (the
// job's done is then set, with an error text).
bool startSendMailThread(SendJob* job);

// Hands one message to the desktop's mail program: xdg-email with the subject, the body as
// plain text, the container as attachment (when it is a non-empty file) and the recipient, each
// as one argument. 0 when the mail program took it; -1 when it could not be started; 2 for an
// empty recipient or one that begins with "-" (it would read as an option); otherwise the mail
// program's exit status.
int64_t SendSystemMailerMessage(const std::string& recipient, const std::string& subject,
                                const std::string& body, const std::string& attachment);

// The SMTP upload's progress procedure: stores the percentage. Returns 0.
int SendMailProgressCallback(int64_t percent);

}  // namespace kv::client
