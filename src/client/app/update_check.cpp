/*
 * Finds out whether a newer release is on offer and, if the user agrees, fetches its package,
 * compares its SHA-256 digest and hands the file to the system. CheckForUpdate chooses the manual
 * or the automatic way into au_CheckForUpdate, which loads a JSON document through a library
 * session and passes its root to processEntries. findUpdateOffer picks the entry, whose link or
 * package address decides what follows. The download runs on a detached thread that shares an
 * UpdateDownloadJob with the polling caller: a byte count and a done flag. CheckState carries back
 * what is left to tell the user.
 */
#include "client/app/update_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "client/app/client_globals.h"
#include "client/app/client_texts.h"
#include "client/app/customisation.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/session_prologue.h"
#include "client/app/tell_user.h"
#include "client/app/windows_module.h"
#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "foundation/url_helpers.h"
#include "mime/html_sanitizer.h"
#include "platform/clock.h"
#include "platform/date_mask.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/numbers.h"
#include "platform/threads.h"
#include "platform/utf16.h"
#include "transport/curl_request.h"

namespace kv::client {

// Seconds the byte count may stand still before waitForDownload gives up. It limits a pause, not
// the whole download: a slow transfer that keeps moving can take longer.
int64_t updateDownloadStallSeconds = 120;

namespace {

constexpr const char* kUpdateInformationAddress = "https://update.kessvo.net/update.json";

// A member of an object node that is a string; "" otherwise (missing, or another kind).
std::string textMember(const rt::JsonValue* node, const char* key) {
    // Accepts null, so a failed lookup can be passed straight in and ends as an empty text.
    if (node == nullptr || !node->isObject()) return "";
    const rt::JsonValue* member = node->member(key);
    return member && member->isString() ? member->stringValue() : "";
}

// Null in gives null out, which lets findUpdateOffer nest the lookups of product, platform and
// word size and test the result once at the end.
const rt::JsonValue* objectMember(const rt::JsonValue* node, const char* key) {
    if (node == nullptr || !node->isObject()) return nullptr;
    return node->member(key);
}

// The values fill UpdateEntry by position, so their order must follow its fields. An array element
// that is no object yields five empty texts, and findUpdateOffer then skips it for its empty
// version.
UpdateEntry readEntry(const rt::JsonValue* node) {
    return {textMember(node, "version"), textMember(node, "requires"), textMember(node, "url"),
            textMember(node, "link"), textMember(node, "sha256")};
}

// What one check has learned, passed by reference down to downloadAndInstall. au_CheckForUpdate
// reads it at the end: "up to date" is shown when manual is set and both found and told are still
// false.
struct CheckState {
    // The user asked for this check. Otherwise results and failures go to the log alone, though an
    // offer still brings up its question.
    bool manual = false;
    // Set once an offer exists, and kept after a declined or failed download so that "up to date"
    // does not follow.
    bool found = false;
    // The user was told already why there is no answer; "up to date" would contradict it.
    bool told = false;
    // The product's display name from the document; empty when the document has no entries for
    // this platform.
    std::string name;
};

// 64 hexadecimal digits, of either case.
bool isSha256Text(const std::string& text) {
    // The length is tested as well because find_first_not_of also reports npos for an empty text.
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Compares the library's hash of the file with the digest from the update entry. Both sides are
// lowered because isSha256Text lets either case through.
bool packageDigestMatches(const std::string& file, const std::string& expected) {
    if (!isSha256Text(expected)) return false;
    // The converted texts are temporaries that live until the end of this full expression, so
    // their c_str pointers must not be kept beyond the call.
    const std::string digest = fromKessvoText(program().library.cryptoHashOfFile(
        toKessvoText("sha-256").c_str(), toKessvoText(file).c_str()));
    // An empty digest means there is no hash to compare, and counts as a mismatch.
    return !digest.empty() && lowerAscii(digest) == lowerAscii(expected);
}

// Polls the download behind the busy overlay; false when it stalled and was given up.
bool waitForDownload(const UpdateDownloadJob& job, int64_t expectedMB) {
    FrameServices& services = frameServices();
    if (expectedMB > 0) {
        services.ProgressWindowOpen(1, 200, 30, -1, "Download...");
    } else {
        services.ProgressWindowOpen(2, 200, 30, -1, "Download...");
        // With no expected size, 1 MB stands in so that the division below has a divisor other
        // than zero.
        expectedMB = 1;
    }
    const double full = double(expectedMB) * 1024.0 * 1024.0;
    // No byte count is negative, so the first pass takes the count as changed and starts the stall
    // clock there.
    int64_t lastBytes = -1;
    auto lastProgress = std::chrono::steady_clock::now();
    bool completed = true;
    // The acquire pairs with the release store at the end of au_DownloadThread: once done is seen,
    // what the thread did before it is visible here too.
    while (!job.done.load(std::memory_order_acquire)) {
        const int64_t bytes = job.bytesReceived.load();
        const auto now = std::chrono::steady_clock::now();
        if (bytes != lastBytes) {
            lastBytes = bytes;
            // Each change of the count restarts this interval. With the value 120, a count that
            // last moved at second 40 is given up shortly after second 160.
            lastProgress = now;
        } else if (now - lastProgress > std::chrono::seconds(updateDownloadStallSeconds)) {
            completed = false;
            break;
        }
        // With 23 MB expected, full is 24117248 bytes, and 12058624 received bytes give 50. The
        // expected size is an estimate by the caller, so a larger package goes past 100.
        const float percent = float(double(bytes) * (100.0 / full));
        services.ProgressWindowUpdate(std::lrint(percent));
        // This loop occupies the calling thread, so window events are handled here, if the windows
        // module is loaded, while the download runs.
        if (const WindowsModule* windows = loadedWindowsModule()) windows->eventPoll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    services.ProgressWindowClose();
    return completed;
}

// Downloads, checks and hands over the package of a suitable entry. Returns only when the
// package was not handed over.
void downloadAndInstall(const UpdateEntry& entry, CheckState& state, int64_t session,
                        const ResolvedProxy& proxy, int64_t (*callback)(int64_t),
                        int64_t expectedMB) {
    // On success the temporary folder exists already, before the digest is looked at or the user
    // is asked.
    const std::string target = packageTarget(entry.url);
    if (target.empty()) {
        KV_LOG(kLogWarn, "AutoUpdate", logTag(240),
               std::string("Update download-url is not of format ") + kUpdatePackageExtension +
                   ". I skip download! [" + getUrlPart(entry.url, "/PT/") + "]");
        state.found = false;
        return;
    }
    if (!isSha256Text(entry.sha256)) {
        // A package nothing can check is never installed; "up to date" would not be true either.
        deletePackageFolder(target);
        KV_LOG(kLogWarn, "AutoUpdate", logTag(240),
               "Update entry " + entry.version +
                   " has no SHA-256 digest of its package. I skip download! [" +
                   getUrlPart(entry.url, "/PT/") + "]");
        if (state.manual)
            tell::info(AutoUpdate_TextEx(AutoUpdateText::UpdateWithoutChecksum, "NAME", state.name,
                                         "VERSION", entry.version));
        state.found = true;
        return;
    }
    if (askInstallUpdate(entry.version, state.name) != 1) return;
    KV_LOG(kLogVerb, "AutoUpdate", logTag(252), "saving " + entry.url + " to " + target);
    // Shared with the thread, which may outlive a download given up.
    auto job = std::make_shared<UpdateDownloadJob>();
    // The job is filled completely before the thread starts, because the thread reads these fields
    // without a lock.
    job->session = session;
    job->url = entry.url;
    job->targetFile = target;
    job->proxy = proxy;
    // A system that refuses the thread fails the download like any other failure.
    const bool started =
        rt::startDetachedThread("kvUpdate", [job] { au_DownloadThread(job.get()); });
    const bool completed = started && waitForDownload(*job, expectedMB);
    // A completed wait means just that the thread ended, also after a failed transfer. Size and
    // digest decide whether the file is usable, and the order of the tests keeps the hash from
    // being taken while a stalled thread may still be writing.
    if (!completed || rt::fileSize(target) <= 0 || !packageDigestMatches(target, entry.sha256)) {
        KV_LOG(kLogWarn, "AutoUpdate", logTag(270),
               "I was not able to download the file [" + entry.url + "] (" +
                   std::to_string(program().library.kessvoLastError()) + ")");
        if (state.manual) tell::info(AutoUpdate_Text(AutoUpdateText::DownloadCorrupt));
        deletePackageFolder(target);
        return;
    }
    // The session and the callback are dealt with here because EndProgram keeps control from
    // coming back to the end of au_CheckForUpdate. The callback gets 1 on this path and 0 on the
    // ordinary one.
    program().library.kessvoFreeSession(session);
    if (callback) callback(1);
    KV_LOG(kLogVerb, "AutoUpdate", logTag(281), "Now running downloaded setup and end myself.");
    frameServices().openWithSystem(target);
    EndProgram(0);
}

// Acts on what the document offers; returns with `state` telling what is left to say.
void processEntries(const rt::JsonValue& root, const std::string& product, CheckState& state,
                    int64_t session, const ResolvedProxy& proxy, int64_t (*callback)(int64_t),
                    int64_t expectedMB, const std::string& osVersion) {
    // The offer holds its own strings, so nothing in it depends on the JSON tree.
    const UpdateOffer offer = findUpdateOffer(root, product, osVersion);
    state.name = offer.name;
    if (!offer.found) return;
    state.found = true;
    // A link takes precedence over a package address: the entry is settled by opening a page, and
    // nothing is downloaded.
    if (!offer.entry.link.empty()) {
        if (askOpenUpdatePage(offer.entry.version, state.name) == 1)
            frameServices().openWithSystem(offer.entry.link);
        // Whatever the answer was, the user has now heard of the update; clearing manual
        // suppresses the closing "up to date" box.
        state.manual = false;
        state.found = false;
        return;
    }
    downloadAndInstall(offer.entry, state, session, proxy, callback, expectedMB);
}

// Writes the lock file exclusively; false when another process holds it.
bool takeUpdateLock() {
    // O_EXCL joins the test for an existing file and its creation into one step, so of two
    // processes starting together one gets the lock. Other failures of open return false as well,
    // and the check is skipped rather than run without a lock.
    const int fd =
        ::open(program().updateCheckFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string text =
        "Doing update check at " + rt::formatDate("%yyyy-%mm-%dd %hh:%ii:%ss", rt::localNow());
    // The lock holds by its existence; the text only tells who took it.
    rt::writeAll(fd, text.data(), text.size());
    ::close(fd);
    return true;
}

}  // namespace

// Takes the file name from the last part of the address path and returns its place in a new
// temporary folder, or "" when the name is refused or no folder can be made. The extension is
// compared in lower case, so kUpdatePackageExtension must be lower case and begin with its point.
std::string packageTarget(const std::string& url) {
    std::string path = getUrlPart(url, "/PT/");
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t point = file.rfind('.');
    if (file.empty() || point == std::string::npos ||
        "." + lowerAscii(file.substr(point + 1)) != kUpdatePackageExtension ||
        file.find('\\') != std::string::npos || file == "." || file == "..")
        return "";
    // A zero byte would end the path at the folder; line breaks and other controls have no place
    // in a name handed to the installer.
    for (const char c : file)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "";
    // The folder is made last, so a refused name leaves nothing behind on disk.
    const std::string folder = makeTempWorkFolder("update-");
    return folder.empty() ? "" : folder + file;
}

// Expects a path made by packageTarget: it cuts at the last slash and removes the whole folder,
// not just the file. A path of another origin would lose its parent folder.
void deletePackageFolder(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash != std::string::npos) whackFile(file.substr(0, slash));
}

// The built-in address gives way just when KV_PLSKEYID holds a number above zero and KV_UPDATEURL
// is not empty.
std::string updateInformationAddress() {
    if (rt::parseInteger(rt::getEnv("KV_PLSKEYID")) > 0) {
        const std::string address = rt::getEnv("KV_UPDATEURL");
        if (!address.empty()) return address;
    }
    return kUpdateInformationAddress;
}

// Reads VERSION_ID from the system's os-release file. The line VERSION_ID="22.04" gives 22.04; an
// unreadable file, a missing line or an empty value gives "0", so that the version comparison
// still has a number to work with.
std::string operatingSystemVersion() {
    std::string text;
    if (rt::readWholeFile("/etc/os-release", &text) != 0) return "0";
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("VERSION_ID=", 0) != 0) continue;
        // 11 is the length of "VERSION_ID=".
        std::string value = line.substr(11);
        std::string clean;
        for (char c : value)
            if (c != '"' && c != '\'' && c != ' ') clean += c;
        return clean.empty() ? "0" : clean;
    }
    return "0";
}

// Walks product, platform and word size down to an array and returns the first entry that suits.
// Later entries are not looked at, even if their version is higher, so the order in the document
// matters.
UpdateOffer findUpdateOffer(const rt::JsonValue& root, const std::string& product,
                            const std::string& osVersion) {
    UpdateOffer offer;
    const rt::JsonValue* productNode = objectMember(&root, product.c_str());
    const rt::JsonValue* entries =
        objectMember(objectMember(productNode, kUpdatePlatformKey), kUpdateWordSizeKey);
    const std::string where =
        "[" + product + "][" + kUpdatePlatformKey + "][" + kUpdateWordSizeKey + "]";
    if (entries == nullptr || !entries->isArray() || entries->size() < 1) {
        KV_LOG(kLogInfo, "AutoUpdate", logTag(190), "No update information for " + where + ".");
        return offer;
    }
    // Set before the entries are examined, so that the "up to date" text can name the product even
    // when none suits.
    offer.name = textMember(productNode, "name");
    KV_LOG(kLogVerb, "AutoUpdate", logTag(195),
           "Processing update information for " + where + ". Productname: [" + offer.name + "]");
    for (size_t i = 0; i < entries->size(); ++i) {
        const UpdateEntry entry = readEntry(entries->element(i));
        const std::string number = std::to_string(i + 1);
        KV_LOG(kLogVerb, "AutoUpdate", logTag(201),
               "Entry " + number + ": Version " + entry.version + " Requires " + entry.requirement +
                   " URL " + entry.url + " Link " + entry.link);
        KV_LOG(kLogVerb, "AutoUpdate", logTag(203),
               std::string("Compare with my version ") + kVersionConstant + " and my OS Version " +
                   osVersion);
        if (entry.version.empty()) continue;
        // An entry passes when the system's version is not below its requirement and its own
        // version compares as exactly 1 against this program's. An equal version is therefore not
        // offered again.
        if (compareVersions(osVersion, entry.requirement) < 0 ||
            compareVersions(entry.version, kVersionConstant) != 1) {
            KV_LOG(kLogVerb, "AutoUpdate", logTag(209), "Entry " + number + " not suitable.");
            continue;
        }
        KV_LOG(kLogVerb, "AutoUpdate", logTag(212),
               "Identified entry " + number + " as suitable update!");
        offer.found = true;
        offer.entry = entry;
        return offer;
    }
    return offer;
}

int askInstallUpdate(const std::string& version, const std::string& name) {
    return tell::ask(
               AutoUpdate_TextEx(AutoUpdateText::UpdateAvailableTitle, "NAME", name),
               AutoUpdate_TextEx(AutoUpdateText::UpdateAvailable, "NAME", name, "VERSION", version))
               ? 1
               : 0;
}

int askOpenUpdatePage(const std::string& version, const std::string& name) {
    return tell::ask(AutoUpdate_TextEx(AutoUpdateText::UpdateAvailableTitle, "NAME", name),
                     AutoUpdate_TextEx(AutoUpdateText::UpdateAvailableOpenWebsite, "NAME", name,
                                       "VERSION", version))
               ? 1
               : 0;
}

// Runs on the download thread. Relaxed order is enough because the count serves just the progress
// display and the stall test; completion is signalled through done.
int au_DownloadProgress(int64_t bytesSoFar, UpdateDownloadJob* job) {
    job->bytesReceived.store(bytesSoFar, std::memory_order_relaxed);
    return 0;
}

// Body of the detached thread. The transfer's result is not passed on: downloadAndInstall judges
// the file itself. Without a context no file is written, and the size test there fails the
// download.
int au_DownloadThread(UpdateDownloadJob* job) {
    CurlContext* context =
        CURL_NewContext(job->proxy.proxy, job->proxy.username, job->proxy.password, nullptr, 0);
    if (context != nullptr) {
        CurlRequest request;
        setCurlRequest(job->url, request, context, "GET");
        request.targetFile = job->targetFile;
        request.progressCallback = [](int64_t bytes, void* data) {
            au_DownloadProgress(bytes, static_cast<UpdateDownloadJob*>(data));
        };
        request.progressData = job;
        CURL_doRequest(request);
        CURL_ClearRequest(request);
        freeCurlContext(context);
    }
    // Must stay the last access to the job and come after the request is cleared, since the
    // waiting thread goes on to read the file once it sees done. It is also reached without a
    // context; otherwise the waiter would sit out the whole stall time.
    job->done.store(true, std::memory_order_release);
    return 0;
}

int IsUpdateBlockedByPolicy() {
    return 0;
}

// Runs one whole check. Its return value is 0 in every case and says nothing about the outcome,
// which reaches the user through boxes and the caller through the callback.
int au_CheckForUpdate(int64_t lastCheck, const std::string& product,
                      const ProxySettings& proxySettings, int64_t (*callback)(int64_t),
                      uint8_t automatic, int64_t expectedMB) {
    // A lastCheck of 0 means no date to compare with and lets the check run at once; manual checks
    // pass 0 for that reason.
    if (lastCheck != 0 && localDateNow() - lastCheck < kUpdateCheckInterval) {
        KV_LOG(kLogVerb, "AutoUpdate", logTag(120), "No update check because the time is not due.");
        return 0;
    }
    const std::string osVersion = operatingSystemVersion();
    KV_LOG(kLogInfo, "AutoUpdate", logTag(131),
           "Start update-check. My requirement value is [" + osVersion + "].");
    CheckState state;
    state.manual = automatic == 0;
    const int64_t session = callNewSession("", "", "", "", "");
    // This return comes before the callback, so no check date is stored and the next automatic
    // start tries again.
    if (session == 0 || IsUpdateBlockedByPolicy() != 0) {
        KV_LOG(kLogCrit, "AutoUpdate", logTag(137),
               "Can not get session for update check! kessvo SDK problem?");
        if (state.manual) tell::info(AutoUpdate_Text(AutoUpdateText::ServerUnreachable));
        return 0;
    }
    const std::string address = updateInformationAddress();
    KV_LOG(kLogVerb, "AutoUpdate", logTag(143),
           "Looking for update-information file [" + address + "].");
    const std::string domain =
        getUrlPart(address, "/PC/") + "://" + getUrlPart(address, "/WS/") + "/";
    KV_LOG(kLogVerb, "AutoUpdate", logTag(146), "Proxy search domain is [" + domain + "]");
    ResolvedProxy proxy;
    frameServices().getProxyForUrl(domain, proxy, proxySettings);
    // The session uses this proxy for the information document, and the same proxy is handed on to
    // the package download.
    callSetProxy(session, proxy.proxy, proxy.username, proxy.password);
    // The random query makes each request address different, so a cache on the way does not answer
    // with a stored older document.
    const std::string text = kessvoGetURLStr(session, address + "?x=" + randomAlphaNumeric(10));
    // Turns away an empty answer or, say, an HTML error page before parsing. The log then shows at
    // most 150 characters of it.
    if (text.empty() || text[0] != '{') {
        KV_LOG(kLogWarn, "AutoUpdate", logTag(155),
               "Update-information is not valid json: [" +
                   std::string(rt::firstCodePoints(text, 150)) + "] (only the first 150 chars)");
        if (state.manual) tell::info(AutoUpdate_Text(AutoUpdateText::ServerInformationInvalid));
        state.told = true;
    } else {
        KV_LOG(
            kLogVerb, "AutoUpdate", logTag(160),
            "Downloaded update-information file with " + std::to_string(text.size()) + " bytes.");
        if (rt::JsonDocumentPtr doc = rt::jsonParse(text)) {
            processEntries(doc->root(), product, state, session, proxy, callback, expectedMB,
                           osVersion);
        } else {
            KV_LOG(kLogWarn, "AutoUpdate", __LINE__, "Update-information could not be parsed.");
            if (state.manual) tell::info(AutoUpdate_Text(AutoUpdateText::ServerInformationInvalid));
            state.told = true;
        }
    }
    if (state.manual && !state.found && !state.told)
        tell::info(AutoUpdate_TextEx(AutoUpdateText::UpToDate, "NAME", state.name));
    // Also reached after an unusable document: with SaveUpdateCheckDate as callback, the date is
    // stored and the next automatic check waits for the interval.
    if (callback) callback(0);
    program().library.kessvoFreeSession(session);
    return 0;
}

// Entry point for both kinds of check. A manual one runs without the lock file and regardless of
// the last date; an automatic one needs the lock and a due date, and is silent when updates are
// disabled.
int CheckForUpdate(uint8_t manual) {
    if (program().customisation.DisableUpdate != 0) {
        if (manual) tell::info(AutoUpdate_Text(AutoUpdateText::BlockedByAdministrator));
        return 0;
    }
    if (manual) {
        au_CheckForUpdate(0, kUpdateProduct, program().settings.proxy, SaveUpdateCheckDate, 0, 23);
        return 0;
    }
    if (!takeUpdateLock()) {
        KV_LOG(kLogVerb, "AutoUpdate", logTag(98),
               "Skipped update check as someone else is already doing so. Lock-file: [" +
                   program().updateCheckFile + "]");
        return 0;
    }
    // The 1 marks the check as automatic, and 23 is the expected package size in MB for the
    // progress display.
    au_CheckForUpdate(program().settings.lastUpdateCheck, kUpdateProduct, program().settings.proxy,
                      SaveUpdateCheckDate, 1, 23);
    rt::removeFile(program().updateCheckFile);
    return 0;
}

}  // namespace kv::client
