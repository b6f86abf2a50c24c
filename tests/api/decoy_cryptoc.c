/*
 * A shared library that is not the crypto library, named like it and put where a host's working
 * folder would supply it. Loading it is the fault: its constructor appends "loaded PATH" to the
 * file named by KV_DECOY_MARKER (when set), before anyone could look for a symbol in it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static int here;

__attribute__((constructor)) static void markLoading(void) {
    const char* marker = getenv("KV_DECOY_MARKER");
    if (marker == NULL || *marker == '\0') return;
    Dl_info info;
    const char* path = dladdr(&here, &info) != 0 && info.dli_fname != NULL ? info.dli_fname : "?";
    FILE* file = fopen(marker, "a");
    if (file == NULL) return;
    fprintf(file, "loaded %s\n", path);
    fclose(file);
}
