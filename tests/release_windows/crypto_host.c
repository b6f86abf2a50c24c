/* A host program of libkessvo2.so written in C, as a service would be: it opens the library by
 * the path it is given (dlopen, no link, no LD_LIBRARY_PATH), asks it for the SHA-256 of "abc",
 * which needs the crypto library, and prints the result and the library's last error code:
 *
 *   crypto_host LIBRARY   ->   "<hash text> <code>\n", exit 0; exit 2 when the library does not
 * open
 *
 * The library's texts cross as UTF-8 (kessvoSetSingleByteEncoded), so the host needs no UTF-16. */
#include <dlfcn.h>
#include <stdio.h>

#include "kessvo.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: crypto_host LIBRARY\n");
        return 1;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    kessvoSetSingleByteEncoded_fn setSingleByte =
        (kessvoSetSingleByteEncoded_fn)dlsym(library, "kessvoSetSingleByteEncoded");
    cryptoHashOfString_fn hashOfString =
        (cryptoHashOfString_fn)dlsym(library, "cryptoHashOfString");
    kessvoLastError_fn lastError = (kessvoLastError_fn)dlsym(library, "kessvoLastError");
    if (setSingleByte == NULL || hashOfString == NULL || lastError == NULL) {
        fprintf(stderr, "the library lacks an export\n");
        return 2;
    }
    setSingleByte(1);
    const char* hash =
        (const char*)hashOfString((const kessvo_char*)"sha-256", (const kessvo_char*)"abc");
    printf("%s %lld\n", hash, (long long)lastError());
    return 0;
}
