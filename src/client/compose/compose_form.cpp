/*
 * Holds the installed Create-and-Send entry, null until one is set, and maps reminder indexes to
 * days.
 */
#include "client/compose/compose_form.h"

#include <atomic>

namespace kv::client {

namespace {
std::atomic<CreateAndSendEntry> installedEntry{nullptr};
}  // namespace

void installCreateAndSend(CreateAndSendEntry entry) {
    installedEntry.store(entry);
}

CreateAndSendEntry createAndSendEntry() {
    return installedEntry.load();
}

int reminderDaysForIndex(int index) {
    constexpr int days[] = {1, 2, 3, 5, 7, 10};
    // Index 3 gives 5 days; -1 and 6 lie outside the table and give 3.
    return index >= 0 && index < 6 ? days[index] : 3;
}

}  // namespace kv::client
