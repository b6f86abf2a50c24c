/*
 * Takes one client process from its arguments to its exit status. ProgramEntry sets up the process
 * and, for windowed starts, the windows, then calls Main, which loads the library, reads the
 * settings, obtains the client key and lets dispatch run the chosen operation. The steps share
 * program(), the map from commandLineMap() and processExitStatus, in which setExitFailure records
 * a failure for ProgramEntry to return. Their order matters: each step in Main relies on values
 * that an earlier one left in this shared state. Fatal start errors leave through EndProgram
 * instead of returning.
 */
#include "client/app/main_frame.h"

#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/client_texts.h"
#include "client/app/cmd_account.h"
#include "client/app/cmd_config.h"
#include "client/app/cmd_create.h"
#include "client/app/cmd_extract.h"
#include "client/app/cmd_transactions.h"
#include "client/app/customisation.h"
#include "client/app/ending_signals.h"
#include "client/app/frame_misc.h"
#include "client/app/frame_services.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/error_box.h"
#include "foundation/folders.h"
#include "foundation/language_tables.h"
#include "foundation/logger.h"
#include "foundation/message_texts.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/process.h"
#include "transport/curl_texts.h"

// POSIX leaves this declaration to the program. StartProgramAgain passes it on so that the new
// process gets the same environment.
extern char** environ;

