#include "platform/standard_numbers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace rt {
namespace {

constexpr int kStandardNumbers = 3;

// A stand-in at one standard number: the pipe it is a copy of.
struct StandIn {
    bool held = false;
    dev_t device = 0;
    ino_t inode = 0;
};

struct Holding {
    std::mutex mutex;
    long holders = 0;
    StandIn standIns[kStandardNumbers];
};

// Never destroyed: a host may call the library from its exit handlers.
Holding& holding() {
    static auto* state = new Holding;
    return *state;
}

bool anyClosed() {
    pollfd numbers[kStandardNumbers] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    // poll reports a closed number as POLLNVAL: one call tells all three.
    if (::poll(numbers, kStandardNumbers, 0) <= 0) return false;
    for (const pollfd& number : numbers)
        if ((number.revents & POLLNVAL) != 0) return true;
    return false;
}

// Puts a stand-in at every closed standard number. The kernel hands out the lowest free number,
// so copies of the read end take the closed standard numbers one by one and the first copy above
// them ends the filling: no number the host holds is ever replaced.
void fillClosedNumbers(StandIn (&standIns)[kStandardNumbers]) {
    if (!anyClosed()) return;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    // Without a write end a copy reads as at end of file, and no write into it ever succeeds.
    ::close(ends[1]);
    struct stat made {};
    if (::fstat(ends[0], &made) != 0) {
        ::close(ends[0]);
        return;
    }
    const StandIn standIn{true, made.st_dev, made.st_ino};
    if (ends[0] < kStandardNumbers) standIns[ends[0]] = standIn;
    for (;;) {
        const int copy = ::fcntl(ends[0], F_DUPFD_CLOEXEC, 0);
        if (copy < 0) break;
        if (copy >= kStandardNumbers) {
            ::close(copy);
            break;
        }
        standIns[copy] = standIn;
    }
    if (ends[0] >= kStandardNumbers) ::close(ends[0]);
}

bool stillStandsIn(int number, const StandIn& standIn) {
    struct stat st {};
    return ::fstat(number, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_dev == standIn.device &&
           st.st_ino == standIn.inode;
}

}  // namespace

StandardNumbersHeld::StandardNumbersHeld() noexcept {
    Holding& state = holding();
    std::lock_guard lock(state.mutex);
    ++state.holders;
    // Also while others hold: a number the host closed since their start is taken now.
    fillClosedNumbers(state.standIns);
}

StandardNumbersHeld::~StandardNumbersHeld() {
    Holding& state = holding();
    std::lock_guard lock(state.mutex);
    if (--state.holders > 0) return;
    for (int number = 0; number < kStandardNumbers; ++number) {
        StandIn& standIn = state.standIns[number];
        if (standIn.held && stillStandsIn(number, standIn)) ::close(number);
        standIn = StandIn{};
    }
}

}  // namespace rt
