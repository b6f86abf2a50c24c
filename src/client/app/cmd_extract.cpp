#include "client/app/cmd_extract.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/ini_file.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"

namespace kv::client {

namespace {

int64_t failedWith(int64_t result, int64_t status) {
    setExitFailure(status);
    return result;
}

std::string replaceNoCase(const std::string& text, const std::string& search,
                          const std::string& by) {
    std::string lower = text;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string lowerSearch = search;
    for (char& c : lowerSearch) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string out;
    size_t start = 0;
    for (size_t at = lower.find(lowerSearch); at != std::string::npos;
         at = lower.find(lowerSearch, start)) {
        out += text.substr(start, at - start) + by;
        start = at + search.size();
    }
    return out + text.substr(start);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    fields.push_back(text.substr(start));
    return fields;
}

struct FixedFile {
    std::string name;
    std::string content;
};

std::vector<FixedFile> fixedFiles(int64_t operation) {
    std::string body =
        replaceNoCase(kessvoParseBodyStr(operation), "[LANGUAGEID]", clientSettings.language);
    std::string sender = kessvoParseHeaderStr(operation, "SenderAddress");
    if (sender.empty()) sender = kessvoParseHeaderStr(operation, "Sender");
    std::string type = kessvoParseHeaderStr(operation, "Type");
    if (type.empty()) type = "velmo";
    const bool html = isHtml(body);
    return {{html ? "_r_Body.html" : "_r_Body.asc", std::move(body)},
            {"_r_Subject.asc", kessvoParseHeaderStr(operation, "Subject")},
            {"_r_Sender.asc", sender},
            {"_r_Recipient.asc", kessvoParseHeaderStr(operation, "Recipient")},
            {"_r_CreationDate.asc", kessvoParseHeaderStr(operation, "CreationDate")},
            {"_r_Type.asc", type}};
}

// Writes the attachments; false (box shown) when the numbered names of one are all taken.
bool extractAttachments(int64_t operation, const std::string& folder) {
    const std::string list = kessvoParseFileListStr(operation);
    if (list.empty()) return true;
    for (const std::string& entry : splitAt(list, '|')) {
        if (entry.empty()) break;
        const std::vector<std::string> fields = splitAt(entry, '\t');
        const int64_t index = leadingInteger(fields[0]);
        const std::string name = safeAttachmentName(fields.size() > 1 ? fields[1] : "");
        const std::string target = freeAttachmentPath(folder, name);
        if (target.empty()) {
            KV_LOG(kLogCrit, "cmdExtractKVC", 171,
                   "Too many attachments with the same name " + name);
            frameServices().ShowMessageBox(
                -1, "ERROR: Too many attachments with the same name " + name, "", "");
            return false;
        }
        if (rcExtractFile(operation, index, target) == 0) setExitFailure(kSdkHomeNotAccessible);
    }
    return true;
}

}  // namespace

std::string safeAttachmentName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    for (char& c : base)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (base.empty() || base == "." || base == "..") return "attachment";
    return base;
}

std::string freeAttachmentPath(const std::string& folder, const std::string& name) {
    const std::string plain = folder + name;
    if (rt::fileSize(plain) < 0) return plain;
    const size_t point = name.rfind('.');
    const std::string base = point == std::string::npos ? name : name.substr(0, point);
    const std::string extension = point == std::string::npos ? "" : name.substr(point + 1);
    for (int n = 1; n <= 999; ++n) {
        const std::string candidate = folder + base + "_" + std::to_string(n) + "." + extension;
        if (rt::fileSize(candidate) == -1) return candidate;
    }
    return "";
}

bool moveFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    std::string bytes;
    if (rt::readWholeFile(from, &bytes) != 0) return false;
    if (rt::saveFileAtomic(to, bytes, rt::kKeepMode) != 0) return false;
    rt::removeFile(from);
    return true;
}

int64_t rcExtractFile(int64_t operation, int64_t index, const std::string& target) {
    const std::string& extra = customisationPreferences.AdditionalTemp;
    if (extra.find_first_not_of(" ") == std::string::npos) {
        const int64_t result = callParseExtractFile(operation, index, target);
        if (result == 0)
            KV_LOG(kLogCrit, "cmdExtractKVC", 211,
                   "rcExtractFile: Error extracting to " + target +
                       ". Error: " + std::to_string(kessvoFunctions.kessvoLastError()));
        return result;
    }
    const size_t slash = target.rfind('/');
    const std::string fileName = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string temp = extra + fileName;
    int64_t result = callParseExtractFile(operation, index, temp);
    if (result > 0) {
        if (!moveFile(temp, target)) {
            LogMessage(kLogCrit,
                       "rcExtractFile: Error moving file from '" + temp + "' to '" + target + "'.");
            frameServices().ShowMessageBox(kSdkStorageAccessDenied, "", fileName, "");
            result = 0;
        }
    } else {
        LogMessage(kLogCrit, "rcExtractFile: Error extracting to " + temp +
                                 ". Error: " + std::to_string(kessvoFunctions.kessvoLastError()));
    }
    return result;
}

int64_t kessvoCommandlineExtract() {
    const CommandLineMap& map = commandLineMap();
    const std::string container = HandleComandlineParam(map.get("i"));
    std::string folder = HandleComandlineParam(map.get("o"));
    if (container.empty() || folder.empty()) {
        frameServices().ShowMessageBox(kSdkMissingParameters, "", "", "");
        return failedWith(0, kSdkMissingParameters);
    }
    if (rt::fileSize(container) < 1) {
        frameServices().ShowMessageBox(kSdkFileNotFound, "", "", "");
        return failedWith(0, kSdkFileNotFound);
    }
    folder = withTrailingSlash(folder);
    if (frameServices().CheckProgramPassword() == 0) return failedWith(0, kSdkInvalidParameter);
    PrologueSteps steps;
    steps.refreshHolderName = false;
    steps.refreshConfiguration = false;
    const int64_t code = RunSessionPrologue(steps);
    if (code != 0) return failedWith(currentSession == 0 ? code : 0, code);
    const int64_t session = currentSession;
    const int64_t operation = callDecryptContainer(session, container);
    if (operation == 0) {
        const int64_t error = failureCode(kSdkInternalError);
        frameServices().ShowMessageBox(error, "", "", "");
        kessvoFunctions.kessvoLogout(session);
        return failedWith(0, error);
    }
    for (const FixedFile& file : fixedFiles(operation)) {
        if (SaveFile(folder + file.name, file.content, 0) != 1) {
            frameServices().ShowMessageBox(
                -1, "can not open file " + folder + file.name + " for output.", "", "");
            kessvoFunctions.kessvoLogout(session);
            return failedWith(0, kSdkHomeNotAccessible);
        }
    }
    if (!extractAttachments(operation, folder)) {
        kessvoFunctions.kessvoLogout(session);
        return failedWith(0, kSdkHomeNotAccessible);
    }
    kessvoFunctions.kessvoLogout(session);
    kessvoFunctions.kessvoCleanup(operation);
    return 1;
}

}  // namespace kv::client
