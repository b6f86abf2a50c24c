/*
 * A host program of libkessvo2.so written in C, as a service that runs commands would be: it
 * starts programs of its own (fork and exec) while the library works, handles SIGPIPE itself,
 * and may change its working folder after it loaded the library. It uses the library through
 * dlopen and the exported names only. The first argument says what it does:
 *
 *   guest_host list
 *       What a started program holds: a line "fd N KIND" for every open descriptor but 0, 1 and
 *       2, where KIND is "unix-pair" for an unnamed Unix stream socket whose other end was made by
 *       the parent process (a socket pair of the parent's), "socket FAMILY" for another socket,
 *       "pipe", or "file PATH".
 *
 *   guest_host descriptors LIBRARY CA_FILE URL PROVIDER_DATA_FILE
 *                          SENDER PASSWORD IDENTITY READER PASSWORD IDENTITY
 *                          ATTACHMENT CONTAINER TARGET
 *       The sender composes ATTACHMENT into CONTAINER for the reader, who opens it and extracts
 *       part 2 to TARGET. At every progress report of the library (inside the call, on its
 *       thread), from a thread of its own while the extraction runs, and after every call, the
 *       host starts "guest_host list" and writes each distinct line of it that names a
 *       descriptor the host did not hold before it loaded the library, as "during compose: fd 7
 *       socket inet" or "after extract: ...". Then "composed R",
 *       "opened R", "extracted R" (R 1 or 0) and "listed N during" (how many programs it started
 *       inside calls).
 *
 *   guest_host sigpipe LIBRARY CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY
 *       A handler counts SIGPIPE. While a thread of the host writes to a pipe whose reader is
 *       closed, over and over, the library makes its first connection (a login). Then
 *       "writes W signals S changes C": W writes failed with EPIPE, S SIGPIPEs reached the
 *       handler, C times code other than the host's set an action for SIGPIPE (this program
 *       exports sigaction and signal, so the libraries' calls come here first).
 *
 *   guest_host crypto LIBRARY FOLDER [FROM TO]...
 *       Opens LIBRARY by the name given (a relative one, say), renames each FROM to TO in turn
 *       (an install folder moved away, a "current" link switched to another release), changes its
 *       working folder to FOLDER and asks for the SHA-256 of "abc", which needs the crypto
 *       library: "HASH CODE".
 *
 *   guest_host exitlog LIBRARY LOG
 *       As a daemon does after it loaded its libraries: opens LIBRARY, asks for a hash (the
 *       crypto library is loaded), closes every descriptor above 2 and opens LOG at the lowest
 *       free number, writes "first" and "last" lines there through a buffered stream and ends
 *       with exit(0), which flushes the stream.
 *
 *   guest_host fewfiles LIBRARY
 *       Closes every descriptor above 2 and allows the process five (RLIMIT_NOFILE), opens
 *       LIBRARY and asks for a hash, counting the open descriptors before and after, then opens
 *       a file of its own: "before B after A hash CODE own OPENED" (OPENED 1 or 0).
 *
 *   guest_host fewerfiles LIBRARY
 *       The same with four allowed at first (five at most): after the first hash it raises the
 *       limit to five and asks again: "before B after A hash CODE then CODE own OPENED".
 *
 *   guest_host swap LIBRARY FOLDER OTHER MOST
 *       Opens LIBRARY (in FOLDER), then a thread of its own exchanges FOLDER with OTHER
 *       (renameat2 with RENAME_EXCHANGE) over and over while the host asks for a hash until it
 *       is not 75, at most MOST times, each time after another exchange; the folders are put back
 *       as they were at the end:
 *       "hash CODE tries N".
 *
 *   With KV_HOST_LOG set, crypto and swap have the library log its failures to that file.
 *
 *   guest_host closed LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER PASSWORD IDENTITY
 *                     READER PASSWORD IDENTITY SMALL BIG CONTAINER NUMBERS [HOST_FILE]
 *       A daemon that closed its standard numbers NUMBERS ("1", "012") before it logged in: the
 *       sender composes SMALL and BIG into CONTAINER for the reader, who opens it. With
 *       HOST_FILE, the host puts that file (made anew) at number 1 (dup2) at the first progress
 *       report of the opening, inside the call. Each of the two parts is then extracted to the
 *       names of each closed number (/dev/stdout, /dev/fd/1, /proc/self/fd/1 for 1; /dev/stdin
 *       and /dev/stderr with their /dev/fd and /proc/self/fd names for 0 and 2), every call given
 *       CALL_SECONDS (SIGALRM ends the host after that). Its lines, written to a copy of its
 *       standard output made before closing: "composed R opened R kept K" (K 1 when number 1
 *       still holds HOST_FILE after the opening, else 0), then per call "TARGET NAME: RESULT
 *       ERROR closed C queued Q": C the closed numbers still closed after the call (digits, "-"
 *       for none), Q the bytes waiting to be read in all of the process's Unix sockets.
 *
 *   guest_host fork LIBRARY
 *       Three threads of the host call kessvoLastError and kessvoVersion over and over while the
 *       main thread forks 40 children, one after the other. Each child closes 1, calls both
 *       exports (alarm(2) ends it if a call does not return) and opens /dev/null, which must take
 *       1 again: "children C returned R reopened O" (R children whose calls returned, O of them
 *       whose open took 1).
 *
 *   guest_host fewnumbers LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER PASSWORD IDENTITY
 *                         READER PASSWORD IDENTITY ATTACHMENT CONTAINER TARGET LIMIT
 *       The sender composes ATTACHMENT into CONTAINER. Then the host closes 0, 1 and 2 and allows
 *       itself LIMIT descriptors (RLIMIT_NOFILE), the reader logs in, opens the container and
 *       extracts part 1 to TARGET, each call given CALL_SECONDS: "login R opened R extracted R
 *       error E" on a copy of its standard output made before.
 *
 *   guest_host relogin LIBRARY CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY LOG
 *       A daemon: logs in, then closes every descriptor (0, 1, 2 and the library's), opens LOG
 *       (at 0), opens /dev/null at 1 to 6, and logs in again twice, each given CALL_SECONDS. It
 *       writes to LOG "login R R" and "kept K" (K: how many of 1 to 6 still hold /dev/null).
 *
 *   guest_host names LIBRARY [LIBRARY...]
 *       Opens each LIBRARY (copies in other folders), asks each for a hash (each loads its crypto
 *       library), then writes "hash CODE" for each and a line "loaded NAME" for every object
 *       dl_iterate_phdr lists whose name ends in "libcryptoc.so", and "named NAME" for the
 *       name dladdr gives for an address inside it.
 *
 *   guest_host nounshare LIBRARY LOG
 *       Allowed four descriptors with 0, 1 and 2 open (one to spare), and refused unshare by a
 *       seccomp filter (EPERM), the host has the library log to LOG and asks for a hash: "hash
 *       CODE" (the crypto library cannot be reached; the log says why).
 *
 *   guest_host preloaded LIBRARY CRYPTO FOLDER UNSHARE
 *       Moves to the working folder FOLDER, refuses itself unshare (as nounshare) when UNSHARE is
 *       "refused", opens the crypto library CRYPTO itself by the name given (its path, a link,
 *       "./libcryptoc.so"), then LIBRARY, and asks for a hash: "hash CODE", then the lines of
 *       names for the crypto libraries loaded.
 *
 *   guest_host lownumbers LIBRARY CRYPTO FILE FOLDER
 *       Opens LIBRARY and the crypto library CRYPTO, closes 0, 1 and 2 and, on a copy of its
 *       standard output made before, writes for each call that reads or writes files
 *       (cryptoHashOfFile and the crypto library's ccFileHash of FILE, ccEncryptFile of FILE to
 *       FOLDER/enc, ccDecryptFile of that to FOLDER/dec) "NAME CODE low NUMBERS": NUMBERS the
 *       numbers below 3 read or written through during the call ("-" for none; this program
 *       exports read and write, so the libraries' calls come here first). Then "closed C own N":
 *       C the standard numbers still closed, N the number its own open of /dev/null took.
 *
 *   guest_host exitlogin LIBRARY CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY WHEN
 *       A host with an exit handler that logs in once more: registered before it loads the
 *       library (WHEN "before") or after its first login ("after"). It logs in, writes "main
 *       login 1" and returns from main; the handler makes a new session, logs in, asks for a hash
 *       and the version and writes "exit login R hash HASH CODE version VERSION".
 *
 * Exit codes: 0 done, 2 bad arguments, 20 and up a failure of the host itself.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cryptoc.h"
#include "host_library.h"

static int64_t login(const char* url, const char* providerData, char** account) {
    const int64_t session = ((kessvoNewSession_fn)bound("kessvoNewSession"))(
        TEXT(url), TEXT(providerData), TEXT(account[0]), TEXT(account[1]), TEXT(account[2]));
    if (session == 0 || ((kessvoLogin_fn)bound("kessvoLogin"))(session) != 1) _exit(24);
    return session;
}

/* ---- list --------------------------------------------------------------------------------- */

