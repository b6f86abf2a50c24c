// An opened container, held privately.
//
// The container file is read exactly once. While it is read, its bytes are hashed and every
// stored part is written to its own file in a private work folder (0700, files 0600). Everything
// served later (header values, names, the body, extracted files) comes from that private copy,
// so the bytes extracted are the bytes whose hash proved possession to the clearing service,
// even when the file is changed or removed in the meantime, and memory does not grow with the
// container: only the header and its end mark stay in the operation object's `data`.
//
// The header is read strictly (container_format.h): lines anchored at line starts, decimal
// numbers, complete entry groups, and parts that follow each other from offset 0 and end
// exactly at the end of the file.
//
// Status codes: 0 success, 60 missing, empty or not a regular file, 62 no header or a malformed
// one, 68 the system refused a thread of the copy, 69 the file cannot be read whole, 70 the private
// copy cannot be written, 80 unsupported flag letter or cipher; a crypto library code when hashing
// fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "session/session.h"

namespace kv {

struct OpenedContainer {
    OpenedContainer() = default;
    ~OpenedContainer();  // removes the work folder with everything in it
    OpenedContainer(const OpenedContainer&) = delete;
    OpenedContainer& operator=(const OpenedContainer&) = delete;

    // The file of entry `index` (1-based): exactly its stored bytes.
    std::string partPath(size_t index) const;
    // A path for a working file in the private folder that no other call of this process uses.
    std::string newWorkPath(const std::string& stem);

    std::string workFolder;  // with a trailing "/"
    ContainerHeader header;
    int64_t fileSize = 0;
    uint64_t workFiles = 0;
};

struct LoadedContainer {
    std::shared_ptr<OpenedContainer> opened;
    std::vector<unsigned char> headerBytes;  // the header and its end mark
    std::string containerHash;               // SHA-256 of every byte read, upper-case hex
};

// Reads the container at `path` once, hashing it and copying its parts into a new private work
// folder (removed again on failure). 0 or a code listed above, with a level-1 log line.
int loadContainerFile(const std::string& path, LoadedContainer* out);

// Checks the first bytes of a container of `fileSize` bytes (at least its header and end mark,
// at most kHeaderWindow bytes): end mark, strict header, supported flags and cipher, parts that
// fill the data area. `headerEnd` receives the index of the end mark. 0, 62 or 80 (logged).
int parseContainerWindow(const void* window, int64_t windowSize, int64_t fileSize,
                         ContainerHeader* header, int64_t* headerEnd);

// The private copy behind an operation object; null for an object that holds no opened
// container. The object is not checked.
OpenedContainer* openedContainerOf(const OpObj* op);

// The decoded header text of the container loaded into `op`, or the empty text when it holds
// none (logged at level 1 when the end mark is missing). The object is not checked.
std::string getHeadersFromMemory(const OpObj* op);
// Whether getHeadersFromMemory finds a header, without decoding it (extracting file after file
// asks every time).
bool holdsHeaders(const OpObj* op);

// The value of header key `key` (letter case ignored, matched only at line starts; blanks and
// tabs trimmed at both ends) of the
// container loaded into `op`. False when the header holds no such line (or no header).
bool containerHeaderValue(const OpObj* op, const std::string& key, std::string* value);

}  // namespace kv
