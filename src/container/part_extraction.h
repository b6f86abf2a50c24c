// Extracting one stored part of an opened container into a file: the part is read again from the
// container file held open (opened_container.h), every piece checked against the fingerprint
// taken from the bytes hashed at the opening, decrypted when its flags hold "A" and unzipped when
// they hold "Z" (the first member its archive's directory lists, whatever its name, with exactly
// its directory's CRC-32 and sizes: anything else is refused, never delivered short or empty; the
// size the container states for the file only sizes the buffers). The result goes to a file
// without a name in the target's folder and takes the target's name only after everything
// succeeded, the last piece's check included: a failure, a container changed since it was opened
// among them, leaves an earlier file at the target untouched and no plain text anywhere, and so
// does any ending of the process, SIGKILL included (platform/replacing_file.h). Names from the
// container never become paths. Every road below writes through one writer, which writes a large
// part behind on a thread of its own.
//
// Everything that decides is read before the first byte is written: a zipped part's archive is
// read from its end first (its end records, directory, the member's local header and data
// descriptor: zip_directory.h, each piece read checked and deciphered as it is read), which says
// which member is delivered and how large it is; a stored part's plain size is read from its last
// piece. What the target cannot take is refused before it gets a byte. Then the member's data are
// unpacked in one pass as the part's pieces come (zip_member_data.h), straight to the target,
// whether it is a file or a stream: nothing of the part or the member is written anywhere else.
#pragma once

#include <cstdint>
#include <functional>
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
// failed, a member that unpacks to other than its directory states, a part or member larger than
// the file system that stores it has free).
// A FIFO, a pipe or a character device at the target (written through, see replacing_file.h) gets
// the part as it is read and unpacked, once its archive's directory said what it holds, and
// needs no room anywhere; what was written stays written when the member then proves damaged
// (its CRC-32), and the call fails. A regular file reached through a descriptor is bounded by its
// file system's room as any other file.
int kessvoParseExtractFile(OpObj* op, int64_t index, const std::string& targetPath);

// What the target's file system answered when this thread's last kessvoParseExtractFile failed:
// the errno of the creation, write or naming that failed (ENOSPC also for a part that does not fit
// in the room the file system states, and for a write that failed while that room was smaller than
// the write: fusefat answers a full disk with EPERM); 0 when the failure was not the file system's
// (a damaged or changed part, a wrong key, a bad argument) or nothing failed.
int lastWriteRefusal();

// The work behind it for an entry that is known to exist. With `into` (a work file's descriptor,
// openScratchFile) the part is written there from its start (within the free space of its file
// system), and `targetPath` only stands for it in the log. 1, or 0 with last error 68 or 70.
int extractContainerPart(OpObj* op, OpenedContainer& opened, size_t index,
                         const std::string& targetPath, int into = -1);

// Writes the first member of the zip archive at `zipPath` to `targetPath` through an unnamed file
// beside it, read as a zipped part is (zip_directory.h decides, zip_member_data.h unpacks):
// refused (70) is what those refuse, a member whose stated size is more than deflate gives for its
// compressed size (kMaxDeflateRatio) or more than the target's file system has free (before a byte
// is written), or whose data give more than that size (at the first byte beyond it) or another
// CRC-32. The written file never takes the member's mode. `sizeHint` (the size a container states)
// only sizes the buffers. 0 or 70.
int unzipFirstMember(const std::string& zipPath, const std::string& targetPath, int64_t sizeHint);

// The same for the archive open at `zipFd` (a regular file, read by position; `zipName` names it
// in the log), the member stating `maxBytes` at most besides its own bounds (kNoUnpackBound:
// none), into the work file `into` instead when that is not -1.
int unzipFirstMemberFrom(int zipFd, const std::string& zipName, const std::string& targetPath,
                         int64_t sizeHint, int64_t maxBytes, int into = -1);

#ifdef KV_TEST_HOOKS
// Test builds: called right before every write of an extracted part's bytes (to a file or a
// stream, whichever thread writes), after the writer's own checks, with the bytes this extraction
// handed to writes before it and the
// size of the write, so that a test counts what reached the target's file system, or changes the
// free space in between. Set while no extraction runs; an empty function is not called.
void setPartWriteHook(std::function<void(int64_t before, size_t size)> hook);
#endif

}  // namespace kv
