/*
 * A host program of libkessvo2.so written in C, with signal handling of its own as services and
 * tools have. It sets its signal actions before it loads the library (dlopen and the exported
 * names, nothing of the library's insides), logs in a sender and a reader, and then does what its
 * standard input says while signals come.
 *
 *   signal_host LIBRARY HANDLING CA_FILE URL PROVIDER_DATA_FILE
 *               SENDER PASSWORD IDENTITY READER PASSWORD IDENTITY
 *
 * HANDLING, set before the library is loaded:
 *   default   SIGINT, SIGTERM, SIGHUP, SIGXFSZ and SIGPIPE at their default action
 *   ignored   all five ignored
 *   handlers  SIGINT: a handler on an alternate stack (SA_ONSTACK) without SA_RESTART, blocking
 *             SIGUSR1 while it runs; SIGTERM: an SA_SIGINFO | SA_RESTART handler blocking SIGHUP;
 *             SIGHUP ignored; SIGXFSZ at its default action; SIGPIPE: a handler with SA_RESETHAND
 * A handler writes "handled SIGNAL on alternate stack" or "... on interrupted stack" to
 * descriptor 3 when that is open, standard output otherwise.
 *
 * Commands, one a line, fields separated by tabs; each answer is a line:
 *   compose CONTAINER ATTACHMENT RECIPIENT   the sender composes       "composed 1" / "composed 0"
 *   invoice CONTAINER PDF RECIPIENT          the same, a signed invoice "composed 1" / ...
 *   open CONTAINER                           the reader opens it       "opened 1" / "opened 0"
 *   extract INDEX TARGET                     a part of it              "extracted 1" / "... 0"
 *   start INDEX TARGET                       the same on a thread      "started", then, from the
 *                                            thread, "extracted R"
 *   fork                                     a child that waits for signals: "child PID", then
 *                                            "child ended by signal N" / "child exited N"
 *   close                                    ends the opened container "closed R"
 *   actions                                  "actions kept", or "actions changed" and what changed
 *   read                                     reads one byte of standard input: "read EINTR",
 *                                            "read 1"
 *   quit                                     ends the program with 0
 * "ready" comes once both are logged in. Answers are written whole with one write each, so the
 * thread's answer never splits another.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_library.h"

static const int watched[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE};
enum { kWatched = sizeof watched / sizeof watched[0] };
static struct sigaction before[kWatched];

static char alternateStack[1 << 16];
static int reportFd = STDOUT_FILENO;

static void say(const char* line) {
    char buffer[4096];
    const int n = snprintf(buffer, sizeof buffer, "%s\n", line);
    if (write(STDOUT_FILENO, buffer, (size_t)n) != n) _exit(30);
}

/* Async-signal-safe: where this handler's frame lies tells which stack it runs on. */
static void report(int signal) {
    char here = 0;
    const int onAlternate =
        &here >= alternateStack && &here < alternateStack + sizeof alternateStack;
    char line[64] = "handled ";
    size_t at = strlen(line);
    if (signal >= 10) line[at++] = (char)('0' + signal / 10);
    line[at++] = (char)('0' + signal % 10);
    const char* where = onAlternate ? " on alternate stack\n" : " on interrupted stack\n";
    memcpy(line + at, where, strlen(where));
    at += strlen(where);
    const ssize_t ignored = write(reportFd, line, at);
    (void)ignored;
}

static void plainHandler(int signal) {
    report(signal);
}

static void infoHandler(int signal, siginfo_t* info, void* context) {
    (void)info;
    (void)context;
    report(signal);
}

static void set(int signal, void (*handler)(int), void (*withInfo)(int, siginfo_t*, void*),
                int flags, int blocked) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    if (blocked != 0) sigaddset(&action.sa_mask, blocked);
    if (withInfo != NULL) {
        action.sa_sigaction = withInfo;
        flags |= SA_SIGINFO;
    } else {
        action.sa_handler = handler;
    }
    action.sa_flags = flags;
    if (sigaction(signal, &action, NULL) != 0) _exit(20);
}

