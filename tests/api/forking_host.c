/*
 * A threaded host of libkessvo2.so in C that forks while its threads are in calls, as a server
 * that starts workers does. It uses the library through dlopen and the exported names only,
 * with texts as UTF-8 bytes. The first argument says what it does:
 *
 *   forking_host table LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER PASSWORD IDENTITY
 *                   READER PASSWORD IDENTITY ATTACHMENT FOLDER PARENT CHILDREN
 *       The sender composes ATTACHMENT into FOLDER/c.kvc for the reader, who logs in and opens
 *       it. Then three threads of the host call, over and over, the export class PARENT on
 *       objects of their own: "getters" (kessvoGetUsername and kessvoGetCredits on a session),
 *       "login" (kessvoLogin on a session) or "extract" (kessvoParseExtractFile of an opened
 *       container of their own to a file of their own). Meanwhile the main thread forks CHILDREN
 *       children, one after the other. Each child, given CHILD_SECONDS in all (SIGALRM ends it),
 *       calls a getter on the reader's session, makes a session and asks it its user (none yet:
 *       66), logs the reader in again, and extracts the attachment from the reader's opened
 * container: "children N ok K hung H failed F" (H ended by the alarm, F with a wrong answer, the
 *       first such as "first failure STEP").
 *
 *   forking_host pool LIBRARY CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY PORT
 *       The host logs in (a kept connection to the provider at PORT), forks a child that logs
 *       in on the same session while the parent waits, then logs in again itself:
 *       "child R parent R kept K new N": K 1 when every connection the host held to PORT before
 *       the child is still its own after its second login, N the connections to PORT it holds
 *       afterwards that it did not hold before (a connection the child spoke on is broken for
 *       the parent, which then connects anew).
 *
 * Exit codes: 0 done, 2 bad arguments, 20 and up a failure of the host itself.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_library.h"

enum { kThreads = 3, kChildSeconds = 20, kMostSockets = 64 };

static void openLibraryTrusting(const char* path, const char* caFile) {
    openLibrary(path);
    CALL(kessvoSetCACertFile)(TEXT(caFile));
}

static const char* url;
static const char* providerData;

/* account: user, password, identity file. */
static int64_t session(char** account) {
    return CALL(kessvoNewSession)(TEXT(url), TEXT(providerData), TEXT(account[0]), TEXT(account[1]),
                                  TEXT(account[2]));
}

static int64_t loggedIn(char** account) {
    const int64_t s = session(account);
    if (s == 0 || CALL(kessvoLogin)(s) != 1) _exit(24);
    return s;
}

/* ---- table -------------------------------------------------------------------------------- */

static atomic_int stopCalling;
static const char* parentKind;
static char** reader;
static const char* container;
static const char* folder;

static void* callOverAndOver(void* numberAsPointer) {
    const int number = (int)(intptr_t)numberAsPointer;
    const int64_t own = session(reader);
    if (own == 0) _exit(25);
    int64_t opened = 0;
    char target[4200];
    snprintf(target, sizeof target, "%s/thread-%d", folder, number);
    if (CALL(kessvoLogin)(own) != 1) _exit(26);
    if (strcmp(parentKind, "extract") == 0) {
        opened = CALL(kessvoDecryptContainer)(own, TEXT(container));
        if (opened == 0) _exit(27);
    }
    while (!atomic_load(&stopCalling)) {
        if (strcmp(parentKind, "getters") == 0) {
            CALL(kessvoGetUsername)(own);
            CALL(kessvoGetCredits)(own);
        } else if (strcmp(parentKind, "login") == 0) {
            CALL(kessvoLogin)(own);
        } else {
            CALL(kessvoParseExtractFile)(opened, 2, TEXT(target));
        }
        CALL(kessvoLastError)();
    }
    return NULL;
}

/* The child's calls; the number of the first that answered wrong, 0 when all were right. */
static int childCalls(int64_t readerSession, int64_t readerOpened, int child) {
    alarm(kChildSeconds);
    if (strcmp((const char*)CALL(kessvoGetUsername)(readerSession), reader[0]) != 0) return 1;
    /* A session that is not logged in has no user name to tell yet (66). */
    const int64_t fresh = session(reader);
    if (fresh == 0 || *(const char*)CALL(kessvoGetUsername)(fresh) != '\0' ||
        CALL(kessvoLastError)() != 66)
        return 2;
    if (CALL(kessvoLogin)(readerSession) != 1) return 3;
    char target[4200];
    snprintf(target, sizeof target, "%s/child-%d", folder, child);
    if (CALL(kessvoParseExtractFile)(readerOpened, 2, TEXT(target)) != 1) return 4;
    struct stat st;
    if (stat(target, &st) != 0 || st.st_size == 0) return 5;
    unlink(target);
    return 0;
}

