#include "client/reader/reader_actions.h"

#include <cstdio>
#include <ctime>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_extract.h"
#include "client/app/ending_signals.h"
#include "client/app/frame_services.h"
#include "client/app/ini_file.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/toolkit/mime_file.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "mime/mime_message.h"
#include "platform/file.h"
#include "platform/file_naming.h"
#include "platform/gui/requesters.h"

namespace kv::client {

namespace {

// The types other systems run on a double click, and those this one does: launchers, packages
// and installers.
constexpr const char* kDangerousExtensions =
    ";exe;scr;scf;bat;cmd;pif;msi;mdp;msc;hta;cpl;lnk;vb;vbe;vbs;ws;wsc;wsh;wsf;inf;reg;com;app;"
    "dmg;"
    "bash;command;csh;ksh;sh;tcsh;xbap;pl;py;pyc;js;jse;jar;ps1;ps1xml;ps2;ps2xml;psc1;psc2;msh;"
    "msh1;msh2;mshxml;msh1xml;msh2xml;iso;uue;"
    "desktop;appimage;run;deb;rpm;flatpakref;flatpakrepo;jnlp;zsh;fish;bin;elf;so;";

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

int64_t indexOf(const ListedAttachment& row) {
    return leadingInteger(row.index);
}

// Whether `target` may be written: nothing with content stands there, or the user said Yes.
bool mayWrite(const std::string& target, const ReaderPorts& ports) {
    if (rt::fileSize(target) <= 0) return true;
    const std::string question =
        GetMainTextEx(MainText::FileExistsOverwrite, "FILE", rt::baseNameOf(target));
    return ports.msgBox(GetMainText(MainText::Save), question, rt::kMsgBoxYesNo) ==
           rt::kMsgBoxAnswerYes;
}

// Writes one attachment to `target`, asking first when a file with content stands there. A folder
// of FAT or exFAT gets the name in the form it takes; on any other than a plain Linux file system
// (FUSE hides which it is) a write the folder refused for the name (rt::mayBeNameRefusal of the
// file system's answer) is tried again under the plainer forms of the name that differ
// (rt::NameForm), as -E does. A save the user asked for that did not happen is told, not only
// logged.
void writeAttachment(int64_t container, int64_t index, const std::string& target,
                     const ReaderPorts& ports) {
    const std::string folder = folderOf(target);
    const std::string name = rt::baseNameOf(target);
    const rt::FolderNames names = rt::folderNames(folder);
    rt::NameForm form =
        names == rt::FolderNames::Windows ? rt::NameForm::Windows : rt::NameForm::AsGiven;
    std::string path = folder + rt::nameInForm(name, form);
    ExtractFailure failure;
    for (;;) {
        if (!mayWrite(path, ports)) return;
        if (rcExtractFile(container, index, path, &failure) == 1) return;
        if (failure.boxShown || names == rt::FolderNames::Posix ||
            !rt::mayBeNameRefusal(failure.error))
            break;
        const std::string next = rt::plainerName(name, &form, rt::baseNameOf(path));
        if (next.empty()) break;
        path = folder + next;
    }
    showExtractFailure(container, index, failure);
}

// "%yyyy/%mm/%dd %hh:%ii:%ss" as seconds since 1970 counted in local time; -1 otherwise.
int64_t creationDateValue(const std::string& date) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (date.size() != 19 ||
        std::sscanf(date.c_str(), "%4d/%2d/%2d %2d:%2d:%2d%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6 ||
        used != 19)
        return -1;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return int64_t(timegm(&tm));
}

}  // namespace

int tellBox(const std::string& title, const std::string& text, int flags) {
    if ((flags & 0x0F) == rt::kMsgBoxYesNo)
        return tell::ask(title, text, (flags & rt::kMsgBoxIconWarning) == rt::kMsgBoxIconWarning)
                   ? rt::kMsgBoxAnswerYes
                   : rt::kMsgBoxAnswerNo;
    tell::notice(title, text);
    return rt::kMsgBoxAnswerOk;
}

bool isDangerousExtension(const std::string& fileName) {
    // Trailing dots and blanks are dropped by some handlers: "run.sh." is still a script.
    std::string name = fileName;
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    const std::string ext = lowerAscii(rt::extensionOf(rt::baseNameOf(name)));
    if (ext.empty()) return false;
    return std::string(kDangerousExtensions).find(";" + ext + ";") != std::string::npos;
}

int DisplaySelectedFile(int64_t container, const AttachmentSelection& list,
                        const ReaderPorts& ports, std::vector<std::string>& tempFiles) {
    if (list.current < 0 || size_t(list.current) >= list.rows.size()) {
        ports.msgBox(GetMainText(MainText::ClientTitle), GetMainText(MainText::SelectFileFirst),
                     rt::kMsgBoxOk);
        return 1;
    }
    const ListedAttachment& row = list.rows[size_t(list.current)];
    const std::string path = getTempFolder() + safeAttachmentName(row.name);
    const std::string ext = lowerAscii(rt::extensionOf(path));
    if (isDangerousExtension(path)) {
        LogAt(kLogCrit, "DisplaySelectedFile", "dlgOpenKVC", logTag(96),
              "recognized rangerous extension in " + path + ". Do not display!");
        tell::failure(GetMainTextEx(MainText::DangerousFileType, "EXTENSION", ext));
        return 1;
    }
    const int64_t index = indexOf(row);
    const std::string stem = ext.empty() ? path : path.substr(0, path.size() - ext.size() - 1);
    for (int n = 0; n <= 10; ++n) {
        const std::string candidate = n == 0 ? path : stem + "_" + std::to_string(n) + "." + ext;
        // Listed before it exists: a signal while it is written takes it with it.
        removeOnEndingSignal(candidate);
        if (rcExtractFile(container, index, candidate) == 1) {
            tempFiles.push_back(candidate);
            frameServices().openWithSystem(candidate);
            return 0;
        }
        forgetOnEndingSignal(candidate);
    }
    tell::failure(GetMainText(MainText::ExtractionFailed));
    return 1;
}

int SaveAttachments(int64_t container, const AttachmentSelection& list, const ReaderPorts& ports) {
    if (list.current < 0) {
        ports.msgBox(GetMainText(MainText::Save), GetMainText(MainText::SelectFileFirst),
                     rt::kMsgBoxOk);
        return 0;
    }
    std::vector<const ListedAttachment*> selected;
    for (const ListedAttachment& row : list.rows)
        if (row.selected) selected.push_back(&row);
    if (selected.size() == 1) {
        const ListedAttachment& row = *selected.front();
        const std::string proposal =
            program().settings.lastSafePosition + safeAttachmentName(row.name);
        std::string chosen =
            ports.askSaveFile(GetMainText(MainText::Save), proposal, "all files (*.*)|*.*");
        if (!chosen.empty()) {
            program().settings.lastSafePosition = folderOf(chosen);
            const std::string ext = rt::extensionOf(proposal);
            if (rt::extensionOf(chosen).empty() && !ext.empty()) chosen += "." + ext;
            writeAttachment(container, indexOf(row), chosen, ports);
        }
    } else if (selected.size() > 1) {
        const std::string folder =
            ports.askFolder(GetMainText(MainText::Save), program().settings.lastSafePosition);
        if (!folder.empty()) {
            program().settings.lastSafePosition = withTrailingSlash(folder);
            for (const ListedAttachment* row : selected)
                writeAttachment(container, indexOf(*row),
                                program().settings.lastSafePosition + safeAttachmentName(row->name),
                                ports);
        }
    }
    SaveSettings();
    return 0;
}

int SaveMessageAsEmail(const OpenedMessage& message, const AttachmentSelection& list,
                       const ReaderPorts& ports) {
    std::string path = ports.askSaveFile(
        GetMainText(MainText::SaveAsEml),
        program().settings.lastSafePosition + safeAttachmentName(message.subject) + ".eml",
        "e-mail (*.eml)|*.eml");
    if (path.empty()) return 0;
    if (lowerAscii(rt::extensionOf(path)) != "eml") path += ".eml";
    program().settings.lastSafePosition = folderOf(path);

    // The attachments pass through a private folder of this save, gone when it ends.
    WorkFolder folder("kessvoOpen-");
    MailMessage mail;
    mail.fromName = message.sender;
    mail.fromAddress = message.senderAddress;
    mail.replyToName = message.sender;
    mail.replyToAddress = message.senderAddress;
    mail.to = message.recipientsDisplay;
    mail.subject = message.subject;
    mail.body = message.bodyPage;
    mail.date = creationDateValue(message.creationDate);
    if (folder.ready()) {
        for (const ListedAttachment& row : list.rows) {
            // "|" separates the files of the record.
            const std::string target = freeAttachmentPath(
                folder.path(), replaceAll(safeAttachmentName(row.name), "|", "_"));
            if (target.empty() || rcExtractFile(message.container, indexOf(row), target) == 0)
                continue;
            mail.files += (mail.files.empty() ? "" : "|") + target;
        }
    }
    const int written = mimeToFile(mail, path);
    folder.release();
    SaveSettings();
    if (written != 0) {
        const int64_t problem = targetWriteProblem(path, int64_t(mail.body.size()));
        tell::failure(problem != 0 ? problem : kSdkPathNotWritable, path);
        return 85;
    }
    return 0;
}

}  // namespace kv::client
