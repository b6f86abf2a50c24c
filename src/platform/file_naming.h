// Naming files in folders of any file system: the one way a finished file takes its name without
// replacing what stands there, the hidden names the writers give their files while they are
// written, and names a folder's file system takes.
//
// - nameWithoutReplacing gives a finished file (an unnamed one by its descriptor, or a named one
//   by its hidden name) the name it is to have, never replacing an entry there: a link, which
//   fails with EEXIST where something stands (a named file then loses its hidden name); where the
//   file system takes no links (FAT, exFAT, most FUSE file systems), a rename with
//   RENAME_NOREPLACE; and only where neither is supported (fusefat, exfat-fuse, many FUSE file
//   systems), a plain rename under the folder's naming lock (flock on the folder: every writer of
//   this library and program that names a file there this way holds it until its rename), once
//   the file system took the name's characters for a hidden probe file of the writers' shape,
//   made and removed at once, and right after nothing was seen at the name (a folder counts as
//   taken). Nothing but the whole file ever stands under the name: however the process ends on
//   the way, it leaves its hidden file, and at most a probe, to the sweep. What another program
//   puts at the name between the look and the rename would be replaced.
// - Every name made here is cut at a character boundary, never inside a UTF-8 sequence, and keeps
//   within NAME_MAX bytes: a file system that wants UTF-8 names refuses a cut character (EILSEQ,
//   EINVAL).
// - A folder on FAT or exFAT refuses : ? * " < > | \ and control characters in a name, and
//   Windows cannot open a name there that ends in a dot or a space. What a folder's file system
//   is, statfs tells before anything is written, except on FUSE, which hides it: there the
//   refusal itself tells (nameRefused), and the caller writes again under windowsName. exfat-fuse
//   refuses such a name as one that is not there (ENOENT), which counts as the name's refusal on
//   every FUSE file system (nameError).
//
// Any thread; nothing here keeps state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rt {

// A file system's limit on one name's bytes.
inline constexpr size_t kNameMax = 255;

// "<folder of target>/.<beginning of the target's name>.kvtmp-<pid>-XXXXXX", the shape of every
// writer's hidden file (fillUniqueLetters fills the last six). The name's beginning is at most 64
// bytes, cut at a character boundary, with what a FAT folder refuses in it replaced by "_" (the
// marker, not the name, tells whose it is).
std::string hiddenWorkPattern(const std::string& target);

// A finished file that is to take a name: `fd` an unnamed file (openUnnamedFile) when `path` is
// empty, else the named file at `path` (in the folder of the name it takes).
struct FinishedFile {
    int fd = -1;
    std::string path;
};

// Gives `file` the name `to` without replacing anything there (see above). A named file loses its
// own name. False with errno: EEXIST when something stands at `to`, else the file system's
// refusal (ENAMETOOLONG, EILSEQ or EINVAL for a name it does not take (nameError), EACCES,
// ENOSPC ..., EWOULDBLOCK when another holder kept the folder's naming lock for half a minute).
bool nameWithoutReplacing(const FinishedFile& file, const std::string& to);

// Gives `file` the first of the names `nameFor(0)` .. `nameFor(last)` at which nothing stands when
// it takes it (nameWithoutReplacing). The name taken, or "" with errno (EEXIST when all are
// taken, else the refusal of the first name that was refused for another reason).
std::string nameAtFirstFree(const FinishedFile& file,
                            const std::function<std::string(int)>& nameFor, int last);

// Whether the file system refused a name itself (not the room, the rights or a clash).
bool nameRefused(int error);

// The error of a call that made or named `path`, as this module reports it: ENOENT from a FUSE
// file system (fuse, fuseblk, fuse.*) for a name in a folder that exists is the name's refusal
// (EINVAL); every other error is itself.
int nameError(int error, const std::string& path);

// Whether a refusal may be the name's, so that the name is tried again in a plainer form
// (NameForm): nameRefused, or EPERM, which FAT through FUSE answers for a name it does not take
// (and which a real lack of rights answers for every form alike).
bool mayBeNameRefusal(int error);

// How a folder's file system treats names, as far as statfs tells before writing.
enum class FolderNames {
    Posix,    // any bytes but "/" (ext4, tmpfs, btrfs, xfs ...)
    Windows,  // FAT or exFAT: Windows' rules (windowsName)
    Unknown,  // FUSE, which may be either: the refusal tells
};
FolderNames folderNames(const std::string& folder);

// `name` in a form FAT and exFAT take and Windows opens: : ? * " < > | \, control characters and
// bytes of no well-formed UTF-8 sequence each replaced by "_", and a trailing dot or space
// replaced by "_" ("dot." -> "dot_", "space " -> "space_"). Other names come back as they are.
std::string windowsName(std::string_view name);

// The forms a name is tried in, each plainer than the one before, where a folder refuses it: as
// given, as FAT and exFAT take it (windowsName), and with every character outside ASCII replaced
// by "_" as well, for a FAT file system without long names in UTF-8.
enum class NameForm { AsGiven, Windows, Ascii };
inline constexpr NameForm kPlainestForm = NameForm::Ascii;
std::string nameInForm(std::string_view name, NameForm form);

// `name` in the first form after `*form` that differs from `tried`, with `*form` moved to it; ""
// when no plainer form differs.
std::string plainerName(std::string_view name, NameForm* form, std::string_view tried);

}  // namespace rt