static const char* familyName(int family) {
    switch (family) {
        case AF_UNIX:
            return "unix";
        case AF_INET:
            return "inet";
        case AF_INET6:
            return "inet6";
        case AF_NETLINK:
            return "netlink";
        default:
            return "other";
    }
}

/* An unnamed Unix stream socket whose other end the parent made (socketpair records the maker). */
static int isParentsPair(int fd) {
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) return 0;
    struct sockaddr_un own;
    size = sizeof own;
    if (getsockname(fd, (struct sockaddr*)&own, &size) != 0 || size != sizeof(sa_family_t))
        return 0;
    struct ucred peer;
    size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == getppid();
}

static int list(void) {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == NULL) return 20;
    struct dirent* entry;
    while ((entry = readdir(folder)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        const int fd = atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(folder)) continue;
        struct stat st;
        if (fstat(fd, &st) != 0) continue;
        if (S_ISSOCK(st.st_mode)) {
            int family = -1;
            socklen_t size = sizeof family;
            getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size);
            if (family == AF_UNIX && isParentsPair(fd))
                printf("fd %d unix-pair\n", fd);
            else
                printf("fd %d socket %s\n", fd, familyName(family));
        } else if (S_ISFIFO(st.st_mode)) {
            printf("fd %d pipe\n", fd);
        } else {
            char path[64], target[4096];
            snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
            const ssize_t n = readlink(path, target, sizeof target - 1);
            target[n > 0 ? n : 0] = '\0';
            printf("fd %d file %s\n", fd, target);
        }
    }
    closedir(folder);
    return 0;
}

/* ---- descriptors -------------------------------------------------------------------------- */

enum { kMostDescriptors = 4096, kMostLines = 256 };
/* Descriptors the host held, without close-on-exec, before it loaded the library. */
static char heldBefore[kMostDescriptors];
static const char* phase = "";
static char seen[kMostLines][160];
static int seenCount;
static int listedDuring;

static void noteHeldDescriptors(void) {
    for (int fd = 0; fd < kMostDescriptors; ++fd) {
        const int flags = fcntl(fd, F_GETFD);
        heldBefore[fd] = flags >= 0 && (flags & FD_CLOEXEC) == 0;
    }
}

