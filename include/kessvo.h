/*
 * kessvo.h - the C interface of libkessvo2.so.
 *
 * The library exports exactly the 57 functions declared here, with the platform's standard
 * calling convention and their plain names. A host may link against the library or open it with
 * dlopen(RTLD_NOW | RTLD_LOCAL) and look each name up; the typedefs kessvo_..._fn below give the
 * pointer type of every function for the second way.
 *
 * Integers (handles, flags, counts, codes) are 64-bit signed.
 *
 * Texts: every text argument and text result is a zero-terminated UTF-16 text (char16_t, native
 * little-endian units) by default. After kessvoSetSingleByteEncoded(1) they are zero-terminated
 * UTF-8 byte strings instead: the host then passes (const char16_t*)"utf-8 bytes" and reads the
 * result as const char*. A null text argument counts as the empty text.
 *
 * Results: a text result is never null. It points into a buffer the library keeps for the calling
 * thread and stays valid until the same thread calls into the library again; copy it at once.
 * A failure returns 0 (handles, flags, counts) or "" (texts); the reason is read with
 * kessvoLastError(), which returns the calling thread's code and clears it. Each thread has its
 * own code and result buffer.
 *
 * Handles: sessions and operation objects are opaque 64-bit handles. 0 gives code 64; a handle
 * that is unknown, already released or of the other kind gives code 77. No handle is ever used
 * after it was released (kessvoCleanup, kessvoFreeSession, a reset of its session).
 *
 * Files the library loads: it opens its crypto library, libcryptoc.so, at the first call that
 * needs cryptography (the crypto exports, logging in, composing, opening), from the first of
 *   1. the real folder of this library's own file (where the two ship together), resolved to an
 *      absolute path while the file is loaded: a relative name the host opened it by is resolved
 *      against the working folder of that moment and every link is followed (a library opened
 *      through /usr/local/lib/libkessvo2.so -> /opt/kessvo/lib/libkessvo2.so looks in
 *      /opt/kessvo/lib). The host may then change its working folder or switch a link on the
 *      way to another release. The folder noted is the one that holds the very file mapped
 *      (its device and inode), also when the folder at that path was exchanged with another
 *      while the host's dlopen ran. When the crypto library is first needed, the library opens
 *      the folder at that absolute path, checks that it is the very folder it was loaded from
 *      (device and inode), has the dynamic loader read libcryptoc.so through that descriptor
 *      (/proc/<pid>/fd/N/libcryptoc.so, with the process's number as /proc shows it, so that a
 *      debugger started with the host reads the same file by that name in its own process) and
 *      closes it: the folder checked is the folder loaded from, also when another folder is
 *      exchanged with it (renameat2 with RENAME_EXCHANGE) in that moment. A crypto library the
 *      process has already from that very file (device and inode), under any name, is the one
 *      used: a host may load libcryptoc.so itself first, by its path, through a link or as
 *      "./libcryptoc.so" from its folder, with unshare allowed or not (only the thread below,
 *      where no second descriptor is to spare, needs unshare for it). One that is another file
 *      is never used: where the loader knows the name /proc/<pid>/fd/N/libcryptoc.so for another
 *      copy's crypto library (a second copy of libkessvo2.so in another folder loaded its own
 *      through that number), the folder is read through another number, up to 8. A folder that
 *      no longer stands at that path then (renamed or moved away, or replaced there by another
 *      folder) gives 75 and ends the search: no other folder's crypto library is loaded. Where
 *      /proc is not mounted, or no second descriptor is to spare for the loader beside the
 *      folder's, or 8 numbers were taken, a thread of the library's own, whose working folder
 *      alone is moved into the opened folder (unshare(CLONE_FS) and fchdir: the working folder of
 *      the host and of its threads stays as it is), has the loader read "./libcryptoc.so" and
 *      ends. The loader is never given the folder's path, which may lead to another folder by the
 *      time it opens the file: where the system also refuses that thread a working folder of its
 *      own (a seccomp filter that forbids unshare), or the loader knows "./libcryptoc.so" as
 *      another file's library, or, without /proc, finds any library by that name or of that file
 *      (which cannot be told apart then: a host's own load of libcryptoc.so included), this
 *      folder's crypto library is not loaded (75, and the search ends). Each refusal names in the
 *      log what failed. The crypto library the library loaded itself carries the absolute path of
 *      its file (the folder noted + "libcryptoc.so") where the loader lists it once loaded:
 *      dladdr, dl_iterate_phdr and a debugger's list of shared libraries name that file (one the
 *      host loaded keeps the host's name). While the loader reads it, it is listed by the road it
 *      is read by: "./libcryptoc.so" on the thread's road, which a debugger reading the list at
 *      that moment looks up in its own working folder. The road stays among the names the loader
 *      matches a later dlopen against: a host's own dlopen of "./libcryptoc.so" (without /proc)
 *      gets this one. Once loaded, the crypto library stays loaded, whatever is renamed
 *      afterwards,
 *   2. the folder of the host's executable + "../lib/libcryptoc.so", where /proc tells that folder
 *      (never a path from the host's working folder),
 *   3. the name "libcryptoc.so" through the system's library search (LD_LIBRARY_PATH, ld.so.cache).
 * A file at 1 or 2 that is not a whole shared library of this machine is refused, not skipped.
 * Without a usable libcryptoc.so those calls fail with code 75 and the loading is tried again at
 * the next one. libcurl (libcurl.so.4) and zlib (libz.so.1) come through the system's search.
 * A host need not set LD_LIBRARY_PATH when it keeps libcryptoc.so beside libkessvo2.so.
 *
 * Descriptors: every descriptor the library opens (files, its connections to the provider and to
 * mail servers) is close-on-exec, so a program the host starts (fork and exec) during a call or
 * after it holds none of them, and a connection the library closed is closed for its peer too.
 * The library holds its own folder open only while it loads the crypto library above (one
 * descriptor, closed before that call returns); that loading needs one descriptor to spare (with
 * only one, the thread above takes the folder as its working folder and closes it before the
 * loader opens the file): with none, the call fails with 75 and the next call that needs it tries
 * again.
 * Standard numbers: no descriptor of the library's, nor of its crypto library's, is ever left at
 * 0, 1 or 2. Each one they make (files, pipes, its connections, through a callback of libcurl's,
 * the files the crypto library hashes and ciphers) is moved at once to the lowest free number
 * from 3 when it lands below 3 (a copy made and the low number closed), and libcurl's wake-up
 * pair is made while each closed standard number holds a stand-in of the library's for the
 * instant (a copy of the read end of a private pipe without a writer, closed again at once
 * unless the host put a descriptor of its own there meanwhile). So a host may run with its
 * standard numbers closed, or close them in one thread while another is in a call: a target named
 * by a closed number (/dev/stdout, /dev/fd/1 or /proc/self/fd/1 with 1 closed) is refused with 70
 * before anything is written, a descriptor the host puts at a closed number (open, dup2) during a
 * call stays the host's, and a daemon that opens /dev/null until it gets a number above 2 finds
 * the numbers below it its own. Where no number from 3 is free (RLIMIT_NOFILE 4 or 5 with the
 * standard numbers closed), a descriptor stays where it landed for as long as the call holds it,
 * rather than failing the call. Not reached, for as long as each lasts inside one call: libcurl's
 * threaded resolver's pair while it looks up a host name, libcurl's probe for IPv6 and the files
 * OpenSSL reads (below); each may take a closed standard number for that instant.
 * Between calls the library holds no descriptor but the sockets of idle pooled connections (above
 * 2). A host that closes descriptors it did not open (a daemon closing everything) loses those
 * connections, nothing else: before a pooled connection handle is used again the library checks
 * that each of its sockets' numbers still holds that very socket (device and inode), and where
 * one does not, it gives the handle's connections up without reading, writing or closing any of
 * their numbers (they may be the host's now), closes the ones still its own, and connects anew.
 * What the libraries below it open on their own, beyond its reach, is opened without the flag:
 *   - libcurl makes, for each transfer, a connected pair of unnamed Unix stream sockets (its
 *     wake-up pair), closed before the call returns;
 *   - libcurl's threaded resolver makes another such pair while it resolves a host name (not for
 *     numeric addresses nor "localhost"); the resolver is chosen when libcurl is built;
 *   - libcurl opens one datagram socket per process, for an instant, to learn whether IPv6 works;
 *   - OpenSSL reads its configuration file at its first use and a CA bundle whenever a verifying
 *     connection starts, and the C library's getlogin_r reads /proc/self/loginuid, each through a
 *     descriptor closed before the call that opened it returns.
 * A pair leads only from one of its ends to the other, inside the host: a child that inherits it
 * reaches no one. A host that must start programs with only what it hands them closes the rest in
 * the child (close_range, closefrom), as it would for descriptors of its other libraries.
 *
 * Threads: every export may be called from any thread, by several threads at once; each thread
 * has its own last error and result buffer. An export that does no I/O (kessvoLastError,
 * kessvoVersion, the other getters, computations on memory) makes no system call and holds no
 * process-wide lock beyond, for an export that names a handle, the handle registry's, for the
 * instant of one lookup in memory (nothing else is done under it): threads calling such exports
 * do not wait for each other beyond that instant. A session handle and the
 * operation objects made from it are used by one thread at a time: the host serialises the calls
 * that name them, and does not free one (kessvoFreeSession, kessvoCleanup, kessvoLogout) while
 * another thread is in a call with it. Separate sessions run in parallel.
 * kessvoSetSingleByteEncoded changes how every thread's texts cross, so a host calls it once,
 * before any other thread uses the library. The log level and file and the CA file may be set from
 * any thread at any time; a CA file takes effect for connections made after it. Progress callbacks
 * run on the thread of the call that reports progress, inside that call. Threads the library starts
 * during a call (composing and opening large containers) are joined before the call returns;
 * between calls only idle pooled connections stay open.
 * Calls from a progress callback: a callback may call the library, on any session. On the session
 * whose call reports the progress (or an operation object of it), the calls that would release or
 * reset what the running call uses are refused with 77 and change nothing: kessvoFreeSession
 * (returns 1), kessvoCleanup, kessvoSetUser, kessvoSetProvider, kessvoSetProxy, kessvoLogin and
 * kessvoLogout (return 0). Getters answer as at any other time. Outside its callbacks the session
 * takes those calls again.
 * Runtimes that move a caller between threads (Go's goroutines, other M:N schedulers, coroutines
 * resumed on another thread): the last error and the text result belong to the OS thread that made
 * the call, so a call and the reading of its result and of kessvoLastError must run on one OS
 * thread without another call of the library on that thread in between. In Go, call
 * runtime.LockOSThread before the call and runtime.UnlockOSThread after the result was copied (cgo
 * alone does not keep a goroutine on its thread between two C calls); elsewhere, pin the task to
 * its thread around the call and its reading in the runtime's own way.
 * Fork: a host may fork at any moment, also while other threads are in calls. Every process-wide
 * lock of the library is one that a fork cannot leave held in the child: the fork waits, for an
 * instant, until no other thread holds one (registry lookups, the connection pool's book-keeping,
 * a log line, loading libcurl or the crypto library, the work folder's set-up), and the child gets
 * each free, with what it guards whole. So a
 * child's calls return as in any process, those with I/O included: its first connection is its
 * own (the connections its parent kept are given up in the child without a byte written to them,
 * its copies of their descriptors closed; the parent's stay whole for the parent, TLS state
 * included). The exceptions, outside the
 * library's reach: a child forked while another thread of the parent was inside a call has no
 * copy of that thread, so it must not use the objects that call was using (its session and its
 * operation objects, a container being composed or opened: their state is a copy of a call in
 * the middle); and the libraries below (OpenSSL, libcurl, the C library's resolver) take locks
 * of their own without fork handlers, which a child forked in the middle of a connection of
 * another thread may find held, as in a child of any multi-threaded process. A child that must
 * not depend on that calls only exports that do no I/O, or executes a program. A progress
 * callback may fork; the child of such a fork is a copy of the call that reports the progress and
 * must not use that session either.
 * Exit: a host may call the library from its exit handlers (atexit, on_exit, destructors of its
 * own static objects), registered before it loaded the library or after, on any thread: the
 * library destroys nothing of its own at exit (its objects live until the process is gone; a
 * thread's result buffer and last error go when that thread ends, never by exit()), and it
 * starts OpenSSL as it is loaded without OpenSSL's own exit handler (OPENSSL_INIT_NO_ATEXIT), so
 * OpenSSL's memory goes with the process, for the host's own use of OpenSSL too. The exception:
 * where OpenSSL was started in the process before the library was loaded (by the host or another
 * of its libraries), OpenSSL registered its clean-up then, and an exit handler registered before
 * that start runs after the clean-up: it must not call the library (OpenSSL's state is gone).
 *
 * Signals: the library installs no signal handler and changes no signal disposition of its host.
 * Every libcurl handle it makes, the one it tries libcurl with included, has CURLOPT_NOSIGNAL set
 * first, so libcurl never ignores SIGPIPE around a transfer or a clean-up: a host thread's SIGPIPE
 * during any call reaches the host's action.
 * The action of every signal (SIGINT, SIGTERM, SIGHUP, SIGXFSZ and all others: handler, flags,
 * mask) is, after any call, what the host set before it; a host's handlers run as it installed
 * them (on its alternate stack with SA_ONSTACK, interrupting a blocked call without SA_RESTART),
 * and a child the host forks is the host's too. A write of the library beyond the file-size limit
 * (RLIMIT_FSIZE) therefore meets SIGXFSZ as the host set it: with the default action it ends the
 * process; a host that ignores SIGXFSZ sees the write fail instead, as on a full disk. Nothing
 * needs a handler to clean up: what the library writes has no name until it is whole (an unnamed
 * file, linked into place at the end), so a process ended at any moment, by any signal, SIGKILL
 * included, leaves no file of the library, with the exceptions below.
 *
 * Files the library writes (a composed container, an extracted part, a signed PDF, an identity
 * file, a download): what stands at the target path when the call starts decides.
 *   - Nothing, a regular file, or a symbolic link to a regular file: the file is replaced whole.
 *     It is written without a name beside the target and takes the target's name only once it is
 *     complete, so a reader sees the earlier file or the complete new one; a link is replaced by
 *     the file, never written through. A failed call leaves the target as it was. The mode is
 *     never more open than the process's umask allows: an extracted part 0600 minus the umask
 *     (0400 with umask 0277), a composed container or signed PDF the permission bits of the file
 *     it replaces minus the umask (a 0666 file under umask 0077 gives 0600; a set-user-ID or
 *     set-group-ID bit is never kept), else 0666 minus the umask. Without /proc the umask is
 *     learnt from a file created in that folder; only on a file system that also takes no
 *     unnamed files are the group and other bits then left out. In a folder with a default ACL
 *     the new file starts from that ACL, as any new file there does, and then takes the mode
 *     above, umask included: named users and groups of the ACL get no more than its group bits
 *     (a plain create there would ignore the umask). A file that replaces another is a new file:
 *     it belongs to the calling process's user and group, whoever owned the earlier one, and
 *     carries none of the earlier file's extended attributes or ACL entries; another hard link
 *     to the earlier file keeps the earlier content under its name.
 *   - A name that leads through a process's descriptor table: /dev/stdout, /dev/stderr, /dev/fd/N,
 *     /proc/self/fd/N, /proc/<pid>/fd/N. It is the descriptor it names, whatever that leads to: a
 *     host's own descriptor is written through as the host's own writes to it are (a copy of it
 *     shares its offset), so a host run as `host > out.bin` finds the part in out.bin after what
 *     it wrote there itself, nothing truncated; another process's is opened for writing at its
 *     end. The host's own are told by the number /proc/self leads to (also in a PID namespace
 *     that kept its parent's /proc), without /proc by the name's text. A descriptor not open for
 *     writing fails with 70: the host's own, or another process's that it holds only for reading
 *     (as its /proc/<pid>/fdinfo shows), though its file could be opened for writing by name.
 *   - A FIFO or a character device, directly or through links (/dev/null to discard a part): an
 *     extracted part is written through as a plain writer writes it, in order; nothing is made or
 *     renamed. A FIFO must have its reader when the call starts, else the call fails with 70 at
 *     once instead of waiting for one; once writing, the call waits for a slow reader as any
 *     writer does.
 *   - For all that is written through: a reader that goes away fails the call with 70 and raises
 *     no SIGPIPE in the host; a SIGPIPE the host blocked stays blocked, one pending stays pending.
 *     What was written before a failure stays written. A zipped part is decided before its
 *     first byte by its archive's directory, read first from the part's end: a member that
 *     states what its data cannot give gives the stream nothing; one whose data then prove
 *     damaged (another CRC-32, more bytes than stated) fails the call after the stream got at
 *     most the size its directory states. A stream needs no free space anywhere: nothing of the
 *     part is stored on its way, in the temporary folder or elsewhere. Composing needs its
 *     container back to register it: it refuses such a target with 70 before opening it, so a
 *     FIFO's reader sees nothing, not even an end of input.
 *   - A folder, a link to a folder, a socket, a block device, a link that leads nowhere: refused
 *     with 70 and left as it was.
 *   - The library never creates, renames over or sweeps anything in a folder of the system's own:
 *     /dev itself (not /dev/shm), /proc, /sys. A new name there, or a regular file or a link to
 *     one, is refused with 70.
 * Free space is decided before the first byte: an extracted part or member that states more than
 * the file system of a regular file at its target (reached by name or through a descriptor) has
 * free for the caller (for root with the blocks kept back for root) fails with 70 and writes
 * nothing; one that fits exactly is written. A file system that states no size (tmpfs with
 * size=0, some FUSE file systems) bounds nothing, and its own "no space" decides. A write that no
 * longer fits, because others took the room meanwhile, is not made, and the call fails.
 * What a host may rely on when a call returns success:
 *   - A file that replaced an earlier one is on disk, its data before the rename and the folder
 *     after it: a power cut at any moment later leaves the new file, one during the call the
 *     earlier or the new one, whole.
 *   - Identity files, downloads and signed PDFs are on disk under a new name too.
 *   - An extracted part or a composed container under a new name is left to the system's own
 *     writeback, as a new file of any program is: a power cut before the system wrote it (within
 *     about 30 seconds with Linux's defaults) may leave the name missing, or on it an empty or
 *     partial file, or a file of the full length whose bytes are partly or wholly zeros (ext4 can
 *     write a file's size before its data). The container it came from (or the files it was
 *     made of) stays, so the call can be repeated; a host that needs the file on disk at once
 *     calls fsync on it.
 * Exceptions to "no file is left": where a file system refuses unnamed files (some network and
 * FUSE file systems, vfat) or one could not be named at the end (no /proc, and on kernels before
 * 6.10 a process without CAP_DAC_READ_SEARCH), the file has a hidden name from the start,
 * ".<name>.kvtmp-<pid>-XXXXXX" beside the target. A file that replaces an earlier one has such a
 * name between two system calls too (a link cannot replace a name; the rename follows it). A
 * process ended in either case leaves that file, the second time with its whole content. The
 * writer holds a lock on such a file while it lives. A process's first write into a folder
 * removes the user's files there of exactly that shape whose lock it can take, and never a file
 * still being written, whatever PID namespace or machine writes it, nor a folder, a link or any
 * other name (see the README's "What it does not do"); a long-lived host does it again at a later
 * write there once someone else changed the folder and a minute has passed since.
 *
 * The temporary folder: the library keeps what it works on meanwhile (a container being composed,
 * a zipped part being unpacked, the scratch data of an opened container), mostly as files without
 * a name, in the user's private temporary folder "$TMPDIR/kessvo-<uid>/" ("/tmp" without TMPDIR),
 * which it makes 0700 when it is missing (where another user's entry or a link takes that name, a
 * folder "kessvo-<uid>-<pid>-XXXXXX" of its own instead). Every process of the user that uses the
 * library, and the kessvo program, shares that folder: none of them ever removes it, so an empty
 * one may stay after they ended.
 */