namespace kv::client {

namespace {

// Stays 0 until setExitFailure stores a value from 1 to 255. EndProgram ignores it and exits with
// its own argument.
int processExitStatus = 0;
// An update lock older than this is left over from a run that ended without removing it.
constexpr int64_t kStaleUpdateLockSeconds = 3600;

// Tells the user first and then ends the process, so code after a call may assume that the tested
// condition did not hold.
[[noreturn]] void fatalStartError(const std::string& text, int status) {
    tell::refusal("kessvo client", text);
    EndProgram(status);
}

// Both loggers: the client's own and the library's.
void setLogFile(const std::string& path) {
    SetLogFilePath(path);
    callSetLogFilePath(path);
}

// Calls through the library's entry, so LoadLibKessvo must have succeeded before; Main ends the
// start when it has not.
void setLogLevels(int64_t level) {
    SetLogLevel(level);
    program().library.kessvoSetLogLevel(level);
}

// Runs before the settings are read, so that their loading can already be logged. With a path from
// -l the level is 5 under "-v 1" and 3 otherwise. An empty result tells applyDebugLogging that no
// log file has been chosen yet.
std::string setUpLogging() {
    const CommandLineMap& map = commandLineMap();
    const std::string logPath = HandleComandlineParam(map.get("l"));
    if (!logPath.empty()) {
        setLogFile(logPath);
        setLogLevels(map.get("v") == "1" ? 5 : 3);
    }
    return logPath;
}

// Needs a first LoadSettings, because useSecDrive decides which error applies. The key "MISSING"
// with a useSecDrive path ends the start with 69; "MISSING" without such a path, or an empty key,
// ends it with 77. After a return the key is neither empty nor "MISSING".
void obtainClientKey() {
    program().clientKey = GetClientCryptoCode();
    if (program().clientKey == "MISSING" && !program().settings.useSecDrive.empty())
        fatalStartError(
            "Can not access protecting kessvo keyfile at \n\n" + program().settings.useSecDrive,
            69);
    if (program().clientKey.empty() || program().clientKey == "MISSING")
        fatalStartError(
            "Unable to get security key or wrong security key.\n\nPlease delete "
            "configuration files, re-install kessvo client and reconfigure!",
            77);
}

// Acts when the settings ask for debugging or -l named a log file. With debugLevel 9 and no -l,
// the level becomes 5 and the log goes to kessvo_client.log in the temporary folder.
void applyDebugLogging(std::string logPath) {
    ClientSettings& s = program().settings;
    if (s.debugLevel <= 0 && logPath.empty()) return;
    // The reference makes this change program().settings itself, so a later SaveSettings writes
    // the capped level too.
    if (s.debugLevel > 5) s.debugLevel = 5;
    if (logPath.empty()) {
        logPath = getTempFolder();
        setLogFile(logPath + "kessvo_client.log");
    }
    if (commandLineMap().get("v") != "1") setLogLevels(s.debugLevel);
    tell::notice("kessvo client", "Debugging activated. You can find the logs at " + logPath);
    program().clientKey = GetClientCryptoCode();
}

void copyDefault(const std::string& name) {
    const std::string from = getProgramFolder() + "../share/kessvo/" + name;
    const std::string to = getUserDataFolder(0) + name;
    // A target of size 0 counts as present and is kept; only -1 lets the copy go ahead. A missing
    // or empty source is passed over silently.
    if (rt::fileSize(from) <= 0 || rt::fileSize(to) != -1) return;
    LogMessage(kLogInfo, "Copy " + name + " from app folder to appdata dir.");
    std::string bytes;
    // When the read fails nothing is written, so the next start tries again. Mode 0600 limits the
    // copy to its owner.
    if (rt::readWholeFile(from, &bytes) == 0) rt::saveFileAtomic(to, bytes, 0600);
}

// lstat judges the entry itself, so a symbolic link counts by its own time and not by its
// target's. A lock modified at second 10000 is kept at 13600 and removed from 13601 on.
void removeStaleUpdateLock() {
    struct stat st {};
    if (lstat(program().updateCheckFile.c_str(), &st) != 0) return;
    const int64_t now = rt::nowMicros() / 1000000;
    if (int64_t(st.st_mtime) < now - kStaleUpdateLockSeconds)
        rt::removeFile(program().updateCheckFile);
}

// The configuration download (-G) reads no settings and the account set-up (-A) writes them:
// they are how a client gets configured, so they run on an unconfigured client too.
bool configuresItself(Dispatch target) {
    return target == Dispatch::GetConfig || target == Dispatch::SetUpAccount;
}

// Main asks this after checkConfiguration, so a server which that step put into the settings
// already counts.
bool unconfiguredAndNotAsked(Dispatch target) {
    const CommandLineMap& map = commandLineMap();
    if (!program().settings.kessvoServer.empty() || configuresItself(target)) return false;
    return !(map.get("C") == "1" || map.get("-1") == "/CONFIG" || map.get("h") == "1");
}

// Every start that works with an account runs the wizard when the account is incomplete, where
// there is a display to show it on: a command-line operation loads the windows for it (and keeps
// them for its boxes). Without a display the check cannot, and the start ends below. The usage
// screen needs no account and shows no wizard.
void checkConfiguration(Dispatch target) {
    if (!configuresItself(target) && target != Dispatch::Usage &&
        configurationNeedsWizard(program().settings))
        windowsForDisplay();
    frameServices().CheckConfiguration();
}

// A missing or empty template, or a stored version other than the running one, triggers the
// download. SaveSettings writes the running version, so after a save the next start finds both
// equal. A settings file without a version counts as current, since readGui then fills in the
// running one.
void refreshConfigurationIfNeeded() {
    const std::string templatePath = getUserDataFolder(0) + "kessvo_default_message.htm";
    const int64_t size = rt::fileSize(templatePath);
    const ClientSettings& s = program().settings;
    if (size >= 1 && trimSpacesAndTabs(s.clientVersion) == trimSpacesAndTabs(program().version))
        return;
    LogMessage(kLogInfo,
               "Detected missing template or new client version. Start updating configuration...");
    LogMessage(kLogInfo, "Template size: [" + std::to_string(size) + "] ini client version: [" +
                             s.clientVersion + "] current version: [" + program().version + "]");
    const std::string server = s.kessvoServer;
    const std::string conf = kessvoGetConfigurationStr("", "", server, "", "", "");
    // Only the first character is tested here. Any other reply, the empty one included, goes to
    // the log and is not processed.
    if (!conf.empty() && conf[0] == '{') {
        frameServices().ProcessNewConfiguration(conf);
    } else {
        LogMessage(kLogCrit, "Could not get new configuration. kessvoGetConfiguration(" + server +
                                 ") returned: [" + conf + "]");
    }
    // Runs after a failed download as well, so the user's copy of the editor goes on either path.
    const std::string editor = getUserDataFolder(0) + "ckeditor";
    if (rt::isFolder(editor)) rt::deleteTree(editor);
}

// The main table comes first because its own language code then replaces the one in the settings.
// The other three groups follow that code, so all four use the language that was really loaded.
void loadLanguages() {
    ClientSettings& s = program().settings;
    LoadMainLanguage(s.language);
    s.language = lowerAscii(GetMainText(MainText::LanguageCode));
    sdkGui_LoadLanguage(s.language);
    LoadErrorMessages(s.language);
    getProxy_LoadLanguage(s.language);
}

// Compares the decrypted check phrase with the expected one to find out whether the client key
// fits the settings file. On a mismatch the identity file and the settings file are removed and
// the process ends, so the function returns only when the phrase matches or none is stored.
void validateClientKey(bool commandLine) {
    ClientSettings& s = program().settings;
    // Empty means that the file holds no phrase. A phrase that failed to decrypt does not arrive
    // here empty, because decryptSecrets replaces it with "invalid!".
    if (s.cryptoValidate.empty() || s.cryptoValidate == kCryptoCheckPhrase) return;
    tell::refusal(GetMainText(MainText::ClientTitle), GetMainText(MainText::ReenterConfiguration));
    s.kessvoServer.clear();
    s.kessvoPassword.clear();
    s.smtpPassword.clear();
    if (rt::fileSize(program().identityFile) >= 0) callRemoveIdentityFile(program().identityFile);
    if (rt::fileSize(settingsFilePath()) >= 0) rt::removeFile(settingsFilePath());
    // A command-line operation is not repeated, since StartProgramAgain passes no arguments on. It
    // reports an error status instead, while the windowed start ends with kSdkOk.
    if (!commandLine) StartProgramAgain();
    EndProgram(commandLine ? kSdkInvalidParameter : kSdkOk);
}

// The portal is opened only after a password check that returned 1. OpenPortal reports failure
// with 0, the reverse of the results that runWindow takes.
void runInvite() {
    if (frameServices().CheckProgramPassword() != 1) {
        setExitFailure(kSdkInvalidParameter);
        return;
    }
    if (OpenPortal("phpInvite.php") == 0) setExitFailure(1);
}

// "-1" holds the command word, so the first key takes "-2". For "/EXTRACT a b" the keys i and o
// receive "-2" = a and "-3" = b.
void copyPositional(CommandLineMap& map, const std::vector<std::string>& keys) {
    for (size_t i = 0; i < keys.size(); ++i) map.set(keys[i], map.get("-" + std::to_string(i + 2)));
}

// A window that failed ends the program with 1, unless its road named a code already.
void runWindow(int result) {
    if (result != 0 && exitStatus() == 0) setExitFailure(result);
}

// Window calls return a result that goes through runWindow; nothing is read back from the
// kessvoCommandline calls. There is no default label, so a new Dispatch value does nothing until
// it gets a case.
void dispatch(Dispatch target) {
    CommandLineMap& map = commandLineMap();
    switch (target) {
        case Dispatch::Create:
            parseFileList(1);
            kessvoCommandlineCreate();
            break;
        case Dispatch::ComposePrefilled:
            // -P takes no attachments: "/COMPOSE" is the form that names them.
            runWindow(int(ComposeFromCommandLine()));
            break;
        case Dispatch::Open:
            runWindow(openReadingWindow());
            break;
        case Dispatch::Extract:
            kessvoCommandlineExtract();
            break;
        case Dispatch::Config:
        case Dispatch::ConfigPositional:
            runWindow(openSettingsDialog(-1));
            break;
        case Dispatch::GetConfig:
            kessvoCommandlineGetConfig();
            break;
        case Dispatch::Invite:
        case Dispatch::InvitePositional:
            runInvite();
            break;
        case Dispatch::Transactions:
            kessvoCommandlineGetTransactionInfo();
            break;
        case Dispatch::SetUpAccount:
            kessvoCommandlineSetUpAccount();
            break;
        case Dispatch::Usage:
            PrintUsage("");
            break;
        case Dispatch::CreatePositional:
            // Five keys use up "-2" to "-6", which is why the file list starts at 7.
            copyPositional(map, {"o", "i", "s", "r", "d"});
            parseFileList(7);
            kessvoCommandlineCreate();
            break;
        case Dispatch::OpenPositional:
            copyPositional(map, {"i"});
            runWindow(openReadingWindow());
            break;
        case Dispatch::ExtractPositional:
            copyPositional(map, {"i", "o"});
            kessvoCommandlineExtract();
            break;
        case Dispatch::ComposePositional:
            // Four keys use up "-2" to "-5", so the attachments start at 6.
            copyPositional(map, {"i", "s", "r", "d"});
            parseFileList(6);
            runWindow(int(ComposeFromCommandLine()));
            break;
        case Dispatch::Compose:
            runWindow(openComposeWindow());
            break;
        case Dispatch::OpenPositionalFile:
            // The first argument is the file itself here, so it moves to the key under which the
            // other two open forms supply theirs.
            map.set("i", trimSpacesAndTabs(map.get("-1")));
            runWindow(openReadingWindow());
            break;
    }
}

// Fills in the process-wide values that later steps read. The stored arguments leave out argv[0],
// so programArguments() is empty for a plain start.
void initProgramEntry(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    setProgramArguments(arguments);
    // argc can be 0 when the caller passed an empty argument list, and argv[0] is then a null
    // pointer.
    initProcessValues(argc > 0 ? argv[0] : "kessvo_client");
    // English serves until loadLanguages knows the language of the settings, so that earlier
    // messages have texts.
    sdkGui_LoadLanguage("en");
    // The wizard, the update check and the e-mail assistant speak the system's language; the
    // other groups follow the settings once they are read.
    const std::string systemLanguage = getSystemLanguage();
    getConfig_LoadLanguage(systemLanguage);
    AutoUpdate_LoadLanguage(systemLanguage);
    getSMTP_LoadLanguage(systemLanguage);
    program().libraryHandle = nullptr;
    program().session = 0;
    commandLineMap().clear();
}

}  // namespace

// The first match wins: letter options in table order, then help, then the command words. With
// both -M and -C given, Create is chosen. "/OPEN a" gives OpenPositional, while "a" alone gives
// OpenPositionalFile.
Dispatch chooseDispatch(const CommandLineMap& map) {
    const std::pair<const char*, Dispatch> options[] = {
        {"M", Dispatch::Create},  {"P", Dispatch::ComposePrefilled}, {"D", Dispatch::Open},
        {"E", Dispatch::Extract}, {"C", Dispatch::Config},           {"G", Dispatch::GetConfig},
        {"I", Dispatch::Invite},  {"R", Dispatch::Transactions},     {"A", Dispatch::SetUpAccount}};
    for (const auto& [key, target] : options) {
        const std::string value = map.get(key);
        if (target == Dispatch::Config ? !value.empty() : value == "1") return target;
    }
    if (map.get("h") == "1" || map.get("?") == "1") return Dispatch::Usage;
    const std::pair<const char*, Dispatch> positional[] = {
        {"/CREATE", Dispatch::CreatePositional},   {"/OPEN", Dispatch::OpenPositional},
        {"/CONFIG", Dispatch::ConfigPositional},   {"/EXTRACT", Dispatch::ExtractPositional},
        {"/COMPOSE", Dispatch::ComposePositional}, {"/INVITE", Dispatch::InvitePositional}};
    const std::string first = map.get("-1");
    // The comparison is exact, so "/open" in lower case is not a command word and ends up as a
    // file name.
    for (const auto& [word, target] : positional)
        if (first == word) return target;
    // An argument of blanks alone counts as nothing given and opens the compose window.
    if (trimSpacesAndTabs(first).empty()) return Dispatch::Compose;
    return Dispatch::OpenPositionalFile;
}

// Decides in ProgramEntry whether the windows are loaded at the start, and in validateClientKey
// how the process ends. A Dispatch value that is not listed counts as windowed.
bool isCommandLineOperation(Dispatch dispatch) {
    switch (dispatch) {
        case Dispatch::Create:
        case Dispatch::Extract:
        case Dispatch::GetConfig:
        case Dispatch::Transactions:
        case Dispatch::SetUpAccount:
        case Dispatch::Usage:
        case Dispatch::CreatePositional:
        case Dispatch::ExtractPositional:
            return true;
        default:
            return false;
    }
}

// The 0 it returns says nothing about success: a failed operation shows only in processExitStatus.
int Main() {
    currentThreadState().threadName = "main";
    // A crypto library that cannot be loaded is a library that does not load: its failures would
    // otherwise be told as a wrong key, and a user who follows that throws away good settings.
    if (LoadLibKessvo() == 75 || !cryptoLibraryLoads())
        fatalStartError(
            "Can not initialize kessvo library. Please check installation or try to "
            "reinstall.",
            75);
    CommandLineMap& map = commandLineMap();
    // Fills the shared map, which setUpLogging, dispatch and others read. The map in ProgramEntry
    // is a separate one.
    CollectArguments(map);
    const Dispatch target = chooseDispatch(map);
    const bool commandLine = isCommandLineOperation(target);
    const std::string logPath = setUpLogging();
    frameServices().InitClientDatabase();
    ReadCustomisationPreferences();
    // This first load supplies useSecDrive for obtainClientKey. The second load reads the stored
    // secrets from the file again and decrypts them with the key obtained in between.
    LoadSettings();
    obtainClientKey();
    LoadSettings();
    applyDebugLogging(logPath);
    LogAt(kLogInfo, "", "main", logTag(1265),
          "*** Starting " + program().executableName + " " + program().version + " ***");
    LogAt(kLogInfo, "", "main", logTag(1266), getCurlVersionText());
    LogAt(kLogInfo, "", "main", logTag(1267), "kessvo SDK Version: " + kessvoVersionStr());
    copyDefault("Logo.png");
    copyDefault("kessvo_default_message.htm");
    removeStaleUpdateLock();
    checkConfiguration(target);
    if (unconfiguredAndNotAsked(target)) {
        // loadLanguages has not run yet at this point, so the texts of the message must be loaded
        // here.
        LoadMainLanguage(program().settings.language);
        tell::refusal(GetMainText(MainText::ConfigurationTitle),
                      GetMainText(MainText::NoConfigurationTerminating));
        setExitFailure(1);
        return 0;
    }
    refreshConfigurationIfNeeded();
    // Must come before validateClientKey, whose message is taken from the tables loaded here.
    loadLanguages();
    validateClientKey(commandLine);
    // Has to precede dispatch, because RunSessionPrologue passes program().progress to the
    // library.
    frameServices().InitProgressCallbacks(&program().progress);
    CleanupTempFiles();
    dispatch(target);
    if (target == Dispatch::Usage) return 0;
    CloseLibKessvo();
    return 0;
}

// posix_spawn returns its error number directly, and a failure is only logged, so the caller goes
// on. The cast is needed because the argument array is typed as non-const char pointers.
void StartProgramAgain() {
    const std::string self = rt::executableFolder() + program().executableName;
    char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ) != 0)
        LogAt(kLogCrit, "Main", "main", 0, "the program could not be started again");
}

