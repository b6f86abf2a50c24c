#include "api/export_frame.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <string_view>

#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "foundation/thread_state.h"
#include "platform/never_destroyed.h"
#include "platform/readable_memory.h"
#include "platform/utf16.h"
#include "session/session.h"

namespace kv {
namespace {

std::atomic<int> gSingleByteEncoded{0};

// What the caller reads through the returned pointer: the thread's result text in the boundary
// encoding, or a block an export wrote its result into. At most one is in use. A copy of its own
// even in UTF-8 mode, so that emptying the result text at the start of a call leaves the previous
// result whole while the call may still read it as an argument. Released when the thread ends.
struct ResultBuffer {
    std::u16string utf16;
    std::string utf8;
    rt::ZeroedArray<char16_t> units;
    rt::ZeroedArray<char> bytes;
};

ResultBuffer& resultBuffer() {
    return rt::PerThread<ResultBuffer>::get();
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
    return rt::utf16ToUtf8(std::u16string_view(text, rt::utf16TextLength(text)));
}

rt::ZeroedArray<char> argTextBlock(const kessvo_char* text, size_t room, size_t* size) {
    faultPoint();
    *size = 0;
    if (!text) return rt::ZeroedArray<char>(room);
    if (singleByteEncoded()) {
        const std::string_view bytes(reinterpret_cast<const char*>(text));
        if (!rt::isValidUtf8(bytes)) {
            const std::string valid = rt::validUtf8(bytes);
            rt::ZeroedArray<char> block(valid.size() + room);
            std::memcpy(&block[0], valid.data(), valid.size());
            *size = valid.size();
            return block;
        }
        rt::ZeroedArray<char> block(bytes.size() + room);
        if (!bytes.empty()) std::memcpy(&block[0], bytes.data(), bytes.size());
        *size = bytes.size();
        return block;
    }
    // Room for three bytes a unit, the most a unit takes: one pass over the text instead of
    // counting first. Room that is never written costs no memory (large_buffers.h).
    const std::u16string_view units(text, rt::utf16TextLength(text));
    rt::ZeroedArray<char> block(3 * units.size() + room);
    if (!units.empty()) *size = rt::utf16ToUtf8Into(units, &block[0]);
    return block;
}

size_t argTextSize(const kessvo_char* text, bool utf8) {
    faultPoint();
    if (!text) return 0;
    if (utf8) {
        const std::string_view bytes(reinterpret_cast<const char*>(text));
        return rt::isValidUtf8(bytes) ? bytes.size() : rt::validUtf8(bytes).size();
    }
    return rt::utf8LengthOfUtf16(std::u16string_view(text, rt::utf16TextLength(text)));
}

void argTextInto(const kessvo_char* text, bool utf8, char* out) {
    if (!text) return;
    if (utf8) {
        const std::string_view bytes(reinterpret_cast<const char*>(text));
        if (rt::isValidUtf8(bytes)) {
            std::memcpy(out, bytes.data(), bytes.size());
        } else {
            const std::string valid = rt::validUtf8(bytes);
            std::memcpy(out, valid.data(), valid.size());
        }
        return;
    }
    rt::utf16ToUtf8Into(std::u16string_view(text, rt::utf16TextLength(text)), out);
}

TextArgument::TextArgument(const kessvo_char* text) {
    if (text && singleByteEncoded()) {
        const char* bytes = reinterpret_cast<const char*>(text);
        const size_t size = std::strlen(bytes);
        if (rt::isValidUtf8(std::string_view(bytes, size))) {
            data_ = bytes;
            size_ = size;
            return;
        }
    }
    copy_ = argTextBlock(text, 1, &size_);
    copy_[size_] = '\0';
    data_ = &copy_[0];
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

bool inTextResult(const kessvo_char* text) {
    if (!text) return false;
    const ResultBuffer& buffer = resultBuffer();
    const auto within = [text](const void* data, size_t bytes) {
        const auto* begin = static_cast<const char*>(data);
        const auto* at = reinterpret_cast<const char*>(text);
        return bytes > 0 && std::less_equal<>()(begin, at) && std::less<>()(at, begin + bytes);
    };
    // The handed-out texts with their terminators.
    return within(buffer.utf16.data(), (buffer.utf16.size() + 1) * sizeof(char16_t)) ||
           within(buffer.utf8.data(), buffer.utf8.size() + 1) ||
           (buffer.units.size() > 0 &&
            within(&buffer.units[0], buffer.units.size() * sizeof(char16_t))) ||
           (buffer.bytes.size() > 0 && within(&buffer.bytes[0], buffer.bytes.size()));
}

void releaseTextResult() {
    rt::releaseMemory(currentThreadState().resultText);
    ResultBuffer& buffer = resultBuffer();
    rt::releaseMemory(buffer.utf16);
    rt::releaseMemory(buffer.utf8);
    buffer.units = {};
    buffer.bytes = {};
}

const kessvo_char* textResult(std::string text) {
    faultPoint();
    ThreadState& state = currentThreadState();
    state.resultText = std::move(text);
    ResultBuffer& buffer = resultBuffer();
    buffer.units = {};
    buffer.bytes = {};
    if (singleByteEncoded()) {
        if (!buffer.utf16.empty()) rt::releaseMemory(buffer.utf16);
        buffer.utf8 = state.resultText;
        return reinterpret_cast<const kessvo_char*>(buffer.utf8.c_str());
    }
    if (!buffer.utf8.empty()) rt::releaseMemory(buffer.utf8);
    buffer.utf16 = rt::utf8ToUtf16(state.resultText);
    return buffer.utf16.c_str();
}

const kessvo_char* blockResult(rt::ZeroedArray<char16_t>&& units, size_t count) {
    faultPoint();
    releaseTextResult();
    ResultBuffer& buffer = resultBuffer();
    buffer.units = std::move(units);
    buffer.units[count] = 0;
    return &buffer.units[0];
}

const kessvo_char* blockResult(rt::ZeroedArray<char>&& bytes, size_t count) {
    faultPoint();
    releaseTextResult();
    ResultBuffer& buffer = resultBuffer();
    buffer.bytes = std::move(bytes);
    buffer.bytes[count] = '\0';
    return reinterpret_cast<const kessvo_char*>(&buffer.bytes[0]);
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