static int setHandling(const char* handling) {
    if (strcmp(handling, "default") == 0 || strcmp(handling, "ignored") == 0) {
        void (*action)(int) = handling[0] == 'd' ? SIG_DFL : SIG_IGN;
        for (int i = 0; i < kWatched; ++i) set(watched[i], action, NULL, 0, 0);
        return 0;
    }
    if (strcmp(handling, "handlers") != 0) return -1;
    stack_t stack;
    memset(&stack, 0, sizeof stack);
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    if (sigaltstack(&stack, NULL) != 0) _exit(20);
    set(SIGINT, plainHandler, NULL, SA_ONSTACK, SIGUSR1);
    set(SIGTERM, NULL, infoHandler, SA_RESTART, SIGHUP);
    set(SIGHUP, SIG_IGN, NULL, 0, 0);
    set(SIGXFSZ, SIG_DFL, NULL, 0, 0);
    set(SIGPIPE, plainHandler, NULL, SA_RESETHAND, 0);
    return 0;
}

/* What differs between the action the host set and the one in force now, field by field. */
static void compareActions(char* out, size_t size) {
    size_t at = 0;
    out[0] = '\0';
    for (int i = 0; i < kWatched; ++i) {
        struct sigaction now;
        memset(&now, 0, sizeof now);
        if (sigaction(watched[i], NULL, &now) != 0) _exit(20);
        const int handler = memcmp(&now.sa_handler, &before[i].sa_handler, sizeof now.sa_handler);
        const int flags = now.sa_flags != before[i].sa_flags;
        int mask = 0;
        for (int n = 1; n < NSIG; ++n)
            mask |= sigismember(&now.sa_mask, n) != sigismember(&before[i].sa_mask, n);
        if (handler == 0 && !flags && !mask) continue;
        at += (size_t)snprintf(out + at, size - at, " %s:%s%s%s", strsignal(watched[i]),
                               handler != 0 ? " handler" : "", flags ? " flags" : "",
                               mask ? " mask" : "");
        if (at >= size) return;
    }
}

static kessvoParseExtractFile_fn extract;
static int64_t opened;

struct Started {
    int64_t index;
    char target[4096];
};

static void* extractOnThread(void* argument) {
    struct Started* started = argument;
    char line[64];
    snprintf(line, sizeof line, "extracted %lld",
             (long long)extract(opened, started->index, TEXT(started->target)));
    free(started);
    say(line);
    return NULL;
}

static int64_t login(const char* url, const char* providerData, char** account) {
    const int64_t session = ((kessvoNewSession_fn)bound("kessvoNewSession"))(
        TEXT(url), TEXT(providerData), TEXT(account[0]), TEXT(account[1]), TEXT(account[2]));
    if (session == 0 || ((kessvoLogin_fn)bound("kessvoLogin"))(session) != 1) _exit(23);
    return session;
}

