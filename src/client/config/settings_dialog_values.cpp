/*
 * Converts stored settings into the dialog's field values and back, checks them, and commits a
 * Save as one all-or-nothing step. settingsDialogValues fills the record; saveSettingsDialog takes
 * the edited record, lets settingsSaveProblems refuse it first, then changes the shared
 * program().settings and program().clientKey in memory and writes the file last. A snapshot of
 * both, with a backup of the device key file, lets a failure after the checks return to the
 * earlier state. The port and signature helpers serve both directions, so a field left alone does
 * not alter what is stored. The remaining functions settle the reduced dialog, the test mail's
 * server and the answer to a failed sending.
 */
#include "client/config/settings_dialog_values.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/library_binding.h"
#include "client/toolkit/text_utils.h"
#include "foundation/email_checks.h"
#include "foundation/logger.h"
#include "foundation/secret_text.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"

namespace kv::client {

namespace {

// A key the settings can be encrypted with: 64 hexadecimal digits (not "MISSING" or "" from a
// key file that cannot be read back).
bool usableClientKey(const std::string& code) {
    if (code.size() != 64) return false;
    for (char c : code)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Makes the check value kept in secKey. Callers join the parts without separators in a fixed
// order: client key, program password if there is one, account password. Changing that order would
// invalidate check values already stored.
std::string digest(const std::string& text) {
    return cryptoHashOfStringStr("sha-256", text);
}

// The device key file of a folder as it was before a save renews it.
class DeviceKeyFileBackup {
  public:
    // Has to run before the new key is written, since it reads the bytes that restore() writes
    // back. A file that cannot be read is recorded as not having existed.
    void take(const std::string& path) {
        path_ = path;
        existed_ = rt::readWholeFile(path, &bytes_) == 0;
    }
    // Puts the file back as it was: its old bytes, or no file where there was none.
    void restore() {
        // An empty path means take() never ran, so giving up before the key file was touched
        // leaves the disk alone.
        if (path_.empty()) return;
        // Mode 0600 keeps the key readable and writable by its owner only.
        const int rc = existed_ ? rt::saveFileAtomic(path_, bytes_, 0600) : rt::removeFile(path_);
        if (rc != 0)
            LogAt(kLogCrit, "kessvoConfig", "dlgConfig", __LINE__,
                  "Unable to put the device key file back: " + path_);
        // Forgetting the path makes a second restore() do nothing.
        path_.clear();
    }
    // The saved bytes are key material, so they are wiped from memory on success and failure
    // alike.
    ~DeviceKeyFileBackup() { wipeText(bytes_); }

  private:
    std::string path_;
    std::string bytes_;
    bool existed_ = false;
};

}  // namespace

SettingsDialogValues settingsDialogValues(const ClientSettings& s) {
    SettingsDialogValues v;
    v.username = s.kessvoUsername;
    v.password = s.kessvoPassword;
    v.commAddress = s.kessvoCommAddress;
    v.proxy = s.proxy;
    v.language = s.language;
    // A key file folder takes precedence over usePass when both are set.
    if (!s.useSecDrive.empty())
        v.protection = ProtectionChoice::KeyFile;
    else if (s.usePass == 1)
        v.protection = ProtectionChoice::Password;
    else
        v.protection = ProtectionChoice::None;
    // Both fields get the same placeholder, so an untouched pair passes the equality check and
    // Save can tell "unchanged" from a newly typed password.
    const std::string local = s.usePass == 1 ? kLocalPasswordPlaceholder : "";
    v.localPassword = local;
    v.localPasswordRepeat = local;
    v.keyFileFolder = s.useSecDrive;
    v.useSystemMailer = s.useSystemMailer;
    v.smtpServer = s.smtpServer;
    v.smtpPort = portFieldText(s.smtpPort);
    v.useTLS = s.useTLS;
    v.senderAddress = s.senderAddress;
    v.returnAddress = s.returnAddress;
    v.smtpUsername = s.smtpUsername;
    v.smtpPassword = s.smtpPassword;
    v.copyToSender = s.copyToSender;
    v.signature = signatureForEditing(s.signature);
    return v;
}

// Reads leniently and stops at the first character that is no digit: " 587x" gives 587. The result
// may still exceed the port range ("70000" gives 70000), so callers check the range themselves.
int64_t portFieldValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping here also keeps a long row of digits from overflowing: "99999999" passes the
        // limit at its eighth digit and gives 0.
        if (value > 0xFFFFFF) return 0;  // no port at all
    }
    return value;
}

bool portFieldValid(std::string_view text) {
    const std::string trimmed = trimSpacesAndTabs(text);
    if (trimmed.empty()) return true;
    // At most five characters reach std::stoll, so the conversion cannot overflow and throw.
    if (trimmed.size() > 5 || !isNumeric(trimmed, false)) return false;
    const int64_t port = std::stoll(trimmed);
    return port >= 1 && port <= kHighestPort;
}

