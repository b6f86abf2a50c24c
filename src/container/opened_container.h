// An opened container and how its parts are read again, unchanged.
//
// The container file is read exactly once while it is opened, and nothing of it is written
// anywhere: its bytes are hashed for the container hash and, from the very buffers hashed, every
// stored part is fingerprinted piece by piece (crypto/segment_fingerprints.h, under a key of this
// object's own, for each SegmentReader piece). The file stays
// open with the object. A part is read again from that descriptor when it is extracted, and its
// bytes count only when every piece matches its fingerprint (part_extraction.h): so the bytes
// extracted are the bytes whose hash proved possession to the clearing service, even when the
// file is renamed, removed or replaced in the meantime, and a file changed in place is refused
// rather than read. Memory does not grow with the container beyond 16 bytes per MiB: only the
// header and its end mark stay in the operation object's `data`.
//
// What must pass through a file on its way out (the body while it is read, a zipped part whose
// archive cannot be read in order while it is unpacked) goes through work files without a name
// (platform/unique_fd.h), read by descriptor: opening makes no folder, and nothing of it stays
// under a name whatever ends the process.
//
// The header is read strictly (container_format.h): lines anchored at line starts, decimal
// numbers, complete entry groups, and parts that follow each other from offset 0 and end
// exactly at the end of the file.
//
// Status codes: 0 success, 60 missing, empty or not a regular file, 62 no header or a malformed
// one, 68 the system refused a thread of the reading, 69 the file cannot be read whole or changed
// while it was read, 80 unsupported flag letter or cipher; a
// crypto library code when hashing fails.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/container_format.h"
#include "container/segment_reader.h"
#include "crypto/segment_fingerprints.h"
#include "platform/unique_fd.h"
#include "session/session.h"

namespace kv {

struct OpenedContainer {
    OpenedContainer() = default;
    OpenedContainer(const OpenedContainer&) = delete;
    OpenedContainer& operator=(const OpenedContainer&) = delete;

    // Where entry `index` (1-based) lies in the file, its pieces numbered as its fingerprints.
    SegmentReader::Span partSpan(size_t index) const;
    rt::UniqueFd source;  // the container file as it was opened
    ContainerHeader header;
    int64_t fileSize = 0;
    int64_t dataStart = 0;                  // the first byte after the end mark
    std::vector<size_t> firstPiece;         // per entry, its first fingerprint
    SegmentFingerprints marks;              // the key of the fingerprints
    std::vector<Fingerprint> fingerprints;  // per piece of every part, in file order
};

struct LoadedContainer {
    std::shared_ptr<OpenedContainer> opened;
    std::vector<unsigned char> headerBytes;  // the header and its end mark
    std::string containerHash;               // SHA-256 of every byte read, upper-case hex
};

// Reads the container at `path` once, hashing it and fingerprinting its parts. 0 or a code listed
// above, with a level-1 log line.
int loadContainerFile(const std::string& path, LoadedContainer* out);

// Checks the first bytes of a container of `fileSize` bytes (at least its header and end mark,
// at most kHeaderWindow bytes): end mark, strict header, supported flags and cipher, parts that
// fill the data area. `headerEnd` receives the index of the end mark. 0, 62 or 80 (logged).
int parseContainerWindow(const void* window, int64_t windowSize, int64_t fileSize,
                         ContainerHeader* header, int64_t* headerEnd);

// The opened container behind an operation object; null for an object that holds no opened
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
