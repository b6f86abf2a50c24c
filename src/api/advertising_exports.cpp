// The exported advertising functions.
#include "api/advertising.h"
#include "api/export_frame.h"
#include "kessvo.h"
#include "session/session.h"

extern "C" {

// The result 0 also stands for a handle that gives no session.
int64_t kessvoDisplayAds(int64_t handle) {
    return kv::guarded(__func__, 0, [&]() -> int64_t {
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        return session ? kv::kvDisplayAds(session) : 0;
    });
}

const kessvo_char* kessvoGetAds(int64_t handle) {
    return kv::guardedText(__func__, [&]() -> const kessvo_char* {
        // This empties only the thread's result text; the buffer behind the pointer handed out
        // earlier stays whole until emptyTextResult or textResult replaces it.
        kv::clearTextResult();
        kv::SdkSession* session = kv::sessionFromHandle(handle);
        if (!session) return kv::emptyTextResult();
        return kv::textResult(kv::kvGetAds(session));
    });
}

}  // extern "C"
