// Saving a mail record as a MIME message file.
#include "client/toolkit/mime_file.h"

#include <vector>

#include "foundation/folders.h"
#include "foundation/logger.h"
#include "foundation/sdk_errors.h"
#include "mime/mime_stream.h"
#include "platform/replacing_file.h"

namespace kv::client {
namespace {

constexpr int64_t kChunkSize = 0x100000;

// Streams the whole message into the file; false when the stream or a write fails.
bool streamTo(rt::ReplacingFile& out, kv::MimeObject* mime) {
    std::vector<char> chunk(static_cast<size_t>(kChunkSize));
    for (;;) {
        const int64_t n = kv::mimeWrite(chunk.data(), kChunkSize, mime);
        if (n == 0) return true;
        if (n < 0) return false;
        if (!out.write(chunk.data(), static_cast<size_t>(n))) {
            KV_LOG(kLogCrit, "mime", logTag(692), "Failed writing data");
            return false;
        }
    }
}

}  // namespace

int mimeToFile(const kv::MailMessage& message, const std::string& path) {
    kv::MailMessage copy = message;  // mimeCreate normalises its record; the caller's stays
    std::unique_ptr<kv::MimeObject> mime = kv::mimeCreate(copy);
    if (!mime) return kSdkPathNotWritable;
    rt::ReplacingFile out;
    if (out.open(path, 0600, rt::Durability::Flushed) != 0) return kSdkPathNotWritable;
    if (!streamTo(out, mime.get()) || out.commit() != 0) return kSdkPathNotWritable;
    kv::setDefautPerms(path);
    return 0;
}

}  // namespace kv::client
