/* Preloaded (LD_PRELOAD) into the processes a test's program starts: a web process of the web
   engine stops itself before its own code runs, so before its first act (telling the engine its
   number), however slow or busy the machine is. Any other program it is loaded into goes on
   untouched. A process woken (SIGCONT) goes on from here: the stop happens once per process.
   Built without the sanitizers: the web engine's programs are not built with them. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

__attribute__((constructor)) static void haltWebProcess(void) {
    static const char kWebProcess[] = "/WebKitWebProcess";
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n < (ssize_t)(sizeof kWebProcess - 1)) return;
    exe[n] = '\0';
    if (strcmp(exe + n - (sizeof kWebProcess - 1), kWebProcess) == 0) raise(SIGSTOP);
}
