// What every exported function shares: the boundary encoding of texts (UTF-16, or UTF-8 after
// kessvoSetSingleByteEncoded), the copy of each text argument into library text, and the text
// result kept per thread until the thread's next call.
//
// Texts cross by pointer; the library never keeps a pointer into the caller's memory after a call
// returns (the one exception is the host's ProgressCallbacks record).
#pragma once

#include <cstdint>
#include <string>

#include "kessvo.h"

namespace kv {

struct SdkSession;

// The process-wide boundary encoding: 0 UTF-16, non-zero UTF-8. 0 when the library is loaded.
void setSingleByteEncoded(int64_t flag);
bool singleByteEncoded();

// The argument as library text (UTF-8). Null counts as "". In UTF-8 mode the bytes up to the
// first zero byte are taken, invalid sequences becoming U+FFFD; in UTF-16 mode the units up to
// the first zero unit, unpaired surrogates becoming U+FFFD.
std::string argText(const kessvo_char* text);

// The same for a text whose address arrives as an integer (kessvoGetIdentity).
std::string argTextAt(int64_t address);

// Empties the thread's result text. Text exports call it before anything can fail.
void clearTextResult();

// Stores `text` as the thread's result text and hands it out in the boundary encoding, zero
// terminated. The pointer is never null and stays valid until the same thread's next text result.
const kessvo_char* textResult(std::string text);

// The thread's empty result text ("" in the boundary encoding).
const kessvo_char* emptyTextResult();

// The session behind a handle when it is logged in; null with last error 64 / 77 (the handle
// check) or 66 (not logged in).
SdkSession* connectedSession(int64_t handle);

}  // namespace kv