static pthread_mutex_t listing = PTHREAD_MUTEX_INITIALIZER;

/* Starts "guest_host list" and writes the lines about descriptors the host did not hold; one
 * thread at a time. */
static void listChild(const char* when) {
    pthread_mutex_lock(&listing);
    if (strcmp(when, "during") == 0) ++listedDuring;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) _exit(25);
    const pid_t child = fork();
    if (child < 0) _exit(25);
    if (child == 0) {
        if (dup2(out[1], STDOUT_FILENO) < 0) _exit(126);
        char* const argv[] = {"guest_host", "list", NULL};
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    close(out[1]);
    char text[16384];
    size_t length = 0;
    ssize_t n;
    while ((n = read(out[0], text + length, sizeof text - 1 - length)) > 0 ||
           (n < 0 && errno == EINTR))
        if (n > 0) length += (size_t)n;
    text[length] = '\0';
    close(out[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(26);
    for (char* line = strtok(text, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        const int fd = atoi(line + 3);
        if (fd >= 0 && fd < kMostDescriptors && heldBefore[fd]) continue;
        char said[160];
        snprintf(said, sizeof said, "%s %s: %s", when, phase, line);
        int known = 0;
        for (int i = 0; i < seenCount && !known; ++i) known = strcmp(seen[i], said) == 0;
        if (known || seenCount == kMostLines) continue;
        snprintf(seen[seenCount++], sizeof seen[0], "%s", said);
        printf("%s\n", said);
    }
    fflush(stdout);
    pthread_mutex_unlock(&listing);
}

static int64_t onBegin(void) {
    listChild("during");
    return 1;
}
static void onPercent(int64_t context, int64_t percent) {
    (void)context;
    (void)percent;
    listChild("during");
}
static void onStatus(int64_t context, const char16_t* text) {
    (void)context;
    (void)text;
}
static void onEnd(int64_t context) {
    (void)context;
}
static const ProgressCallbacks progress = {onBegin, onPercent, onStatus, onEnd};

static atomic_int extracting;

static void* listWhileExtracting(void* unused) {
    (void)unused;
    do {
        listChild("during");
    } while (atomic_load(&extracting));
    return NULL;
}

static int descriptors(char** argv) {
    noteHeldDescriptors();
    openLibrary(argv[0]);
    ((kessvoSetCACertFile_fn)bound("kessvoSetCACertFile"))(TEXT(argv[1]));
    const char* providerData = readWhole(argv[3]);
    const kessvoSetProgressCallbacks_fn setProgress =
        (kessvoSetProgressCallbacks_fn)bound("kessvoSetProgressCallbacks");
    phase = "login";
    const int64_t sender = login(argv[2], providerData, argv + 4);
    const int64_t reader = login(argv[2], providerData, argv + 7);
    listChild("after");
    setProgress(sender, &progress);
    setProgress(reader, &progress);

    phase = "compose";
    char files[4200];
    snprintf(files, sizeof files, "{\"%s\":{}}", argv[10]);
    const int64_t composed = ((kessvoComposeVelmo_fn)bound("kessvoComposeVelmo"))(
        sender, TEXT(argv[11]), TEXT(files), TEXT("<p>Grüße</p>"), TEXT("bob@example.com"),
        TEXT("Nachfahren"), TEXT("Alice"), TEXT(""), 7);
    listChild("after");
    if (composed != 0) ((kessvoCleanup_fn)bound("kessvoCleanup"))(composed);

    phase = "open";
    const int64_t opened =
        ((kessvoDecryptContainer_fn)bound("kessvoDecryptContainer"))(reader, TEXT(argv[11]));
    listChild("after");

    /* Extracting reports no progress: a thread of the host starts the programs meanwhile. */
    phase = "extract";
    atomic_store(&extracting, 1);
    pthread_t lister;
    if (pthread_create(&lister, NULL, listWhileExtracting, NULL) != 0) _exit(25);
    int64_t extracted = 0;
    if (opened != 0)
        extracted =
            ((kessvoParseExtractFile_fn)bound("kessvoParseExtractFile"))(opened, 2, TEXT(argv[12]));
    atomic_store(&extracting, 0);
    pthread_join(lister, NULL);
    listChild("after");
    printf("composed %d\nopened %d\nextracted %lld\nlisted %d during\n", composed != 0, opened != 0,
           (long long)extracted, listedDuring);
    return 0;
}

/* ---- sigpipe ------------------------------------------------------------------------------ */

static atomic_long sigpipes;
static atomic_long changes;
static atomic_int hostSetting;
static atomic_int stopWriting;

/* Exported (the build hides symbols by default), so that every library's calls arrive here. */
#define EXPORTED __attribute__((visibility("default")))

EXPORTED int sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    static int (*next)(int, const struct sigaction*, struct sigaction*);
    if (next == NULL)
        next =
            (int (*)(int, const struct sigaction*, struct sigaction*))dlsym(RTLD_NEXT, "sigaction");
    if (signal == SIGPIPE && action != NULL && !atomic_load(&hostSetting))
        atomic_fetch_add(&changes, 1);
    return next(signal, action, old);
}

EXPORTED sighandler_t signal(int number, sighandler_t handler) {
    static sighandler_t (*next)(int, sighandler_t);
    if (next == NULL) next = (sighandler_t(*)(int, sighandler_t))dlsym(RTLD_NEXT, "signal");
    if (number == SIGPIPE && !atomic_load(&hostSetting)) atomic_fetch_add(&changes, 1);
    return next(number, handler);
}

static void onSigpipe(int number) {
    (void)number;
    atomic_fetch_add(&sigpipes, 1);
}

static void* writeWithoutReader(void* argument) {
    long* writes = argument;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) _exit(27);
    close(ends[0]);
    while (!atomic_load(&stopWriting))
        if (write(ends[1], "x", 1) < 0 && errno == EPIPE) ++*writes;
    close(ends[1]);
    return NULL;
}

static int sigpipe(char** argv) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = onSigpipe;
    action.sa_flags = SA_RESTART;
    atomic_store(&hostSetting, 1);
    if (sigaction(SIGPIPE, &action, NULL) != 0) return 20;
    atomic_store(&hostSetting, 0);

    openLibrary(argv[0]);
    ((kessvoSetCACertFile_fn)bound("kessvoSetCACertFile"))(TEXT(argv[1]));
    const char* providerData = readWhole(argv[3]);
    long writes = 0;
    pthread_t writer;
    if (pthread_create(&writer, NULL, writeWithoutReader, &writes) != 0) return 28;
    /* The writer is under way before the first connection starts. */
    while (atomic_load(&sigpipes) == 0) sched_yield();
    login(argv[2], providerData, argv + 4);
    atomic_store(&stopWriting, 1);
    pthread_join(writer, NULL);
    printf("writes %ld signals %ld changes %ld\n", writes, atomic_load(&sigpipes),
           atomic_load(&changes));
    return 0;
}

