// What every exported function shares: the boundary encoding of texts (UTF-16, or UTF-8 after
// kessvoSetSingleByteEncoded), the copy of each text argument into library text, and the text
// result kept per thread until the thread's next call.
//
// Texts cross by pointer; the library never keeps a pointer into the caller's memory after a call
// returns (the one exception is the host's ProgressCallbacks record).
//
// Nothing unwinds through the C interface: every export runs its body inside guarded() or
// guardedText(), which turn an escaping exception into the export's failure value with last
// error 68 (out of memory) or 99 (anything else), logged once. They take no lock and make no
// system call: a getter costs what its body costs, from any number of threads at once, and a host
// may fork while other threads are inside any export. (The standard descriptor numbers are kept
// free where descriptors are made: platform/standard_numbers.h.)
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/fault_injection.h"
#include "kessvo.h"
#include "platform/large_buffers.h"

namespace kv {

struct SdkSession;

// The failure value of the exports whose result is a status code: the code itself.
inline constexpr int64_t kFailWithCode = std::numeric_limits<int64_t>::min();

// Called only inside a catch handler: sets the thread's last error for the exception being
// handled (68 for std::bad_alloc, 99 otherwise), logs it under `exportName` and returns the code.
int64_t escapedException(const char* exportName) noexcept;

// The text result of an export that failed by an exception: "" in either encoding, valid for
// the life of the process.
const kessvo_char* failedTextResult() noexcept;

// Runs the body of the export `exportName`; an exception escaping it becomes `failure` (the
// code itself for kFailWithCode).
template <typename Body>
int64_t guarded(const char* exportName, int64_t failure, Body&& body) noexcept {
    try {
        faultPoint();
        return body();
    } catch (...) {
        const int64_t code = escapedException(exportName);
        return failure == kFailWithCode ? code : failure;
    }
}

// The same for an export with a text result; the failure value is "".
template <typename Body>
const kessvo_char* guardedText(const char* exportName, Body&& body) noexcept {
    try {
        faultPoint();
        return body();
    } catch (...) {
        escapedException(exportName);
        return failedTextResult();
    }
}

// The process-wide boundary encoding: 0 UTF-16, non-zero UTF-8. 0 when the library is loaded.
void setSingleByteEncoded(int64_t flag);
bool singleByteEncoded();

// The argument as library text (UTF-8). Null counts as "". In UTF-8 mode the bytes up to the
// first zero byte are taken, invalid sequences becoming U+FFFD; in UTF-16 mode the units up to
// the first zero unit, unpaired surrogates becoming U+FFFD.
std::string argText(const kessvo_char* text);

// The argument as argText makes it, written into a new block with `room` bytes to spare after
// the text (which is `*size` bytes); for texts too large to be copied twice.
rt::ZeroedArray<char> argTextBlock(const kessvo_char* text, size_t room, size_t* size);

// The same, for an export that places the text in a block of its own: the size argText would
// make of the argument, in bytes, and the argument so written at `out`, which has room for that
// many. Both take the boundary encoding the export read once (singleByteEncoded()), so that a
// change of it during the call cannot make the text larger than its room.
size_t argTextSize(const kessvo_char* text, bool utf8);
void argTextInto(const kessvo_char* text, bool utf8, char* out);

// A large text argument that an export reads once and hands on whole (a text to digest): the
// caller's own bytes where they are library text already (well-formed UTF-8 in UTF-8 mode),
// else the block of argTextBlock. Zero-terminated; valid during the call.
class TextArgument {
  public:
    explicit TextArgument(const kessvo_char* text);
    const char* c_str() const { return data_; }
    std::string_view view() const { return {data_, size_}; }

  private:
    rt::ZeroedArray<char> copy_;
    const char* data_ = "";
    size_t size_ = 0;
};

// The same for a text whose address arrives as an integer (kessvoGetIdentity).
// Nothing when the address cannot be read up to a terminator within a path's length: any integer
// a host passes is safe to try.
std::optional<std::string> argTextAt(int64_t address);

// Empties the thread's result text. Text exports call it before anything can fail.
void clearTextResult();

// Whether `text` points into the thread's result text (a host may pass the previous result back
// as an argument).
bool inTextResult(const kessvo_char* text);

// Gives the memory of the thread's result text back at once, the result being empty then. An
// export that makes a large result calls it before it maps the blocks of its work, so that they
// take the memory the previous result held, which the machine has just had in use, rather than
// memory new to the process, whose first touches cost a page fault each (and on a virtual machine
// the host's work of backing it again). Only once no argument it still reads points into the
// result (inTextResult).
void releaseTextResult();

// Stores `text` as the thread's result text and hands it out in the boundary encoding, zero
// terminated. The pointer is never null and stays valid until the same thread's next text result.
const kessvo_char* textResult(std::string text);

// Results too large to be made twice (the cipher and plain texts of the text exports) are
// written by the export straight into a block in the boundary encoding: UTF-16 units, or UTF-8
// bytes in UTF-8 mode, `count` of them and room for one more, the terminator. The block becomes
// the thread's result text, with the same lifetime; the result record (the thread state's
// resultText) stays empty. Call them only once the arguments are read: the block replaces the
// previous result, which a host may have passed in.
const kessvo_char* blockResult(rt::ZeroedArray<char16_t>&& units, size_t count);
const kessvo_char* blockResult(rt::ZeroedArray<char>&& bytes, size_t count);

// The thread's empty result text ("" in the boundary encoding).
const kessvo_char* emptyTextResult();

// The session behind a handle when it is logged in; null with last error 64 / 77 (the handle
// check) or 66 (not logged in).
SdkSession* connectedSession(int64_t handle);

}  // namespace kv
