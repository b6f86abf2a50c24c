/*
 * Sets up an account without windows: it reads the options, downloads the configuration through
 * the resolved proxy, copies it into program().settings, saves it and reads it back. Parsing and
 * copying are split off, so that a configuration can be applied without the command line, or its
 * provider members alone to another settings object. The client key must be set beforehand,
 * because the password check value is derived from it. Each error path shows a message and sets
 * the exit status through failed().
 */
#include "client/app/cmd_account.h"

#include <cstdio>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/command_line.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "platform/json.h"

namespace kv::client {

namespace {

// Hands the code back so that an error path can set the exit status in its return statement.
int64_t failed(int64_t code) {
    setExitFailure(code);
    return code;
}

std::string member(const rt::JsonValue* object, const char* key) {
    return jsonGetString(object, key, "");
}

// Stores the user name from the configuration and not the text given with -e, which may be an
// e-mail address.
void applyUser(const rt::JsonValue* root, ClientSettings& s) {
    const rt::JsonValue* user = root->member("user");
    s.kessvoUsername = member(user, "userName");
    s.kessvoSenderName = member(user, "realName");
    s.kessvoAccountType = member(user, "accountType");
    s.rulesServerID = member(root, "ruleServerId");
    const std::string address = member(user, "mainEmail");
    // The account's main address only fills gaps; a sender or return address already stored stays.
    if (s.senderAddress.empty()) s.senderAddress = address;
    if (s.returnAddress.empty()) s.returnAddress = address;
}

}  // namespace

void applyProviderMembers(const rt::JsonValue& conf, ClientSettings& s) {
    // Present means that the member is a JSON string. A missing member, a null or a number keeps
    // the stored value, while an empty string counts as present and replaces it.
    auto present = [&conf](const char* key) {
        const rt::JsonValue* value = conf.member(key);
        return value && value->isString();
    };
    // Without its address and data record the client cannot reach its provider at all, so a
    // configuration lacking them keeps the stored ones; the other members are taken as sent.
    if (present("providerUrl")) s.kessvoServer = member(&conf, "providerUrl");
    if (present("providerData")) s.kessvoProviderData = member(&conf, "providerData");
    s.kessvoProviderName = member(&conf, "providerName");
    s.kessvoSupportMail = member(&conf, "supportEmail");
    s.kessvoSupportContact = member(&conf, "supportContact");
    s.kessvoProviderHP = member(&conf, "providerHomepage");
    s.configChecksum = member(&conf, "confChkSum");
    const CustomisationPreferences& c = program().customisation;
    // Has to follow the copying above, so that the customisation wins: with providerName "A" and
    // ProviderName "B" the result is "B". An empty customisation value changes nothing.
    if (!c.ProviderHomepage.empty()) s.kessvoProviderHP = c.ProviderHomepage;
    if (!c.ProviderURL.empty()) s.kessvoServer = c.ProviderURL;
    if (!c.ProviderName.empty()) s.kessvoProviderName = c.ProviderName;
}

bool applyAccountConfiguration(const std::string& configuration, const std::string& password) {
    rt::JsonDocumentPtr document = rt::jsonParse(configuration);
    if (!document || !document->root().isObject()) return false;
    const rt::JsonValue* root = &document->root();
    // Checked before anything is copied, so a refused configuration leaves program().settings as
    // it was.
    if (member(root->member("user"), "userName").empty() || member(root, "providerData").empty())
        return false;
    // Starts from the current settings, so values the configuration does not carry, such as the
    // proxy choice and the language, are kept.
    ClientSettings s = program().settings;
    applyProviderMembers(*root, s);
    applyUser(root, s);
    s.kessvoPassword = password;
    // The digest covers client key and password together, so the same password gives another value
    // under another client key.
    s.secKey = cryptoHashOfStringStr("sha-256", program().clientKey + password);
    program().settings = s;
    return true;
}

int64_t kessvoCommandlineSetUpAccount() {
    const CommandLineMap& map = commandLineMap();
    const std::string account = HandleComandlineParam(map.get("e"));
    const std::string password = HandleComandlineParam(map.get("p"), true);
    const std::string url = HandleComandlineParam(map.get("U"));
    if (account.empty() || password.empty()) {
        tell::failure(kSdkMissingParameter);
        return failed(kSdkMissingParameter);
    }
    // The settings' proxy choice stays as it is; the download goes through it.
    ResolvedProxy proxy;
    frameServices().getProxyForUrl(url, proxy, program().settings.proxy);
    const std::string configuration = kessvoGetConfigurationStr(account, password, url, proxy.proxy,
                                                                proxy.username, proxy.password);
    if (configuration.empty()) {
        const int64_t code = failureCode(kSdkProtocolError);
        // Without -U the provider is looked up by the address; the lookup's own help speaks of
        // the wizard's dialogue, which this operation does not have.
        if (url.empty() && (code == kSdkNoProviderAssignment || code == kSdkInvalidAddress))
            tell::failure(GetMainTextEx(MainText::AccountProviderNotFound, "ADDRESS", account),
                          code);
        else
            tell::failureWithText(code, "ERROR: Failed getting configuration");
        return failed(code);
    }
    if (!applyAccountConfiguration(configuration, password)) {
        LogMessage(kLogCrit, "The configuration of [" + account + "] names no user or provider");
        tell::failureWithText(kSdkProtocolError, "ERROR: Failed getting configuration");
        return failed(kSdkProtocolError);
    }
    // SaveSettings' result is not looked at here. Loading the file again and comparing the
    // password shows instead whether the values were written and can be read back with the current
    // client key.
    SaveSettings();
    LoadSettings();
    if (program().settings.kessvoServer.empty() || program().settings.kessvoPassword != password) {
        tell::failure(kSdkHomeNotAccessible, settingsFilePath());
        return failed(kSdkHomeNotAccessible);
    }
    const ClientSettings& s = program().settings;
    KV_LOG(kLogInfo, "cmdSetUpAccount", __LINE__,
           "Account [" + s.kessvoUsername + "] set up for " + s.kessvoServer);
    // The name may be empty in the configuration; the message then names the provider by its
    // address.
    const std::string provider =
        s.kessvoProviderName.empty() ? s.kessvoServer : s.kessvoProviderName;
    std::printf("%s\n", GetMainTextEx(MainText::AccountSetUp, "USER", s.kessvoUsername, "PROVIDER",
                                      provider, "FILE", settingsFilePath())
                            .c_str());
    // Output to a pipe or file is buffered, so the line is pushed out at once for a waiting
    // script.
    std::fflush(stdout);
    return 0;
}

}  // namespace kv::client
