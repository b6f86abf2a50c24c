/*
 * Mails a created container and keeps it from being lost when that fails. A fresh job is filled
 * from the settings and the form for each attempt, run on a worker while the window keeps drawing,
 * and judged by its error text, where empty means sent. A failed attempt is repeated with
 * certificate checks switched off or at the user's wish; otherwise the container goes to the save
 * chooser. The settings record carries the user's trust from one attempt to the next, so it must
 * change before the job is filled again.
 */
#include "client/compose/send_container.h"

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/contacts_db.h"
#include "client/app/held_work_files.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "client/compose/save_container.h"
#include "client/toolkit/progress_windows.h"
#include "client/toolkit/window_loop.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/gui/requesters.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

// Compared with text already in lower case, so an entry with a capital letter would never match.
constexpr const char* kCertificateErrors[] = {
    "ssl peer certificate or ssh remote key was not ok",
    "peer certificate cannot be authenticated with given ca certificates"};

// How often the waiting window looks at the worker and moves the progress bar.
constexpr int kSendPollMs = 20;

// One attempt on the worker; the window keeps drawing meanwhile. The error text, "" when sent.
std::string attemptSend(SendJob& job, ComposeWindowAccess& window) {
    // Cleared before the worker starts, or the bar of a repeated attempt would begin where the
    // last one ended.
    sendMailProgress = 0;
    ClientProgressBegin();
    const std::u16string status = rt::utf8ToUtf16(GetMainText(MainText::SendingEmail));
    ClientProgressStatus(0, status.c_str());
    const bool started = startSendMailThread(&job);
    if (started && window.disableInput) window.disableInput(1);
    // The acquire load lets the plain errorText be read after the wait, provided the worker writes
    // it first and then stores done with release order.
    waitWhileBusy([&] { return job.done.load(std::memory_order_acquire); }, kSendPollMs,
                  [&] {
                      if (window.pumpEvents) window.pumpEvents();
                      ClientProgressPercent(0, sendMailProgress.load());
                  });
    ClientProgressEnd(0);
    if (started && window.disableInput) window.disableInput(0);
    return job.errorText;
}

void succeeded(const std::string& path, ComposeWindowAccess& window) {
    if (program().settings.useSystemMailer != 0) {
        // The mail program attaches the file when the user submits there: it stays.
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainText(MainText::FileHandedToMailProgram));
        if (window.resetForm) window.resetForm();
        return;
    }
    tell::notice(GetMainText(MainText::ClientTitle), GetMainText(MainText::FileRegisteredAndSent));
    if (window.resetForm) window.resetForm();
    // A size of 0 passes as well, so an empty file is removed too. The release comes after the
    // removal: until then an ending signal still finds the file listed.
    if (rt::fileSize(path) > -1) rt::removeFile(path);
    releaseWorkFile(path);
}

}  // namespace

std::string notificationText() {
    const ClientSettings& s = program().settings;
    std::string text = LoadTextFile(getUserDataFolder(0) + "kessvo_default_message.htm", 0);
    text = replaceAll(text, "@SENDERNAME@", s.kessvoSenderName);
    // The sender's address stands in when no separate communication address is set.
    const std::string& address =
        s.kessvoCommAddress.empty() ? s.senderAddress : s.kessvoCommAddress;
    return replaceAll(text, "@SENDERADDRESS@", address);
}

void fillSendJob(SendJob& job, const std::string& path, const ComposeForm& form,
                 const std::string& body) {
    const ClientSettings& s = program().settings;
    job.senderName = s.kessvoSenderName;
    job.senderAddress = s.senderAddress;
    job.returnAddress = s.returnAddress;
    job.to = form.to;
    job.cc = form.cc;
    job.smtpUsername = s.smtpUsername;
    job.smtpPassword = s.smtpPassword;
    job.server = s.smtpServer;
    // "host" with port 587 becomes "host:587"; a port of 0 or below leaves the name alone.
    if (s.smtpPort > 0) job.server += ":" + std::to_string(s.smtpPort);
    job.ignoreSSLError = s.ignoreSSLError;
    job.useTLS = s.useTLS;
    job.useSystemMailer = s.useSystemMailer;
    job.subject = form.subject;
    job.body = body;
    job.containerPath = path;
    job.copyTo = s.copyToSender == 1 ? s.senderAddress : std::string();
    job.errorText.clear();
    // Relaxed order is enough because no worker has the job yet; starting the thread makes these
    // writes visible to it.
    job.done.store(false, std::memory_order_relaxed);
}

// Matches only at the start of the trimmed text, so details after a known wording do no harm,
// while the same words further inside a message do not count.
bool isCertificateError(const std::string& errorText) {
    const std::string text = trimSpaces(lowerText(errorText));
    for (const char* known : kCertificateErrors)
        if (text.rfind(known, 0) == 0) return true;
    return false;
}

bool askTrustMailServer(const std::string& server) {
    if (!tell::ask(GetMainText(MainText::CertificateErrorTitle),
                   GetMainTextEx(MainText::TrustServerCertificate, "SERVER", server), true))
        return false;
    // Takes effect through the next fillSendJob, which copies it; a job already filled keeps its
    // old value.
    program().settings.ignoreSSLError = 1;
    KV_LOG(kLogWarn, "dlgComposeKVC", logTag(1460),
           "WARNING: certificate checks of the SMTP server switched off at the user's request (" +
               server + ").");
    // The trust holds for this run either way; a file that could not take it is told, or the
    // next start asks again without the user knowing why.
    if (const int code = SaveSettings(); code != 0) tell::failure(code);
    return true;
}

void sendCreatedContainer(const std::string& created, const ComposeForm& form,
                          ComposeWindowAccess& window) {
    std::string path = created;
    // The temporary folder is cleaned at start-up; a container the mail program attaches later
    // must outlive that.
    if (program().settings.useSystemMailer != 0) path = keepUnsentContainer(path);
    // Read once before the loop, so repeated attempts carry the same text.
    const std::string body = notificationText();
    for (;;) {
        // A new job each time leaves no error text or done flag from the attempt before.
        SendJob job;
        fillSendJob(job, path, form, body);
        const std::string error = attemptSend(job, window);
        if (error.empty()) {
            succeeded(path, window);
            return;
        }
        LogMessage(kLogCrit, "ERROR: Send SMTP failed with error " + error);
        // After a Yes the attempt is repeated without the general question; a No falls through to
        // it. The server shown includes the port when one is set.
        if (isCertificateError(error) && askTrustMailServer(job.server)) continue;
        if (tell::ask(GetMainText(MainText::ClientTitle),
                      GetMainText(MainText::EmailNotSentSaveFile) + "\n\n" + error))
            continue;
        break;
    }
    // Saved elsewhere for another mail program, or kept in the outbox: never deleted unsent.
    if (!ComposeSaveFile(path).empty())
        tell::notice(GetMainText(MainText::ClientTitle),
                     GetMainText(MainText::FileRegisteredAndSaved));
}

}  // namespace kv::client