#ifndef KESSVO_H
#define KESSVO_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#include <uchar.h>
#endif

#if defined(__GNUC__)
#define KESSVO_API __attribute__((visibility("default")))
#else
#define KESSVO_API
#endif

/* Text as it crosses the interface: UTF-16 units, or UTF-8 bytes in single-byte mode. */
typedef char16_t kessvo_char;

/*
 * Progress display of a host, handed to a session with kessvoSetProgressCallbacks. The session
 * keeps the pointer (not a copy): the record must stay valid while the session may call it. Any
 * field may be null (skipped). The library calls them synchronously on the thread running the
 * export. begin's result is the context passed to the other three. status's text is always
 * UTF-16, whatever the single-byte mode says, and valid only during the call.
 */
typedef struct ProgressCallbacks {
    int64_t (*begin)(void);
    void (*percent)(int64_t context, int64_t percent); /* 0 to 100 */
    void (*status)(int64_t context, const char16_t* text);
    void (*end)(int64_t context);
} ProgressCallbacks;

/* ---- Frame and process-wide services ------------------------------------------------------ */

/* flag non-zero: texts cross as UTF-8 from the next call on, on every thread. Returns 0. */
KESSVO_API int64_t kessvoSetSingleByteEncoded(int64_t flag);
/* 0 nothing, 1 CRIT, 2 WARN, 3 INFO, 4 FLOW, 5 VERB. Returns 0, or 77 for another level. */
KESSVO_API int64_t kessvoSetLogLevel(int64_t level);
/* The library's log file ("" = none). Returns 0. */
KESSVO_API int64_t kessvoSetLogFilePath(const kessvo_char* path);
/* CA bundle for TLS checks; takes effect before the first connection. Returns 0. */
KESSVO_API int64_t kessvoSetCACertFile(const kessvo_char* caFile);
/* The calling thread's last error code; reading clears it. */
KESSVO_API int64_t kessvoLastError(void);
/* "3.12.1-3471.x86_64". */
KESSVO_API const kessvo_char* kessvoVersion(void);

