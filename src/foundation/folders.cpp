#include "foundation/folders.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace kv {
namespace {

constexpr const char* kSource = "Utils";

// The umask as setDefautPerms reads it: the shell's text read as a hexadecimal number
// (so "0022" is 34); -1 while unknown.
rt::NeverDestroyed<rt::ForkSafeMutex> gUmaskMutex;
int64_t gUmaskReading = -1;

std::string systemTempWithSlash() {
    return withTrailingSlash(rt::systemTempFolder());
}

std::string usualTempFolder() {
    return systemTempWithSlash() + "kessvo-" + std::to_string(::geteuid());
}

// The start of the names of this process's fallback folders. The process number in it lets the
// program find the fallback folders that the library's own copy of this code made in its process.
std::string fallbackPrefix() {
    return "kessvo-" + std::to_string(::geteuid()) + "-" + std::to_string(::getpid()) + "-";
}

// The fallback folders this copy made: what removeOwnFallbackFoldersIfEmpty may take away again;
// and the folders with this process's fallback prefix that were there at the start (of an ended
// process of the same number), which it leaves. At namespace scope, so that they outlive an exit
// handler registered later.
rt::NeverDestroyed<rt::ForkSafeMutex> gMadeMutex;
rt::NeverDestroyed<std::vector<std::string>> gMadeTempFolders;
rt::NeverDestroyed<std::vector<std::string>> gFallbacksAtStart;

// The folders in the system temporary folder whose names start with this process's fallback
// prefix.
std::vector<std::string> ownFallbackFolders() {
    const std::string systemTemp = systemTempWithSlash(), prefix = fallbackPrefix();
    std::vector<std::string> names, found;
    rt::listFolder(systemTemp, &names);
    for (const std::string& name : names)
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(systemTemp + name);
    return found;
}

void noteMade(const std::string& folder) {
    std::lock_guard lock(*gMadeMutex);
    if (std::find(gMadeTempFolders->begin(), gMadeTempFolders->end(), folder) ==
        gMadeTempFolders->end())
        gMadeTempFolders->push_back(folder);
}

// A real folder (not a link) of the effective user.
bool isOwnFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// One fallback private folder per system temporary folder, made when the usual name is taken.
std::string fallbackTempFolder(const std::string& systemTemp) {
    static rt::NeverDestroyed<rt::ForkSafeMutex> mutex;
    static rt::NeverDestroyed<std::map<std::string, std::string>> made;
    std::lock_guard lock(*mutex);
    auto it = made->find(systemTemp);
    if (it != made->end() && rt::ensurePrivateFolder(it->second) == 0) return it->second;
    const std::string folder = rt::makeUniqueFolder(systemTemp, fallbackPrefix());
    if (folder.empty()) return systemTemp;
    noteMade(folder);
    (*made)[systemTemp] = withTrailingSlash(folder);
    return (*made)[systemTemp];
}

std::string stripTrailing(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// The value of leading hexadecimal digits, as the shell's "umask" line is read.
int64_t readHex(const std::string& line) {
    int64_t value = 0;
    size_t i = line.find_first_not_of(" \t");
    bool any = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = (value << 4) | digit;
        any = true;
        if (value > 0xFFFFFF) return -1;
    }
    return any ? value : -1;
}

// The umask line: from the process status, else from "bash -c umask" (same text).
std::string umaskLine() {
    std::string text = rt::umaskText();
    if (!text.empty()) return text;
    std::string output;
    int status = 0;
    if (rt::runProcessCapture({"bash", "-c", "umask"}, "", &output, &status) != 0) return "";
    return output.substr(0, output.find('\n'));
}

// The kept reading, read now when still unknown (`fresh` tells that it was read by this call).
int64_t umaskReading(bool* fresh) {
    std::lock_guard lock(*gUmaskMutex);
    *fresh = false;
    if (gUmaskReading < 0) {
        const std::string line = umaskLine();
        if (!line.empty()) {
            gUmaskReading = readHex(line);
            *fresh = gUmaskReading >= 0;
        }
    }
    return gUmaskReading;
}

// Each of the last three hexadecimal digits of the reading stands for one octal digit.
int maskBits(int64_t reading) {
    return static_cast<int>((reading & 0x7) | ((reading & 0x70) >> 1) | ((reading & 0x700) >> 2));
}

std::string binaryDigits(int value) {
    if (value <= 0) return "0";
    std::string out;
    for (; value > 0; value >>= 1) out.insert(out.begin(), static_cast<char>('0' + (value & 1)));
    return out;
}

std::string hexAddress(const void* address) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return buffer;
}