static int table(char** argv) {
    openLibraryTrusting(argv[0], argv[1]);
    url = argv[2];
    providerData = readWhole(argv[3]);
    reader = argv + 7;
    folder = argv[11];
    parentKind = argv[12];
    const int children = atoi(argv[13]);
    if (strcmp(parentKind, "getters") != 0 && strcmp(parentKind, "login") != 0 &&
        strcmp(parentKind, "extract") != 0)
        return 2;

    static char path[4200], files[4200];
    snprintf(path, sizeof path, "%s/c.kvc", folder);
    container = path;
    snprintf(files, sizeof files, "{\"%s\":{}}", argv[10]);
    const int64_t sender = loggedIn(argv + 4);
    const int64_t composed = CALL(kessvoComposeVelmo)(
        sender, TEXT(container), TEXT(files), TEXT("<p>Grüße</p>"), TEXT("bob@example.com"),
        TEXT("Gabel € 叉"), TEXT("Alice"), TEXT(""), 7);
    if (composed == 0) return 30;
    const int64_t readerSession = loggedIn(reader);
    const int64_t readerOpened = CALL(kessvoDecryptContainer)(readerSession, TEXT(container));
    if (readerOpened == 0) return 31;

    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&threads[i], NULL, callOverAndOver, (void*)(intptr_t)i) != 0) return 32;
    int ok = 0, hung = 0, failed = 0, firstFailure = 0;
    for (int i = 0; i < children; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            const int step = childCalls(readerSession, readerOpened, i);
            if (step != 0)
                fprintf(stderr, "child %d: step %d failed with %lld\n", i, step,
                        (long long)CALL(kessvoLastError)());
            _exit(step);
        }
        if (child < 0) return 33;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            ++ok;
        } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
            ++hung;
        } else {
            ++failed;
            if (firstFailure == 0)
                firstFailure = WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        }
    }
    atomic_store(&stopCalling, 1);
    for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
    printf("children %d ok %d hung %d failed %d\n", children, ok, hung, failed);
    if (firstFailure != 0) printf("first failure %d\n", firstFailure);
    return 0;
}

/* ---- pool --------------------------------------------------------------------------------- */

/* The inodes of the sockets connected to 127.0.0.1:port; their number. */
static int socketsTo(int port, ino_t* inodes) {
    int count = 0;
    DIR* fds = opendir("/proc/self/fd");
    if (fds == NULL) _exit(40);
    for (struct dirent* e; (e = readdir(fds)) != NULL;) {
        const int fd = atoi(e->d_name);
        if (e->d_name[0] == '.' || fd == dirfd(fds)) continue;
        struct stat st;
        struct sockaddr_in peer;
        socklen_t length = sizeof peer;
        if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
        if (getpeername(fd, (struct sockaddr*)&peer, &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        if (count < kMostSockets) inodes[count++] = st.st_ino;
    }
    closedir(fds);
    return count;
}

static int held(const ino_t* inodes, int count, ino_t inode) {
    for (int i = 0; i < count; ++i)
        if (inodes[i] == inode) return 1;
    return 0;
}

static int pool(char** argv) {
    openLibraryTrusting(argv[0], argv[1]);
    url = argv[2];
    providerData = readWhole(argv[3]);
    const int port = atoi(argv[7]);
    const int64_t s = loggedIn(argv + 4);
    ino_t before[kMostSockets], after[kMostSockets];
    const int heldBefore = socketsTo(port, before);
    if (heldBefore == 0) return 41;

    const pid_t child = fork();
    if (child == 0) {
        alarm(kChildSeconds);
        _exit(CALL(kessvoLogin)(s) == 1 ? 0 : 1);
    }
    if (child < 0) return 42;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int64_t again = CALL(kessvoLogin)(s);
    const int heldAfter = socketsTo(port, after);
    int kept = 1, fresh = 0;
    for (int i = 0; i < heldBefore; ++i) kept &= held(after, heldAfter, before[i]);
    for (int i = 0; i < heldAfter; ++i) fresh += !held(before, heldBefore, after[i]);
    printf("child %d parent %lld kept %d new %d\n", WIFEXITED(status) && WEXITSTATUS(status) == 0,
           (long long)again, kept, fresh);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 16 && strcmp(argv[1], "table") == 0) return table(argv + 2);
    if (argc == 10 && strcmp(argv[1], "pool") == 0) return pool(argv + 2);
    fprintf(stderr,
            "usage: forking_host table LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER PASSWORD "
            "IDENTITY READER PASSWORD IDENTITY ATTACHMENT FOLDER PARENT CHILDREN | pool LIBRARY "
            "CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY PORT\n");
    return 2;
}
