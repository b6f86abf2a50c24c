// Delivering a built message (mime_message.h) as a byte stream in chunks of the consumer's size:
// the header block, each attachment part, then the footer; every block is freed as soon as its
// last byte has gone out, and an attachment's Base64 lines are made from its file or memory copy
// only as they are asked for.
//
// It fits a libcurl read callback directly:
//   size_t onRead(char* buf, size_t size, size_t count, void* user) {
//       int64_t n = mimeWrite(buf, int64_t(size * count), static_cast<MimeObject*>(user));
//       return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
//   }
#pragma once

#include <cstdint>

#include "mime/mime_message.h"

namespace kv {

// Copies up to `maxBytes` of the stream to `destination`, never from two blocks in one call.
// Returns the count copied; 0 when the stream is finished (or `maxBytes` <= 0, or `mime` is
// null); -1 when an attached file can no longer be read to the size it had in mimeCreate (the
// message would be cut short: the transfer must be aborted, not ended). After each chunk the
// progress callback, if set, gets the percentage delivered.
int64_t mimeWrite(void* destination, int64_t maxBytes, MimeObject* mime);

// Calls `callback` with 100 / totalSize * transmitted (single precision, at most 100, rounded);
// nothing when the callback is empty or totalSize is 0.
void mimeProgress(const MimeProgressCallback& callback, int64_t totalSize, int64_t transmitted);

}  // namespace kv
