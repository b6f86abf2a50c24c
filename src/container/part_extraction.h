// Extracting one stored part of an opened container into a file: the part is read again from the
// container file held open (opened_container.h), every piece checked against the fingerprint
// taken from the bytes hashed at the opening, decrypted when its flags hold "A" and unzipped when
// they hold "Z" (the archive's first member, whatever its name, with exactly its directory's
// CRC-32 and sizes, on either road below: anything else is refused, never delivered short or
// empty; the size the container states for the file only sizes the buffers). The result goes to a
// file without a name in the target's folder and takes the target's name only after everything
// succeeded, the last piece's check included: a failure, a container changed since it was opened
// among them, leaves an earlier file at the target untouched and no plain text anywhere, and so
// does any ending of the process, SIGKILL included (platform/replacing_file.h). Names from the
// container never become paths. Every road below writes through one writer, which writes a large
// part behind on a thread of its own.
//
// A zipped part is unpacked in the same pass as it is read, checked and deciphered
// (zip_first_member.h): written is the extracted file only. An archive that cannot be read in
// order is deciphered into a work file without a name first and unpacked from there by its
// directory.
#pragma once

#include <cstdint>
#include <string>

#include "container/opened_container.h"
#include "session/session.h"

namespace kv {

// No bound of the caller's on unpacking: the member is bounded by its own sizes and the room
// on the file system that takes it.
inline constexpr int64_t kNoUnpackBound = INT64_MAX;

// Writes entry `index` (1-based, as in the file list) of the container opened in `op` to
// `targetPath`. 1 on success (last error unchanged); 0 with last error 64/77 (handle), 99 (no
// container header in the object), 61 (no message key), 77 (index outside 1..FileCount, or an
// empty target or one ending in "/"), 68 (the system refused the threads of the reading), 70 (the
// part's bytes are no longer those of the opening, decryption, unzipping, writing or renaming
// failed, a member that unpacks to more than its headers state, a part or member larger than the
// file system that stores it has free).
// A FIFO or character device at the target (written through, see replacing_file.h) gets a zipped
// part's member only once it came out whole (unpacked into a work file without a name in the
// temporary folder first), and nothing when it did not; a stored part as it is read. A stream's
// bound is the part's own size, never the free space where its name stands.
int kessvoParseExtractFile(OpObj* op, int64_t index, const std::string& targetPath);

// The work behind it for an entry that is known to exist. With `into` (a work file's descriptor,
// openScratchFile) the part is written there from its start (within the free space of its file
// system), and `targetPath` only stands for it in the log. 1, or 0 with last error 68 or 70.
int extractContainerPart(OpObj* op, OpenedContainer& opened, size_t index,
                         const std::string& targetPath, int into = -1);

// Writes the first member of the zip archive at `zipPath` to `targetPath` through an unnamed file
// beside it, reading the archive by its directory (libarchive), whatever the member's name.
// Refuses (70) what zip_by_directory.h refuses (an archive without directory, a first member that
// the directory does not list first, that libarchive reads as other than a regular file, whose
// local header states another name, method, flags, CRC-32 or size than the directory, whose data
// or CRC-32 or size are not what the directory states), a member whose stated size is more than
// deflate gives for the archive's bytes (kMaxDeflateRatio) or more than the target's file system
// has free (refused before a byte is written), or which unpacks to more than that size (refused at
// the first byte beyond it). The written file never takes the member's mode. `sizeHint` (the size
// a container states) only sizes the buffers. 0 or 70.
int unzipFirstMember(const std::string& zipPath, const std::string& targetPath, int64_t sizeHint);

// unzipFirstMemberInOnePass()'s answer for an archive that is not of the one-pass profile.
inline constexpr int kZipNotInOrder = -1;

// The same read in one pass over the archive's bytes (zip_first_member.h), as a zipped part is
// read: 0, 70, or kZipNotInOrder (nothing written) for an archive that only the directory reads.
int unzipFirstMemberInOnePass(const std::string& zipPath, const std::string& targetPath,
                              int64_t sizeHint);

// The same for the archive open at `zipFd` (read from its start; `zipName` names it in the log),
// the member unpacking to `maxBytes` at most besides its own bounds (kNoUnpackBound: none), into
// the work file `into` instead when that is not -1.
int unzipFirstMemberFrom(int zipFd, const std::string& zipName, const std::string& targetPath,
                         int64_t sizeHint, int64_t maxBytes, int into = -1);

}  // namespace kv
