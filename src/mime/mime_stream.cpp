/*
 * Hands out a prepared message chunk by chunk, as a state machine kept in the MimeObject: state
 * picks the block, offset the place in it, current the attachment. mimeWrite chooses the block,
 * deliver limits the chunk to what that block still holds, and copyFromBlock fetches the bytes.
 * Since all progress lives in the object, calls for one message must follow one another, and a
 * stream cannot be rewound because delivered blocks are released.
 */
#include "mime/mime_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "foundation/logger.h"
#include "mime/attachment_body.h"

namespace kv {
namespace {

// Copies the block's bytes from `offset` on: first its prepared bytes, then its Base64 lines.
int64_t copyFromBlock(MimePart& part, int64_t offset, char* destination, int64_t n) {
    int64_t copied = 0;
    // A chunk may straddle both sources: with 100 prepared bytes, offset 90 and n 50, 10 bytes
    // come from the buffer and 40 from the body.
    if (offset < part.bufferLength) {
        copied = std::min(n, part.bufferLength - offset);
        std::memcpy(destination, part.buffer.get() + offset, static_cast<size_t>(copied));
    }
    if (copied < n && part.body) {
        // The body is given no offset, so it goes on from its own position and must be read
        // strictly in order. A short read counts as failure because part.length was fixed
        // beforehand.
        const int64_t more = part.body->read(destination + copied, n - copied);
        if (more < 0 || more != n - copied) return -1;
        copied += more;
    }
    return copied;
}

// Delivers from one block; returns the count, -1 on failure. Sets `done` when the block is over.
int64_t deliver(MimePart& part, int64_t& offset, char* destination, int64_t maxBytes, bool& done) {
    const int64_t n = std::min(part.length - offset, maxBytes);
    const int64_t copied = n > 0 ? copyFromBlock(part, offset, destination, n) : 0;
    if (copied < 0) return -1;
    offset += copied;
    done = offset >= part.length;
    if (done) part.release();
    return copied;
}

}  // namespace

void mimeProgress(const MimeProgressCallback& callback, int64_t totalSize, int64_t transmitted) {
    if (!callback || totalSize == 0) return;
    // Worked out afresh from the totals, so rounding errors do not add up: 200 of 300 bytes give
    // 66.67, reported as 67.
    float percent = static_cast<float>(100.0 / static_cast<double>(totalSize) *
                                       static_cast<double>(transmitted));
    if (percent > 100.0f) percent = 100.0f;
    callback(static_cast<int>(std::lround(percent)));
}

int64_t mimeWrite(void* destination, int64_t maxBytes, MimeObject* mime) {
    if (maxBytes <= 0 || !mime) return 0;
    if (mime->failed) return -1;
    KV_LOG(kLogVerb, "mime", logTag(539),
           "MaxBytes: " + std::to_string(maxBytes) +
               " CompletedSize: " + std::to_string(mime->totalSize) + " Transmitted: " +
               std::to_string(mime->transmitted) + " Part: " + std::to_string(mime->state) +
               " Offset: " + std::to_string(mime->offset));
    char* out = static_cast<char*>(destination);
    int64_t n = 0;
    bool done = false;
    switch (mime->state) {
        case 0:
            n = deliver(mime->header, mime->offset, out, maxBytes, done);
            if (done) mime->state = 1, mime->offset = 0;
            break;
        case 1:
            if (mime->current < mime->parts.size()) {
                n = deliver(mime->parts[mime->current], mime->offset, out, maxBytes, done);
                if (done) {
                    mime->offset = 0;
                    if (++mime->current >= mime->parts.size()) mime->state = 2;
                }
                break;
            }
            mime->state = 2;  // no attachment: on with the footer in this call
            mime->offset = 0;
            [[fallthrough]];
        case 2:
            n = deliver(mime->footer, mime->offset, out, maxBytes, done);
            if (done) mime->state = 3, mime->offset = 0;
            break;
        default:
            return 0;
    }
    if (n < 0) {
        // Makes the failure lasting: offset was not advanced, so on a retry the body's own
        // position might no longer agree with it.
        mime->failed = true;
        KV_LOG(kLogCrit, "mime", logTag(560),
               "Attachment " + std::to_string(mime->current + 1) +
                   " can no longer be read to its size; the message is incomplete");
        return -1;
    }
    mime->transmitted += n;
    mimeProgress(mime->progressCallback, mime->totalSize, mime->transmitted);
    return n;
}

}  // namespace kv