/* ---- crypto ------------------------------------------------------------------------------- */

/* With KV_HOST_LOG set, the library logs its failures to that file. */
static void logWhereAsked(void) {
    const char* log = getenv("KV_HOST_LOG");
    if (log == NULL || *log == '\0') return;
    ((kessvoSetLogLevel_fn)bound("kessvoSetLogLevel"))(1);
    ((kessvoSetLogFilePath_fn)bound("kessvoSetLogFilePath"))(TEXT(log));
}

static int crypto(int argc, char** argv) {
    openLibrary(argv[0]);
    logWhereAsked();
    for (int i = 2; i + 1 < argc; i += 2)
        if (rename(argv[i], argv[i + 1]) != 0) return 30;
    if (chdir(argv[1]) != 0) return 29;
    const char* hash = (const char*)((cryptoHashOfString_fn)bound("cryptoHashOfString"))(
        TEXT("sha-256"), TEXT("abc"));
    printf("%s %lld\n", hash, (long long)((kessvoLastError_fn)bound("kessvoLastError"))());
    return 0;
}

/* ---- exitlog and fewfiles ----------------------------------------------------------------- */

static void closeAbove2(void) {
    for (int fd = 3; fd < kMostDescriptors; ++fd) close(fd);
}

static int64_t hashAbc(void) {
    ((cryptoHashOfString_fn)bound("cryptoHashOfString"))(TEXT("sha-256"), TEXT("abc"));
    return ((kessvoLastError_fn)bound("kessvoLastError"))();
}

static int exitlog(char** argv) {
    openLibrary(argv[0]);
    if (hashAbc() != 0) return 31;
    closeAbove2();
    FILE* log = fopen(argv[1], "w");
    if (log == NULL) return 32;
    setvbuf(log, NULL, _IOFBF, 4096);
    fprintf(log, "first\n");
    fflush(log);
    fprintf(log, "last\n");
    exit(0);
}

/* The open descriptors, the listing's own left out; -1 when they cannot be listed. */
static int openDescriptors(void) {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == NULL) return -1;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(folder)) != NULL)
        if (entry->d_name[0] != '.' && atoi(entry->d_name) != dirfd(folder)) ++count;
    closedir(folder);
    return count;
}

static int fewfiles(char** argv, int tight) {
    closeAbove2();
    const struct rlimit few = {tight ? 4 : 5, 5};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 33;
    const int before = openDescriptors();
    openLibrary(argv[0]);
    const int64_t code = hashAbc();
    const int after = openDescriptors();
    printf("before %d after %d hash %lld", before, after, (long long)code);
    if (tight) {
        const struct rlimit more = {5, 5};
        if (setrlimit(RLIMIT_NOFILE, &more) != 0) return 33;
        printf(" then %lld", (long long)hashAbc());
    }
    const int own = open("/dev/null", O_RDONLY | O_CLOEXEC);
    printf(" own %d\n", own >= 0);
    return 0;
}

/* ---- swap --------------------------------------------------------------------------------- */

static const char* swapFolder;
static const char* swapOther;
static atomic_int stopSwapping;
static atomic_long swapsDone;

static void* exchangeFolders(void* unused) {
    (void)unused;
    while (!atomic_load(&stopSwapping))
        if (renameat2(AT_FDCWD, swapFolder, AT_FDCWD, swapOther, RENAME_EXCHANGE) == 0)
            atomic_fetch_add(&swapsDone, 1);
    return NULL;
}

static int swap(char** argv) {
    openLibrary(argv[0]);
    logWhereAsked();
    swapFolder = argv[1];
    swapOther = argv[2];
    const int most = atoi(argv[3]);
    pthread_t swapper;
    if (pthread_create(&swapper, NULL, exchangeFolders, NULL) != 0) return 34;
    while (atomic_load(&swapsDone) == 0) sched_yield();
    int tries = 0;
    int64_t code = 75;
    while (code == 75 && tries < most) {
        ++tries;
        const long before = atomic_load(&swapsDone);
        code = hashAbc();
        /* A busy machine may leave the swapper waiting between two exchanges for longer than many
         * tries take: each try sees the folders after another exchange. */
        while (code == 75 && atomic_load(&swapsDone) == before) sched_yield();
    }
    atomic_store(&stopSwapping, 1);
    pthread_join(swapper, NULL);
    if (atomic_load(&swapsDone) % 2 != 0 &&
        renameat2(AT_FDCWD, swapFolder, AT_FDCWD, swapOther, RENAME_EXCHANGE) != 0)
        return 35;
    printf("hash %lld tries %d\n", (long long)code, tries);
    return 0;
}

