/*
 * Loads the window module at most once per process and routes window calls through its table.
 * windowsModule() may load it, while loadedWindowsModule() only reads the shared pointer
 * `installed`, so message boxes and the wizard never trigger a load themselves. The open functions
 * load on demand and turn a missing module or a null entry into a notice and the result 1.
 * windowsForDisplay() is the one function here that also calls start().
 */
#include "client/app/windows_module.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "client/app/client_texts.h"
#include "client/app/tell_user.h"
#include "foundation/logger.h"
#include "platform/dynlib.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/gui/requesters.h"

namespace kv::client {

namespace {

constexpr const char* kModuleFile = "kessvo_windows.so";

// Atomic because a thread may read the table without passing through call_once.
std::atomic<const WindowsModule*> installed{nullptr};
std::once_flag loadOnce;

// Takes the first candidate that exists. If that file cannot be opened or has the wrong version,
// the search ends there, so the reported reason concerns that file and no later candidate hides
// it.
const WindowsModule* loadModule() {
    const std::vector<std::string> candidates = windowsModuleCandidates(rt::executableFolder());
    std::string reason = "not found in " + candidates.front();
    for (const std::string& path : candidates) {
        if (rt::fileSize(path) < 0) continue;
        std::string error;
        void* library = rt::openLibrary(path, &error);
        if (!library) {
            reason = error;
            break;
        }
        using Entry = const WindowsModule* (*)();
        // The symbol is looked up by its plain name, which works because the module exports it as
        // extern "C". The cast must match that declaration exactly.
        auto entry = reinterpret_cast<Entry>(rt::findSymbol(library, "kessvoWindowsModule"));
        const WindowsModule* table = entry ? entry() : nullptr;
        // The version is the first member and is compared before any other member is used, since a
        // table of another shape would put the function pointers elsewhere.
        if (table && table->version == kWindowsModuleVersion) {
            LogAt(kLogInfo, "windowsModule", "main", 0, "loaded " + path);
            return table;
        }
        // The library stays loaded: unloading code that may have started threads is not safe.
        reason = path + " is not a windows module of this build";
        break;
    }
    LogAt(kLogCrit, "windowsModule", "main", 0,
          "the windows module could not be loaded: " + reason);
    std::fprintf(stderr, "kessvo client: the windows module could not be loaded: %s\n",
                 reason.c_str());
    return nullptr;
}

// The low four bits of the flags select the button set and the other bits are ignored. The answer
// is the one that commits to nothing: No, or Cancel where there is one; other sets give OK.
int defaultAnswer(int flags) {
    switch (flags & 0xF) {
        case rt::kMsgBoxYesNo:
            return rt::kMsgBoxAnswerNo;
        case rt::kMsgBoxYesNoCancel:
            return rt::kMsgBoxAnswerCancel;
        default:
            return rt::kMsgBoxAnswerOk;
    }
}

int notAvailable(const std::string& window, MainText text) {
    LogAt(kLogCrit, "Main", "main", 0, "the " + window + " is not available in this build");
    tell::notice(GetMainText(MainText::ClientTitle), GetMainText(text));
    return 1;
}

}  // namespace

std::vector<std::string> windowsModuleCandidates(const std::string& programFolder) {
    // The folder must end in "/": "/opt/x/bin/" gives "/opt/x/bin/../lib/kessvo_windows.so".
    std::vector<std::string> candidates = {programFolder + "../lib/" + kModuleFile};
#ifdef KV_DEV_LIBRARY_FOLDER
    candidates.push_back(std::string(KV_DEV_LIBRARY_FOLDER) + "/" + kModuleFile);
#endif
    return candidates;
}

const WindowsModule* windowsModule() {
    std::call_once(loadOnce, [] {
        // A table handed over earlier suppresses the load. The flag is spent either way, so a
        // failed load is not tried again, and installing null afterwards does not bring one about.
        if (!installed.load()) installed.store(loadModule());
    });
    return installed.load();
}

const WindowsModule* loadedWindowsModule() {
    return installed.load();
}

void installWindowsModule(const WindowsModule* table) {
    installed.store(table);
}

int frameMsgBox(const std::string& title, const std::string& text, int flags) {
    // Tests only that a module is loaded, not that it found a display.
    if (const WindowsModule* module = loadedWindowsModule())
        return module->msgBox(title, text, flags);
    std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
    return defaultAnswer(flags);
}

int frameMsgBoxOk(const std::string& title, const std::string& text) {
    return frameMsgBox(title, text, rt::kMsgBoxOk);
}

bool windowsAvailable() {
    const WindowsModule* module = loadedWindowsModule();
    return module && module->available();
}

bool displayNamed() {
    if (windowsAvailable()) return true;
    // One non-empty variable is enough; whether the display can really be opened shows only in
    // start().
    return !rt::getEnv("DISPLAY").empty() || !rt::getEnv("WAYLAND_DISPLAY").empty();
}

const WindowsModule* windowsForDisplay() {
    // The order matters: a running module is returned at once, and without a named display the
    // function leaves before windowsModule() could load anything.
    if (windowsAvailable()) return loadedWindowsModule();
    if (!displayNamed()) return nullptr;
    const WindowsModule* module = windowsModule();
    // A start that found no display answers the same on every later call.
    return module && module->start() ? module : nullptr;
}

int openReadingWindow() {
    const WindowsModule* module = windowsModule();
    if (!module || !module->openReadingWindow)
        return notAvailable("reading window", MainText::ReadingWindowNotAvailable);
    return module->openReadingWindow();
}

int openComposeWindow() {
    const WindowsModule* module = windowsModule();
    if (!module || !module->openComposeWindow)
        return notAvailable("compose window", MainText::ComposeWindowNotAvailable);
    return module->openComposeWindow();
}

int openSettingsDialog(int64_t parentWindow) {
    const WindowsModule* module = windowsModule();
    if (!module || !module->openSettingsDialog)
        return notAvailable("settings dialog", MainText::SettingsDialogNotAvailable);
    return module->openSettingsDialog(parentWindow);
}

bool runConfigWizard(ConfigWizardResult& result, ProxySettings& settingsProxy, int mode,
                     const std::string& providerUrl, const std::string& signUpUrl) {
    const WindowsModule* module = loadedWindowsModule();
    // The result and the proxy settings are passed on only after these tests, so false means that
    // neither was changed.
    if (!module || !module->available() || !module->runConfigWizard) return false;
    module->runConfigWizard(result, settingsProxy, mode, providerUrl, signUpUrl);
    return true;
}

}  // namespace kv::client
