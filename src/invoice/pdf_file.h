// Files for the PDF reader and writer: an input read through a 64 KiB window, so that the
// lexer's byte reads and one-byte steps back cost no system call, and an output that goes to a
// temporary file beside its target and replaces the target only when committed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kv {

struct TPPFile;

// Opens a regular file for reading. nullptr with *error 69 when it cannot be opened or is not a
// regular file, 77 for an empty path.
TPPFile* tppOpenInputFile(const std::string& path, int64_t* error);

// Creates the output for `path`: a new temporary file (0600) in the same folder. nullptr with
// *error 70 when it cannot be created, 77 for an empty path.
TPPFile* tppCreateOutputFile(const std::string& path, int64_t* error);

// An input over what has been written to an output that is not yet committed (its temporary
// file), so that a writer can read its own result back before it replaces the target. nullptr
// with *error 69 when the output is not open, 68 without memory.
TPPFile* tppReadBackOutputFile(const TPPFile* output, int64_t* error);

// Flushes the output to disk and renames it over its target, provided every write succeeded.
// 0, or 70 (the temporary file is removed and the target stays as it was).
int tppCommitOutputFile(TPPFile* file);

// A new descriptor (close-on-exec) of the file an output that is not yet committed writes, to be
// read by position (pread) for as long as it stays open, whatever becomes of the output; -1 when
// the output is not open. The caller closes it.
int tppDuplicateOutput(const TPPFile* output);

// Closes the file; an output that was not committed is removed. A null file is ignored.
void tppCloseFile(TPPFile* file);

struct TPPFileCloser {
    void operator()(TPPFile* file) const { tppCloseFile(file); }
};
using TPPFilePtr = std::unique_ptr<TPPFile, TPPFileCloser>;

// True once a read or write on the file failed.
bool tppFileFailed(const TPPFile* file);

// The five callbacks of the process-wide file table. Handles are TPPFile pointers.
int64_t tpp_fileSeek(void* handle, int64_t position);
int64_t tpp_fileRead(void* handle, void* buffer, int64_t count);
int64_t tpp_fileWrite(void* handle, const void* buffer, int64_t count);
int64_t tpp_fileSize(void* handle);
int64_t tpp_fileTell(void* handle);

}  // namespace kv