/* ---- closed ------------------------------------------------------------------------------- */

enum { kCallSeconds = 30 };
static const char* hostFile;
static atomic_int hostFilePut;
static ino_t hostFileInode;

static void putHostFile(void) {
    if (hostFile == NULL || atomic_exchange(&hostFilePut, 1)) return;
    const int fd = open(hostFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || dup2(fd, 1) != 1) _exit(36);
    hostFileInode = st.st_ino;
    /* With nothing of the library's at 1, the file may have landed there itself. */
    if (fd != 1) close(fd);
}

static int64_t putAtBegin(void) {
    putHostFile();
    return 1;
}
static void putAtPercent(int64_t context, int64_t percent) {
    (void)context;
    (void)percent;
    putHostFile();
}
static const ProgressCallbacks putting = {putAtBegin, putAtPercent, onStatus, onEnd};

/* Bytes waiting to be read in the process's Unix sockets. */
static long queuedInSockets(void) {
    long queued = 0;
    for (int fd = 0; fd < kMostDescriptors; ++fd) {
        struct stat st;
        int family = -1, waiting = 0;
        socklen_t size = sizeof family;
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) &&
            getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &size) == 0 && family == AF_UNIX &&
            ioctl(fd, FIONREAD, &waiting) == 0)
            queued += waiting;
    }
    return queued;
}

/* The index of the part named like the last component of `path` in the opened container, or 0. */
static int64_t partNamed(int64_t opened, const char* path) {
    const char* name = strrchr(path, '/') ? strrchr(path, '/') + 1 : path;
    const char* list = (const char*)((kessvoParseFileList_fn)bound("kessvoParseFileList"))(opened);
    for (const char* entry = list; entry != NULL && *entry != '\0';) {
        const char* tab = strchr(entry, '\t');
        const char* end = strchr(entry, '|');
        if (tab == NULL) break;
        const size_t length = strlen(name);
        if ((size_t)(strchr(tab + 1, '\t') - (tab + 1)) == length &&
            strncmp(tab + 1, name, length) == 0)
            return atoll(entry);
        entry = end != NULL ? end + 1 : NULL;
    }
    return 0;
}

static int closedNumbers(int argc, char** argv) {
    const int report = fcntl(1, F_DUPFD_CLOEXEC, 10);
    if (report < 0) return 37;
    const char* numbers = argv[13];
    hostFile = argc > 14 ? argv[14] : NULL;
    openLibrary(argv[0]);
    ((kessvoSetCACertFile_fn)bound("kessvoSetCACertFile"))(TEXT(argv[1]));
    const char* providerData = readWhole(argv[3]);
    for (const char* n = numbers; *n != '\0'; ++n) close(*n - '0');

    const int64_t sender = login(argv[2], providerData, argv + 4);
    char files[8400];
    snprintf(files, sizeof files, "{\"%s\":{},\"%s\":{}}", argv[10], argv[11]);
    const int64_t composed = ((kessvoComposeVelmo_fn)bound("kessvoComposeVelmo"))(
        sender, TEXT(argv[12]), TEXT(files), TEXT("<p>Grüße</p>"), TEXT("bob@example.com"),
        TEXT("Daemon"), TEXT("Alice"), TEXT(""), 7);
    if (composed != 0) ((kessvoCleanup_fn)bound("kessvoCleanup"))(composed);
    const int64_t reader = login(argv[2], providerData, argv + 7);
    ((kessvoSetProgressCallbacks_fn)bound("kessvoSetProgressCallbacks"))(reader, &putting);
    const int64_t opened =
        ((kessvoDecryptContainer_fn)bound("kessvoDecryptContainer"))(reader, TEXT(argv[12]));
    struct stat st;
    const int kept = hostFile != NULL && fstat(1, &st) == 0 && st.st_ino == hostFileInode;
    dprintf(report, "composed %d opened %d kept %d\n", composed != 0, opened != 0, kept);
    if (opened == 0) return 0;

    const char* parts[] = {argv[10], argv[11]};
    for (const char* n = numbers; *n != '\0'; ++n) {
        const int number = *n - '0';
        char byDev[32], byProc[32];
        snprintf(byDev, sizeof byDev, "/dev/fd/%d", number);
        snprintf(byProc, sizeof byProc, "/proc/self/fd/%d", number);
        const char* standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
        const char* targets[] = {standard[number], byDev, byProc};
        for (int t = 0; t < 3; ++t) {
            for (int p = 0; p < 2; ++p) {
                const int64_t index = partNamed(opened, parts[p]);
                alarm(kCallSeconds);
                const int64_t result = ((kessvoParseExtractFile_fn)bound("kessvoParseExtractFile"))(
                    opened, index, TEXT(targets[t]));
                alarm(0);
                const int64_t error = ((kessvoLastError_fn)bound("kessvoLastError"))();
                char closed[8] = "";
                size_t count = 0;
                for (const char* c = numbers; *c != '\0'; ++c)
                    if (fcntl(*c - '0', F_GETFD) < 0 && errno == EBADF) closed[count++] = *c;
                dprintf(report, "%s %s: %lld %lld closed %s queued %ld\n", targets[t],
                        strrchr(parts[p], '/') + 1, (long long)result, (long long)error,
                        count > 0 ? closed : "-", queuedInSockets());
            }
        }
    }
    return 0;
}

