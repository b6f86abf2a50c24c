#include "client/compose/create_and_send.h"

#include <fcntl.h>

#include <atomic>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/frame_services.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "client/compose/create_container.h"
#include "client/compose/save_container.h"
#include "client/compose/send_container.h"
#include "foundation/email_checks.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/unique_fd.h"

namespace kv::client {

namespace {

std::atomic<SmtpAssistantEntry> smtpAssistant{nullptr};

void checkBox(const std::string& text) {
    tell::notice(GetMainText(MainText::ClientTitle), text);
}

// A Send needs a way out: an SMTP server or the desktop's mail program. False when the user gave
// none. Only an accepted assistant changes the settings; a cancelled one never re-applies what an
// earlier run of the same window left behind.
bool ensureMailAccount(ComposeWindowAccess& window) {
    ClientSettings& s = program().settings;
    if (!s.smtpServer.empty() || s.useSystemMailer != 0) return true;
    tell::info(GetMainText(MainText::SmtpExplained));
    const SmtpAssistantEntry assistant = smtpAssistant.load();
    if (assistant == nullptr) return false;
    SmtpAssistantAnswer answer;
    answer.username = s.smtpUsername;
    answer.password = s.smtpPassword;
    if (!assistant(answer, s.language, window.window) || answer.server.empty()) return false;
    s.smtpServer = answer.server;
    s.smtpPassword = answer.password;
    s.smtpUsername = answer.username;
    s.smtpPort = 0;
    s.copyToSender = 1;
    s.useTLS = answer.useTLS;
    s.ignoreSSLError = answer.ignoreSSL;
    s.senderAddress = answer.username;
    // The account serves this run either way; a file that could not take it is told, or the
    // next start asks for it again without the user knowing why.
    if (const int code = SaveSettings(); code != 0) tell::failure(code);
    return true;
}

// Readable means a regular file this process can open now; its content is read later by the
// library, so a file that is missing, a folder or unreadable is refused before anything is made.
bool readableFile(const std::string& path) {
    if (rt::fileSize(path) < 0) return false;
    rt::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0;
}

// No more files than one container may take, each of them readable; whether their header fits
// the library finds when it has made their parts.
bool checkAttachments(const ComposeForm& form) {
    const std::vector<std::string>& paths = form.attachments;
    if (checkAttachmentCount(paths.size()) != 0) return false;
    for (const std::string& path : paths) {
        if (readableFile(path)) continue;
        checkBox(GetMainText(MainText::CannotOpenFile) + "\n\n" + path);
        return false;
    }
    return true;
}

void afterStored(const std::string& text, ComposeWindowAccess& window) {
    checkBox(text);
    if (window.resetForm) window.resetForm();
}

}  // namespace

void installSmtpAssistant(SmtpAssistantEntry entry) {
    smtpAssistant.store(entry);
}

std::string recipientText(const std::string& to, const std::string& cc) {
    return replaceAll(to + ";" + cc, ";;", ";");
}

bool checkComposeForm(const ComposeForm& form) {
    const std::string failing = checkMailaddressList(recipientText(form.to, form.cc), "", false);
    if (!failing.empty()) {
        checkBox(GetMainTextEx(MainText::EmailAddressesInvalid, "EMAILS", failing));
        return false;
    }
    if (trimSpaces(form.to).empty()) {
        checkBox(GetMainText(MainText::RecipientMissing));
        return false;
    }
    if (trimSpaces(form.subject).empty()) {
        checkBox(GetMainText(MainText::SubjectMissing));
        return false;
    }
    if (!checkAttachments(form)) return false;
    // An editor that could not be read gives no body at all; an empty message must not be
    // registered and sent in its place.
    if (!form.bodyRead) {
        checkBox(GetMainText(MainText::EditorTextUnreadable));
        return false;
    }
    return true;
}

ComposeOutcome runCreateAndSend(ComposeAction action, const ComposeForm& form,
                                ComposeWindowAccess& window) {
    if (action == ComposeAction::Send && !ensureMailAccount(window))
        return ComposeOutcome::StoppedEarly;
    if (!checkComposeForm(form)) return ComposeOutcome::StoppedEarly;
    CreationRequest request;
    request.subject = form.subject;
    request.recipients = recipientText(form.to, form.cc);
    request.body = form.bodyHtml;
    request.reminderDays = form.reminderDays;
    request.attachmentsJson = attachmentListJson(form.attachments);
    const std::string path = ComposeCreateKVC(request, window);
    if (path.empty()) return ComposeOutcome::Continued;
    if (action == ComposeAction::Send) {
        sendCreatedContainer(path, form, window);
        return ComposeOutcome::Continued;
    }
    if (ComposeSaveFile(path).empty()) return ComposeOutcome::Continued;
    afterStored(GetMainText(MainText::FileRegisteredAndSaved), window);
    return ComposeOutcome::Continued;
}

}  // namespace kv::client