int main(int argc, char** argv) {
    if (argc != 12 || setHandling(argv[2]) != 0) {
        fprintf(stderr,
                "usage: signal_host LIBRARY default|ignored|handlers CA_FILE URL PROVIDER_DATA "
                "SENDER PASSWORD IDENTITY READER PASSWORD IDENTITY\n");
        return 2;
    }
    if (fcntl(3, F_GETFD) != -1) reportFd = 3;
    for (int i = 0; i < kWatched; ++i)
        if (sigaction(watched[i], NULL, &before[i]) != 0) return 20;

    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 22;
    }
    ((kessvoSetSingleByteEncoded_fn)bound("kessvoSetSingleByteEncoded"))(1);
    ((kessvoSetCACertFile_fn)bound("kessvoSetCACertFile"))(TEXT(argv[3]));
    const char* providerData = readWhole(argv[5]);
    const int64_t sender = login(argv[4], providerData, argv + 6);
    const int64_t reader = login(argv[4], providerData, argv + 9);
    const kessvoComposeVelmo_fn compose = (kessvoComposeVelmo_fn)bound("kessvoComposeVelmo");
    const kessvoComposeTarvel_fn invoice = (kessvoComposeTarvel_fn)bound("kessvoComposeTarvel");
    const kessvoDecryptContainer_fn decrypt =
        (kessvoDecryptContainer_fn)bound("kessvoDecryptContainer");
    const kessvoCleanup_fn cleanup = (kessvoCleanup_fn)bound("kessvoCleanup");
    extract = (kessvoParseExtractFile_fn)bound("kessvoParseExtractFile");
    say("ready");

    char command[8192];
    size_t length = 0;
    for (;;) {
        /* One byte at a time, so that "read" takes exactly the byte meant for it. */
        char c = 0;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return 0;
        if (c != '\n') {
            if (length < sizeof command - 1) command[length++] = c;
            continue;
        }
        command[length] = '\0';
        if (length == 0) continue;
        length = 0;
        char* fields[4] = {command, NULL, NULL, NULL};
        for (int i = 1; i < 4; ++i) {
            char* tab = fields[i - 1] ? strchr(fields[i - 1], '\t') : NULL;
            if (tab == NULL) break;
            *tab = '\0';
            fields[i] = tab + 1;
        }
        char line[1024];
        const int signedInvoice = strcmp(fields[0], "invoice") == 0;
        if ((signedInvoice || strcmp(fields[0], "compose") == 0) && fields[3] != NULL) {
            char list[4200];
            snprintf(list, sizeof list, "{\"%s\":{}}", fields[2]);
            const int64_t op = (signedInvoice ? invoice : compose)(
                sender, TEXT(fields[1]), TEXT(list), TEXT("<p>Grüße</p>"), TEXT(fields[3]),
                TEXT("Signale"), TEXT("Alice"), TEXT(""), 7);
            if (op != 0) cleanup(op);
            say(op != 0 ? "composed 1" : "composed 0");
        } else if (strcmp(fields[0], "open") == 0 && fields[1] != NULL) {
            opened = decrypt(reader, TEXT(fields[1]));
            say(opened != 0 ? "opened 1" : "opened 0");
        } else if (strcmp(fields[0], "extract") == 0 && fields[2] != NULL) {
            snprintf(line, sizeof line, "extracted %lld",
                     (long long)extract(opened, atoll(fields[1]), TEXT(fields[2])));
            say(line);
        } else if (strcmp(fields[0], "start") == 0 && fields[2] != NULL) {
            struct Started* started = calloc(1, sizeof *started);
            if (started == NULL) return 24;
            started->index = atoll(fields[1]);
            snprintf(started->target, sizeof started->target, "%s", fields[2]);
            pthread_t thread;
            if (pthread_create(&thread, NULL, extractOnThread, started) != 0) return 24;
            pthread_detach(thread);
            say("started");
        } else if (strcmp(fields[0], "fork") == 0) {
            const pid_t child = fork();
            if (child < 0) return 25;
            if (child == 0) {
                for (;;) pause();
            }
            snprintf(line, sizeof line, "child %d", (int)child);
            say(line);
            int status = 0;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFSIGNALED(status))
                snprintf(line, sizeof line, "child ended by signal %d", WTERMSIG(status));
            else
                snprintf(line, sizeof line, "child exited %d", WEXITSTATUS(status));
            say(line);
        } else if (strcmp(fields[0], "close") == 0) {
            snprintf(line, sizeof line, "closed %lld", (long long)cleanup(opened));
            say(line);
        } else if (strcmp(fields[0], "actions") == 0) {
            char changed[900];
            compareActions(changed, sizeof changed);
            snprintf(line, sizeof line, "actions %s%s", changed[0] ? "changed" : "kept", changed);
            say(line);
        } else if (strcmp(fields[0], "read") == 0) {
            say("reading");
            const ssize_t n = read(STDIN_FILENO, &c, 1);
            snprintf(line, sizeof line, "read %s",
                     n < 0 && errno == EINTR ? "EINTR"
                     : n == 1                ? "1"
                                             : "failed");
            say(line);
        } else if (strcmp(fields[0], "quit") == 0) {
            return 0;
        } else {
            say("unknown command");
        }
    }
}