/* ---- Sessions ----------------------------------------------------------------------------- */

/* Session handle or 0. "" leaves a part unset; identityFile "" = built-in default identity. */
KESSVO_API int64_t kessvoNewSession(const kessvo_char* providerURL, const kessvo_char* providerData,
                                    const kessvo_char* userName, const kessvo_char* password,
                                    const kessvo_char* identityFile);
/* 1 / 0. Resets the session (logout, operation objects released, user cleared). */
KESSVO_API int64_t kessvoSetProvider(int64_t session, const kessvo_char* providerURL,
                                     const kessvo_char* providerData);
/* 1 / 0. */
KESSVO_API int64_t kessvoSetUser(int64_t session, const kessvo_char* userName,
                                 const kessvo_char* password, const kessvo_char* identityFile);
/* Application name and version reported at login. Returns 0. */
KESSVO_API int64_t kessvoSetAppData(int64_t session, const kessvo_char* appName,
                                    const kessvo_char* appVersion);
/* proxy "" = direct connection. 1 / 0. */
KESSVO_API int64_t kessvoSetProxy(int64_t session, const kessvo_char* proxy,
                                  const kessvo_char* proxyUser, const kessvo_char* proxyPassword);
/* callbacks may be null (no progress calls). Returns 0. */
KESSVO_API int64_t kessvoSetProgressCallbacks(int64_t session, const ProgressCallbacks* callbacks);
/* 1 only on a logged-in session. */
KESSVO_API int64_t kessvoSetReplyAddress(int64_t session, const kessvo_char* replyAddress);
KESSVO_API int64_t kessvoLogin(int64_t session);  /* 1 / 0 */
KESSVO_API int64_t kessvoLogout(int64_t session); /* 1 / 0 */
/* Portal address with a web session, "" on failure. */
KESSVO_API const kessvo_char* kessvoAutoLogin(int64_t session, const kessvo_char* page,
                                              const kessvo_char* language);
