/*
 * Sends one prepared mail on a thread of its own, through the desktop's mail program or by SMTP,
 * as the job's useSystemMailer says. Both ways leave their outcome in the job's errorText, and
 * setting done is the last step, telling the waiting side that the text can be read. SMTP progress
 * goes to one counter shared by the whole process.
 */
#include "client/app/mail_handover.h"

#include <thread>
#include <vector>

#include "foundation/logger.h"
#include "mime/html_hidden.h"
#include "mime/html_text.h"
#include "platform/file.h"
#include "platform/process.h"
#include "transport/smtp_delivery.h"

namespace kv::client {

// Written by the sending thread and readable from others. It carries a number alone, so relaxed
// order is enough; the finished state is told by the job's done flag.
std::atomic<int64_t> sendMailProgress{0};

namespace {

void sendBySmtp(SendJob& job) {
    SmtpMail mail;
    mail.message.fromName = job.senderName;
    mail.message.fromAddress = job.senderAddress;
    mail.message.replyToName = job.senderName;
    mail.message.replyToAddress = job.returnAddress;
    mail.message.to = job.to;
    mail.message.cc = job.cc;
    mail.message.subject = job.subject;
    mail.message.body = job.body;
    // The notification template is HTML by its nature, also when it is a fragment (as provider
    // configurations deliver it): sent as text it would show its tags.
    mail.message.bodyIsHtml = true;
    mail.message.date = 0;
    mail.message.files = job.containerPath;
    mail.user = job.smtpUsername;
    mail.password = job.smtpPassword;
    mail.server = job.server;
    // Set on the mail, not on its message as to and cc are.
    mail.bcc = job.copyTo;
    mail.progressCallback = [](int percent) { SendMailProgressCallback(percent); };
    mail.ignoreSslErrors = job.ignoreSSLError;
    mail.useTls = job.useTLS;
    mail.connectOnly = 0;
    job.errorText = CURL_SendMail(mail, nullptr, nullptr);
}

}  // namespace

int SendMailThread(SendJob* job) {
    if (job->useSystemMailer != 0) {
        const int64_t result =
            SendSystemMailerMessage(job->to, job->subject, job->body, job->containerPath);
        if (result != 0)
            job->errorText =
                "System Mailer returned error (error number " + std::to_string(result) + ")";
    } else {
        sendBySmtp(*job);
    }
    // Release order makes errorText visible to a thread that reads done with acquire. The job is
    // not touched afterwards, so its owner may free it once done is seen.
    job->done.store(true, std::memory_order_release);
    return 0;
}

bool startSendMailThread(SendJob* job) {
    try {
        // The detached thread keeps the bare pointer, so the job must outlive this call until done
        // is set.
        std::thread([job] { SendMailThread(job); }).detach();
        return true;
    } catch (const std::system_error&) {
        job->errorText = "The mail could not be sent: no thread could be started.";
        // Set here too, so that a caller waiting on done does not wait for a thread that never
        // ran.
        job->done.store(true, std::memory_order_release);
        return false;
    }
}

int64_t SendSystemMailerMessage(const std::string& recipient, const std::string& subject,
                                const std::string& body, const std::string& attachment) {
    // The recipient is the mail program's last argument: it must not read as an option.
    if (recipient.empty() || recipient[0] == '-') {
        KV_LOG(kLogCrit, "SendMail", logTag(205),
               "Refused recipient [" + recipient + "] for 'xdg-email'.");
        return 2;
    }
    std::vector<std::string> argv = {
        "xdg-email", "--utf8", "--subject",
        subject,     "--body", HtmlToText(withoutHiddenElements(body), 1) + "\n\n\n"};
    // A container that is missing or empty is left out, and the mail program starts without
    // "--attach".
    if (!attachment.empty() && rt::fileSize(attachment) > 0) {
        argv.push_back("--attach");
        argv.push_back(attachment);
    }
    argv.push_back(recipient);
    int status = 0;
    if (rt::runProcess(argv, "", nullptr, &status) != 0) {
        KV_LOG(kLogCrit, "SendMail", logTag(212), "Execution of 'xdg-email' failed.");
        // Keeps a program that could not be run (-1) apart from one that ran and ended with a
        // status of its own.
        return -1;
    }
    if (status != 0)
        KV_LOG(kLogCrit, "SendMail", logTag(216),
               "'xdg-email' ended with status " + std::to_string(status) + ".");
    return status;
}

int SendMailProgressCallback(int64_t percent) {
    sendMailProgress.store(percent, std::memory_order_relaxed);
    return 0;
}

}  // namespace kv::client
