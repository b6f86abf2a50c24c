/*
 * Installs a provider configuration as one transaction over files and settings, and makes sure at
 * start-up that there is one to work with. applyProviderConfiguration decodes everything, stages
 * the files, renames them into place and then saves the settings, rolling back if a later step
 * fails. storeWizardResult adds the account data on top of an applied configuration.
 * CheckConfiguration repeats checkOnce and the wizard until the settings are sufficient or a
 * result is refused. All of them work on the shared record program().settings.
 */
#include "client/config/provider_configuration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "client/app/client_globals.h"
#include "client/app/cmd_account.h"
#include "client/app/customisation.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/windows_module.h"
#include "client/config/config_wizard_request.h"
#include "foundation/base64_hex.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/json.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

constexpr const char* kHtmlTemplate = "kessvo_default_message.htm";
constexpr const char* kPlainTemplate = "kessvo_default_message.txt";
constexpr const char* kLogo = "Logo.png";

// One file of the configuration on its way into the user folder.
struct StagedFile {
    // target is the final path in the user folder, while staged and previous lie in the staging
    // folder and disappear with it.
    std::string name;
    std::string bytes;
    std::string target;
    std::string staged;
    std::string previous;  // hard link to the file it replaces; empty when there was none
    // True only between a successful rename and a rollback; rollBack relies on it to leave
    // untouched targets alone.
    bool committed = false;
};

// The staging folder and whatever is left in it go when the apply ends, whichever way.
class StagingFolder {
  public:
    explicit StagingFolder(const std::string& userFolder) {
        std::string parent = userFolder;
        // The staging folder is created under the user folder, which keeps it on the same file
        // system as the targets, as both rename and link require.
        if (!parent.empty() && parent.back() == '/') parent.pop_back();
        path_ = rt::makeUniqueFolder(parent, ".staging-");
    }
    ~StagingFolder() {
        if (!path_.empty()) rt::deleteTree(path_);
    }
    // A copy would delete the same folder a second time, or while the other object still needs it.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A missing member and one of another type both read as empty, so a number where text is expected
// counts as absent.
std::string memberText(const rt::JsonValue& object, std::string_view name) {
    const rt::JsonValue* value = object.member(name);
    return value && value->isString() ? value->stringValue() : std::string();
}

// Base64 as providers send it: the URL-safe letters are taken for "+" and "/", line breaks and
// tabs are skipped. Anything else outside the alphabet fails, so a damaged member is never
// written as a damaged file.
bool decodeProviderBase64(const std::string& text, std::string& bytes) {
    std::string normal;
    normal.reserve(text.size());
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t') continue;
        // For example "-_8=" is passed on as "+/8=".
        normal += c == '-' ? '+' : c == '_' ? '/' : c;
    }
    return base64Decode(normal, bytes);
}

void logCannotWrite(const std::string& path) {
    LogMessage(kLogCrit, "Can not write " + path + ". Check permissions!");
}

// Undoes the renames of commitFiles.
void rollBack(std::vector<StagedFile>& files) {
    // Must run while the staging folder still exists, because the old contents are reachable only
    // through the links in it. Renaming such a link over the target replaces the new file in one
    // step; a target that had no predecessor is removed instead.
    for (StagedFile& f : files) {
        if (!f.committed) continue;
        if (!f.previous.empty())
            std::rename(f.previous.c_str(), f.target.c_str());
        else
            rt::removeFile(f.target);
        f.committed = false;
    }
}

// Puts the staged files in place; on any failure the files already replaced get their previous
// content back and new ones are removed.
bool commitFiles(std::vector<StagedFile>& files) {
    for (StagedFile& f : files) {
        if (rt::fileSize(f.target) < 0) {  // nothing there, or a folder the rename refuses
            // The empty path tells rollBack to delete the target rather than restore something.
            f.previous.clear();
        } else if (link(f.target.c_str(), f.previous.c_str()) != 0) {
            logCannotWrite(f.target);
            break;
        }
        // The rename replaces only the directory entry, so the old content lives on under the link
        // made just before. That is why the link has to come first.
        if (std::rename(f.staged.c_str(), f.target.c_str()) != 0) {
            logCannotWrite(f.target);
            break;
        }
        f.committed = true;
    }
    // The loop stops at the first failure and leaves the later files uncommitted, so one unset
    // flag is enough to undo everything. An empty list counts as success, which lets a
    // configuration without files through.
    bool all = true;
    for (const StagedFile& f : files) all = all && f.committed;
    if (all) return true;
    rollBack(files);
    return false;
}

}  // namespace