/* ---- fork --------------------------------------------------------------------------------- */

static atomic_int stopCalling;

static void* callOverAndOver(void* unused) {
    (void)unused;
    const kessvoLastError_fn lastError = (kessvoLastError_fn)bound("kessvoLastError");
    const kessvoVersion_fn version = (kessvoVersion_fn)bound("kessvoVersion");
    while (!atomic_load(&stopCalling)) {
        lastError();
        version();
    }
    return NULL;
}

static int forkWhileCalling(char** argv) {
    openLibrary(argv[0]);
    enum { kThreads = 3, kChildren = 40 };
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&threads[i], NULL, callOverAndOver, NULL) != 0) return 40;
    int returned = 0, reopened = 0;
    for (int i = 0; i < kChildren; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(2);
            close(1);
            ((kessvoLastError_fn)bound("kessvoLastError"))();
            ((kessvoVersion_fn)bound("kessvoVersion"))();
            ((kessvoLastError_fn)bound("kessvoLastError"))();
            _exit(open("/dev/null", O_WRONLY) == 1 ? 0 : 1);
        }
        if (child < 0) return 41;
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status)) {
            ++returned;
            reopened += WEXITSTATUS(status) == 0;
        }
    }
    atomic_store(&stopCalling, 1);
    for (int i = 0; i < kThreads; ++i) pthread_join(threads[i], NULL);
    printf("children %d returned %d reopened %d\n", kChildren, returned, reopened);
    return 0;
}

/* ---- fewnumbers --------------------------------------------------------------------------- */

static int fewNumbers(char** argv) {
    const int report = fcntl(1, F_DUPFD_CLOEXEC, 10);
    if (report < 0) return 42;
    openLibrary(argv[0]);
    ((kessvoSetCACertFile_fn)bound("kessvoSetCACertFile"))(TEXT(argv[1]));
    const char* providerData = readWhole(argv[3]);
    const int64_t sender = login(argv[2], providerData, argv + 4);
    char files[4200];
    snprintf(files, sizeof files, "{\"%s\":{}}", argv[10]);
    const int64_t composed = ((kessvoComposeVelmo_fn)bound("kessvoComposeVelmo"))(
        sender, TEXT(argv[11]), TEXT(files), TEXT("<p>Grüße</p>"), TEXT("bob@example.com"),
        TEXT("Wenige"), TEXT("Alice"), TEXT(""), 7);
    if (composed == 0) return 43;
    ((kessvoCleanup_fn)bound("kessvoCleanup"))(composed);

    for (int fd = 0; fd < 3; ++fd) close(fd);
    const struct rlimit few = {(rlim_t)atoi(argv[13]), (rlim_t)atoi(argv[13])};
    if (setrlimit(RLIMIT_NOFILE, &few) != 0) return 44;
    alarm(kCallSeconds);
    const int64_t reader = ((kessvoNewSession_fn)bound("kessvoNewSession"))(
        TEXT(argv[2]), TEXT(providerData), TEXT(argv[7]), TEXT(argv[8]), TEXT(argv[9]));
    const int64_t loggedIn = reader != 0 ? ((kessvoLogin_fn)bound("kessvoLogin"))(reader) : 0;
    const int64_t opened =
        loggedIn == 1
            ? ((kessvoDecryptContainer_fn)bound("kessvoDecryptContainer"))(reader, TEXT(argv[11]))
            : 0;
    const int64_t extracted = opened != 0
                                  ? ((kessvoParseExtractFile_fn)bound("kessvoParseExtractFile"))(
                                        opened, partNamed(opened, argv[10]), TEXT(argv[12]))
                                  : 0;
    const int64_t error = ((kessvoLastError_fn)bound("kessvoLastError"))();
    alarm(0);
    dprintf(report, "login %lld opened %d extracted %lld error %lld\n", (long long)loggedIn,
            opened != 0, (long long)extracted, (long long)error);
    return 0;
}

/* ---- relogin ------------------------------------------------------------------------------ */

static int relogin(char** argv) {
    openLibrary(argv[0]);
    ((kessvoSetCACertFile_fn)bound("kessvoSetCACertFile"))(TEXT(argv[1]));
    const char* providerData = readWhole(argv[3]);
    const int64_t first = login(argv[2], providerData, argv + 4);
    if (first == 0) return 45;
    for (int fd = 0; fd < kMostDescriptors; ++fd) close(fd);
    const int log = open(argv[7], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (log != 0) _exit(46);
    for (int fd = 1; fd <= 6; ++fd)
        if (open("/dev/null", O_RDWR) != fd) _exit(47);
    int64_t again[2];
    for (int i = 0; i < 2; ++i) {
        alarm(kCallSeconds);
        const int64_t session = ((kessvoNewSession_fn)bound("kessvoNewSession"))(
            TEXT(argv[2]), TEXT(providerData), TEXT(argv[4]), TEXT(argv[5]), TEXT(argv[6]));
        again[i] = session != 0 ? ((kessvoLogin_fn)bound("kessvoLogin"))(session) : 0;
        alarm(0);
    }
    int kept = 0;
    struct stat null, st;
    if (stat("/dev/null", &null) != 0) _exit(48);
    for (int fd = 1; fd <= 6; ++fd)
        kept += fstat(fd, &st) == 0 && st.st_rdev == null.st_rdev && S_ISCHR(st.st_mode);
    dprintf(log, "login %lld %lld\nkept %d\n", (long long)again[0], (long long)again[1], kept);
    return 0;
}

/* ---- names -------------------------------------------------------------------------------- */

static int listCryptoObject(struct dl_phdr_info* info, size_t size, void* unused) {
    (void)size;
    (void)unused;
    const char* name = info->dlpi_name;
    const size_t length = strlen(name);
    const char* suffix = "libcryptoc.so";
    if (length < strlen(suffix) || strcmp(name + length - strlen(suffix), suffix) != 0) return 0;
    printf("loaded %s\n", name);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
        Dl_info found;
        const void* inside = (const void*)(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        printf("named %s\n",
               dladdr(inside, &found) != 0 && found.dli_fname != NULL ? found.dli_fname : "?");
        break;
    }
    return 0;
}

static int names(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        void* copy = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        if (copy == NULL) {
            fprintf(stderr, "%s\n", dlerror());
            return 49;
        }
        library = copy;
        ((kessvoSetSingleByteEncoded_fn)bound("kessvoSetSingleByteEncoded"))(1);
        printf("hash %lld\n", (long long)hashAbc());
    }
    dl_iterate_phdr(listCryptoObject, NULL);
    return 0;
}