// True for a path that names the root folder: only "/", "." and ".." segments after a "/".
bool namesRoot(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view segment(path.data() + start, end - start);
        if (!segment.empty() && segment != "." && segment != "..") return false;
        start = end + 1;
    }
    return true;
}

bool excluded(const pcre2_code* pattern, const std::string& name) {
    if (!pattern) return false;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(pattern, nullptr);
    if (!data) return false;
    const int rc = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0,
                               0, data, nullptr);
    pcre2_match_data_free(data);
    return rc >= 0;
}

}  // namespace

std::string withTrailingSlash(std::string_view path) {
    std::string out(path);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
}

std::string getTempFolder() {
    const std::string usual = usualTempFolder();
    if (rt::ensurePrivateFolder(usual) == 0) return usual + "/";
    return fallbackTempFolder(systemTempWithSlash());
}

std::string existingTempFolder() {
    const std::string usual = usualTempFolder();
    return isOwnFolder(usual) ? usual + "/" : std::string();
}

void noteTempFolderAtStart() {
    std::vector<std::string> there = ownFallbackFolders();
    std::lock_guard lock(*gMadeMutex);
    *gFallbacksAtStart = std::move(there);
}

void removeOwnFallbackFoldersIfEmpty() {
    std::lock_guard lock(*gMadeMutex);
    std::vector<std::string> made = *gMadeTempFolders;
    // Fallback folders of this process that the library's copy made.
    for (const std::string& folder : ownFallbackFolders())
        if (std::find(gFallbacksAtStart->begin(), gFallbacksAtStart->end(), folder) ==
                gFallbacksAtStart->end() &&
            std::find(made.begin(), made.end(), folder) == made.end())
            made.push_back(folder);
    for (const std::string& folder : made)
        if (isOwnFolder(folder)) ::rmdir(folder.c_str());
}

std::string getUserDataFolder(uint8_t homeOnly) {
    const std::string home = withTrailingSlash(rt::homeFolder());
    if (homeOnly == 1) return home;
    const std::string folder = home + ".kessvo/";
    if (!rt::isFolder(folder)) rt::createFolder(home + ".kessvo", 0700);
    return folder;
}

int mkDir(const std::string& path, uint8_t force, uint8_t withParents, bool privateData) {
    KV_LOG(kLogVerb, kSource, logTag(676), "Folder: " + path);
    const std::string folder = stripTrailing(path);
    const rt::EntryKind kind = rt::entryKind(folder, true);
    if (kind == rt::EntryKind::Folder) return 0;
    if (kind != rt::EntryKind::None) {
        if (force != 1) {
            KV_LOG(kLogCrit, kSource, logTag(687),
                   "Desired folder is currently a file. Use force to remove.");
            return kSdkPathNotWritable;
        }
        if (rt::removeFile(folder) != 0) {
            KV_LOG(kLogCrit, kSource, logTag(692), "Failed to remove file: " + folder);
            return kSdkPathNotWritable;
        }
    }
    if (withParents == 1) {
        const size_t slash = folder.rfind('/');
        const std::string parent = slash == std::string::npos ? "" : folder.substr(0, slash + 1);
        KV_LOG(kLogVerb, kSource, logTag(698), "Base folder: " + parent);
        if (!parent.empty() && !rt::isFolder(parent))
            mkDir(parent, force, withParents, privateData);
    }
    KV_LOG(kLogVerb, kSource, logTag(703), "Creating folder: " + folder);
    if (rt::createFolder(folder, 0700) == 0) {
        if (!privateData) setDefautPerms(folder);
        return 0;
    }
    if (rt::isFolder(folder)) return 0;
    KV_LOG(kLogCrit, kSource, logTag(709), "Failed to create folder: " + folder);
    return kSdkPathNotWritable;
}

