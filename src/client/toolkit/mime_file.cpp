// Saving a mail record as a MIME message file.
#include "client/toolkit/mime_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "foundation/folders.h"
#include "foundation/logger.h"
#include "mime/mime_stream.h"
#include "platform/file.h"

namespace kv::client {
namespace {

constexpr int64_t kChunkSize = 0x100000;

// Streams the whole message into the descriptor; false when the stream or a write fails.
bool streamTo(int fd, kv::MimeObject* mime) {
    std::vector<char> chunk(static_cast<size_t>(kChunkSize));
    for (;;) {
        const int64_t n = kv::mimeWrite(chunk.data(), kChunkSize, mime);
        if (n == 0) return true;
        if (n < 0) return false;
        if (!rt::writeAll(fd, chunk.data(), static_cast<size_t>(n))) {
            KV_LOG(kLogCrit, "mime", 692, "Failed writing data");
            return false;
        }
    }
}

}  // namespace

int mimeToFile(const kv::MailMessage& message, const std::string& path) {
    kv::MailMessage copy = message;  // mimeCreate normalises its record; the caller's stays
    std::unique_ptr<kv::MimeObject> mime = kv::mimeCreate(copy);
    if (!mime) return 85;
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return 85;
    const bool written = streamTo(fd, mime.get());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 85;
    }
    kv::setDefautPerms(path);
    return 0;
}

}  // namespace kv::client