/* Encrypted session text; the session counts as exported afterwards. */
KESSVO_API const kessvo_char* kessvoGetSession(int64_t session);
/* Session handle rebuilt from kessvoGetSession's text, or 0. */
KESSVO_API int64_t kessvoSetSession(const kessvo_char* sessionText);
/* 0 when released, 1 when the handle is not a session. */
KESSVO_API int64_t kessvoFreeSession(int64_t session);
/* Releases an operation object: 1 / 0. */
KESSVO_API int64_t kessvoCleanup(int64_t operation);

/* ---- Account and identity ----------------------------------------------------------------- */

KESSVO_API const kessvo_char* kessvoGetUsername(int64_t session);
KESSVO_API const kessvo_char* kessvoGetRealUsername(int64_t session);
KESSVO_API const kessvo_char* kessvoGetUserMailaddress(int64_t session);
KESSVO_API int64_t kessvoGetCredits(int64_t session);
KESSVO_API const kessvo_char* kessvoGetConfigCheckSum(int64_t session);
KESSVO_API const kessvo_char* kessvoGetUserdata(int64_t session); /* JSON */
KESSVO_API const kessvo_char* kessvoGetMetrics(int64_t session);  /* JSON */
/* handle: 0 (default identity), a session, an operation object, or a pointer to an
 * identity-file name (a text in the interface encoding) cast to int64_t. JSON. */