std::string makeTempWorkFolder(std::string_view prefix, rt::FolderEnd end) {
    const std::string folder = rt::makeUniqueFolder(
        getTempFolder(), std::string(prefix) + std::to_string(::getpid()) + "-", end);
    return folder.empty() ? folder : withTrailingSlash(folder);
}

void WorkFolder::release() {
    if (!path_.empty()) whackFile(path_);
    path_.clear();
}

int removeEndedWorkFolders() {
    const std::string temp = existingTempFolder();
    if (temp.empty()) return 0;
    int removed = 0;
    for (std::string_view prefix : kWorkFolderPrefixes)
        removed += rt::removeLeftovers(temp, prefix);
    // Files of the replacing writers there follow the writers' own rule.
    return removed + rt::removeWriterLeftovers(temp);
}

void setDefautPerms(const std::string& path) {
    const rt::EntryKind kind = rt::entryKind(path, true);
    if (kind == rt::EntryKind::None) {
        KV_LOG(kLogWarn, kSource, logTag(596), "file not found:" + path);
        return;
    }
    const int wanted = kind == rt::EntryKind::Folder ? 0777 : 0666;
    bool fresh = false;
    const int64_t reading = umaskReading(&fresh);
    if (fresh)
        KV_LOG(kLogVerb, kSource, logTag(611),
               "Extracted users umask of " + std::to_string(reading));
    if (reading < 0) {
        KV_LOG(kLogCrit, kSource, logTag(624), "failed geting umask to set perms for file:" + path);
        return;
    }
    rt::setPermissions(path, wanted & ~maskBits(reading));
    KV_LOG(kLogVerb, kSource, logTag(621),
           "file:" + path + " file perms:" + binaryDigits(rt::permissions(path)));
}

void forgetUmask() {
    std::lock_guard lock(*gUmaskMutex);
    gUmaskReading = -1;
}

int whackFile(const std::string& path) {
    KV_LOG(kLogVerb, kSource, logTag(631), path);
    if (path.empty()) {
        KV_LOG(kLogVerb, kSource, logTag(633), "Ignoring delete of empty file name");
        return 1;
    }
    if (path == "c:" || path == "C:" || namesRoot(path)) {
        KV_LOG(kLogCrit, kSource, logTag(637), "Refusing to delete file [" + path + "]");
        return 0;
    }
    // Never looked through: a link to a folder is removed as a link.
    const rt::EntryKind kind = rt::entryKind(path, false);
    if (kind == rt::EntryKind::Folder) {
        if (rt::deleteTree(path) == 0) return 1;
        KV_LOG(kLogVerb, kSource, logTag(647), "Failed to delete directory " + path);
        return 0;
    }
    if (kind == rt::EntryKind::None) return 1;
    if (rt::removeFile(path) == 0) return 1;
    KV_LOG(kLogVerb, kSource, logTag(653), "Failed to delete file " + path);
    return 0;
}

int64_t findFile(const std::string& basePath, EntryHandler handler, void* context,
                 const pcre2_real_code_8* exclusion, int recurse) {
    KV_LOG(kLogVerb, kSource, logTag(3396),
           "basePath:" + basePath + " *entryHandler:0x" +
               hexAddress(reinterpret_cast<const void*>(handler)) + " *handlerCtx:0x" +
               hexAddress(context));
    if (!handler) return kSdkInvalidParameter;
    rt::FolderListing listing(basePath);
    if (!listing.isOpen()) {
        KV_LOG(kLogWarn, kSource, logTag(3403), "Can not open [" + basePath + "].");
        return kSdkFileNotOpened;
    }
    while (listing.next()) {
        const std::string name = listing.name();
        KV_LOG(kLogVerb, kSource, logTag(3409), "checking:" + name);
        if (name == "." || name == "..") continue;
        if (excluded(exclusion, name)) continue;
        const int64_t result = handler(listing, basePath, name, context);
        if (result != 0) return result;
        // The listing reports the entry itself: a link to a folder is not a folder here.
        if (recurse != 0 && listing.isFolder()) {
            const int64_t inner =
                findFile(basePath + "/" + name, handler, context, exclusion, recurse);
            if (inner != 0) return inner;
        }
    }
    return 0;
}

}  // namespace kv
