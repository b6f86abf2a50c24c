// The compose window: recipients with completion, subject, reminder period, attachments and the
// HTML editor, and the buttons that create or send the message (through the installed
// Create-and-Send entry, compose_form.h). It runs on the windows' thread in the window loop
// (window_loop.h) until it is closed; closing keeps its place and size in the settings.
#pragma once

#include <cstdint>
#include <string>

#include "client/compose/compose_form.h"

namespace kv::client {

// Opens the compose window, pre-filled from program().composePrefill when that record holds
// anything, and runs it until it is closed. 0 after the window ran; non-zero when it could not be
// opened (the reason is logged).
int kessvoCompose();

// The open compose window, 0 when none (found by its gadgets' names: the window keeps no
// process-wide record of itself).
int64_t composeWindowHandle();

// The form of the open compose window as a press of Create or Send would hand it over.
ComposeForm readComposeForm();

// Gadget names (resources/dialogs/compose.xml), for tests driving the window as a user would.
inline constexpr const char* kComposeTo = "compose.to";
inline constexpr const char* kComposeCc = "compose.cc";
inline constexpr const char* kComposeSubject = "compose.subject";
inline constexpr const char* kComposeReminder = "compose.reminder";
inline constexpr const char* kComposeReminderLabel = "compose.reminderLabel";
inline constexpr const char* kComposeSeparator = "compose.separator";
inline constexpr const char* kComposeAttachments = "compose.attachments";
inline constexpr const char* kComposeEditor = "compose.editor";
inline constexpr const char* kComposeSend = "compose.send";
inline constexpr const char* kComposeCreate = "compose.create";
inline constexpr const char* kComposeAdd = "compose.add";
inline constexpr const char* kComposeInvite = "compose.invite";
inline constexpr const char* kComposeOnline = "compose.online";
inline constexpr const char* kComposeSettings = "compose.settings";
inline constexpr const char* kComposeToContacts = "compose.toContacts";
inline constexpr const char* kComposeCcContacts = "compose.ccContacts";
inline constexpr const char* kComposeProviderLink = "compose.providerLink";
inline constexpr const char* kComposeLogo = "compose.logo";

// Menu ids of the window: the attachment list's pop-up item and the Tab shortcut.
inline constexpr int64_t kComposeMenuRemoveFile = 0;
inline constexpr int64_t kComposeMenuTab = 9883;
// Shift+Tab: the Tab cycle backwards.
inline constexpr int64_t kComposeMenuBackTab = 9884;

}  // namespace kv::client
