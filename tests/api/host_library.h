/* The library as the C hosts of the tests load it: by dlopen, each export looked up by name. */
#pragma once

#include <dlfcn.h>
#include <stdio.h>
#include <unistd.h>

#include "kessvo.h"

#define TEXT(utf8) ((const kessvo_char*)(utf8))
#define CALL(name) ((name##_fn)bound(#name))

static void* library;

/* The export `name` of the loaded library; a missing one ends the host with 21. */
static inline void* bound(const char* name) {
    void* found = dlsym(library, name);
    if (found == NULL) {
        fprintf(stderr, "missing %s\n", name);
        _exit(21);
    }
    return found;
}

/* The text of the file at `path`, its first MiB at most; a file that cannot be opened ends the
 * host with 23. */
static inline char* readWhole(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) _exit(23);
    static char bytes[1 << 20];
    const size_t n = fread(bytes, 1, sizeof bytes - 1, file);
    fclose(file);
    bytes[n] = '\0';
    return bytes;
}

/* Loads the library at `path` (a failure ends the host with 22), its texts in UTF-8. */
static inline void openLibrary(const char* path) {
    library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        _exit(22);
    }
    CALL(kessvoSetSingleByteEncoded)(1);
}
