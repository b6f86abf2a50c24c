#include "client/app/cmd_extract.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/ending_signals.h"
#include "client/app/frame_services.h"
#include "client/app/html_charset.h"
#include "client/app/ini_file.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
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
    std::string body = replaceAllAsciiNoCase(kessvoParseBodyStr(operation), "[LANGUAGEID]",
                                             program().settings.language);
    std::string sender = kessvoParseHeaderStr(operation, "SenderAddress");
    if (sender.empty()) sender = kessvoParseHeaderStr(operation, "Sender");
    std::string type = kessvoParseHeaderStr(operation, "Type");
    if (type.empty()) type = "velmo";
    const bool html = bodyIsHtml(kessvoParseHeaderStr(operation, "BodyFormat"), body);
    return {{html ? "_r_Body.html" : "_r_Body.asc", std::move(body)},
            {"_r_Subject.asc", kessvoParseHeaderStr(operation, "Subject")},
            {"_r_Sender.asc", sender},
            {"_r_Recipient.asc", kessvoParseHeaderStr(operation, "Recipient")},
            {"_r_CreationDate.asc", kessvoParseHeaderStr(operation, "CreationDate")},
            {"_r_Type.asc", type}};
}

// One attachment of the file list: its index, its name as the sender gave it, its stated size.
struct ListedFile {
    int64_t index = 0;
    std::string name;
    int64_t size = 0;
};

std::vector<ListedFile> listedFiles(int64_t operation) {
    std::vector<ListedFile> files;
    const std::string list = kessvoParseFileListStr(operation);
    if (list.empty()) return files;
    for (const std::string& entry : splitAt(list, '|')) {
        if (entry.empty()) break;
        const std::vector<std::string> fields = splitAt(entry, '\t');
        files.push_back({leadingInteger(fields[0]), fields.size() > 1 ? fields[1] : "",
                         fields.size() > 3 ? leadingInteger(fields[3]) : 0});
    }
    return files;
}

// The opened container and its session, released on every way out of the extraction.
class OpenedMessage {
  public:
    OpenedMessage(int64_t session, int64_t operation) : session_(session), operation_(operation) {}
    ~OpenedMessage() {
        if (operation_ != 0) program().library.kessvoCleanup(operation_);
        program().library.kessvoLogout(session_);
    }
    OpenedMessage(const OpenedMessage&) = delete;
    OpenedMessage& operator=(const OpenedMessage&) = delete;

  private:
    int64_t session_;
    int64_t operation_;
};

// Writes the attachments; false (box shown) when the numbered names of one are all taken.
bool extractAttachments(int64_t operation, const std::string& folder) {
    for (const ListedFile& file : listedFiles(operation)) {
        const int64_t index = file.index;
        const std::string name = safeAttachmentName(file.name);
        const std::string target = freeAttachmentPath(folder, name);
        if (target.empty()) {
            KV_LOG(kLogCrit, "cmdExtractKVC", logTag(171),
                   "Too many attachments with the same name " + name);
            tell::failure("ERROR: Too many attachments with the same name " + name,
                          kSdkHomeNotAccessible);
            setExitFailure(kSdkHomeNotAccessible);
            return false;
        }
        ExtractFailure failure;
        if (rcExtractFile(operation, index, target, &failure) == 0)
            setExitFailure(showExtractFailure(operation, index, failure));
    }
    return true;
}

// The box for a container the library did not open: the catalogue's text of its code, except
// where that text would mislead about this file. Returns the code the box named.
int64_t explainOpenFailure(int64_t error, const std::string& container) {
    if (error == kSdkHeaderMissing) {
        tell::failure(kTextContainerDamaged, container);
        return kTextContainerDamaged;
    }
    if (error == kSdkHomeNotAccessible) {
        // The library keeps a private work folder in the temporary folder, for the body and
        // for zipped parts while they are unpacked.
        const std::string temp = getTempFolder();
        const int64_t problem = targetWriteProblem(temp + "x", 0);
        if (problem != 0) {
            tell::failure(problem, temp);
            return problem;
        }
    }
    tell::failure(error, container);
    return error;
}

}  // namespace

int64_t containerProblem(const std::string& path) {
    const rt::EntryKind kind = rt::entryKind(path, true);
    if (kind == rt::EntryKind::None) return kSdkFileNotFound;
    if (kind != rt::EntryKind::File || rt::fileSize(path) < 1) return kTextNotAFile;
    return 0;
}

int64_t targetWriteProblem(const std::string& target, int64_t bytes) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    if (!rt::isFolder(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return kTextNotWritable;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<uint64_t>(bytes) >= static_cast<uint64_t>(limit.rlim_cur))
        return kTextDiskFull;
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0 &&
        static_cast<uint64_t>(space.f_bavail) * space.f_frsize <= static_cast<uint64_t>(bytes))
        return kTextDiskFull;
    return 0;
}

std::string safeAttachmentName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    for (char& c : base)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (base.empty() || base == "." || base == "..") return "attachment";
    return base;
}