KESSVO_API const kessvo_char* kessvoGetIdentity(int64_t handle);
/* Writes the account's identity file to targetFile (encrypt non-zero: encrypted with the
 * machine code), decrypted with the unlock code the user typed in. 1 / 0. */
KESSVO_API int64_t kessvoRequestIdentityFile(int64_t session, const kessvo_char* targetFile,
                                             int64_t encrypt, const kessvo_char* unlockCode);
/* Overwrites the file ten times, then deletes it. 1 / 0. */
KESSVO_API int64_t kessvoRemoveIdentityFile(const kessvo_char* identityFile);
/* signedDataFile may be "" (none). 1 / 0. */
KESSVO_API int64_t kessvoSignedAuthRequest(int64_t session, const kessvo_char* signatureFile,
                                           const kessvo_char* signedDataFile);

/* ---- Containers and invoices -------------------------------------------------------------- */

/* fileList: JSON object of attachments ("" = none); recipients separated by ";" or ",".
 * Operation handle or 0. Attachments whose container header would not end within the file's
 * first 32,768 bytes (where readers find it) give 86 before anything is registered, and the
 * call's last progress status is then "header room: N of M attachments fit": N the largest
 * number of the M attachments, in the order the container holds them, that fit with the body
 * and the provider's enforced documents. */
