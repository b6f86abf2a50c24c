#include "client/compose/create_container.h"

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "client/app/attachment_room.h"
#include "client/app/client_globals.h"
#include "client/app/contacts_db.h"
#include "client/app/ending_signals.h"
#include "client/app/frame_services.h"
#include "client/app/held_work_files.h"
#include "client/app/html_charset.h"
#include "client/app/library_binding.h"
#include "client/app/session_prologue.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "client/toolkit/progress_windows.h"
#include "client/toolkit/window_loop.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"
#include "platform/file.h"
#include "platform/unique_fd.h"

namespace kv::client {

namespace {

// Every line of the creation names the procedure and source of the creation, also the lines its
// helpers and the worker write.
constexpr const char* kProcedure = "ComposeCreateKVC";
constexpr const char* kSource = "dlgComposeKVC";

// How often the waiting window looks at the worker and replays its progress reports.
constexpr int kWorkPollMs = 5;

// The library reports progress on the thread of the call, which here is the worker; the window
// thread replays the reports in order on the real progress window.
struct ProgressRelay {
    enum class Kind { Begin, Percent, Status, End };
    struct Report {
        Kind kind;
        int64_t percent = 0;
        std::u16string text;
    };
    std::mutex lock;
    std::deque<Report> reports;

    void add(Report report) {
        std::lock_guard guard(lock);
        reports.push_back(std::move(report));
    }
    void replay() {
        std::deque<Report> taken;
        {
            std::lock_guard guard(lock);
            taken.swap(reports);
        }
        for (const Report& r : taken) {
            switch (r.kind) {
                case Kind::Begin:
                    ClientProgressBegin();
                    break;
                case Kind::Percent:
                    ClientProgressPercent(0, r.percent);
                    break;
                case Kind::Status:
                    ClientProgressStatus(0, r.text.c_str());
                    break;
                case Kind::End:
                    ClientProgressEnd(0);
                    break;
            }
        }
    }
};

ProgressRelay& relay() {
    static ProgressRelay instance;
    return instance;
}

int64_t relayBegin() {
    relay().add({ProgressRelay::Kind::Begin, 0, {}});
    return 0;
}
void relayPercent(int64_t, int64_t percent) {
    relay().add({ProgressRelay::Kind::Percent, percent, {}});
}
void relayStatus(int64_t, const char16_t* text) {
    relay().add({ProgressRelay::Kind::Status, 0, text ? std::u16string(text) : std::u16string()});
}
void relayEnd(int64_t) {
    relay().add({ProgressRelay::Kind::End, 0, {}});
}

// The window's input stays blocked for the whole creation, also between the steps on the
// window's thread: a click meant for the form must not land while the press is still running.
class InputBlocked {
  public:
    explicit InputBlocked(ComposeWindowAccess& window) : window_(window) {
        if (window_.disableInput) window_.disableInput(1);
    }
    ~InputBlocked() {
        if (window_.disableInput) window_.disableInput(0);
    }
    InputBlocked(const InputBlocked&) = delete;
    InputBlocked& operator=(const InputBlocked&) = delete;

