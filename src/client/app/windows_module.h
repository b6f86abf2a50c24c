// The client's windows live in a module of their own, lib/kessvo_windows.so, loaded with dlopen
// the first time a window is needed, so that command-line operations never load GTK and
// WebKitGTK. This table is the one way the program reaches into the module. The module's code
// calls the program's functions directly (the program exports its symbols to it).
//
// Command-line operations load it only for the windows they show on the way (the library's
// progress window, the advertisement, the usage screen's clipboard, a box that tells the user
// something: client/app/tell_user.h), and only when the environment names a display
// (windowsForDisplay). Without the module (command-line operations
// without a display, or a module that cannot be loaded) message boxes print "title: text" on
// standard error and take their default answer, the clipboard stays as it is, and a window
// reports that it is not available.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/app/settings.h"
#include "kessvo.h"

namespace kv::client {

// Raised whenever the table changes shape: a module of another build is refused.
constexpr int kWindowsModuleVersion = 3;

// What the configuration wizard hands back: the configuration text of the successful login (empty
// when the user closed the wizard), the password of that login and the proxy choice.
struct ConfigWizardResult {
    std::string configurationJson;
    std::string password;
    ProxySettings proxy;
};

struct WindowsModule {
    int version;
    // Starts the toolkit on the calling thread, which becomes the windows' thread, and installs
    // the window subsystems' entries into the frame's tables (frame_services.h). True when a
    // display is available; false means headless use. A second call returns the first answer.
    bool (*start)();
    // True after a start that found a display.
    bool (*available)();
    // Closes every window and frees every menu, image and font.
    void (*releaseAll)();
    // Message box (flags and answers of platform/gui/requesters.h).
    int (*msgBox)(const std::string& title, const std::string& text, int flags);
    bool (*clipboardSetText)(const std::string& text);
    // Lets the toolkit handle pending work; returns the next event of the window queue.
    int (*eventPoll)();
    int64_t (*loadFont)(const std::string& family, double size);
    void (*freeFont)(int64_t font);
    // The windows Main hands control to. 0 when the window ran. Null: not in this build.
    int (*openReadingWindow)();                       // the container of option "i"
    int (*openComposeWindow)();                       // pre-filled from program().composePrefill
    int (*openSettingsDialog)(int64_t parentWindow);  // -1: no parent
    // The configuration wizard (mode 0 starts with the provider lookup by e-mail address, any
    // other mode on the provider page with `providerUrl`); it edits settingsProxy in place.
    void (*runConfigWizard)(ConfigWizardResult& result, ProxySettings& settingsProxy, int mode,
                            const std::string& providerUrl, const std::string& signUpUrl);
    // The windows a command-line operation shows on the way: the library's progress window
    // behind a session's progress record, and the advertisement window.
    ProgressCallbacks progress;
    void (*showAdWindow)(const std::string& adsText);
};

// The module's table, loading the module on first use; null when it cannot be loaded (the reason
// is logged and printed once on standard error).
const WindowsModule* windowsModule();

// The table when the module is loaded already, else null. The frame's boxes use this; tell_user.h
// loads the module for them first when there is a display.
const WindowsModule* loadedWindowsModule();

// Programs that link the window code themselves (tests) hand its table over instead of loading
// the module. Null forgets it.
void installWindowsModule(const WindowsModule* table);

// Where the module is looked for, in order, for a program in `programFolder` (ending in "/").
std::vector<std::string> windowsModuleCandidates(const std::string& programFolder);

// Message boxes of the frame: the module's box when it is loaded, else standard error.
int frameMsgBox(const std::string& title, const std::string& text, int flags);
int frameMsgBoxOk(const std::string& title, const std::string& text);

// True when the module is loaded and found a display.
bool windowsAvailable();

// True when windows can be shown: the module runs on a display, or it is not loaded and the
// environment names a display (DISPLAY or WAYLAND_DISPLAY).
bool displayNamed();

// The module for a window that a command-line operation shows on the way: loaded and started the
// first time one is due, and only when displayNamed(); null when there is no display or the
// module or the display cannot be used. Without a display nothing is loaded, so those operations
// stay free of the toolkit.
const WindowsModule* windowsForDisplay();

// What pre-fills the compose window when it is opened from the command line.
struct ComposePrefill {
    std::string body;  // HTML
    std::string subject;
    std::string recipients;
    std::string files;  // the attachment list (JSON object of paths)
    int64_t reminderDays = 3;
};

// The windows through the table; a window the module does not have (or no module) shows that it
// is not available and gives 1.
int openReadingWindow();
int openComposeWindow();
int openSettingsDialog(int64_t parentWindow);
// The configuration wizard when the windows are loaded; false (nothing shown, result untouched)
// otherwise. Never loads the module by itself: the start loads it for the wizard where there is a
// display.
bool runConfigWizard(ConfigWizardResult& result, ProxySettings& settingsProxy, int mode,
                     const std::string& providerUrl, const std::string& signUpUrl);

}  // namespace kv::client

// The one symbol the module exports: its table.
extern "C" const kv::client::WindowsModule* kessvoWindowsModule();