KESSVO_API int64_t kessvoComposeVelmo(int64_t session, const kessvo_char* outputFile,
                                      const kessvo_char* fileList, const kessvo_char* body,
                                      const kessvo_char* recipients, const kessvo_char* subject,
                                      const kessvo_char* senderName,
                                      const kessvo_char* senderAddress, int64_t days);
KESSVO_API int64_t kessvoComposeDunrix(int64_t session, const kessvo_char* outputFile,
                                       const kessvo_char* fileList, const kessvo_char* body,
                                       const kessvo_char* recipients, const kessvo_char* subject,
                                       const kessvo_char* senderName,
                                       const kessvo_char* senderAddress, int64_t days);
KESSVO_API int64_t kessvoComposeTarvel(int64_t session, const kessvo_char* outputFile,
                                       const kessvo_char* fileList, const kessvo_char* body,
                                       const kessvo_char* recipients, const kessvo_char* subject,
                                       const kessvo_char* senderName,
                                       const kessvo_char* senderAddress, int64_t days);
KESSVO_API int64_t kessvoComposeQuillo(int64_t session, const kessvo_char* outputFile,
                                       const kessvo_char* fileList, const kessvo_char* body,
                                       const kessvo_char* recipients, const kessvo_char* subject,
                                       const kessvo_char* senderName,
                                       const kessvo_char* senderAddress, int64_t days,
                                       const kessvo_char* token);
/* Transaction ids joined by "|". */
KESSVO_API const kessvo_char* kessvoGetTransactionIds(int64_t operation);
/* Operation handle of the opened container, or 0. */
KESSVO_API int64_t kessvoDecryptContainer(int64_t session, const kessvo_char* containerFile);
KESSVO_API const kessvo_char* kessvoParseHeader(int64_t operation, const kessvo_char* key);
KESSVO_API const kessvo_char* kessvoParseBody(int64_t operation);
/* Entries "index TAB name TAB flags TAB size" joined by "|". */
KESSVO_API const kessvo_char* kessvoParseFileList(int64_t operation);
/* index counted from 1. 1 / 0. After 0, errno holds what the target's file system answered when
 * it refused the file (the errno of the creation, write or naming that failed; ENOSPC also where
 * the file did not fit in the room the file system states), and 0 when the failure was not the
 * file system's (a damaged part, a wrong key, a bad handle or index). */
KESSVO_API int64_t kessvoParseExtractFile(int64_t operation, int64_t index,
                                          const kessvo_char* targetPath);
/* Sender's authentication level 0 to 10. */
KESSVO_API int64_t kessvoParseSenderAuthenticated(int64_t operation);
/* fileList: JSON object with exactly one PDF. Operation handle or 0. */
KESSVO_API int64_t kessvoCreateTarvelPDF(int64_t session, const kessvo_char* fileList,
                                         const kessvo_char* outputFile,
                                         const kessvo_char* recipient, const kessvo_char* subject);
/* JSON of the validation. */
KESSVO_API const kessvo_char* kessvoValidateTarvelPDF(int64_t session, const kessvo_char* pdfFile,
                                                      const kessvo_char* providerURL);

/* ---- Mail, configuration, URLs, advertising ----------------------------------------------- */

KESSVO_API int64_t kessvoSendEmail(int64_t session, const kessvo_char* from, const kessvo_char* to,
                                   const kessvo_char* mime);
/* Configuration JSON for an account (email + password) or a server. */
KESSVO_API const kessvo_char* kessvoGetConfiguration(
    const kessvo_char* email, const kessvo_char* password, const kessvo_char* server,
    const kessvo_char* proxy, const kessvo_char* proxyUser, const kessvo_char* proxyPassword);
/* Returns the code it set (0 = reset started). */
KESSVO_API int64_t kessvoResetPassword(const kessvo_char* email, const kessvo_char* proxy,
                                       const kessvo_char* proxyUser,
                                       const kessvo_char* proxyPassword);
/* Response body whatever the HTTP status, last error 0; "" when the transfer failed, with last
 * error 58 (no connection, time-out), 52 (TLS refused) or 59 (any other failure). */
