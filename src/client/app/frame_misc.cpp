#include "client/app/frame_misc.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/held_work_files.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/folder.h"

namespace kv::client {

namespace {

struct CleanupPass {
    std::string folder;
    const char* pattern;
    const char* except;  // names of files another pass's rule decides, or nullptr
    int64_t maxAgeSeconds;
    const char* logStart;
    const char* logEnd;
};

void runPass(const CleanupPass& pass, int64_t now) {
    std::vector<std::string> list;
    ListFilesInFolder(pass.folder, pass.pattern, list);
    for (const std::string& path : list) {
        if (pass.except && fnmatch(pass.except, rt::baseNameOf(path).c_str(), 0) == 0) continue;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (int64_t(st.st_mtime) >= now - pass.maxAgeSeconds) continue;
        // However old, a file that a running program holds is still on its way.
        if (rt::removeUnheldFile(path))
            LogMessage(kLogInfo, std::string(pass.logStart) + path + pass.logEnd);
    }
}

}  // namespace

void ListFilesInFolder(const std::string& folder, const std::string& pattern,
                       std::vector<std::string>& list) {
    const std::string base = withTrailingSlash(folder);
    rt::FolderListing listing(base);
    if (!listing.isOpen()) return;
    while (listing.next()) {
        const std::string& name = listing.name();
        if (name == "." || name == "..") continue;
        if (listing.kind() != rt::EntryKind::File) continue;
        if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
        list.push_back(base + name);
    }
}

void CleanupTempFiles() {
    CleanupTempFilesAt(rt::nowMicros() / 1000000);
}

void CleanupTempFilesAt(int64_t now) {
    // Only a private temporary folder that is there has leftovers: the sweep makes none.
    const std::string temp = existingTempFolder();
    // Containers that a compose window created and never handed on, because SIGKILL or a power
    // loss ended it: whatever their age, once no running program holds them (and, under the
    // library's name, the instant between its naming and the maker's hold is past).
    if (!temp.empty())
        removeAbandonedWorkFiles(temp, kCreatedContainerPattern, kCreatedContainerTempPrefix, now);
    const char* oldPage = "Delete temporary file [";
    const char* oldPageEnd = "] because it seems an old relict from previous sessions";
    const CleanupPass passes[] = {
        // Pages a reading window of an earlier version wrote beside the work folders; a window
        // now keeps its pages and pictures in a work folder of its own (removeEndedWorkFolders).
        {temp, "kessvoHeaderFile_*.htm", nullptr, 86400, oldPage, oldPageEnd},
        {temp, "kessvoBodyFile_*.htm", nullptr, 86400, oldPage, oldPageEnd},
        {temp, "*.kvc", kCreatedContainerPattern, 1800, "Delete temporary kvc file [",
         "], seems from previous sessions"},
        {getUserDataFolder(1), "kessvoHeaderFile_*.htm", nullptr, 86400, oldPage, oldPageEnd},
        // A reply's quote that no new instance came to read.
        {temp, "replyTemp-*.txt", nullptr, 86400, oldPage, oldPageEnd},
    };
    for (const CleanupPass& pass : passes)
        if (!pass.folder.empty()) runPass(pass, now);
}

namespace {
void (*aboutWindow)() = nullptr;
}  // namespace

void InstallAboutWindow(void (*show)()) {
    aboutWindow = show;
}

void ShowAbout() {
    if (aboutWindow) {
        aboutWindow();
        return;
    }
    tell::notice(aboutBoxTitle(), aboutBoxText());
}

std::string aboutBoxTitle() {
    return GetMainText(MainText::AboutTitle);
}

std::string aboutBoxText() {
    return GetMainTextEx(MainText::AboutVersion, "VERSION", program().version) + "\n\n" +
           GetMainTextEx(MainText::VisitUsOn, "HOST", kProductSiteHost);
}

int IsComposeBlockedByPolicy() {
    return 0;
}

}  // namespace kv::client
