/* A scripted stand-in for libcryptoc, for tests of the binding's loading and call convention.
 * Built in variants that leave out one function (STUB_WITHOUT_NEWKEY, STUB_WITHOUT_RSADECRYPT).
 * Each function records its text arguments; the test reads them through stubLastCall(). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define API __attribute__((visibility("default")))

static char lastCall[4096];
static int64_t scriptedLength = -1; /* size-query length to report; -1: the real one */
static int scriptedStatus = 0;      /* status of the second call */
static char errorText[1024] = "stub error";

API const char* stubLastCall(void) {
    return lastCall;
}
API void stubScript(int64_t length, int status) {
    scriptedLength = length;
    scriptedStatus = status;
}
API void stubSetErrorText(const char* text) {
    strncpy(errorText, text, sizeof errorText - 1);
}

static int answer(const char* text, char* out, int64_t* len) {
    const int64_t need = (int64_t)strlen(text) + 1;
    if (!out) {
        *len = scriptedLength >= 0 ? scriptedLength : need;
        return 68;
    }
    if (scriptedStatus) return scriptedStatus;
    if (*len < need) return 77;
    memcpy(out, text, (size_t)need);
    return 0;
}

API const char* ccGetError(void) {
    return errorText;
}
API int ccGetRemainderFromGEM(const char* b, const char* e, const char* m, char* out,
                              int64_t* len) {
    snprintf(lastCall, sizeof lastCall, "GEM %s %s %s", b, e, m);
    return answer("9h", out, len);
}
API int ccRSAEncrypt(const char* key, const char* msg, char* out, int64_t* len) {
    snprintf(lastCall, sizeof lastCall, "RSAEncrypt %s %s", key, msg);
    return answer("C1PHER", out, len);
}
API int cc25519Encrypt(const char* msg, const char* own, const char* peer, char* out, int64_t* len,
                       int format) {
    snprintf(lastCall, sizeof lastCall, "25519Encrypt %s %s %s %d buffer=%lld", msg, own, peer,
             format, out ? (long long)*len : -1LL);
    return answer("BLOCK", out, len);
}
API int ccStringHash(const char* text, const char* alg, int format, char* out, int64_t* len) {
    snprintf(lastCall, sizeof lastCall, "StringHash %s %s %d", text, alg, format);
    return answer("ABCDEF", out, len);
}
#ifndef STUB_WITHOUT_NEWKEY
API int cc25519NewKey(char* buffer, int64_t* len, int format) {
    snprintf(lastCall, sizeof lastCall, "NewKey %lld %d", (long long)*len, format);
    strcpy(buffer, "KEYPAIR");
    return 0;
}
#endif
#ifndef STUB_WITHOUT_RSADECRYPT
API int ccRSADecrypt(const char* key, const char* c, char* out, int64_t* len) {
    return 80;
}
#endif
