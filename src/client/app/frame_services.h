// What the application frame needs of the client's other subsystems (toolkit, configuration,
// windows), reached through one table of entry points. Each entry starts as the frame's own
// fallback, which does the work where it needs no window of those subsystems and otherwise says
// plainly that the part is not available; the subsystems install their own entries at start-up
// (installFrameServices), and tests may install recorders.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/settings.h"
#include "kessvo.h"

namespace kv::client {

// The proxy to use for one address: "host:port" or empty for a direct connection.
struct ResolvedProxy {
    std::string proxy;
    std::string username;
    std::string password;
};

struct FrameServices {
    // The error box for a library code (negative: the caller's own text, with the status code in
    // val1, "" for none: BuildOwnTextMessage). Returns 0.
    int (*ShowMessageBox)(int64_t code, const std::string& text, const std::string& val1,
                          const std::string& val2);
    // A modal notice titled "Info". Returns 0.
    int (*ShowInfoBox)(const std::string& text);
    // 1 when the protected operation may go on; on 0 the reason has been shown.
    int (*CheckProgramPassword)();
    // The proxy for `url` under the user's proxy choice.
    void (*getProxyForUrl)(const std::string& url, ResolvedProxy& result,
                           const ProxySettings& settings);
    // The start-up check of the account configuration.
    void (*CheckConfiguration)();
    // Applies a downloaded provider configuration (JSON text beginning with "{"). Returns 0.
    int (*ProcessNewConfiguration)(const std::string& configuration);
    // Opens the contacts database; 1 when open.
    int (*InitClientDatabase)();
    // Fills the progress record handed to every session. Returns 0.
    int (*InitProgressCallbacks)(ProgressCallbacks* record);
    // The advertisement window for kessvoGetAds' text.
    void (*ShowAdWindow)(const std::string& adsText);
    // Makes the program font the default font of new gadgets (0: none loaded).
    void (*SetDefaultGuiFont)(int64_t font);
    // Hands a web address or one of our own files to the system's opener.
    void (*openWithSystem)(const std::string& target);
    // The busy overlay of long transfers: mode 1 percentage, 2 endless.
    int (*ProgressWindowOpen)(int mode, int width, int height, int64_t parent,
                              const std::string& text);
    int (*ProgressWindowUpdate)(int64_t percent);
    int (*ProgressWindowClose)();
};

// The table in use.
FrameServices& frameServices();

// The frame's own fallbacks, as the table starts.
FrameServices defaultFrameServices();

// Installs a table (all entries must be set). Returns the one it replaces.
FrameServices installFrameServices(const FrameServices& services);

// The progress record every session gets (filled by InitProgressCallbacks at start).

// The message of the error box for the caller's own text: the text and the status line of
// `status` (a code as decimal text; "" shows 0), so that the box names the code the operation
// ends with.
std::string BuildOwnTextMessage(const std::string& text, const std::string& status);

// The message of the error box for a code of 0 or more: the catalogue text of the code (its
// placeholders VAL1, VAL2 and NO filled), else `text`, else text 999; a blank line; text 2001.
std::string BuildMessageBoxText(int64_t code, const std::string& text, const std::string& val1,
                                const std::string& val2);

// The help text of the error box for a code of 0 or more: the catalogue's help entry 1000 + code
// (placeholders filled), text 2004 when the code has a text but no help, text 1999 when the code
// has no text at all. `text` is not used.
std::string GetErrorHelpText(int64_t code, const std::string& text, const std::string& val1,
                             const std::string& val2);

}  // namespace kv::client