KESSVO_API const kessvo_char* kessvoGetURL(int64_t session, const kessvo_char* url);
/* Size of the written file, 0 on failure with the last error as kessvoGetURL gives it (58, 52,
 * 59; 70 when the target file cannot be written); the file at targetFile then stays as it was. */
KESSVO_API int64_t kessvoGetURLFile(int64_t session, const kessvo_char* url,
                                    const kessvo_char* targetFile);
/* "image path|url;x;y;w;h|..." ("path|" without links), "" when there is no advertisement. */
KESSVO_API const kessvo_char* kessvoGetAds(int64_t session);
/* 1 for a private account. */
KESSVO_API int64_t kessvoDisplayAds(int64_t session);

/* ---- Cryptography ------------------------------------------------------------------------- */

/* key: 64 characters (71 otherwise). */
KESSVO_API const kessvo_char* cryptoEncrypt(const kessvo_char* algorithm, const kessvo_char* text,
                                            const kessvo_char* key, const kessvo_char* iv);
KESSVO_API const kessvo_char* cryptoDecrypt(const kessvo_char* algorithm,
                                            const kessvo_char* cipherText, const kessvo_char* key,
                                            const kessvo_char* iv);
KESSVO_API const kessvo_char* cryptoHashOfString(const kessvo_char* algorithm,
                                                 const kessvo_char* text);
KESSVO_API const kessvo_char* cryptoHashOfFile(const kessvo_char* algorithm,
                                               const kessvo_char* file);
/* bits / 4 hexadecimal digits; bits must be a multiple of 8 (77 otherwise). */
KESSVO_API const kessvo_char* cryptoRandom(int64_t bits);
/* 64 hexadecimal digits bound to this computer, "" on failure. Leaves the last error alone. */
KESSVO_API const kessvo_char* cryptoGetMachineCode(void);

/* ---- Pointer types for hosts that look the names up with dlsym ----------------------------- */

typedef int64_t (*kessvoSetSingleByteEncoded_fn)(int64_t);
typedef int64_t (*kessvoSetLogLevel_fn)(int64_t);
typedef int64_t (*kessvoSetLogFilePath_fn)(const kessvo_char*);
typedef int64_t (*kessvoSetCACertFile_fn)(const kessvo_char*);
typedef int64_t (*kessvoLastError_fn)(void);
typedef const kessvo_char* (*kessvoVersion_fn)(void);
typedef int64_t (*kessvoNewSession_fn)(const kessvo_char*, const kessvo_char*, const kessvo_char*,
                                       const kessvo_char*, const kessvo_char*);
typedef int64_t (*kessvoSetProvider_fn)(int64_t, const kessvo_char*, const kessvo_char*);
typedef int64_t (*kessvoSetUser_fn)(int64_t, const kessvo_char*, const kessvo_char*,
                                    const kessvo_char*);
typedef int64_t (*kessvoSetAppData_fn)(int64_t, const kessvo_char*, const kessvo_char*);
typedef int64_t (*kessvoSetProxy_fn)(int64_t, const kessvo_char*, const kessvo_char*,
                                     const kessvo_char*);
typedef int64_t (*kessvoSetProgressCallbacks_fn)(int64_t, const ProgressCallbacks*);
typedef int64_t (*kessvoSetReplyAddress_fn)(int64_t, const kessvo_char*);
typedef int64_t (*kessvoLogin_fn)(int64_t);
typedef int64_t (*kessvoLogout_fn)(int64_t);
typedef const kessvo_char* (*kessvoAutoLogin_fn)(int64_t, const kessvo_char*, const kessvo_char*);
typedef const kessvo_char* (*kessvoGetSession_fn)(int64_t);
typedef int64_t (*kessvoSetSession_fn)(const kessvo_char*);
typedef int64_t (*kessvoFreeSession_fn)(int64_t);
typedef int64_t (*kessvoCleanup_fn)(int64_t);
typedef const kessvo_char* (*kessvoGetUsername_fn)(int64_t);
typedef const kessvo_char* (*kessvoGetRealUsername_fn)(int64_t);
typedef const kessvo_char* (*kessvoGetUserMailaddress_fn)(int64_t);
typedef int64_t (*kessvoGetCredits_fn)(int64_t);
typedef const kessvo_char* (*kessvoGetConfigCheckSum_fn)(int64_t);
typedef const kessvo_char* (*kessvoGetUserdata_fn)(int64_t);
typedef const kessvo_char* (*kessvoGetMetrics_fn)(int64_t);
typedef const kessvo_char* (*kessvoGetIdentity_fn)(int64_t);
typedef int64_t (*kessvoRequestIdentityFile_fn)(int64_t, const kessvo_char*, int64_t,
                                                const kessvo_char*);
typedef int64_t (*kessvoRemoveIdentityFile_fn)(const kessvo_char*);
typedef int64_t (*kessvoSignedAuthRequest_fn)(int64_t, const kessvo_char*, const kessvo_char*);
typedef int64_t (*kessvoComposeVelmo_fn)(int64_t, const kessvo_char*, const kessvo_char*,
                                         const kessvo_char*, const kessvo_char*, const kessvo_char*,
                                         const kessvo_char*, const kessvo_char*, int64_t);