/* ---- nounshare --------------------------------------------------------------------------- */

/* A seccomp filter that refuses unshare (EPERM), as container sandboxes do; 0 when in place. */
static int refuseUnshare(void) {
    struct sock_filter refusing[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {sizeof refusing / sizeof refusing[0], refusing};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0;
}

static int noUnshare(char** argv) {
    closeAbove2();
    openLibrary(argv[0]);
    ((kessvoSetLogLevel_fn)bound("kessvoSetLogLevel"))(1);
    ((kessvoSetLogFilePath_fn)bound("kessvoSetLogFilePath"))(TEXT(argv[1]));
    if (refuseUnshare() != 0) return 50;
    const struct rlimit four = {4, 4};
    if (setrlimit(RLIMIT_NOFILE, &four) != 0) return 51;
    printf("hash %lld\n", (long long)hashAbc());
    return 0;
}

/* ---- preloaded --------------------------------------------------------------------------- */

static int preloaded(char** argv) {
    if (chdir(argv[2]) != 0) return 52;
    if (strcmp(argv[3], "refused") == 0 && refuseUnshare() != 0) return 50;
    if (dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 53;
    }
    openLibrary(argv[0]);
    logWhereAsked();
    printf("hash %lld\n", (long long)hashAbc());
    dl_iterate_phdr(listCryptoObject, NULL);
    return 0;
}

/* ---- lownumbers --------------------------------------------------------------------------- */

/* The numbers below 3 read or written through while watching, one bit each. */
static atomic_int watching;
static atomic_int lowUsed;

static void noteLow(int fd) {
    if (atomic_load(&watching) && fd >= 0 && fd < 3) atomic_fetch_or(&lowUsed, 1 << fd);
}

EXPORTED ssize_t read(int fd, void* buffer, size_t size) {
    static ssize_t (*next)(int, void*, size_t);
    if (next == NULL) next = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    noteLow(fd);
    return next(fd, buffer, size);
}

EXPORTED ssize_t write(int fd, const void* buffer, size_t size) {
    static ssize_t (*next)(int, const void*, size_t);
    if (next == NULL) next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    noteLow(fd);
    return next(fd, buffer, size);
}

/* Starts watching the numbers below 3. */
static void watchLow(void) {
    atomic_store(&lowUsed, 0);
    atomic_store(&watching, 1);
}

/* Ends watching, and writes "NAME CODE low NUMBERS". */
static void sayLow(int report, const char* name, long long code) {
    atomic_store(&watching, 0);
    const int used = atomic_load(&lowUsed);
    char numbers[4] = "-";
    for (int fd = 0, n = 0; fd < 3; ++fd)
        if (used & (1 << fd)) numbers[n++] = (char)('0' + fd);
    dprintf(report, "%s %lld low %s\n", name, code, numbers);
}

static int lowNumbers(char** argv) {
    const int report = fcntl(1, F_DUPFD_CLOEXEC, 10);
    if (report < 0) return 54;
    openLibrary(argv[0]);
    void* crypto = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (crypto == NULL) return 55;
    int (*fileHash)(const char*, const char*, int, char*, int64_t*) = dlsym(crypto, "ccFileHash");
    int (*encryptFile)(const char*, const char*, const char*, const char*, int, const char*) =
        dlsym(crypto, "ccEncryptFile");
    int (*decryptFile)(const char*, const char*, const char*, const char*, int, const char*) =
        dlsym(crypto, "ccDecryptFile");
    if (fileHash == NULL || encryptFile == NULL || decryptFile == NULL) return 56;
    char encrypted[4096], decrypted[4096];
    snprintf(encrypted, sizeof encrypted, "%s/enc", argv[3]);
    snprintf(decrypted, sizeof decrypted, "%s/dec", argv[3]);
    const char* key = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    const char* iv = "F0E0D0C0B0A090807060504030201000";
    for (int fd = 0; fd < 3; ++fd) close(fd);

    watchLow();
    ((cryptoHashOfFile_fn)bound("cryptoHashOfFile"))(TEXT("sha-256"), TEXT(argv[2]));
    sayLow(report, "cryptoHashOfFile", (long long)((kessvoLastError_fn)bound("kessvoLastError"))());
    char digest[80];
    int64_t length = sizeof digest;
    watchLow();
    sayLow(report, "ccFileHash", fileHash(argv[2], "sha-256", CC_FORMAT_HEX, digest, &length));
    watchLow();
    sayLow(report, "ccEncryptFile",
           encryptFile("cbc-aes-256", argv[2], key, encrypted, CC_PAD_FILE, iv));
    watchLow();
    sayLow(report, "ccDecryptFile",
           decryptFile("cbc-aes-256", encrypted, key, decrypted, CC_PAD_FILE, iv));

    char closed[4] = "-";
    for (int fd = 0, n = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) closed[n++] = (char)('0' + fd);
    dprintf(report, "closed %s own %d\n", closed, open("/dev/null", O_RDONLY));
    return 0;
}

/* ---- exitlogin ---------------------------------------------------------------------------- */

static char** exitArguments;
static const char* exitProviderData;

static void loginAtExit(void) {
    const int64_t session = ((kessvoNewSession_fn)bound("kessvoNewSession"))(
        TEXT(exitArguments[2]), TEXT(exitProviderData), TEXT(exitArguments[4]),
        TEXT(exitArguments[5]), TEXT(exitArguments[6]));
    const int64_t loggedIn = session != 0 ? ((kessvoLogin_fn)bound("kessvoLogin"))(session) : 0;
    char hash[80];
    snprintf(hash, sizeof hash, "%s",
             (const char*)((cryptoHashOfString_fn)bound("cryptoHashOfString"))(TEXT("sha-256"),
                                                                               TEXT("abc")));
    const long long code = (long long)((kessvoLastError_fn)bound("kessvoLastError"))();
    dprintf(1, "exit login %lld hash %s %lld version %s\n", (long long)loggedIn, hash, code,
            (const char*)((kessvoVersion_fn)bound("kessvoVersion"))());
}

static int exitLogin(char** argv) {
    const int early = strcmp(argv[7], "before") == 0;
    if (early && atexit(loginAtExit) != 0) return 57;
    exitArguments = argv;
    openLibrary(argv[0]);
    ((kessvoSetCACertFile_fn)bound("kessvoSetCACertFile"))(TEXT(argv[1]));
    exitProviderData = readWhole(argv[3]);
    login(argv[2], exitProviderData, argv + 4);
    if (!early && atexit(loginAtExit) != 0) return 57;
    dprintf(1, "main login 1\n");
    return 0;
}

/* A sanitised build of this host reads its options from /proc/self/environ, which a host started
 * without /proc cannot read, and its leak check lists threads there: the check stays off, as the
 * tests of this folder run it anyway. */
const char* __asan_default_options(void);
__attribute__((visibility("default"))) const char* __asan_default_options(void) {
    return "detect_leaks=0";
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "list") == 0) return list();
    if (argc == 15 && strcmp(argv[1], "descriptors") == 0) return descriptors(argv + 2);
    if (argc == 9 && strcmp(argv[1], "sigpipe") == 0) return sigpipe(argv + 2);
    if (argc == 4 && strcmp(argv[1], "exitlog") == 0) return exitlog(argv + 2);
    if (argc == 3 && strcmp(argv[1], "fewfiles") == 0) return fewfiles(argv + 2, 0);
    if (argc == 3 && strcmp(argv[1], "fewerfiles") == 0) return fewfiles(argv + 2, 1);
    if (argc == 6 && strcmp(argv[1], "swap") == 0) return swap(argv + 2);
    if ((argc == 16 || argc == 17) && strcmp(argv[1], "closed") == 0)
        return closedNumbers(argc - 2, argv + 2);
    if (argc == 3 && strcmp(argv[1], "fork") == 0) return forkWhileCalling(argv + 2);
    if (argc == 16 && strcmp(argv[1], "fewnumbers") == 0) return fewNumbers(argv + 2);
    if (argc == 10 && strcmp(argv[1], "relogin") == 0) return relogin(argv + 2);
    if (argc >= 3 && strcmp(argv[1], "names") == 0) return names(argc - 2, argv + 2);
    if (argc == 4 && strcmp(argv[1], "nounshare") == 0) return noUnshare(argv + 2);
    if (argc == 6 && strcmp(argv[1], "preloaded") == 0) return preloaded(argv + 2);
    if (argc == 6 && strcmp(argv[1], "lownumbers") == 0) return lowNumbers(argv + 2);
    if (argc == 10 && strcmp(argv[1], "exitlogin") == 0) return exitLogin(argv + 2);
    if (argc >= 4 && argc % 2 == 0 && strcmp(argv[1], "crypto") == 0)
        return crypto(argc - 2, argv + 2);
    fprintf(
        stderr,
        "usage: guest_host list | descriptors LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER "
        "PASSWORD IDENTITY READER PASSWORD IDENTITY ATTACHMENT CONTAINER TARGET | sigpipe "
        "LIBRARY CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY | crypto LIBRARY "
        "FOLDER [FROM TO]... | exitlog LIBRARY LOG | fewfiles LIBRARY | fewerfiles LIBRARY | swap "
        "LIBRARY FOLDER OTHER MOST | closed LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER "
        "PASSWORD IDENTITY READER PASSWORD IDENTITY SMALL BIG CONTAINER NUMBERS [HOST_FILE] | fork "
        "LIBRARY | fewnumbers LIBRARY CA_FILE URL PROVIDER_DATA_FILE SENDER PASSWORD IDENTITY "
        "READER PASSWORD IDENTITY ATTACHMENT CONTAINER TARGET LIMIT | relogin LIBRARY CA_FILE URL "
        "PROVIDER_DATA_FILE USER PASSWORD IDENTITY LOG | names LIBRARY [LIBRARY...] | nounshare "
        "LIBRARY LOG | preloaded LIBRARY CRYPTO FOLDER UNSHARE | lownumbers LIBRARY CRYPTO FILE "
        "FOLDER | exitlogin LIBRARY CA_FILE URL PROVIDER_DATA_FILE USER PASSWORD IDENTITY WHEN\n");
    return 2;
}
