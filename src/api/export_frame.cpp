#include "api/export_frame.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "platform/readable_memory.h"
#include "platform/utf16.h"
#include "session/session.h"

namespace kv {
namespace {

std::atomic<int> gSingleByteEncoded{0};

// The encoded copy of the thread's result text that the caller reads through the returned
// pointer. Released when the thread ends.
struct ResultBuffer {
    std::u16string utf16;
    std::string utf8;
};

ResultBuffer& resultBuffer() {
    thread_local ResultBuffer buffer;
    return buffer;
}

std::string validUtf8(std::string bytes) {
    if (rt::isValidUtf8(bytes)) return bytes;
    return rt::utf16ToUtf8(rt::utf8ToUtf16(bytes));
}

}  // namespace

int64_t escapedException(const char* exportName) noexcept {
    int64_t code = kSdkInternalError;
    const char* what = "unknown exception";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        code = kSdkOutOfMemory;
        what = "out of memory";
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    setLastError(code);
    try {
        if (IsLogLevelEnabled(kLogCrit))
            LogAt(kLogCrit, exportName, "export_frame.cpp", __LINE__,
                  std::string("Failed by an exception: ") + what + ". " + std::to_string(code));
    } catch (...) {
        // The code is set; a log line that cannot be written is lost, never thrown on.
    }
    return code;
}

const kessvo_char* failedTextResult() noexcept {
    // Two zero bytes: the empty text as UTF-16 and as UTF-8. Static, so that handing it out can
    // not fail where memory has run out.
    static const kessvo_char kEmpty[1] = {0};
    return kEmpty;
}

void setSingleByteEncoded(int64_t flag) {
    gSingleByteEncoded.store(flag != 0 ? 1 : 0, std::memory_order_relaxed);
}

bool singleByteEncoded() {
    return gSingleByteEncoded.load(std::memory_order_relaxed) != 0;
}

std::string argText(const kessvo_char* text) {
    faultPoint();
    if (!text) return std::string();
    if (singleByteEncoded()) return validUtf8(std::string(reinterpret_cast<const char*>(text)));
    return rt::utf16ToUtf8(std::u16string_view(text));
}

std::optional<std::string> argTextAt(int64_t address) {
    constexpr size_t kMaxPathUnits = 65536;
    if (address == 0) return std::string();
    const bool utf8 = singleByteEncoded();
    std::string bytes;
    if (!rt::readTerminatedIfReadable(static_cast<uintptr_t>(address), utf8 ? 1 : 2, kMaxPathUnits,
                                      &bytes))
        return std::nullopt;
    if (utf8) return validUtf8(std::move(bytes));
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), bytes.size());
    return rt::utf16ToUtf8(units);
}

void clearTextResult() {
    currentThreadState().resultText.clear();
}

const kessvo_char* textResult(std::string text) {
    faultPoint();
    ThreadState& state = currentThreadState();
    state.resultText = std::move(text);
    ResultBuffer& buffer = resultBuffer();
    if (singleByteEncoded()) {
        buffer.utf8 = state.resultText;
        return reinterpret_cast<const kessvo_char*>(buffer.utf8.c_str());
    }
    buffer.utf16 = rt::utf8ToUtf16(state.resultText);
    return buffer.utf16.c_str();
}

const kessvo_char* emptyTextResult() {
    return textResult(std::string());
}

SdkSession* connectedSession(int64_t handle) {
    SdkSession* session = sessionFromHandle(handle);
    if (!session) return nullptr;
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        return nullptr;
    }
    return session;
}

}  // namespace kv
