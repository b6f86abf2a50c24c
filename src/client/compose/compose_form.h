// What the compose window hands to Create and Send when one of the two buttons is pressed, and
// what that work may do to the window in return.
//
// The window reads its gadgets into a ComposeForm once per press and calls the installed
// Create-and-Send entry with it on the window's thread; the entry runs its checks, has the
// container made, and stores or sends it. The entry never touches the window's gadgets: it asks
// the window through ComposeWindowAccess (empty the form after a success, block input while a
// worker runs, follow what changed while it waits).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::client {

enum class ComposeAction { Create, Send };

// The form as the user left it at the press.
struct ComposeForm {
    std::string to;       // the To field as typed
    std::string cc;       // the CC field as typed
    std::string subject;  // the Subject field as typed (not trimmed)
    // The Reminder box's selected index (0 to 5; -1 when none is selected) and the days it
    // stands for (1, 2, 3, 5, 7, 10; 3 when none is selected).
    int reminderIndex = 2;
    int reminderDays = 3;
    // Full paths of the attachment list's rows, in row order.
    std::vector<std::string> attachments;
    // The editor's content as a whole HTML document. bodyRead is false when the editor could not
    // be read (page not loaded, script failed): the body is then unknown, not empty, and nothing
    // may be created from it.
    std::string bodyHtml;
    bool bodyRead = false;
};

// What the Create-and-Send work may ask of the window. Every member is set by the window.
struct ComposeWindowAccess {
    int64_t window = 0;  // parent for dialogs and boxes
    // Empties the form for the next message: To, CC and Subject empty, the editor reloaded with
    // an empty body and the signature, the reminder back to 3 days, no attachments, focus in To.
    std::function<void()> resetForm;
    // 1 blocks the window's input while a transfer runs, 0 enables it again.
    std::function<void(int)> disableInput;
    // Called after every wait while the work runs (the wait lets the toolkit draw and drops the
    // events of the blocked window): the window follows what changed meanwhile, such as its size.
    std::function<void()> pumpEvents;
};

// How a press ended for the window's loop: StoppedEarly skips the rest of the pass (the SMTP
// assistant gave no server, or a recipient or subject check failed), Continued goes on.
enum class ComposeOutcome { StoppedEarly, Continued };

using CreateAndSendEntry = ComposeOutcome (*)(ComposeAction action, const ComposeForm& form,
                                              ComposeWindowAccess& window);

// The entry the Send and Create buttons call. Until one is installed, a press says that creating
// is not available and changes nothing.
void installCreateAndSend(CreateAndSendEntry entry);
CreateAndSendEntry createAndSendEntry();

// The days a Reminder box index stands for.
int reminderDaysForIndex(int index);

}  // namespace kv::client