ApplyOutcome applyProviderConfiguration(const std::string& configuration) {
    LogMessage(kLogVerb, "Start processing new configuration...");
    const rt::JsonDocumentPtr doc = rt::jsonParse(configuration);
    if (!doc || !doc->root().isObject()) {
        LogMessage(kLogCrit,
                   "The new configuration is not a JSON object; nothing of it is applied.");
        return ApplyOutcome::NotAnObject;
    }
    const rt::JsonValue& conf = doc->root();

    const std::string userFolder = getUserDataFolder(0);
    std::vector<StagedFile> files;
    // All members are decoded before anything is written, so damage in the last one still leaves
    // the disk as it was.
    for (const auto& [member, name] :
         {std::pair{"messageBodyHtml", kHtmlTemplate},
          std::pair{"messageBodyPlain", kPlainTemplate}, std::pair{"providerLogo", kLogo}}) {
        const std::string text = memberText(conf, member);
        // An absent or empty member leaves the file already in the user folder alone instead of
        // clearing it.
        if (text.empty()) continue;
        StagedFile f;
        f.name = name;
        // The name is appended without a separator, so the folder path has to end with a slash.
        f.target = userFolder + name;
        if (!decodeProviderBase64(text, f.bytes)) {
            LogMessage(kLogCrit, std::string("The member ") + member +
                                     " of the new configuration is not Base64; nothing of the "
                                     "configuration is applied.");
            return ApplyOutcome::BadFile;
        }
        files.push_back(std::move(f));
    }

    if (rt::ensurePrivateFolder(userFolder) != 0) {
        logCannotWrite(userFolder);
        return ApplyOutcome::NotWritten;
    }
    StagingFolder staging(userFolder);
    // Without files there is nothing to stage, so a missing staging folder does not stop a
    // configuration that only changes settings.
    if (!files.empty() && !staging.ok()) {
        logCannotWrite(userFolder);
        return ApplyOutcome::NotWritten;
    }
    for (StagedFile& f : files) {
        f.staged = staging.file(f.name);
        f.previous = staging.file("previous." + f.name);
        if (rt::saveFileAtomic(f.staged, f.bytes, 0600) != 0) {
            logCannotWrite(f.target);
            // No target has been touched yet, so removing the staging folder on return is all the
            // cleanup needed.
            return ApplyOutcome::NotWritten;
        }
    }
    if (!commitFiles(files)) return ApplyOutcome::NotWritten;

    // A full copy, because applyProviderMembers changes the shared record in place and a failed
    // save has to bring back every field.
    const ClientSettings before = program().settings;
    ClientSettings& s = program().settings;
    applyProviderMembers(conf, s);

    if (SaveSettings() != kSdkOk) {
        program().settings = before;
        // Still possible here because staging is in scope and holds the links to the replaced
        // files.
        rollBack(files);
        LogMessage(kLogCrit,
                   "The settings file could not be saved; the previous configuration stays.");
        return ApplyOutcome::NotWritten;
    }
    for (const StagedFile& f : files) LogMessage(kLogVerb, "Successfully updated " + f.name);
    return ApplyOutcome::Applied;
}

int ProcessNewConfiguration(const std::string& configuration) {
    // The outcome is dropped because the frame's entry has a fixed result; a refusal shows up only
    // in the log.
    applyProviderConfiguration(configuration);
    return 0;
}

