#include "client/app/cmd_extract.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/command_line.h"
#include "client/app/container_opening.h"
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
#include "platform/file_naming.h"
#include "platform/free_space.h"
#include "platform/replacing_file.h"
#include "platform/unique_fd.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

// `name` with `suffix` before its extension (at the end of a name without one, after a trailing
// dot is dropped: "README_1", never "README_1."), its base cut at a character so that the whole
// keeps within a file system's limit. A long extension (no real one) is cut with the base.
std::string withinNameMax(const std::string& name, const std::string& suffix) {
    constexpr size_t kLongestExtension = 32;
    const size_t point = name.rfind('.');
    const bool hasExtension = point != std::string::npos && point > 0 && point + 1 < name.size() &&
                              name.size() - point <= kLongestExtension;
    const bool trailingDot =
        !suffix.empty() && point != std::string::npos && point > 0 && point + 1 == name.size();
    const std::string base = hasExtension || trailingDot ? name.substr(0, point) : name;
    const std::string extension = hasExtension ? name.substr(point) : "";
    const size_t room = rt::kNameMax - suffix.size() - extension.size();
    return std::string(rt::utf8Prefix(base, room)) + suffix + extension;
}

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
        const std::string name = safeAttachmentName(file.name);
        ExtractFailure failure;
        if (!extractUnderFreeName(operation, file.index, folder, name, &failure).empty()) continue;
        if (failure.noFreeName) {
            KV_LOG(kLogCrit, "cmdExtractKVC", logTag(171),
                   "Too many attachments with the same name " + name);
            tell::failure("ERROR: Too many attachments with the same name " + name,
                          kSdkHomeNotAccessible);
            setExitFailure(kSdkHomeNotAccessible);
            return false;
        }
        setExitFailure(showExtractFailure(operation, file.index, failure));
    }
    return true;
}

// The name through which the library writes this process's descriptor `fd`: /proc/self/fd/N, or
// where /proc is not mounted /dev/fd/N (the writer reads the link's text); "" with neither.
std::string descriptorName(int fd) {
    const std::string proc = rt::descriptorPath(fd);
    if (::access(proc.c_str(), F_OK) == 0) return proc;
    return rt::entryKind("/dev/fd", false) == rt::EntryKind::Link ? "/dev/fd/" + std::to_string(fd)
                                                                  : std::string();
}

// Copies the whole file `from` (a descriptor) to the descriptor `to`. True when every byte was
// written.
bool copyBytes(int from, int to) {
    std::vector<char> buffer(size_t{1} << 20);
    int64_t at = 0;
    for (;;) {
        const size_t got = rt::readFullAt(from, buffer.data(), buffer.size(), at);
        if (got == 0) return at == rt::fileSize(from);
        if (!rt::writeAll(to, buffer.data(), got)) return false;
        at += static_cast<int64_t>(got);
    }
}

// Copies the file `from` to the descriptor `to`. True when every byte was written.
bool copyInto(const std::string& from, int to) {
    const rt::UniqueFd in = rt::openForReading(from);
    return in.valid() && copyBytes(in.get(), to);
}

// One attachment's file in the extraction folder, as extractUnderFreeName makes and names it.
class FreeNameFile {
  public:
    FreeNameFile(std::string folder, std::string name)
        : folder_(std::move(folder)), given_(std::move(name)), name_(given_) {}
    ~FreeNameFile() { drop(); }
    FreeNameFile(const FreeNameFile&) = delete;
    FreeNameFile& operator=(const FreeNameFile&) = delete;

    // Makes the file: unnamed where it can be named at the end, else under a hidden name of the
    // replacing writer's shape (which a later write into the folder sweeps away once this
    // process has ended). False with errno.
    bool make() {
        bool unsupported = false;
        rt::UniqueFd unnamed = rt::openUnnamedFile(folder_, &unsupported, 0600);
        if (unnamed.valid()) {
            through_ = descriptorName(unnamed.get());
            if (!through_.empty() &&
                rt::unnamedFileCanBeNamed(unnamed.get(),
                                          numberedAttachmentPath(folder_, name_, 0))) {
                fd_ = std::move(unnamed);
                return true;
            }
        } else if (!unsupported) {
            return false;
        }
        std::string hidden;
        rt::UniqueFd fd = rt::openHiddenFile(numberedAttachmentPath(folder_, name_, 0), &hidden);
        // The hidden name carries the name's beginning: a folder that refuses it gets a plainer
        // form of the name for both.
        while (!fd.valid() && rt::mayBeNameRefusal(errno) && plainer())
            fd = rt::openHiddenFile(numberedAttachmentPath(folder_, name_, 0), &hidden);
        if (!fd.valid()) return false;
        listed_ = removeOnEndingSignal(hidden);
        hidden_ = std::move(hidden);
        through_ = descriptorName(fd.get());
        // Without a descriptor's name the library replaces the hidden file with one of its own.
        if (through_.empty()) through_ = hidden_;
        fd_ = std::move(fd);
        return true;
    }

