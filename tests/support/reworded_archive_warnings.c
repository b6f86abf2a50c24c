/* libarchive's error texts, reworded on demand (reworded_archive_warnings.h). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <string.h>

struct archive;

static atomic_int reworded;

void kvtest_reword_archive_warnings(int on) {
    atomic_store(&reworded, on);
}

typedef const char* (*ErrorString)(struct archive*);

/* Visible from shared libraries too, whatever the build's default visibility. */
__attribute__((visibility("default"))) const char* archive_error_string(struct archive* a) {
    static _Atomic(ErrorString) found;
    ErrorString next = atomic_load(&found);
    if (!next) {
        next = (ErrorString)dlsym(RTLD_NEXT, "archive_error_string");
        atomic_store(&found, next);
    }
    const char* text = next(a);
    if (text && atomic_load(&reworded) && strncmp(text, "Pathname", 8) == 0)
        return "The name of this entry does not convert";
    return text;
}