std::string portFieldText(int64_t port) {
    return port > 0 ? std::to_string(port) : std::string();
}

std::string signatureForSaving(const std::string& text) {
    // A "<" followed by a lower-case letter or "/" with a ">" somewhere after it counts as markup.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        // For example "<b>Hi</b>" is kept as typed, while "a <b", "<B>" and "1 <2>" are converted
        // as plain text.
        const char next = text[i + 1];
        if (text[i] == '<' && ((next >= 'a' && next <= 'z') || next == '/') &&
            text.find('>', i + 2) != std::string::npos)
            return text;
    }
    return textToHtml(text);
}

std::string signatureForEditing(const std::string& stored) {
    // When the stored text is not convertible back to plain text, it is shown unchanged.
    return textFromTextHtml(stored).value_or(stored);
}

std::string signatureToStore(const std::string& text, const std::string& stored) {
    // A field left as it was shown keeps the stored form: a text whose references were typed as
    // such ("&lt;b&gt;") shows as what they stand for and would otherwise be stored as markup.
    if (text == signatureForEditing(stored)) return stored;
    return signatureForSaving(text);
}

bool folderIsWritable(const std::string& folder) {
    // The name is appended directly, so `folder` must end in "/"; without it the probe would land
    // in the parent folder. mkstemp replaces the six X characters in place, which is why the
    // string is modifiable.
    std::string probe = folder + ".kessvo_probe_XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

// No check returns early, so the user sees every problem at once.
std::vector<MainText> settingsSaveProblems(const SettingsDialogValues& v, bool smtpTaken) {
    std::vector<MainText> problems;
    if (v.protection == ProtectionChoice::Password && v.localPassword != v.localPasswordRepeat)
        problems.push_back(MainText::PasswordsDiffer);
    if (v.protection == ProtectionChoice::KeyFile) {
        std::string folder = v.keyFileFolder;
        if (!folder.empty() && folder.back() != '/') folder += '/';
        if (!folderIsWritable(folder)) problems.push_back(MainText::KeyFileLocationNotWritable);
    }
    if (!checkMailaddress(v.commAddress, false).empty())
        problems.push_back(MainText::EmailAddressInvalid);
    if (v.username.empty() || v.password.empty())
        problems.push_back(MainText::NeedsUsernameAndPassword);
    // The port is the user's only while the e-mail settings are shown and stored.
    if (smtpTaken && !portFieldValid(v.smtpPort)) problems.push_back(kTextNoPortNumber);
    if (smtpTaken && portFieldValue(v.smtpPort) == 465)
        problems.push_back(MainText::Port465Outdated);
    return problems;
}

SettingsSaveOutcome saveSettingsDialog(const SettingsDialogValues& v, bool smtpTaken) {
    SettingsSaveOutcome outcome;
    outcome.messages = settingsSaveProblems(v, smtpTaken);
    if (!outcome.messages.empty()) return outcome;

    ClientSettings& s = program().settings;
    // A full copy, taken before the first assignment, is what giveUp puts back.
    const ClientSettings before = s;
    const std::string keyBefore = program().clientKey;
    // A new device key reaches the disk before the settings it protects. When they then cannot
    // be written, the key file as it was goes back, or the secrets on disk would be locked with
    // a key that no longer exists.
    DeviceKeyFileBackup keyFileBackup;
    // Undoes memory and key file together and hands back the outcome, including messages added
    // before the call.
    const auto giveUp = [&](SettingsSaveResult result) {
        s = before;
        program().clientKey = keyBefore;
        keyFileBackup.restore();
        outcome.result = result;
        return outcome;
    };

    // Worked out before s.signature is overwritten, because it compares the field with the stored
    // form.
    const std::string signature = signatureToStore(v.signature, s.signature);
    std::string folder;
    if (v.protection == ProtectionChoice::KeyFile) {
        folder = v.keyFileFolder;
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    const std::string local =
        v.protection == ProtectionChoice::Password ? v.localPassword : std::string();

    // Copied before the new account password replaces it; the placeholder case below needs both to
    // notice a change.
    const std::string previousPassword = s.kessvoPassword;
    program().clientKey = GetClientCryptoCode();
    s.language = v.language;
    s.kessvoUsername = v.username;
    s.kessvoPassword = v.password;
    s.proxy = v.proxy;
    s.kessvoCommAddress = v.commAddress;
    if (smtpTaken) {
        s.smtpServer = v.smtpServer;
        s.smtpPort = portFieldValue(v.smtpPort);
        s.smtpUsername = v.smtpUsername;
        s.smtpPassword = v.smtpPassword;
        s.senderAddress = v.senderAddress;
        s.returnAddress = v.returnAddress;
        s.copyToSender = v.copyToSender;
        s.signature = signature;
        s.useTLS = v.useTLS;
        s.useSystemMailer = v.useSystemMailer;
    }

    const std::string& password = s.kessvoPassword;
    if (!folder.empty()) {
        s.useSecDrive = folder;
        // The order matters: back up the old key file, write the new one, then read the key back
        // and use only what was actually read.
        keyFileBackup.take(deviceKeyFilePath(folder));
        if (SaveClientCryptoCode(folder) != 1) {
            outcome.messages.push_back(MainText::KeyFileLocationNotWritable);
            return giveUp(SettingsSaveResult::KeyFile);
        }
        program().clientKey = GetClientCryptoCode();
        if (!usableClientKey(program().clientKey)) {
            outcome.messages.push_back(MainText::KeyFileLocationNotWritable);
            return giveUp(SettingsSaveResult::KeyFile);
        }
        // With a key file no program password takes part, so the check value covers just the key
        // and the account password.
        s.secKey = digest(program().clientKey + password);
        s.usePass = 0;
    } else if (!local.empty() && local != kLocalPasswordPlaceholder) {
        s.useSecDrive.clear();
        program().clientKey = GetClientCryptoCode();
        // The program password enters only through this digest and is not stored itself.
        s.secKey = digest(program().clientKey + local + password);
        s.usePass = 1;
    } else if (local == kLocalPasswordPlaceholder && password != previousPassword) {
        // The check value also covers the account password, which has just changed. Recomputing it
        // would need the program password, but the field holds only its placeholder, so the
        // protection is dropped and the user is told.
        s.useSecDrive.clear();
        program().clientKey = GetClientCryptoCode();
        s.secKey = digest(program().clientKey + password);
        s.usePass = 0;
        outcome.programPasswordDropped = true;
        outcome.messages.push_back(MainText::LocalPasswordInvalidAfterChange);
    } else if (local.empty()) {
        // An empty program password means no local protection, even if that option was chosen.
        s.useSecDrive.clear();
        program().clientKey = GetClientCryptoCode();
        s.secKey = digest(program().clientKey + password);
        s.usePass = 0;
    }
    // Otherwise the program password stays as it is, and so does its check value.

    if (!usableClientKey(program().clientKey)) {
        // SaveSettings has not run at this point, so 99 takes the place of its return code.
        outcome.saveCode = 99;
        return giveUp(SettingsSaveResult::NotWritten);
    }
    // Comes last because the settings, key and check value must all be final before they are
    // written.
    const int written = SaveSettings();
    if (written != 0) {
        outcome.saveCode = written;
        // The rollback brings the program password back, so the notice that it was dropped no
        // longer applies.
        outcome.programPasswordDropped = false;
        outcome.messages.clear();
        return giveUp(SettingsSaveResult::NotWritten);
    }
    // A successful save can still carry a message, namely the one about the dropped program
    // password.
    outcome.result = SettingsSaveResult::Saved;
    return outcome;
}

bool settingsDialogReduced(const CommandLineMap& map, const CustomisationPreferences& prefs,
                           bool composeBlocked) {
    // Later conditions can only switch this on, so their order does not affect the result.
    bool reduced = composeBlocked;
    const std::string option = map.get("C");
    const std::string second = map.get("-2");
    if ((option != "1" && !option.empty()) || !second.empty()) {
        reduced = true;
        LogAt(kLogVerb, "kessvoConfig", "dlgConfig", logTag(66),
              "Use reduced settings dialogue because we are called from e-mail client (" + option +
                  second + ")");
    }
    if (prefs.DisableSMTP != 0) {
        reduced = true;
        LogAt(kLogVerb, "kessvoConfig", "dlgConfig", logTag(71),
              "Use reduced settings dialogue because admin disabled SMTP.");
    }
    return reduced;
}

std::string testMailServer(const std::string& server, const std::string& portText) {
    const int64_t port = portFieldValue(portText);
    // Port text " 587 " adds ":587" to the host; an empty field, "0" or "70000" leaves the host as
    // it is.
    if (port < 1 || port > kHighestPort) return server;
    return server + ":" + std::to_string(port);
}

SendFailure classifySendFailure(std::string_view errorText) {
    // Lower case and trimming make the comparison independent of spelling case and outer spaces.
    // Only the beginning has to match, so details appended to the error text do not matter.
    const std::string e = lowerAscii(trimSpaces(errorText));
    if (e.starts_with("ssl peer certificate or ssh remote key was not ok") ||
        e.starts_with("peer certificate cannot be authenticated with given ca certificates"))
        return SendFailure::Certificate;
    // A connection that breaks while receiving is treated like a refused TLS level, so it also
    // leads to the offer to go on without TLS.
    if (e.starts_with("requested ssl level failed") ||
        e.starts_with("failure when receiving data from the peer"))
        return SendFailure::NoTls;
    return SendFailure::Other;
}

}  // namespace kv::client
