/*
 * Keeps one catalogue for the whole process and fills it from the table embedded in the program.
 * Both lookups end in the same function, which loads the catalogue in the system language if
 * nothing has loaded it yet and then takes the text from the group. Lookups read the group without
 * the mutex, so an explicit load belongs before other threads start asking for texts.
 */
#include "foundation/message_texts.h"

#include <atomic>
#include <cstddef>
#include <mutex>

#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"

namespace kv {
namespace embedded {
// Declared without a bound, so sizeof cannot give the length; it comes as a symbol of its own.
extern const unsigned char ErrorMessages[];
extern const std::size_t ErrorMessages_size;
}  // namespace embedded

namespace {

struct Catalogue {
    rt::ForkSafeMutex loadMutex;  // one load at a time; lookups only read after the first
    std::atomic<bool> errorMessagesLoaded{false};
    LanguageGroup group;
};

Catalogue& catalogue() {
    // Built on the first call; threads that arrive together wait for that one construction.
    static rt::NeverDestroyed<Catalogue> instance;
    return *instance;
}

// The caller holds loadMutex.
void loadLocked(Catalogue& state, std::string_view language) {
    state.group.groupName = "ErrorMessages";
    const std::string_view table = errorMessagesTable();
    LoadLanguageGroup(table.data(), language, state.group, static_cast<int64_t>(table.size()));
    // Stored last, with release order: a thread whose acquire load sees true also sees the filled
    // group. Set any earlier, it would let lookups read a half-filled one.
    state.errorMessagesLoaded.store(true, std::memory_order_release);
}

}  // namespace

std::string_view errorMessagesTable() {
    return {reinterpret_cast<const char*>(embedded::ErrorMessages), embedded::ErrorMessages_size};
}

int LoadErrorMessages(std::string_view language) {
    // The flag is not consulted here, so a second call loads again and can change the language.
    Catalogue& state = catalogue();
    std::lock_guard lock(state.loadMutex);
    loadLocked(state, language);
    return 0;
}

std::string getErrorMessage(int64_t code, std::string_view key1, std::string_view value1,
                            std::string_view key2, std::string_view value2, std::string_view key3,
                            std::string_view value3, std::string_view key4, std::string_view value4,
                            std::string_view key5, std::string_view value5) {
    Catalogue& state = catalogue();
    if (!state.errorMessagesLoaded.load(std::memory_order_acquire)) {
        std::lock_guard lock(state.loadMutex);
        // Tested again under the mutex: of two threads that both saw false, the one that waited
        // finds true and skips the load. Relaxed order is enough, as the mutex already orders the
        // two.
        if (!state.errorMessagesLoaded.load(std::memory_order_relaxed))
            loadLocked(state, getSystemLanguage());
    }
    return GetLanguageText(state.group, code, key1, value1, key2, value2, key3, value3, key4,
                           value4, key5, value5);
}

std::string getErrorMessage(CatalogueText key, std::string_view key1, std::string_view value1,
                            std::string_view key2, std::string_view value2, std::string_view key3,
                            std::string_view value3, std::string_view key4, std::string_view value4,
                            std::string_view key5, std::string_view value5) {
    return getErrorMessage(static_cast<int64_t>(key), key1, value1, key2, value2, key3, value3,
                           key4, value4, key5, value5);
}

const LanguageGroup& errorMessagesGroup() {
    return catalogue().group;
}

}  // namespace kv
