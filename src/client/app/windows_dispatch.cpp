/*
 * Keeps one process-wide table of window entry points whose first values are fallbacks that log,
 * show a box and return 1. Callers go through windowEntryPoints(), and installWindowEntryPoints()
 * overwrites entries of that same table.
 */
#include "client/app/windows_dispatch.h"

#include "client/app/client_texts.h"
#include "foundation/logger.h"
#include "platform/gui/requesters.h"

namespace kv::client {

namespace {

int notAvailable(const std::string& window) {
    LogMessage(kLogCrit, "Main(main:0): the " + window + " is not available in this build");
    rt::rtMsgBoxOk(GetMainText(1), "The " + window + " is not available in this build.");
    return 1;
}

int readerNotAvailable() {
    return notAvailable("reading window");
}
int composeNotAvailable() {
    return notAvailable("compose window");
}
// The parent window goes unused; the parameter is there to fit the table's function type.
int settingsNotAvailable(int64_t) {
    return notAvailable("settings dialog");
}

}  // namespace

WindowEntryPoints& windowEntryPoints() {
    static WindowEntryPoints entries{readerNotAvailable, composeNotAvailable, settingsNotAvailable};
    return entries;
}

void installWindowEntryPoints(const WindowEntryPoints& entries) {
    WindowEntryPoints& current = windowEntryPoints();
    // Entries are taken over singly, so subsystems can install theirs in turn without resetting
    // one another's.
    if (entries.kessvoOpen) current.kessvoOpen = entries.kessvoOpen;
    if (entries.kessvoCompose) current.kessvoCompose = entries.kessvoCompose;
    if (entries.kessvoConfig) current.kessvoConfig = entries.kessvoConfig;
}

}  // namespace kv::client
