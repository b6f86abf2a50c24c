// Creating a container from the compose form through the library: a session with the account of
// the settings, the refresh of the account values and the provider configuration, the
// advertisement, composing and registering the container, its final name from the transaction ids
// and the recipients recorded as contacts.
//
// The network and the composing run on a worker thread while the window's thread keeps handling
// its toolkit's work (redraws) with the window's input blocked, so a large attachment never
// freezes the window. Everything that shows a window (the password gate, the progress window, the
// advertisement, the error boxes) and every change of the settings stays on the window's thread;
// the library's progress reports from the worker are relayed to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/compose/compose_form.h"

namespace kv::client {

struct CreationRequest {
    std::string subject;          // as typed; "#CM#" stands for a double quote
    std::string recipients;       // To + ";" + CC (recipientText)
    std::string body;             // the editor's HTML, or plain text
    int64_t reminderDays = 3;     // 1, 2, 3, 5, 7 or 10
    std::string attachmentsJson;  // attachmentListJson; "{}" without attachments
};

// The created container's full path in the user's private temporary folder, named from its
// transaction ids ("kessvo_17_18.kvc"); "" when none was made, after the reason was shown (the
// password gate, or the error box for the library's code). The file then belongs to the caller,
// held as a work file (app/held_work_files.h): an ending signal removes it, and so does the next
// start after a SIGKILL, until the caller releases it by handing it on (moveContainer does).
std::string ComposeCreateKVC(const CreationRequest& request, ComposeWindowAccess& window);

// Recipients as the library takes them from the form: blanks at both ends cut, "," turned into
// ";", every blank removed, then ";;;" and afterwards ";;" turned into ";" (one pass each).
std::string normaliseComposeRecipients(const std::string& recipients);

// The final name for a container written to `tempPath` whose transaction ids are `ids` (joined by
// "|"): the same folder, "kessvo_" + the ids joined by "_" + ".kvc". "" when ids is empty or holds
// anything but letters, digits, "-" and "|" (a provider's answer never becomes a path unchecked).
std::string containerFinalName(const std::string& tempPath, const std::string& ids);

// Runs `work` on a worker thread while the window's thread pumps its toolkit (window.pumpEvents)
// and applies the library's progress reports of the worker to the progress window; the caller
// blocks the window's input around it. When no thread can be started the work runs on the
// calling thread.
void runBesideWindow(ComposeWindowAccess& window, const std::function<void()>& work);

// Passes of the window's pump during the last runBesideWindow (for the responsiveness checks).
int64_t lastWorkPumpPasses();

}  // namespace kv::client
