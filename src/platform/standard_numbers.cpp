#include "platform/standard_numbers.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rt {

namespace {

constexpr int kStandardNumbers = 3;

// A stand-in at one standard number: the pipe it is a copy of.
struct StandIn {
    bool held = false;
    dev_t device = 0;
    ino_t inode = 0;
};

// The one taking in progress. A plain mutex, never destroyed (a host may call the library from its
// exit handlers), taken by the fork handlers below so that no fork happens inside a taking.
pthread_mutex_t takingMutex = PTHREAD_MUTEX_INITIALIZER;
StandIn standIns[kStandardNumbers];
pthread_once_t forkHandlersOnce = PTHREAD_ONCE_INIT;

void lockBeforeFork() {
    pthread_mutex_lock(&takingMutex);
}
void unlockAfterFork() {
    pthread_mutex_unlock(&takingMutex);
}
void installForkHandlers() {
    pthread_atfork(lockBeforeFork, unlockAfterFork, unlockAfterFork);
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
void fillClosedNumbers() {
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

StandardNumbersTaken::StandardNumbersTaken() noexcept {
    pthread_once(&forkHandlersOnce, installForkHandlers);
    pthread_mutex_lock(&takingMutex);
    fillClosedNumbers();
}

StandardNumbersTaken::~StandardNumbersTaken() {
    for (int number = 0; number < kStandardNumbers; ++number) {
        StandIn& standIn = standIns[number];
        if (standIn.held && stillStandsIn(number, standIn)) ::close(number);
        standIn = StandIn{};
    }
    pthread_mutex_unlock(&takingMutex);
}

int aboveStandardNumbers(int fd) noexcept {
    if (fd >= kStandardNumbers || fd < 0) return fd;
    const int saved = errno;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, kStandardNumbers);
    if (moved < 0) {
        errno = saved;
        return fd;
    }
    ::close(fd);
    errno = saved;
    return moved;
}

void aboveStandardNumbers(int (&ends)[2]) noexcept {
    ends[0] = aboveStandardNumbers(ends[0]);
    ends[1] = aboveStandardNumbers(ends[1]);
}

}  // namespace rt