  private:
    ComposeWindowAccess& window_;
};

const ProgressCallbacks relayCallbacks = {relayBegin, relayPercent, relayStatus, relayEnd};

std::atomic<int64_t> pumpPasses{0};

// A new temporary name for every creation: two client processes (a reply instance beside a
// compose window, or two programs of one number in different pid namespaces sharing the folder)
// never write, rename or send each other's container.
std::string uniqueTempPath() {
    static std::atomic<int64_t> counter{0};
    std::string letters = "XXXXXX";
    rt::fillUniqueLetters(letters);
    return getTempFolder() + kCreatedContainerTempPrefix + std::to_string(getpid()) + "-" +
           std::to_string(++counter) + "-" + letters + ".kvc";
}

// What the worker learns while logging in, for the window thread to act on.
struct LoginResult {
    int64_t session = 0;
    int64_t failure = 0;  // the library's code when no logged-in session came of it
    ResolvedProxy proxy;
    std::string userName, holderName, checksum, configuration;
    bool configurationAsked = false;
    bool showAds = false;
    std::string adsText;
};

void logIn(LoginResult& r) {
    const ClientSettings& s = program().settings;
    r.session = callNewSession(s.kessvoServer, s.kessvoProviderData, s.kessvoUsername,
                               s.kessvoPassword, identityFileForSession());
    if (r.session == 0) {
        r.failure = failureCode(kSdkInternalError);
        return;
    }
    callSetAppData(r.session, kApplicationName, kVersionConstant);
    program().library.kessvoSetProgressCallbacks(r.session, &relayCallbacks);
    r.proxy = applySessionProxy(r.session, s.kessvoServer, {kProcedure, kSource, logTag(487)});
    if (program().library.kessvoLogin(r.session) == 0) {
        r.failure = failureCode(kSdkInternalError);
        return;
    }
    r.userName = kessvoGetUsernameStr(r.session);
    r.holderName = kessvoGetRealUsernameStr(r.session);
    r.checksum = kessvoGetConfigCheckSumStr(r.session);
    if (!r.checksum.empty() && r.checksum != s.configChecksum) {
        r.configurationAsked = true;
        r.configuration = kessvoGetConfigurationStr("", "", s.kessvoServer, r.proxy.proxy,
                                                    r.proxy.username, r.proxy.password);
    }
}

// The account values and the provider configuration brought up to date on the window thread.
void applyLoginRefresh(const LoginResult& r) {
    ClientSettings& s = program().settings;
    if (!r.userName.empty() && r.userName != s.kessvoUsername) {
        s.kessvoUsername = r.userName;
        SaveSettings();
    }
    if (!r.holderName.empty() && r.holderName != s.kessvoSenderName) {
        s.kessvoSenderName = r.holderName;
        SaveSettings();
    }
    if (!r.configurationAsked) return;
    LogAt(kLogVerb, kProcedure, kSource, logTag(509),
          "Detected new provider configuration (different config checksums). Start update...");
    if (!r.configuration.empty() && r.configuration[0] == '{') {
        frameServices().ProcessNewConfiguration(r.configuration);
    } else {
        LogMessage(kLogCrit, "Could not get new configuration. kessvoGetConfiguration(" +
                                 s.kessvoServer + ") returned: [" + r.configuration + "]");
    }
}

struct ComposeResult {
    int64_t failure = 0;
    std::string ids;
    bool held = false;
    std::optional<RoomReport> room;  // how many attachments fit, when the header had no room
};

// Composes, then logs out and frees the operation and the session on every path, so no
// session or connection is left behind by a press. The container is held (app/
// held_work_files.h) as soon as the library named it, before the logout's round trip: a start
// of the program meanwhile leaves it alone, and the start after a SIGKILL finds it free.
void composeAndLogOut(int64_t session, const CreationRequest& request, const std::string& body,
                      const std::string& recipients, const std::string& subject,
                      const std::string& tempPath, ComposeResult& result) {
    const ClientSettings& s = program().settings;
    int64_t operation = 0;
    {
        const RoomListener listener(session, &relayCallbacks);
        operation =
            callComposeVelmo(session, tempPath, request.attachmentsJson, body, recipients, subject,
                             s.kessvoSenderName, s.kessvoCommAddress, request.reminderDays);
        if (operation == 0) result.failure = failureCode(kSdkInternalError);
        result.room = listener.heard();
    }
    if (operation != 0) {
        result.held = holdWorkFile(tempPath);
        result.ids = kessvoGetTransactionIdsStr(operation);
    }
    program().library.kessvoLogout(session);
    if (operation != 0) program().library.kessvoCleanup(operation);
    program().library.kessvoFreeSession(session);
}

void freeSession(int64_t session) {
    if (session != 0) program().library.kessvoFreeSession(session);
    if (program().session == session) program().session = 0;
}

// Moves the container to its final name without replacing anything there; the temporary path
// when that is not possible (the container is complete under either name, and held under it).
std::string giveFinalName(const std::string& tempPath, const std::string& ids) {
    const std::string finalName = containerFinalName(tempPath, ids);
    if (!finalName.empty() && renameHeldWorkFile(tempPath, finalName)) return finalName;
    LogAt(kLogCrit, kProcedure, kSource, logTag(546),
          "Renaming of the file " + tempPath + " to " + finalName + " failed");
    return tempPath;
}

void recordRecipients(const std::string& recipients) {
    size_t start = 0;
    while (start <= recipients.size()) {
        const size_t end = recipients.find(';', start);
        const std::string field =
            recipients.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (field.empty()) break;
        PushMailaddressToDatabase(field, program().contacts);
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

}  // namespace

std::string normaliseComposeRecipients(const std::string& recipients) {
    std::string text = replaceAll(trimSpaces(recipients), ",", ";");
    text = replaceAll(text, " ", "");
    text = replaceAll(text, ";;;", ";");
    return replaceAll(text, ";;", ";");
}

std::string containerFinalName(const std::string& tempPath, const std::string& ids) {
    if (ids.empty()) return "";
    for (const char c : ids)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '|') return "";
    const size_t slash = tempPath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : tempPath.substr(0, slash + 1);
    return folder + "kessvo_" + replaceAll(ids, "|", "_") + ".kvc";
}

int64_t lastWorkPumpPasses() {
    return pumpPasses.load();
}

void runBesideWindow(ComposeWindowAccess& window, const std::function<void()>& work) {
    pumpPasses = 0;
    std::atomic<bool> done{false};
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            done.store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        work();
        relay().replay();
        return;
    }
    waitWhileBusy([&] { return done.load(std::memory_order_acquire); }, kWorkPollMs,
                  [&] {
                      relay().replay();
                      if (window.pumpEvents) window.pumpEvents();
                      ++pumpPasses;
                  });
    worker.join();
    relay().replay();
}

std::string ComposeCreateKVC(const CreationRequest& request, ComposeWindowAccess& window) {
    if (frameServices().CheckProgramPassword() == 0) return "";
    const std::string recipients = normaliseComposeRecipients(request.recipients);
    // "#CM#" is how add-ins of mail programs hand over a double quote (a reply's subject too).
    const std::string subject = replaceAll(request.subject, "#CM#", "\"");
    const std::string tempPath = uniqueTempPath();
    std::string body = request.body;
    if (isHtml(body)) {
        KV_LOG(kLogVerb, kSource, logTag(463),
               "Converting charset value in content-type to UTF-8.");
        body = SetHtmlCharset(body, "UTF-8");
    }

    InputBlocked blocked(window);
    LoginResult login;
    runBesideWindow(window, [&] { logIn(login); });
    program().session = login.session;
    if (login.failure != 0) {
        freeSession(login.session);
        tell::failure(login.failure);
        return "";
    }
    applyLoginRefresh(login);
    if (windowsAvailable()) {
        runBesideWindow(window, [&] {
            login.showAds = program().library.kessvoDisplayAds(login.session) != 0;
            if (login.showAds) login.adsText = kessvoGetAdsStr(login.session);
        });
        if (login.showAds) frameServices().ShowAdWindow(login.adsText);
    }

    // The library gives the container its name only when it is whole; the name is listed before,
    // so that an ending signal takes the container with it from then on until it is handed on.
    removeOnEndingSignal(tempPath);
    ComposeResult composed;
    runBesideWindow(window, [&] {
        composeAndLogOut(login.session, request, body, recipients, subject, tempPath, composed);
    });
    if (program().session == login.session) program().session = 0;
    if (composed.failure != 0) {
        KV_LOG(kLogCrit, kSource, logTag(536), "Composing failed");
        // The name is this creation's own: whatever a failed compose left there is nobody's.
        rt::removeFile(tempPath);
        forgetOnEndingSignal(tempPath);
        if (composed.failure == kSdkTooManyAttachments) {
            tellRoomRefused(composed.room);
        } else {
            tell::failure(composed.failure);
        }
        return "";
    }
    if (!composed.held) LogAt(kLogWarn, kProcedure, kSource, 0, "Could not hold " + tempPath + ".");
    const std::string path = giveFinalName(tempPath, composed.ids);
    KV_LOG(kLogVerb, kSource, logTag(550), "OK: Kessvo-file successfully created.");
    recordRecipients(recipients);
    return path;
}

}  // namespace kv::client