typedef kessvoComposeVelmo_fn kessvoComposeDunrix_fn;
typedef kessvoComposeVelmo_fn kessvoComposeTarvel_fn;
typedef int64_t (*kessvoComposeQuillo_fn)(int64_t, const kessvo_char*, const kessvo_char*,
                                          const kessvo_char*, const kessvo_char*,
                                          const kessvo_char*, const kessvo_char*,
                                          const kessvo_char*, int64_t, const kessvo_char*);
typedef const kessvo_char* (*kessvoGetTransactionIds_fn)(int64_t);
typedef int64_t (*kessvoDecryptContainer_fn)(int64_t, const kessvo_char*);
typedef const kessvo_char* (*kessvoParseHeader_fn)(int64_t, const kessvo_char*);
typedef const kessvo_char* (*kessvoParseBody_fn)(int64_t);
typedef const kessvo_char* (*kessvoParseFileList_fn)(int64_t);
typedef int64_t (*kessvoParseExtractFile_fn)(int64_t, int64_t, const kessvo_char*);
typedef int64_t (*kessvoParseSenderAuthenticated_fn)(int64_t);
typedef int64_t (*kessvoCreateTarvelPDF_fn)(int64_t, const kessvo_char*, const kessvo_char*,
                                            const kessvo_char*, const kessvo_char*);
typedef const kessvo_char* (*kessvoValidateTarvelPDF_fn)(int64_t, const kessvo_char*,
                                                         const kessvo_char*);
typedef int64_t (*kessvoSendEmail_fn)(int64_t, const kessvo_char*, const kessvo_char*,
                                      const kessvo_char*);
typedef const kessvo_char* (*kessvoGetConfiguration_fn)(const kessvo_char*, const kessvo_char*,
                                                        const kessvo_char*, const kessvo_char*,
                                                        const kessvo_char*, const kessvo_char*);
typedef int64_t (*kessvoResetPassword_fn)(const kessvo_char*, const kessvo_char*,
                                          const kessvo_char*, const kessvo_char*);
typedef const kessvo_char* (*kessvoGetURL_fn)(int64_t, const kessvo_char*);
typedef int64_t (*kessvoGetURLFile_fn)(int64_t, const kessvo_char*, const kessvo_char*);
typedef const kessvo_char* (*kessvoGetAds_fn)(int64_t);
typedef int64_t (*kessvoDisplayAds_fn)(int64_t);
typedef const kessvo_char* (*cryptoEncrypt_fn)(const kessvo_char*, const kessvo_char*,
                                               const kessvo_char*, const kessvo_char*);
typedef cryptoEncrypt_fn cryptoDecrypt_fn;
typedef const kessvo_char* (*cryptoHashOfString_fn)(const kessvo_char*, const kessvo_char*);
typedef cryptoHashOfString_fn cryptoHashOfFile_fn;
typedef const kessvo_char* (*cryptoRandom_fn)(int64_t);
typedef const kessvo_char* (*cryptoGetMachineCode_fn)(void);

/*
 * The 57 names, for hosts that bind them in a loop: KESSVO_EXPORTS(X) expands X(name) once per
 * exported function.
 */
/* clang-format off */
#define KESSVO_EXPORTS(X)                                                                        \
    X(kessvoSetSingleByteEncoded) X(kessvoSetLogLevel) X(kessvoSetLogFilePath)                  \
    X(kessvoSetCACertFile) X(kessvoLastError) X(kessvoVersion) X(kessvoNewSession)               \
    X(kessvoSetProvider) X(kessvoSetUser) X(kessvoSetAppData) X(kessvoSetProxy)                  \
    X(kessvoSetProgressCallbacks) X(kessvoSetReplyAddress) X(kessvoLogin) X(kessvoLogout)        \
    X(kessvoAutoLogin) X(kessvoGetSession) X(kessvoSetSession) X(kessvoFreeSession)              \
    X(kessvoCleanup) X(kessvoGetUsername) X(kessvoGetRealUsername) X(kessvoGetUserMailaddress)   \
    X(kessvoGetCredits) X(kessvoGetConfigCheckSum) X(kessvoGetUserdata) X(kessvoGetMetrics)      \
    X(kessvoGetIdentity) X(kessvoRequestIdentityFile) X(kessvoRemoveIdentityFile)                \
    X(kessvoSignedAuthRequest) X(kessvoComposeVelmo) X(kessvoComposeDunrix)                      \
    X(kessvoComposeTarvel) X(kessvoComposeQuillo) X(kessvoGetTransactionIds)                     \
    X(kessvoDecryptContainer) X(kessvoParseHeader) X(kessvoParseBody) X(kessvoParseFileList)     \
    X(kessvoParseExtractFile) X(kessvoParseSenderAuthenticated) X(kessvoCreateTarvelPDF)         \
    X(kessvoValidateTarvelPDF) X(kessvoSendEmail) X(kessvoGetConfiguration)                      \
    X(kessvoResetPassword) X(kessvoGetURL) X(kessvoGetURLFile) X(kessvoGetAds)                   \
    X(kessvoDisplayAds) X(cryptoEncrypt) X(cryptoDecrypt) X(cryptoHashOfString)                  \
    X(cryptoHashOfFile) X(cryptoRandom) X(cryptoGetMachineCode)
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* KESSVO_H */
