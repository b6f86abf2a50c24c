/*
 * Holds the settings that all sessions of the process share, in one Globals object behind one
 * mutex. initLibraryGlobals resets them, InitGlobals makes the key and certificate-check choices
 * from the environment, and loadPlsKeys fills the key table separately. A non-empty clearingKeyId
 * marks the choice as made, so later InitGlobals calls leave it alone. The readers return values
 * taken under the lock.
 */
#include "session/library_globals.h"

#include <mutex>

#include "foundation/folders.h"
#include "foundation/logger.h"
#include "platform/environment.h"
#include "platform/fork_safe_mutex.h"
#include "platform/numbers.h"
#include "platform/process.h"
#include "session/built_in_keys.h"

namespace kv {
namespace {

constexpr const char* kSource = "library_globals.cpp";

// The mutex guards the other fields; code that touches them holds it, and the two choose helpers
// rely on InitGlobals having locked it.
struct Globals {
    rt::ForkSafeMutex mutex;
    std::string clearingKeyId;
    std::string clearingKey;
    int ignoreSslCerts = 0;
    // One slot more than the highest index, so that keys 1 to 4 sit at their own numbers; slot 0
    // stays empty.
    std::string plsKeys[kPlsKeyMaxIndex + 1];
    int plsKeyMinIndex = 2;
    int plsKeysLoaded = 0;
    std::string defaultIdentityText;
};

Globals& globals() {
    // Allocated and not deleted, so no destructor takes the mutex or the strings away from a
    // thread still running while the process exits.
    static Globals* g = new Globals;  // lives for the whole process
    return *g;
}

// Log lines of the start-up choice carry the procedure that makes it.
void logInit(int64_t level, int line, const std::string& text) {
    if (IsLogLevelEnabled(level)) LogAt(level, "InitGlobals", kSource, line, text);
}

int envInteger(const char* name) {
    return static_cast<int>(rt::parseInteger(rt::getEnv(name)));
}

// The switches that turn certificate checks off are loud: every one logs a warning.
void warnChecksOff(const std::string& reason) {
    logInit(kLogWarn, __LINE__,
            "TLS certificate checks are OFF for every new session (" + reason + ")");
}

// The caller holds the mutex. Only the value 1 picks key 6, and it also switches certificate
// checks off; otherwise the key is still empty here and key 7 is taken. That relies on
// initLibraryGlobals having cleared the key.
void chooseClearingKey(Globals& g) {
    if (envInteger("KV_CLKEYID") == 1) {
        logInit(kLogVerb, __LINE__, "Using development curve key #6");
        g.clearingKeyId = "6";
        g.clearingKey = clearingServiceKey(6);
        logInit(kLogVerb, __LINE__,
                "Force cURL lib to never check SSL certs because of development clearing keys "
                "(KV_CLKEYID=1)!");
        g.ignoreSslCerts = 1;
        warnChecksOff("KV_CLKEYID=1");
    }
    if (g.clearingKey.empty()) {
        logInit(kLogVerb, __LINE__, "Using production curve key #7");
        g.clearingKeyId = "7";
        g.clearingKey = clearingServiceKey(7);
    }
}

// The range runs from plsKeyMinIndex to kPlsKeyMaxIndex: 2 to 4 normally, 1 to 4 for a positive
// KV_PLSKEYID. The value itself does not select a key, so 1 and 3 have the same effect.
void choosePlsRange(Globals& g) {
    if (envInteger("KV_PLSKEYID") > 0) {
        logInit(kLogVerb, __LINE__, "Enabling development pls key #1");
        g.plsKeyMinIndex = 1;
        g.ignoreSslCerts = 1;
        logInit(kLogVerb, __LINE__,
                "Force cURL lib to never check SSL certs because of development PLS keys "
                "(KV_PLSKEYID>0)!");
        warnChecksOff("KV_PLSKEYID>0");
    } else {
        logInit(kLogVerb, __LINE__, "Enabling production pls key");
    }
}

}  // namespace

void initLibraryGlobals() {
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    // An empty id lets the next InitGlobals choose again.
    g.clearingKeyId.clear();
    g.clearingKey.clear();
    g.ignoreSslCerts = 0;
    for (std::string& key : g.plsKeys) key.clear();
    g.plsKeyMinIndex = 2;
    g.plsKeysLoaded = 0;
    g.defaultIdentityText.clear();
}

int InitGlobals() {
    // Once per process, at the first session: work folders of killed processes of this user go.
    static std::once_flag processSetUp;
    // Runs before the mutex is taken, so file work does not hold up the readers. The once flag is
    // separate from clearingKeyId, so a reset by initLibraryGlobals does not repeat the clean-up.
    std::call_once(processSetUp, [] { removeEndedWorkFolders(); });
    Globals& g = globals();
    std::lock_guard lock(g.mutex);  // two first sessions at once choose once
    if (!g.clearingKeyId.empty()) return 0;
    chooseClearingKey(g);
    choosePlsRange(g);
    return 0;
}

int loadPlsKeys() {
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    for (int i = 1; i <= kPlsKeyMaxIndex; ++i) g.plsKeys[i] = lookupServiceKey(i);
    g.plsKeysLoaded = 1;
    return 0;
}

std::string getDefaultIdentityText() {
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    // Fetched at the first request and kept; the check and the assignment share one lock, so
    // concurrent callers do not fill it twice.
    if (g.defaultIdentityText.empty()) g.defaultIdentityText = defaultIdentityText();
    return g.defaultIdentityText;
}

std::string globalClearingKeyId() {
    std::lock_guard lock(globals().mutex);
    return globals().clearingKeyId;
}

std::string globalClearingKey() {
    std::lock_guard lock(globals().mutex);
    return globals().clearingKey;
}

int globalIgnoreSslCerts() {
    std::lock_guard lock(globals().mutex);
    return globals().ignoreSslCerts;
}

int plsKeyMinIndex() {
    std::lock_guard lock(globals().mutex);
    return globals().plsKeyMinIndex;
}

int plsKeyMaxIndex() {
    return kPlsKeyMaxIndex;
}

int plsKeysLoaded() {
    std::lock_guard lock(globals().mutex);
    return globals().plsKeysLoaded;
}

std::string plsKey(int index) {
    // Index 0 passes this test and returns the empty slot; 5 or -1 would lie outside the array.
    if (index < 0 || index > kPlsKeyMaxIndex) return "";
    std::lock_guard lock(globals().mutex);
    return globals().plsKeys[index];
}

#ifdef KV_TEST_HOOKS
void setLibraryGlobalsForTesting(const std::string& clearingKeyId, int minIndex,
                                 int ignoreSslCerts) {
    Globals& g = globals();
    std::lock_guard lock(g.mutex);
    g.clearingKeyId = clearingKeyId;
    // An id other than "6" gets key 7. With a non-empty id, a later InitGlobals keeps these
    // values.
    g.clearingKey = clearingServiceKey(clearingKeyId == "6" ? 6 : 7);
    g.plsKeyMinIndex = minIndex;
    g.ignoreSslCerts = ignoreSslCerts;
    if (ignoreSslCerts) warnChecksOff("test set-up");
}
#endif

}  // namespace kv
