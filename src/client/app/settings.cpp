/*
 * Moves the client's settings between program().settings and an ini file in the user data folder.
 * LoadSettings reads the groups into a fresh object, completes and decrypts it, and only then
 * replaces the shared settings. SaveSettings goes the other way and encrypts the secrets before it
 * writes anything. Both need the library and program().clientKey for the secrets. The read and
 * write functions form pairs, so a group or key name must be changed in both or the stored value
 * is no longer found.
 */
#include "client/app/settings.h"

#include <cctype>
#include <cmath>

#include "client/app/client_globals.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/ini_file.h"
#include "client/app/library_binding.h"
#include "client/app/windows_module.h"
#include "foundation/base64_hex.h"
#include "foundation/folders.h"
#include "foundation/language_tables.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"

namespace kv::client {

namespace {

// Used for both directions. With another value the secrets in existing files would no longer
// decrypt, and the check phrase would not match.
constexpr const char* kSecretAlgorithm = "ecb-aes-256";
// Handle of the font loaded last, 0 for none. It outlives a single load so that the next
// LoadSettings can free it.
int64_t programFont = 0;

// Only the text is converted to upper case, so the prefix must be given in upper case. The cast is
// needed because toupper is undefined for negative char values.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The server falls back to the customisation, so ReadCustomisationPreferences has to run before
// the first load. The password stays in its stored form until decryptSecrets.
void readUser(IniReader& ini, ClientSettings& s) {
    ini.selectGroup("USER");
    s.kessvoUsername = ini.readText("kessvoUsername", "");
    s.kessvoPassword = ini.readText("kessvoPassword", "");
    s.kessvoServer = ini.readText("kessvoServer", program().customisation.ProviderURL);
    s.kessvoProviderData = ini.readText("kessvoProviderData", "");
    s.kessvoSenderName = ini.readText("kessvoSenderName", "");
    s.kessvoAccountType = ini.readText("kessvoAccountType", "");
    s.kessvoProviderName = ini.readText("kessvoProviderName", "");
    s.kessvoSupportMail = ini.readText("kessvoSupportMail", "");
    s.kessvoSupportContact = ini.readText("kessvoSupportContact", "");
    s.kessvoProviderHP = ini.readText("kessvoProviderHP", "");
    s.kessvoCommAddress = ini.readText("kessvoCommAddress", "");
}

// These are the raw values; fixProxy afterwards settles the selection and splits off a "PAC:"
// entry.
void readProxy(IniReader& ini, ClientSettings& s) {
    ini.selectGroup("PROXY");
    s.proxy.selection = ini.readInt("proxySelection", 0);
    s.proxy.server = ini.readText("proxyServer", program().customisation.ProxyServer);
    s.proxy.pacFile = ini.readText("proxyPACFile", "");
    s.proxy.username = ini.readText("proxyUsername", "");
    s.proxy.password = ini.readText("proxyPassword", "");
}

// An empty language is replaced by the system's in LoadSettings.
void readGui(IniReader& ini, ClientSettings& s) {
    ini.selectGroup("GUI");
    s.language = ini.readText("language", "");
    s.readerLeft = ini.readInt("readerLeft", 100);
    s.readerTop = ini.readInt("readerTop", 100);
    s.readerWidth = ini.readInt("readerWidth", 700);
    s.readerHeight = ini.readInt("readerHeight", 500);
    s.composeLeft = ini.readInt("composeLeft", 100);
    s.composeTop = ini.readInt("composeTop", 100);
    s.composeWidth = ini.readInt("composeWidth", 750);
    s.composeHeight = ini.readInt("composeHeight", 500);
    s.debugLevel = ini.readInt("debugLevel", 0);
    s.lastSafePosition = ini.readText("lastSafePosition", "");
    s.clientVersion = ini.readText("clientVersion", program().version);
    // Without an entry today's date is taken, so a new installation counts as checked today.
    s.lastUpdateCheck = ini.readInt("lastUpdateCheck", localDateNow());
    s.showTips = ini.readInt("showTips", 1);
    s.citateCharacter = ini.readText("citateCharacter", ">");
    s.configChecksum = ini.readText("configChecksum", "");
}

void readSmtp(IniReader& ini, ClientSettings& s) {
    ini.selectGroup("SMTP");
    s.smtpServer = ini.readText("server", program().customisation.SMTPServer);
    // The default depends on smtpServer, which must therefore be read first: without a server the
    // system mailer is preset to 1, otherwise to 0. A stored choice goes before both.
    s.useSystemMailer = ini.readInt("useSystemMailer", s.smtpServer.empty() ? 1 : 0);
    s.smtpPort = ini.readInt("port", program().customisation.SMTPPort);
    s.smtpUsername = ini.readText("username", "");
    s.smtpPassword = ini.readText("password", "");
    s.senderAddress = ini.readText("senderAddress", "");
    s.returnAddress = ini.readText("returnAddress", "");
    s.copyToSender = ini.readInt("copyToSender", 1);
    s.signature = base64DecodeString(ini.readText("signature", ""), kEncodingUtf16);
    s.ignoreSSLError = ini.readInt("ignoreSSLError", 0);
    s.useTLS = ini.readInt("useTLS", 1);
}

// cryptoValidate is still encrypted here. useSecDrive is stored as plain text, because it is
// needed before there is a client key.
void readOther(IniReader& ini, ClientSettings& s) {
    ini.selectGroup("OTHER");
    s.cryptoValidate = ini.readText("cryptoValidate", "");
    s.rulesServerID = ini.readText("rulesServerID", "");
    s.secKey = ini.readText("secKey", "");
    s.usePass = ini.readInt("usePass", 0);
    s.useSecDrive = ini.readText("useSecDrive", "");
}

// Font name and size are set in each case; the font itself is loaded only when the windows are
// there.
void loadProgramFont(ClientSettings& s) {
    s.fontName = "Lucida Grande";
    s.fontSize = 11.0f;
    // Without windows (command-line operations, no display) no font is needed.
    if (!windowsAvailable()) return;
    const WindowsModule* windows = loadedWindowsModule();
    // LoadSettings can run several times in one process, twice in Main alone, so the font of the
    // previous load is freed here.
    if (programFont != 0) windows->freeFont(programFont);
    programFont = windows->loadFont(s.fontName, double(std::lround(s.fontSize)));
    frameServices().SetDefaultGuiFont(programFont);
}

// A selection of -1 is undecided and becomes 1 when a server is given, else 0. A server of
// "pac:/etc/p.pac" yields the pacFile "/etc/p.pac", an empty server and selection 2, whatever was
// selected before.
void fixProxy(ProxySettings& proxy) {
    if (proxy.selection == -1) proxy.selection = proxy.server.empty() ? 0 : 1;
    if (startsWithNoCase(proxy.server, "PAC:")) {
        proxy.pacFile = trimSpacesAndTabs(std::string_view(proxy.server).substr(4));
        proxy.server.clear();
        proxy.selection = 2;
    }
}

std::string decryptSecret(const std::string& stored) {
    // Without the library nothing can be decrypted: the secret is dropped, never called through
    // an unbound entry.
    if (!program().library.cryptoDecrypt) return "";
    return cryptoDecryptStr(kSecretAlgorithm, stored, program().clientKey, "");
}

// Expects values just read from the file; a second call would try to decrypt text that is already
// plain.
void decryptSecrets(ClientSettings& s) {
    // While no client key is known the account password keeps its stored form.
    if (!s.kessvoPassword.empty() && !program().clientKey.empty())
        s.kessvoPassword = decryptSecret(s.kessvoPassword);
    if (!s.proxy.password.empty()) s.proxy.password = decryptSecret(s.proxy.password);
    if (!s.smtpPassword.empty()) s.smtpPassword = decryptSecret(s.smtpPassword);
    if (!s.cryptoValidate.empty()) {
        s.cryptoValidate = decryptSecret(s.cryptoValidate);
        // validateClientKey takes an empty phrase to mean that nothing was stored. The marker
        // keeps a failed decryption from passing as that.
        if (trimSpacesAndTabs(s.cryptoValidate).empty()) s.cryptoValidate = "invalid!";
    }
}

// The stored form of a secret: "" for an empty value, else its encryption; false when the
// encryption failed (the value must then not be written at all).
bool encryptSecret(const std::string& value, std::string& stored) {
    stored.clear();
    if (value.empty()) return true;
    stored = cryptoEncryptStr(kSecretAlgorithm, value, program().clientKey, "");
    // The value is not empty at this point, so an empty result can only mean that the encryption
    // failed.
    return !stored.empty();
}

// The encrypted forms for one save. The write functions take the secrets from here, since the
// settings hold them decrypted.
struct StoredSecrets {
    std::string account, proxy, smtp, check;
};

// Stops at the first failure and then leaves the output partly filled, so it may be used only
// after true. The check phrase is encrypted along with the passwords, so that a later load can
// tell whether its key is the same one.
bool encryptAll(const ClientSettings& s, StoredSecrets& out) {
    return encryptSecret(s.kessvoPassword, out.account) &&
           encryptSecret(s.proxy.password, out.proxy) && encryptSecret(s.smtpPassword, out.smtp) &&
           encryptSecret(kCryptoCheckPhrase, out.check);
}

void writeUser(IniWriter& ini, const ClientSettings& s, const StoredSecrets& secrets) {
    ini.selectGroup("USER");
    ini.writeText("kessvoUsername", s.kessvoUsername);
    ini.writeText("kessvoPassword", secrets.account);
    // An empty server is written as the customisation's address, the same default that readUser
    // uses.
    ini.writeText("kessvoServer",
                  s.kessvoServer.empty() ? program().customisation.ProviderURL : s.kessvoServer);
    ini.writeText("kessvoProviderData", s.kessvoProviderData);
    ini.writeText("kessvoSenderName", s.kessvoSenderName);
    ini.writeText("kessvoAccountType", s.kessvoAccountType);
    ini.writeText("kessvoProviderName", s.kessvoProviderName);
    ini.writeText("kessvoSupportMail", s.kessvoSupportMail);
    ini.writeText("kessvoSupportContact", s.kessvoSupportContact);
    ini.writeText("kessvoProviderHP", s.kessvoProviderHP);
    ini.writeText("kessvoCommAddress", s.kessvoCommAddress);
}

// After a load, fixProxy has already split a "PAC:" entry, so it is saved as a proxyPACFile with
// selection 2 and an empty proxyServer.
void writeProxy(IniWriter& ini, const ClientSettings& s, const StoredSecrets& secrets) {
    ini.selectGroup("PROXY");
    ini.writeInt("proxySelection", s.proxy.selection);
    ini.writeText("proxyServer", s.proxy.server);
    ini.writeText("proxyPACFile", s.proxy.pacFile);
    ini.writeText("proxyUsername", s.proxy.username);
    ini.writeText("proxyPassword", secrets.proxy);
}

void writeGui(IniWriter& ini, const ClientSettings& s) {
    ini.selectGroup("GUI");
    ini.writeText("language", s.language);
    ini.writeInt("readerLeft", s.readerLeft);
    ini.writeInt("readerTop", s.readerTop);
    ini.writeInt("readerWidth", s.readerWidth);
    ini.writeInt("readerHeight", s.readerHeight);
    ini.writeInt("composeLeft", s.composeLeft);
    ini.writeInt("composeTop", s.composeTop);
    ini.writeInt("composeWidth", s.composeWidth);
    ini.writeInt("composeHeight", s.composeHeight);
    ini.writeInt("debugLevel", s.debugLevel);
    ini.writeText("lastSafePosition", s.lastSafePosition);
    // Writes the running version and not settings.clientVersion. This is how
    // refreshConfigurationIfNeeded notices a changed program at the next start.
    ini.writeText("clientVersion", trimSpacesAndTabs(program().version));
    ini.writeInt("lastUpdateCheck", s.lastUpdateCheck);
    ini.writeInt("showTips", s.showTips);
    ini.writeText("citateCharacter", s.citateCharacter);
    ini.writeText("configChecksum", s.configChecksum);
}

// Names such as "server", "port" and "username" are told apart from other entries only by their
// group, so the group must be selected first.
void writeSmtp(IniWriter& ini, const ClientSettings& s, const StoredSecrets& secrets) {
    ini.selectGroup("SMTP");
    ini.writeInt("useSystemMailer", s.useSystemMailer);
    ini.writeText("server", s.smtpServer);
    ini.writeInt("port", s.smtpPort);
    ini.writeText("username", s.smtpUsername);
    ini.writeText("password", secrets.smtp);
    ini.writeText("senderAddress", s.senderAddress);
    ini.writeText("returnAddress", s.returnAddress);
    ini.writeInt("copyToSender", s.copyToSender);
    ini.writeText("signature", base64EncodeString(s.signature));
    ini.writeInt("ignoreSSLError", s.ignoreSSLError);
    ini.writeInt("useTLS", s.useTLS);
}

// The phrase comes from encryptAll and not from settings.cryptoValidate, so each save binds the
// file to the current client key.
void writeOther(IniWriter& ini, const ClientSettings& s, const StoredSecrets& secrets) {
    ini.selectGroup("OTHER");
    ini.writeText("cryptoValidate", secrets.check);
    ini.writeText("rulesServerID", s.rulesServerID);
    ini.writeText("secKey", s.secKey);
    ini.writeInt("usePass", s.usePass);
    ini.writeText("useSecDrive", s.useSecDrive);
}

}  // namespace

// The folder is joined without a separator, so getUserDataFolder has to return it with a trailing
// slash.
std::string settingsFilePath() {
    return getUserDataFolder(0) + "kessvo_client.ini";
}

// Replaces program().settings as a whole, so changes that were not saved are lost. Until the final
// assignment the previous settings stay in force, and the helpers work on the local object.
void LoadSettings() {
    const std::string path = settingsFilePath();
    KV_LOG(kLogVerb, "preferences", logTag(27), "read preferences from " + path);
    IniReader ini = IniReader::fromFile(path);
    ClientSettings s;
    readUser(ini, s);
    readProxy(ini, s);
    readGui(ini, s);
    readSmtp(ini, s);
    readOther(ini, s);
    if (s.language.empty()) s.language = getSystemLanguage();
    loadProgramFont(s);
    fixProxy(s.proxy);
    // Uses the client key known at this moment. Main therefore loads again once it has obtained
    // the key.
    decryptSecrets(s);
    program().settings = s;
}

// Returns kSdkOk, kSdkInternalError when a secret could not be encrypted, or kSdkHomeNotAccessible
// when the file could not be written.
int SaveSettings() {
    const std::string path = settingsFilePath();
    KV_LOG(kLogVerb, "preferences", logTag(128), "Save preferences to " + path);
    const ClientSettings& s = program().settings;
    StoredSecrets secrets;
    // Comes before any writing: if only one secret failed, a file written anyway would have lost
    // it.
    if (!encryptAll(s, secrets)) {
        KV_LOG(kLogCrit, "preferences", logTag(133),
               "Unable to encrypt the stored secrets; the settings file " + path +
                   " is left unchanged.");
        return kSdkInternalError;
    }
    IniWriter ini;
    writeUser(ini, s, secrets);
    writeProxy(ini, s, secrets);
    writeGui(ini, s);
    writeSmtp(ini, s, secrets);
    writeOther(ini, s, secrets);
    // Mode 0600 keeps the file readable for its owner only.
    if (ini.save(path, 0600) != 0) {
        KV_LOG(kLogCrit, "preferences", logTag(144), "Unable to write the settings file " + path);
        return kSdkHomeNotAccessible;
    }
    return kSdkOk;
}

// The date is recorded whatever the result was, so a failed check counts as done too. A failed
// save does not change the returned 0.
int64_t SaveUpdateCheckDate(int64_t /*result*/) {
    program().settings.lastUpdateCheck = localDateNow();
    SaveSettings();
    return 0;
}

// User name and server are required in each case, together with either provider data or a
// password. With both names set, an empty password and provider data present, no wizard is needed;
// without the provider data it is.
bool configurationNeedsWizard(const ClientSettings& s) {
    if (!s.kessvoUsername.empty() && !s.kessvoServer.empty() && !s.kessvoProviderData.empty())
        return false;
    return s.kessvoUsername.empty() || s.kessvoServer.empty() || s.kessvoPassword.empty();
}

}  // namespace kv::client
