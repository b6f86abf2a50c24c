// Whole-file loading (raw bytes, decoded text, Base64) and saving a text as a UTF-8 file.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

struct FreeBlock {
    void operator()(char* block) const { std::free(block); }
};
// A loaded file: the bytes followed by at least two zero bytes, so the block can be read as
// zero-terminated UTF-8, Latin-1 or UTF-16 text.
using FileBlock = std::unique_ptr<char[], FreeBlock>;

// Loads at most `limit` bytes from the start of the file (limit 0 or less: the whole file).
// On success stores the loaded byte count through `sizeOut` and returns the block. A missing
// file, a folder, an empty file, a file that cannot be opened or read whole, or a null `sizeOut`
// give null and leave `sizeOut` untouched.
FileBlock LoadBinaryFile(const std::string& path, int64_t* sizeOut, int64_t limit);

// The file decoded by its detected encoding (byte-order mark removed); the empty text when
// nothing could be loaded.
std::string LoadTextFile(const std::string& path, int64_t limit = 0);

// The same for the whole file open at `fd` (a work file without a name), read from its start.
std::string LoadTextFromDescriptor(int fd);

// Base64 text (standard alphabet, "=" padding, no line breaks) of the whole file; the empty text
// on failure or for an empty file.
std::string LoadFileAsB64(const std::string& path);

// Writes `text` as UTF-8, preceded by the byte-order mark EF BB BF when `bomSwitch` is 0, to the
// file at `path` (every "\" turned into "/" first). The new content goes to a temporary file in the
// same folder that replaces the old file only after every write succeeded, so a failed save never
// destroys or truncates the previous file. `mode` is the new file's permission bits; -1 keeps the
// mode of the file replaced (0666 minus the umask for a new file).
// 1 when the file was written; 0 when it could not be created or written.
int SaveFile(const std::string& path, std::string_view text, int bomSwitch, int mode = -1);

}  // namespace kv
