/* pthread_create for test programs that refuse thread starts on demand (refused_threads.h). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>

static atomic_int armed;
static atomic_int allowedLeft;
static atomic_int refused;

void kvtest_refuse_threads_after(int allowed) {
    atomic_store(&allowedLeft, allowed);
    atomic_store(&refused, 0);
    atomic_store(&armed, 1);
}

void kvtest_allow_threads(void) {
    atomic_store(&armed, 0);
}

int kvtest_refused_thread_starts(void) {
    return atomic_load(&refused);
}

typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

/* Visible from the shared libraries (libstdc++ starts std::thread through it), whatever the
 * build's default visibility. */
__attribute__((visibility("default"))) int pthread_create(pthread_t* thread,
                                                          const pthread_attr_t* attributes,
                                                          void* (*start)(void*), void* argument) {
    static _Atomic(CreateFunction) found;
    CreateFunction next = atomic_load(&found);
    if (!next) {
        next = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
        atomic_store(&found, next);
    }
    if (atomic_load(&armed) && atomic_fetch_sub(&allowedLeft, 1) <= 0) {
        atomic_fetch_add(&refused, 1);
        return EAGAIN;
    }
    return next(thread, attributes, start, argument);
}
