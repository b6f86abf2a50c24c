// Command-line extraction of a container (-E, "/EXTRACT"): opens a received container with the
// account of the settings and writes its body, five header fields and every attachment into a
// folder as plain files, each attachment under a numbered name at which nothing stood
// (extractUnderFreeName): an extraction never replaces a file, also not one that another
// extraction into the folder or the user put there while it ran.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kv::client {

// 1 after a complete extraction, 0 after a handled failure, the library's code when no session
// could be created. Every failure also sets the process's failure exit status: the code its box
// named (the last one, when several attachments failed).
int64_t kessvoCommandlineExtract();

// Why an rcExtractFile failed: the library's code and the path it was asked to write (the
// target, or the file in the customisation's AdditionalTemp folder), or `boxShown` after a move
// out of that folder failed, whose box (83) rcExtractFile has shown already. `noFreeName`: every
// name extractUnderFreeName may give the file is taken. `error`: what the file system answered
// for the file (errno of its creation or its naming, or of the library's write that stopped, with
// ENOSPC where the room the file system stated was too small: callParseExtractFile), 0 when the
// failure was not the file system's.
struct ExtractFailure {
    int64_t code = 0;
    std::string path;
    bool boxShown = false;
    bool noFreeName = false;
    int error = 0;
};

// Why `path` cannot be read as a container, 0 when it can: kSdkFileNotFound when nothing is
// there, kTextNotAFile for an empty file and for anything but a regular file (a folder, a device,
// a FIFO: reading one would wait for a writer for ever or never end). Links are followed.
int64_t containerProblem(const std::string& path);

// Writes file `index` (from 1) of an opened container to `target`, through the customisation's
// AdditionalTemp folder when one is set. 1 written, 0 failed; every failure is logged, and
// `failure` (when given) says why. The only box it shows is 83, when the file was written to
// AdditionalTemp but could not be moved to `target`: the callers decide what a user is told about
// the other failures (opening an attachment retries under other names before it says anything).
int64_t rcExtractFile(int64_t operation, int64_t index, const std::string& target,
                      ExtractFailure* failure = nullptr);

// The box for a failed rcExtractFile of file `index` of `operation`, unless it showed its own,
// chosen by what the file system answered the failing call itself (`error`, never the size the
// container's list states, and never by writing the attachment again): no room (ENOSPC, EDQUOT,
// the file-size limit) 88, no rights (EACCES, EPERM, EROFS, a missing folder) 89, a folder or
// device standing at the target 85, a name the folder does not take (ENAMETOOLONG, EILSEQ,
// EINVAL) 93, any other answer 85. Without an answer (`error` 0) a folder that is missing or
// takes nothing is 89, and otherwise the attachment's data are named (87). Returns the code of
// the box (83 when rcExtractFile showed it).
int64_t showExtractFailure(int64_t operation, int64_t index, const ExtractFailure& failure);

// A name from a container reduced to a safe base name: the part after the last "/" or "\",
// control characters replaced by "_"; "attachment" for an empty name, "." or "..". A name longer
// than a file system takes (rt::kNameMax bytes) is cut before its extension at a character.
std::string safeAttachmentName(const std::string& name);

// The names an attachment may take in a folder: folder + name (n = 0), then folder + base + "_n."
// + extension for n from 1 to kNumberedNames (base + "_n" for a name without extension, never
// ending in a dot), the base cut at a character so that the name keeps within rt::kNameMax.
inline constexpr int kNumberedNames = 999;
std::string numberedAttachmentPath(const std::string& folder, const std::string& name, int n);

// The first of the numbered names under which nothing exists (no file, folder, link or device);
// "" when all are taken.
std::string freeAttachmentPath(const std::string& folder, const std::string& name);

// Extracts file `index` (from 1) of an opened container into `folder` (ending in "/") under the
// first numbered name at which nothing stands when the file takes it: nothing there is ever
// replaced, also not what comes to stand there while the file is written (another extraction
// into the folder, a user's file), and a failed extraction leaves nothing. The file is made
// without a name in `folder` (O_TMPFILE), written by the library through its descriptor's name,
// and linked to the name at the end: a link fails with EEXIST instead of replacing, and the next
// name is tried. Where the folder's file system takes no unnamed files or one could not be named,
// the file is made under a hidden name of the replacing writer's shape instead
// (rt::openHiddenFile), written the same way and given the numbered name at the end without
// replacing (rt::nameWithoutReplacing): however the
// process ends, no name of the attachment's leads to a part of it, and the hidden file an ended
// process left is swept away by the next write into the folder. With the customisation's
// AdditionalTemp folder set, the library writes the file there first (as rcExtractFile does) and
// its bytes are copied into the new one. Whether the attachment fits is the library's to decide,
// by the bytes it has to write (never by the size the container's list states), before its first
// byte. On a folder of FAT or exFAT, and where the folder refuses the name (EILSEQ, EINVAL: FUSE
// does not tell its file system before), the file takes the name in the form those take
// (rt::windowsName), numbered as any other. The path the file took, or "" with `failure` (when
// given) saying why; nothing is shown.
std::string extractUnderFreeName(int64_t operation, int64_t index, const std::string& folder,
                                 const std::string& name, ExtractFailure* failure = nullptr);

#ifdef KV_TEST_HOOKS
// Runs `pause` when extractUnderFreeName has the file written (or the writing failed) and before
// it names or drops it, so that a test changes the folder in that moment; nullptr takes it away.
void pauseBeforeNamingForTesting(std::function<void()> pause);
#endif

// Why writing `bytes` bytes to the file `target` fails or would fail on the target's side:
// kTextNotWritable (its folder is missing or not writable), kTextDiskFull (the file-size limit
// or the free space of the folder's file system is below `bytes`: a file of exactly either fits),
// 0 when that side can take it.
int64_t targetWriteProblem(const std::string& target, int64_t bytes);

// Moves a file (rename, or copy and delete across file systems). True when moved.
bool moveFile(const std::string& from, const std::string& to);

}  // namespace kv::client