    // What the library writes: the descriptor's name (or the hidden file itself).
    const std::string& through() const { return through_; }
    int fd() const { return fd_.get(); }

    // Gives the written file the first numbered name where nothing stands, never replacing; a
    // name the folder refuses is given again in the form FAT takes. The path, or "" with errno
    // (EEXIST when every name is taken); the file is dropped then.
    std::string name() {
        const rt::FinishedFile file{fd_.get(), hidden_};
        const auto numbered = [&](int n) { return numberedAttachmentPath(folder_, name_, n); };
        std::string path = rt::nameAtFirstFree(file, numbered, kNumberedNames);
        while (path.empty() && rt::mayBeNameRefusal(errno) && plainer())
            path = rt::nameAtFirstFree(file, numbered, kNumberedNames);
        if (!path.empty()) {
            forget();
            hidden_.clear();
            fd_.reset();
            return path;
        }
        const int error = errno;
        drop();
        errno = error;
        return "";
    }

    // Drops the file: the unnamed one goes with its descriptor, the hidden one once its
    // descriptor (and the writer's lock) went (rt::dropHiddenFile).
    void drop() {
        rt::dropHiddenFile(fd_, hidden_);
        forget();
        hidden_.clear();
    }

  private:
    void forget() {
        if (listed_) forgetOnEndingSignal(hidden_);
        listed_ = false;
    }

    // Takes the next plainer form of the given name that differs from the one tried; false (errno
    // kept) when there is none.
    bool plainer() {
        const int error = errno;
        std::string next = rt::plainerName(given_, &form_, name_);
        errno = error;
        if (next.empty()) return false;
        name_ = std::move(next);
        return true;
    }

    std::string folder_, given_, name_;
    rt::NameForm form_ = rt::NameForm::AsGiven;
    std::string hidden_;  // the hidden name, where the file is not unnamed
    std::string through_;
    rt::UniqueFd fd_;
    bool listed_ = false;
};

// The library writes file `index` to `fileName` in the customisation's AdditionalTemp folder, and
// `deliver` takes it from there; the file there is listed for the ending signals while it exists
// and removed once delivered or not. 1, or 0 with `why` (after a failed delivery box 83 is shown,
// naming `fileName`).
int64_t extractThroughExtraFolder(int64_t operation, int64_t index, const std::string& fileName,
                                  const std::string& target,
                                  const std::function<bool(const std::string&)>& deliver,
                                  ExtractFailure& why) {
    const std::string temp = program().customisation.AdditionalTemp + fileName;
    // The plain text passes through the extra folder: listed before it is written there, and
    // never left behind.
    const bool listed = removeOnEndingSignal(temp);
    int refusal = 0;
    int64_t result = callParseExtractFile(operation, index, temp, &refusal);
    const bool delivered = result > 0 && deliver(temp);
    if (result > 0) rt::removeFile(temp);
    if (listed) forgetOnEndingSignal(temp);
    if (result > 0) {
        if (!delivered) {
            LogMessage(kLogCrit,
                       "rcExtractFile: Error moving file from '" + temp + "' to '" + target + "'.");
            tell::failure(kSdkStorageAccessDenied, fileName);
            why = {kSdkStorageAccessDenied, target, true};
            result = 0;
        }
    } else {
        const int64_t error = program().library.kessvoLastError();
        why = {error != 0 ? error : kSdkHomeNotAccessible, temp, false, false, refusal};
        LogMessage(kLogCrit, "rcExtractFile: Error extracting to " + temp +
                                 ". Error: " + std::to_string(error));
    }
    return result;
}

// The library writes file `index` to `written`, the file the user knows as `target`: directly,
// or with the customisation's AdditionalTemp folder set, through that folder, from which
// `deliver` takes it. 1, or 0 with `why`.
int64_t extractVia(int64_t operation, int64_t index, const std::string& written,
                   const std::string& target,
                   const std::function<bool(const std::string&)>& deliver, ExtractFailure& why) {
    if (program().customisation.AdditionalTemp.find_first_not_of(" ") != std::string::npos)
        return extractThroughExtraFolder(operation, index, rt::baseNameOf(target), target, deliver,
                                         why);
    int refusal = 0;
    const int64_t result = callParseExtractFile(operation, index, written, &refusal);
    if (result == 0) {
        const int64_t error = program().library.kessvoLastError();
        why = {error != 0 ? error : kSdkHomeNotAccessible, target, false, false, refusal};
        KV_LOG(
            kLogCrit, "cmdExtractKVC", logTag(211),
            "rcExtractFile: Error extracting to " + target + ". Error: " + std::to_string(error));
    }
    return result;
}

