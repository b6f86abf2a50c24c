// What the settings dialog edits, apart from its gadgets: the values its fields start with, the
// checks and the storing of a Save (with the local protection of the settings: none, a program
// password, or a key file), and the small rules of its e-mail tab. The dialog's window reads its
// fields into a SettingsDialogValues record and hands it here, so these rules run without a
// display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "client/app/settings.h"
#include "text_keys/client_text.h"

namespace kv::client {

class CommandLineMap;
struct CustomisationPreferences;

// Stands in the program-password fields for a password that is set already (the password itself
// is never stored, so it cannot be shown).
inline constexpr const char* kLocalPasswordPlaceholder = "-=/exlstdi\\=-";

// The local protection options of the program tab.
enum class ProtectionChoice { None = 1, Password = 2, KeyFile = 3 };

// The dialog's fields as texts and states.
struct SettingsDialogValues {
    // Account tab.
    std::string username;
    std::string password;
    std::string commAddress;
    ProxySettings proxy;  // the dialog's working copy of the proxy choice
    // Program tab.
    std::string language;  // code of the chosen language, "" when none is chosen
    ProtectionChoice protection = ProtectionChoice::None;
    std::string localPassword;
    std::string localPasswordRepeat;
    std::string keyFileFolder;
    // E-mail and signature tabs.
    int64_t useSystemMailer = 0;
    std::string smtpServer;
    std::string smtpPort;
    int64_t useTLS = 0;
    std::string senderAddress;
    std::string returnAddress;
    std::string smtpUsername;
    std::string smtpPassword;
    int64_t copyToSender = 0;
    std::string signature;
};

// The fields as the dialog opens on `settings`.
SettingsDialogValues settingsDialogValues(const ClientSettings& settings);

// The highest TCP port.
inline constexpr int64_t kHighestPort = 65535;
// The main text that says a port field holds no port number.
inline constexpr MainText kTextNoPortNumber = MainText::NoPortNumber;

// The port of a port field: leading blanks skipped, then the digits; 0 when there are none.
int64_t portFieldValue(std::string_view text);
// True when the port field is empty (the server's usual port) or holds a port from 1 to 65535
// and nothing else but blanks and tabs around it.
bool portFieldValid(std::string_view text);
// The port field's text for a stored port: "" for 0 or less.
std::string portFieldText(int64_t port);

// The signature as it is stored: a text with no lower-case or closing tag is turned into HTML.
std::string signatureForSaving(const std::string& text);
// The stored signature as the user typed it: the HTML that signatureForSaving made of a text
// goes back to that text; HTML the user wrote stays as it is.
std::string signatureForEditing(const std::string& stored);
// What Save stores for the signature field's `text`: the stored signature unchanged while the
// field still shows it, else the text as signatureForSaving makes it.
std::string signatureToStore(const std::string& text, const std::string& stored);

// True when `path` is a folder where a file can be created (tested with a file of a unique name
// that is removed again; nothing of the user's is touched).
bool folderIsWritable(const std::string& folder);

// The main texts of the checks that fail, in the order they are shown: PasswordsDiffer,
// KeyFileLocationNotWritable, EmailAddressInvalid (notification address),
// NeedsUsernameAndPassword, NoPortNumber, Port465Outdated. The port is checked only when the
// dialog stores the e-mail settings (`smtpTaken`).
std::vector<MainText> settingsSaveProblems(const SettingsDialogValues& values, bool smtpTaken);

enum class SettingsSaveResult {
    Saved,       // stored and written
    Invalid,     // a check failed; nothing changed
    KeyFile,     // the key file could not be written; nothing changed
    NotWritten,  // the settings file could not be written; nothing changed, the file as before
};

struct SettingsSaveOutcome {
    SettingsSaveResult result = SettingsSaveResult::Invalid;
    std::vector<MainText> messages;       // main texts to show, in order
    bool programPasswordDropped = false;  // the account password changed under a program password
    int saveCode = 0;                     // SaveSettings' code when the file was not written
};

// Save: checks the values, takes them into program().settings (the e-mail values only when
// `smtpTaken`), settles the local protection (program().clientKey follows it) and writes the
// settings file. Anything short of a written file leaves program().settings and program().clientKey
// as they were.
SettingsSaveOutcome saveSettingsDialog(const SettingsDialogValues& values, bool smtpTaken);

// True when the dialog opens without its e-mail tabs: called from a mail program (-C with a value
// other than "1", or a second positional argument) or with the e-mail settings switched off by
// the administrator. Each reason is logged.
bool settingsDialogReduced(const CommandLineMap& map, const CustomisationPreferences& prefs,
                           bool composeBlocked);

// The server a test mail goes to: the host, with ":port" when the port field names one from 1
// to 65535 (its digits alone, without the blanks typed around them).
std::string testMailServer(const std::string& server, const std::string& portText);

// How a failed sending is answered.
enum class SendFailure {
    Certificate,  // the certificate was not accepted: offer to trust the server
    NoTls,        // TLS is not available: offer to go on without it
    Other,
};
SendFailure classifySendFailure(std::string_view errorText);

}  // namespace kv::client