// std::exit runs the atexit handlers, among them the folder removal that ProgramEntry registers,
// but no destructors of local objects. Callers must therefore have finished whatever such a
// destructor would do.
void EndProgram(int status) {
    std::fflush(stdout);
    if (windowsAvailable()) loadedWindowsModule()->releaseAll();
    std::exit(status);
}

// A parent process sees only the low eight bits of a status, so 256 would look like success. 77
// stays 77, while 256, 0 and -3 all become 1. A later call replaces an earlier code.
void setExitFailure(int64_t code) {
    processExitStatus = code > 0 && code < 256 ? int(code) : 1;
}

int exitStatus() {
    return processExitStatus;
}

int ProgramEntry(int argc, char** argv) {
    ignoreFileSizeSignal();
    // Before anything is made that must go with an ending signal.
    installEndingSignalList();
    installPlatformLogSink();
    // The usual private temporary folder stays, even when this run made it and leaves it empty:
    // another run may hold an unnamed file there that it has yet to name. A fallback folder of
    // this process's own goes at the end when empty.
    noteTempFolderAtStart();
    std::atexit(removeOwnFallbackFoldersIfEmpty);
    initProgramEntry(argc, argv);
    // Work folders of an earlier run that was killed are of no use to anyone.
    removeEndedWorkFolders();
    UseClientErrorBox();
    // Recognised only as the sole argument. It is answered before Main, so neither the library nor
    // the settings are needed for it.
    if (programArguments().size() == 1 && programArguments()[0] == "--version") {
        std::printf("%s\n", versionLine().c_str());
        return 0;
    }
    // Whether windows are needed must be known before Main runs, so the arguments are collected
    // once in advance into a local map.
    CommandLineMap preview;
    CollectArguments(preview);
    // Command-line operations never load the windows (and with them GTK and WebKitGTK).
    if (!isCommandLineOperation(chooseDispatch(preview)))
        if (const WindowsModule* windows = windowsModule()) windows->start();
    Main();
    LogAt(kLogInfo, "", "main", logTag(1392),
          "*** Ending " + program().executableName + " " + program().version + " ***");
    // Covers the normal end; EndProgram does the same release on its own path, which never gets
    // here.
    if (windowsAvailable()) loadedWindowsModule()->releaseAll();
    return processExitStatus;
}

}  // namespace kv::client