bool storeWizardResult(const std::string& configuration, const std::string& password,
                       const ProxySettings& proxy) {
    const std::string text = trimSpaces(configuration);
    const rt::JsonDocumentPtr doc = rt::jsonParse(text);
    if (!doc || !doc->root().isObject()) {
        LogMessage(kLogCrit,
                   "No valid JSON returned by getConfig_main(). First 30 chars of "
                   "result: '" +
                       std::string(rt::firstCodePoints(text, 30)) + "'");
        return false;
    }
    // Comes before any account field is written, so a refused configuration leaves the user name,
    // password and proxy as they were.
    if (applyProviderConfiguration(text) != ApplyOutcome::Applied) return false;
    const rt::JsonValue& conf = doc->root();
    const rt::JsonValue* userMember = conf.member("user");
    const rt::JsonValue empty;
    // When "user" is missing or not an object, the empty value takes its place and the account
    // fields read from it become empty strings.
    const rt::JsonValue& user = userMember && userMember->isObject() ? *userMember : empty;

    ClientSettings& s = program().settings;
    // Assigned before the test of s.proxy.selection further down, which must see the choice made
    // in the wizard and not the earlier one.
    s.proxy = proxy;
    s.kessvoUsername = memberText(user, "userName");
    s.kessvoPassword = password;
    s.kessvoSenderName = memberText(user, "realName");
    s.kessvoAccountType = memberText(user, "accountType");
    s.rulesServerID = memberText(conf, "ruleServerId");
    s.kessvoSupportMail = memberText(conf, "supportEmail");
    s.kessvoSupportContact = memberText(conf, "supportContact");
    // The sender and return addresses are filled only when empty, so addresses the user set
    // earlier survive another run of the wizard.
    if (s.senderAddress.empty()) s.senderAddress = memberText(user, "mainEmail");
    if (s.returnAddress.empty()) s.returnAddress = memberText(user, "mainEmail");
    const std::string requestProxy = trimSpaces(memberText(conf, "proxyServer"));
    // The provider's proxy is taken only when the wizard's selection is 0, and then the selection
    // becomes 1. With a selection of 2, for instance, the wizard's proxy stays and the provider's
    // is ignored.
    if (!requestProxy.empty() && s.proxy.selection == 0) {
        s.proxy.server = requestProxy;
        s.proxy.username = memberText(conf, "proxyUsername");
        s.proxy.password = memberText(conf, "proxyPassword");
        s.proxy.selection = 1;
    }
    // Has to follow the assignment of kessvoPassword, since the hash covers the client key
    // followed by the new password.
    s.secKey = cryptoHashOfStringStr("sha-256", program().clientKey + s.kessvoPassword);
    // The save inside applyProviderConfiguration came before the account fields were set, so they
    // need this second one.
    SaveSettings();
    LoadSettings();
    return true;
}

namespace {

// Only NeedsWizard keeps CheckConfiguration looping; the other two end it.
enum class CheckStep { Complete, Downloaded, NeedsWizard };

CheckStep checkOnce() {
    const ClientSettings& s = program().settings;
    // Tested first, so the download below runs only when the provider data is the one thing
    // missing.
    if (configurationNeedsWizard(s)) return CheckStep::NeedsWizard;
    if (!s.kessvoProviderData.empty()) return CheckStep::Complete;
    LogMessage(kLogVerb,
               "Found that only kessvoProviderData is missing. Try to get new config "
               "values...");
    ResolvedProxy proxy;
    frameServices().getProxyForUrl(s.kessvoServer, proxy, s.proxy);
    // User name and password are passed empty: this download asks for the provider's configuration
    // without a login.
    const std::string answer = kessvoGetConfigurationStr("", "", s.kessvoServer, proxy.proxy,
                                                         proxy.username, proxy.password);
    // Only a quick look at the first character; the full parse follows in
    // applyProviderConfiguration.
    if (answer.empty() || answer[0] != '{') {
        LogMessage(kLogCrit,
                   "No valid JSON returned by kessvoGetConfiguration. First 30 chars of "
                   "result: '" +
                       std::string(rt::firstCodePoints(answer, 30)) + "'");
        // Returned for a failed download too, so an unusable answer ends the check instead of
        // repeating the request without pause.
        return CheckStep::Downloaded;
    }
    LogMessage(kLogVerb,
               "Extract and save new customization stuff from provider " + s.kessvoServer);
    ProcessNewConfiguration(answer);
    return CheckStep::Downloaded;
}

}  // namespace

// Each pass of the wizard needs the user to complete it once more, and a closed wizard ends the
// check: a loop, not a call nesting one level deeper per pass.
void CheckConfiguration() {
    while (checkOnce() == CheckStep::NeedsWizard) {
        // With DisablePLS at 0 the wizard gets 0 and an empty provider address; any other value
        // gives it 1 and the customised ProviderURL.
        const bool lookup = program().customisation.DisablePLS == 0;
        ConfigWizardResult result;
        if (!runConfigWizard(result, program().settings.proxy, lookup ? 0 : 1,
                             lookup ? std::string() : program().customisation.ProviderURL,
                             kSignUpUrl)) {
            LogAt(kLogWarn, "CheckConfiguration", "getConfig", 0,
                  "the account configuration is incomplete and the configuration wizard cannot be "
                  "shown without a display");
            LogMessage(kLogCrit,
                       "No valid JSON returned by getConfig_main(). First 30 chars of result: "
                       "''");
            return;
        }
        // After a stored result the loop checks the reloaded settings again, so a configuration
        // that still lacks something brings the wizard back.
        if (!storeWizardResult(result.configurationJson, result.password, result.proxy)) return;
    }
}

void installConfigurationServices() {
    // Starts from a copy of the current services, so installing it changes these two entries and
    // keeps the rest.
    FrameServices services = frameServices();
    services.ProcessNewConfiguration = ProcessNewConfiguration;
    services.CheckConfiguration = CheckConfiguration;
    installFrameServices(services);
}

}  // namespace kv::client
