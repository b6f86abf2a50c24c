// The per-user settings: the record ClientSettings and the settings file kessvo_client.ini in the
// user data folder (groups USER, PROXY, GUI, SMTP, OTHER). Passwords and the key-check value are
// stored encrypted with the client key, the signature as Base64; the file is private (0600) and
// replaced whole on every save.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

// The proxy choice: 0 none, 1 the server, 2 a proxy auto-configuration script.
struct ProxySettings {
    int64_t selection = 0;
    std::string server;
    std::string pacFile;
    std::string username;
    std::string password;
};

struct ClientSettings {
    std::string kessvoUsername;
    std::string kessvoPassword;  // plain in memory
    std::string kessvoAccountType;
    std::string kessvoServer;
    std::string kessvoProviderData;
    std::string kessvoProviderName;
    std::string kessvoProviderHP;
    std::string kessvoSupportMail;
    std::string kessvoSupportContact;
    std::string kessvoSenderName;
    std::string kessvoCommAddress;
    ProxySettings proxy;
    std::string language;
    std::string fontName;  // not stored
    float fontSize = 0;    // not stored
    int64_t debugLevel = 0;
    std::string lastSafePosition;
    std::string clientVersion;
    int64_t lastUpdateCheck = 0;
    int64_t showTips = 1;
    std::string citateCharacter;
    std::string configChecksum;
    int64_t readerTop = 100;
    int64_t readerLeft = 100;
    int64_t readerWidth = 700;
    int64_t readerHeight = 500;
    int64_t composeTop = 100;
    int64_t composeLeft = 100;
    int64_t composeWidth = 750;
    int64_t composeHeight = 500;
    int64_t useSystemMailer = 1;
    std::string smtpServer;
    int64_t smtpPort = 25;
    std::string smtpUsername;
    std::string smtpPassword;  // plain in memory
    std::string senderAddress;
    std::string returnAddress;
    int64_t copyToSender = 1;
    std::string signature;
    int64_t ignoreSSLError = 0;
    int64_t useTLS = 1;
    std::string rulesServerID;
    std::string cryptoValidate;
    std::string secKey;
    int64_t usePass = 0;
    std::string useSecDrive;
};

// The fixed text whose encryption under the client key is stored as cryptoValidate.
inline constexpr const char* kCryptoCheckPhrase = "Check phrase for a valid";

// user data folder + "kessvo_client.ini".
std::string settingsFilePath();

// Fills program().settings from the settings file (defaults for what is missing), decrypting the
// stored secrets with program().clientKey, and loads the program font.
void LoadSettings();

// Rewrites the whole settings file from program().settings. 0; 70 when the file cannot be written
// (the previous file stays); 99 when a secret cannot be encrypted. A secret that cannot be
// encrypted (no client key, library failure) is not written at all rather than written empty or
// in clear: the save is refused and the previous file stays; the refusal is logged.
int SaveSettings();

// Update-check callback: stores the current time in lastUpdateCheck and saves. Returns 0.
int64_t SaveUpdateCheckDate(int64_t result);

// True when the start-up check cannot complete the account by itself, so that it runs the
// configuration wizard: a user name or provider address is missing, or the provider's data are
// missing with no password to fetch them with.
bool configurationNeedsWizard(const ClientSettings& s);

}  // namespace kv::client