#ifdef KV_TEST_HOOKS
std::function<void()> gPauseBeforeNaming;
#endif

// The box for what the file system reported; 0 when it reported nothing that tells.
int64_t boxForError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kTextDiskFull;
        case EACCES:
        case EPERM:
        case EROFS:
        case ENOENT:  // the folder is gone
        case ENOTDIR:
            return kTextNotWritable;
        case EISDIR:
            return kSdkPathNotWritable;
        default:
            return rt::nameRefused(error) ? int64_t{kTextNameRefused} : 0;
    }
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
        static_cast<uint64_t>(bytes) > static_cast<uint64_t>(limit.rlim_cur))
        return kTextDiskFull;
    if (rt::freeBytesAt(folder) < bytes) return kTextDiskFull;
    return 0;
}

std::string safeAttachmentName(const std::string& name) {
    const size_t cut = name.find_last_of("/\\");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    for (char& c : base)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    if (base.empty() || base == "." || base == "..") return "attachment";
    return withinNameMax(base, "");
}

std::string numberedAttachmentPath(const std::string& folder, const std::string& name, int n) {
    if (n == 0) return folder + name;
    return folder + withinNameMax(name, "_" + std::to_string(n));
}

std::string freeAttachmentPath(const std::string& folder, const std::string& name) {
    // Only a name that names nothing is free: a folder, a link (even a dangling one) or a device
    // there would turn the save into a failure or a write somewhere else.
    for (int n = 0; n <= kNumberedNames; ++n) {
        const std::string candidate = numberedAttachmentPath(folder, name, n);
        if (rt::entryKind(candidate, false) == rt::EntryKind::None) return candidate;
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
    return extractVia(
        operation, index, target, target,
        [&](const std::string& temp) { return moveFile(temp, target); }, why);
}

std::string extractUnderFreeName(int64_t operation, int64_t index, const std::string& folder,
                                 const std::string& name, ExtractFailure* failure) {
    ExtractFailure ignored;
    ExtractFailure& why = failure ? *failure : ignored;
    why = ExtractFailure{};
    // A folder known to keep Windows' rules gets the name in their form from the start.
    const std::string taken =
        rt::folderNames(folder) == rt::FolderNames::Windows ? rt::windowsName(name) : name;
    // The name it would take now, for what the log and the boxes name.
    const std::string first = freeAttachmentPath(folder, taken);
    if (first.empty()) {
        why = {kSdkHomeNotAccessible, numberedAttachmentPath(folder, taken, 0), false, true};
        return "";
    }
    FreeNameFile file(folder, taken);
    if (!file.make()) {
        why = {kSdkHomeNotAccessible, first, false, errno == EEXIST, errno};
        LogMessage(kLogCrit, "rcExtractFile: Error creating a file for " + first + ": " +
                                 std::strerror(errno));
        return "";
    }
    const int64_t result = extractVia(
        operation, index, file.through(), first,
        [&](const std::string& temp) { return copyInto(temp, file.fd()); }, why);
#ifdef KV_TEST_HOOKS
    if (gPauseBeforeNaming) gPauseBeforeNaming();
#endif
    if (result == 0) return "";
    const std::string named = file.name();
    if (named.empty()) {
        why = {kSdkHomeNotAccessible, first, false, errno == EEXIST, errno};
        LogMessage(kLogCrit, "rcExtractFile: Error naming the file for " + first + ": " +
                                 std::strerror(errno));
    }
    return named;
}

#ifdef KV_TEST_HOOKS
void pauseBeforeNamingForTesting(std::function<void()> pause) {
    gPauseBeforeNaming = std::move(pause);
}
#endif

int64_t showExtractFailure(int64_t operation, int64_t index, const ExtractFailure& failure) {
    if (failure.boxShown) return failure.code;
    // A failure the file system answered is its own; without an answer, the data did not come
    // through, unless the folder is missing or takes nothing.
    int64_t box = failure.error != 0 ? boxForError(failure.error) : 0;
    if (failure.error != 0 && box == 0) box = kSdkPathNotWritable;
    if (box == 0) box = targetWriteProblem(failure.path, 0);
    if (box != 0) {
        tell::failure(box, failure.path);
        return box;
    }
    ListedFile file;
    for (const ListedFile& listed : listedFiles(operation))
        if (listed.index == index) file = listed;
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
        return failedWith(0, explainOpenFailure(failureCode(kSdkInternalError), container,
                                                program().settings.kessvoServer));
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
