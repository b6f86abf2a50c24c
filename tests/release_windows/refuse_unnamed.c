/* Preloaded into the release program (LD_PRELOAD) to give one folder the behaviour of a file
 * system without unnamed files (vfat, some network file systems): an open with O_TMPFILE of a
 * folder whose path starts with $KV_REFUSE_UNNAMED_UNDER fails with EOPNOTSUPP, as the kernel
 * answers there; every other open goes through unchanged. This machine can mount no such file
 * system, and the release program has no hook of its own for it.
 *
 *   cc -shared -fPIC -o refuse_unnamed.so refuse_unnamed.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

static int refused(const char* path, int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE || path == NULL) return 0;
    const char* under = getenv("KV_REFUSE_UNNAMED_UNDER");
    return under != NULL && *under != '\0' && strncmp(path, under, strlen(under)) == 0;
}

static mode_t modeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                      : 0;
}

#define PASS_ON_OPEN(name)                                            \
    int name(const char* path, int flags, ...) {                      \
        va_list arguments;                                            \
        va_start(arguments, flags);                                   \
        const mode_t mode = modeOf(flags, arguments);                 \
        va_end(arguments);                                            \
        if (refused(path, flags)) {                                   \
            errno = EOPNOTSUPP;                                       \
            return -1;                                                \
        }                                                             \
        int (*real)(const char*, int, ...) = dlsym(RTLD_NEXT, #name); \
        return real(path, flags, mode);                               \
    }

#define PASS_ON_OPENAT(name)                                               \
    int name(int folder, const char* path, int flags, ...) {               \
        va_list arguments;                                                 \
        va_start(arguments, flags);                                        \
        const mode_t mode = modeOf(flags, arguments);                      \
        va_end(arguments);                                                 \
        if (refused(path, flags)) {                                        \
            errno = EOPNOTSUPP;                                            \
            return -1;                                                     \
        }                                                                  \
        int (*real)(int, const char*, int, ...) = dlsym(RTLD_NEXT, #name); \
        return real(folder, path, flags, mode);                            \
    }

PASS_ON_OPEN(open)
PASS_ON_OPEN(open64)
PASS_ON_OPENAT(openat)
PASS_ON_OPENAT(openat64)
