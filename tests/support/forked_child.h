// Runs part of a test in a forked child of the test process, for what ends a process (a signal)
// or must not touch the test process's own state.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kvtest {

// Runs `body` in a child process and returns its wait status. The child ends with _exit(0) when
// `body` returns: no exit handlers, no destructors of the test process's objects.
template <typename Body>
int statusOfChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace kvtest