std::string freeAttachmentPath(const std::string& folder, const std::string& name) {
    // Only a name that names nothing is free: a folder, a link (even a dangling one) or a device
    // there would turn the save into a failure or a write somewhere else.
    const auto isFree = [](const std::string& path) {
        return rt::entryKind(path, false) == rt::EntryKind::None;
    };
    const std::string plain = folder + name;
    if (isFree(plain)) return plain;
    const size_t point = name.rfind('.');
    const std::string base = point == std::string::npos ? name : name.substr(0, point);
    const std::string extension = point == std::string::npos ? "" : name.substr(point + 1);
    for (int n = 1; n <= 999; ++n) {
        const std::string candidate = folder + base + "_" + std::to_string(n) + "." + extension;
        if (isFree(candidate)) return candidate;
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

int64_t rcExtractFile(int64_t operation, int64_t index, const std::string& target,
                      ExtractFailure* failure) {
    ExtractFailure ignored;
    ExtractFailure& why = failure ? *failure : ignored;
    why = ExtractFailure{};
    const std::string& extra = program().customisation.AdditionalTemp;
    if (extra.find_first_not_of(" ") == std::string::npos) {
        const int64_t result = callParseExtractFile(operation, index, target);
        if (result == 0) {
            const int64_t error = program().library.kessvoLastError();
            why = {error != 0 ? error : kSdkHomeNotAccessible, target, false};
            KV_LOG(kLogCrit, "cmdExtractKVC", logTag(211),
                   "rcExtractFile: Error extracting to " + target +
                       ". Error: " + std::to_string(error));
        }
        return result;
    }
    const size_t slash = target.rfind('/');
    const std::string fileName = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string temp = extra + fileName;
    // The plain text passes through the extra folder: listed before it is written there, and
    // never left behind.
    const bool listed = removeOnEndingSignal(temp);
    int64_t result = callParseExtractFile(operation, index, temp);
    const bool moved = result > 0 && moveFile(temp, target);
    if (result > 0 && !moved) rt::removeFile(temp);
    if (listed) forgetOnEndingSignal(temp);
    if (result > 0) {
        if (!moved) {
            LogMessage(kLogCrit,
                       "rcExtractFile: Error moving file from '" + temp + "' to '" + target + "'.");
            tell::failure(kSdkStorageAccessDenied, fileName);
            why = {kSdkStorageAccessDenied, target, true};
            result = 0;
        }
    } else {
        const int64_t error = program().library.kessvoLastError();
        why = {error != 0 ? error : kSdkHomeNotAccessible, temp, false};
        LogMessage(kLogCrit, "rcExtractFile: Error extracting to " + temp +
                                 ". Error: " + std::to_string(error));
    }
    return result;
}

int64_t showExtractFailure(int64_t operation, int64_t index, const ExtractFailure& failure) {
    if (failure.boxShown) return failure.code;
    ListedFile file;
    for (const ListedFile& listed : listedFiles(operation))
        if (listed.index == index) file = listed;
    const int64_t problem = targetWriteProblem(failure.path, file.size);
    if (problem != 0) {
        tell::failure(problem, failure.path);
        return problem;
    }
    tell::failure(kTextPartUnreadable, safeAttachmentName(file.name), failure.path);
    return kTextPartUnreadable;
}

int64_t kessvoCommandlineExtract() {
    const CommandLineMap& map = commandLineMap();
    const std::string container = HandleComandlineParam(map.get("i"));
    std::string folder = HandleComandlineParam(map.get("o"));
    if (container.empty() || folder.empty()) {
        tell::failure(kSdkMissingParameters);
        return failedWith(0, kSdkMissingParameters);
    }
    if (const int64_t problem = containerProblem(container)) {
        tell::failure(problem, container);
        return failedWith(0, problem);
    }
    folder = withTrailingSlash(folder);
    if (frameServices().CheckProgramPassword() == 0) return failedWith(0, kSdkInvalidParameter);
    PrologueSteps steps;
    steps.refreshHolderName = false;
    steps.refreshConfiguration = false;
    steps.proc = "kessvoCommandlineExtract";
    PrologueStep failed = PrologueStep::None;
    const int64_t code = RunSessionPrologue(steps, &failed);
    if (code != 0) return failedWith(failed == PrologueStep::Creation ? code : 0, code);
    const int64_t session = program().session;
    const int64_t operation = callDecryptContainer(session, container);
    const OpenedMessage opened(session, operation);
    if (operation == 0)
        return failedWith(0, explainOpenFailure(failureCode(kSdkInternalError), container));
    for (const FixedFile& file : fixedFiles(operation)) {
        // The message's plain text is as private as its attachments.
        const std::string path = folder + file.name;
        if (SaveFile(path, file.content, 0, 0600) != 1) {
            // A known reason (no room, a folder that takes nothing) is told as such.
            const int64_t problem =
                targetWriteProblem(path, static_cast<int64_t>(file.content.size()) + 3);
            if (problem != 0) {
                tell::failure(problem, path);
                return failedWith(0, problem);
            }
            tell::failure("can not open file " + path + " for output.", kSdkFileNotOpened);
            return failedWith(0, kSdkFileNotOpened);
        }
    }
    if (!extractAttachments(operation, folder)) return 0;
    return 1;
}

}  // namespace kv::client
