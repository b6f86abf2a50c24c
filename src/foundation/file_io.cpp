/*
 * Loads whole files into zero-tailed memory and saves text by atomic replacement. LoadTextFile and
 * LoadFileAsB64 both go through LoadBinaryFile, which applies the limit and logs failures;
 * LoadTextFromDescriptor builds its own zero tail and logs nothing. The loaders report failure as
 * null or empty text, SaveFile as 0.
 */
#include "foundation/file_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "foundation/base64_hex.h"
#include "foundation/logger.h"
#include "foundation/text_encoding.h"
#include "platform/file.h"

namespace kv {
namespace {

constexpr const char* kSource = "Utils";

// Zero bytes kept behind the loaded bytes: two terminate UTF-16 text; a third keeps a UTF-16
// reading of an odd-sized file inside the block.
constexpr int64_t kZeroTail = 3;

std::string sizeText(int64_t size) {
    return std::to_string(size);
}

}  // namespace

FileBlock LoadBinaryFile(const std::string& path, int64_t* sizeOut, int64_t limit) {
    if (!sizeOut) return nullptr;
    int64_t size = rt::fileSize(path);
    // The cap comes before the allocation: a 10-byte file with limit 4 gets a 7-byte block and a
    // reported size of 4.
    if (limit > 0 && size > limit) size = limit;
    if (size < 1) {
        KV_LOG(kLogCrit, kSource, logTag(850),
               "file size of [" + path + "] is [" + sizeText(size) + "]");
        return nullptr;
    }
    FileBlock block;
    // Above this bound size + kZeroTail would overflow; the block then stays null and leaves
    // through the allocation failure below.
    if (size <= INT64_MAX - kZeroTail)
        block.reset(static_cast<char*>(std::calloc(static_cast<size_t>(size + kZeroTail), 1)));
    if (!block) {
        KV_LOG(kLogCrit, kSource, logTag(862),
               "Failed allocating memory in LoadBinaryFile [" + path + "] with " + sizeText(size) +
                   "bytes");
        return nullptr;
    }
    int64_t got = 0;
    // A file that cannot be opened, or that shrank or failed while being read, is not loaded:
    // the caller never gets zeros in place of content it was promised.
    if (rt::readFilePrefix(path, block.get(), size, &got) != 0 || got != size) {
        KV_LOG(kLogCrit, kSource, logTag(866), "Failed reading file [" + path + "]");
        return nullptr;
    }
    *sizeOut = size;
    return block;
}

std::string LoadTextFile(const std::string& path, int64_t limit) {
    int64_t size = 0;
    FileBlock block = LoadBinaryFile(path, &size, limit);
    if (!block || size == 0) return "";
    return decodeTextBuffer(block.get(), 0);
}

std::string LoadTextFromDescriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 1) return "";
    const auto size = static_cast<size_t>(st.st_size);
    std::string bytes(size + kZeroTail, '\0');
    // A short read gives the empty text; otherwise the unfilled rest would be decoded as zeros.
    if (rt::readFullAt(fd, bytes.data(), size, 0) != size) return "";
    return decodeTextBuffer(bytes.data(), 0);
}

std::string LoadFileAsB64(const std::string& path) {
    // Checked here first, so a missing or empty file is logged under this function's tag and
    // LoadBinaryFile is not called.
    const int64_t size = rt::fileSize(path);
    if (size < 1) {
        KV_LOG(kLogCrit, kSource, logTag(892),
               "file size of [" + path + "] is [" + sizeText(size) + "]");
        return "";
    }
    int64_t loaded = 0;
    FileBlock block = LoadBinaryFile(path, &loaded, 0);
    if (!block || loaded == 0) return "";
    try {
        return base64Encode(std::string_view(block.get(), static_cast<size_t>(loaded)));
    } catch (const std::bad_alloc&) {
        // Used only in the log line: the padded Base64 length plus one, so 4 loaded bytes give 6 /
        // 3 * 4 + 1 = 9.
        const int64_t requested = (loaded + 2) / 3 * 4 + 1;
        KV_LOG(kLogCrit, kSource, logTag(912),
               "Failed allocating memory in LoadFileAsB64 [" + path + "] with " +
                   sizeText(requested) + "bytes");
        return "";
    }
}

int SaveFile(const std::string& path, std::string_view text, int bomSwitch, int mode) {
    std::string target = path;
    // A name containing a backslash therefore cannot be written as such: "a\b.txt" becomes b.txt
    // in folder a.
    std::replace(target.begin(), target.end(), '\\', '/');
    std::string content;
    content.reserve(text.size() + 3);
    if (bomSwitch == 0) content = "\xEF\xBB\xBF";
    content.append(text);
    if (rt::saveFileAtomic(target, content, mode) != 0) {
        KV_LOG(kLogCrit, kSource, logTag(973),
               "Unable to open file [" + target + "] for read/write access!");
        return 0;
    }
    return 1;
}

}  // namespace kv
