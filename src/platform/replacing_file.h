// The one writer for files that matter: settings, identity and key files, composed containers,
// parts extracted from a container, downloads, signed PDFs, saved mails, images. Each is written
// to a file without a name in the target's folder and given its name only after every write, the
// mode and the flush succeeded. The policy, the same for every caller:
//
// - What stands at the target decides the road, read when the writer opens and again before the
//   file takes the name (after the flush, see below):
//   - nothing, a regular file, or a symbolic link to a regular file: the file is replaced whole,
//     as below (a link is replaced by the file, never written through);
//   - a name whose links pass through a process's descriptor table (/dev/stdout and /dev/stderr,
//     which lead to /proc/self/fd/1 and 2, /dev/fd/N, /proc/<pid>/fd/N): the descriptor it names,
//     whatever that leads to (a regular file, a pipe, a socket, a terminal), written through. One
//     of this process's own is written through a close-on-exec copy of it, which shares its offset
//     as a shell's ">&N" does: a host whose standard output is a file (`host > out.bin`) finds the
//     bytes after what it wrote there itself and before what it writes next, and with O_APPEND
//     (`>>`) at the end; nothing is truncated. Whose table it is, /proc/self tells: it leads to
//     the number /proc shows for this process, which in a PID namespace that kept its parent's
//     /proc is not getpid(); without /proc the link's text tells (/proc/self/fd), so this holds
//     there too. Another process's descriptor is taken only when that process holds it open for
//     writing, as the flags of its /proc/<pid>/fdinfo/N show (opening the name opens the file
//     anew, for writing whenever the file's permissions allow it, whatever the holder opened it
//     for); it is then opened by its name for writing with O_APPEND, never created or truncated,
//     and must still be the file looked at. A descriptor that is not open for writing (this
//     process's own, or another's held for reading only) is refused (70).
//   - a FIFO or a character device, directly or through links (/dev/null): written through, as a
//     plain writer writes: opened for writing without creating or truncating, the bytes given in
//     order, no file made and nothing renamed. What is opened is checked again: a regular file
//     put there after the look is neither written in place nor changed (70). A FIFO must have its
//     reader when the writer opens: without one the open fails (70) instead of waiting for a
//     reader that may never come; once open, a write waits for the reader as any writer's does.
//   - For everything written through: a reader that goes away makes the write fail (70); the
//     host's SIGPIPE is never raised by it, and one the host blocked stays blocked, one pending
//     stays pending. What was written before a failure or abandon() stays written: a stream
//     takes nothing back. Streams::Refused refuses all of these (70) before anything is opened.
//   - a folder, a link to a folder, a socket, a block device, a link that leads nowhere or in a
//     loop: refused (70), left as it was.
//   - The writer never creates, renames over or sweeps anything in a folder of the system's own:
//     /dev itself (not the folders in it, such as /dev/shm), /proc, /sys and what the kernel shows
//     as files (proc, sysfs, devpts). A new name there, or a regular file or a link to one, is
//     refused (70); what is written through there (/dev/null, /dev/stdout) is not affected.
// - Creation: an unnamed file (O_TMPFILE) in the target's folder, mode 0600 while it is written,
//   O_CLOEXEC so no child process inherits it, taken only when it can be named at the end:
//   through /proc/self/fd, or where /proc is not there by linking the descriptor itself
//   (AT_EMPTY_PATH, which kernels before 6.10 allow only with CAP_DAC_READ_SEARCH), tried on the
//   still empty file at once. Whatever ends the process while it is written (SIGKILL and power
//   loss included), no name points at it. Otherwise (a file system without unnamed files, or no
//   way to name one) the file is named ".<up to 64 bytes of the target's name>.kvtmp-<pid>-XXXXXX"
//   in that folder from the start (hiddenWorkPattern in file_naming.h: cut at a character, what a
//   FAT folder refuses replaced; O_CREAT | O_EXCL | O_NOFOLLOW: never an existing file, never
//   through a link).
// - The writer's lock: the writer holds flock(LOCK_EX) on its file from open() until the file has
//   the target's name or is dropped. A file of that shape whose lock the sweep can take is one no
//   writer holds any more, whatever PID namespace or machine made it (removeWriterLeftovers in
//   folder.h). A writer takes its lock after creating the named file and then checks that the
//   name still leads to it: a sweep that took the lock first removed it, and the writer makes
//   another.
// - Mode: before the file gets its name it gets the mode the caller names, or with kKeepMode the
//   permission bits of the regular file it replaces (never its set-user-ID or set-group-ID bit:
//   the new content is not the program those bits were given to, and its owner may differ), else
//   0666 as a plain create asks; every one of them minus the process's umask (0600 with umask
//   0277 gives 0400; a 0666 file replaced under umask 0077 becomes 0600). The umask is read from
//   /proc/self/status and never set; without /proc, from the mode the kernel gives a file created
//   0777 without a name in the target's folder (dropped at once); only where the file system
//   takes no unnamed files either are the group and other bits left out. A file system that keeps
//   no modes (fchmod failing with ENOSYS, EPERM or EOPNOTSUPP: FAT through FUSE) keeps the file
//   with the mode it has there.
// - Naming: a new name is taken without replacing (nameWithoutReplacing in file_naming.h), so
//   that a file that came to stand there meanwhile is seen and replaced only by the rule above.
// - Replacing: the unnamed file is linked to the target's name when nothing stands there;
//   otherwise it is linked to a hidden unique name as above and renamed over the target, as the
//   named file is. A reader sees the earlier file or the complete new one, never a part. linkat
//   cannot replace an entry, so between the hidden link and the rename the whole file has a
//   hidden name: a process killed in that moment leaves it there, still of the writer's shape and
//   no longer locked, and the next sweep of that folder removes it.
// - Failure: the file is dropped (a named one closed, then removed); a file at the target is never
//   deleted, truncated or changed. Abandoning (or destroying an uncommitted writer) does the same.
//   Why it failed, as the system told it, refusal() keeps.
// - The sweep (removeWriterLeftovers): a process's first write into a folder sweeps it. A later
//   write sweeps it again when the folder's modification time shows a change by someone else
//   since the last sweep looked (this process's own writes do not count) and a minute has passed
//   since that sweep: a long-lived host removes what a sibling killed later left at its first
//   write there a minute on, and never lists a folder nobody else writes into again. A change
//   made within the same tick of the file system's clock as this process's own is not told apart
//   and waits for the folder's next change. A sweep reads the folder's names in large batches and
//   looks further only at hidden names with the writer's marker: in a folder of 300,000 files it
//   took 59 ms (a new process's first write there; the listing before took 83 ms), a later write
//   of a long-lived process 0.03 ms (bench/writer_sweep.cpp, ext4, 8 cores).
// - Flushing: before a file replaces an earlier one its data is on disk (fdatasync), and after
//   the rename the folder (fsync), for every durability: a crash at any moment leaves the earlier
//   file or the complete new one. The flush of a large file takes a while; what stands at the
//   target is looked at again after it, so that nothing put there meanwhile is replaced.
//   Durability::Flushed (every file whose content exists nowhere else: settings, identity files,
//   keys, downloads, signed PDFs, saved mails) does the same for a new name too.
//   Durability::Remakeable (a composed container, whose parts and message stay on disk; a part
//   extracted from a container, which stays) leaves a new name to the system's own writeback, as a
//   plain program writing a new file does: a crash before the system wrote it may leave the name
//   missing, or on it an empty or partial file, or a file of the full length whose bytes are partly
//   or wholly zeros (ext4 can write the size before the data), which the operation makes again.
//   Written-through targets are never flushed. What the flush costs is the disk's writing of the
//   file (measured on an 8-core machine under load, medians of rounds in turns): a part of 1 GiB
//   extracted over an existing file took 2.7 times as long as to a new name (3.1 s against 1.15 s),
//   a 1 GiB container composed over an existing one 1.4 times; handing the file to the disk in
//   steps while it was written (sync_file_range) did not shorten it (3.2 times).
//
// Status codes: 0 success, 70 the file cannot be created, written, closed or named, or the
// target is refused, 77 invalid argument (empty path, a path ending in "/", a call out of order).
// One writer per file; not shared between threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/unique_fd.h"

namespace rt {

enum class Durability { Flushed, Remakeable };

// Whether a target written through (a FIFO, a character device, a descriptor's name) is taken, or
// refused before it is opened: a writer that needs a regular file back (a composed container)
// refuses it, and a FIFO's reader then sees nothing at all, not even an end of input.
enum class Streams { WrittenThrough, Refused };

class ReplacingFile {
  public:
    ReplacingFile() = default;
    ~ReplacingFile() { abandon(); }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the file for `target`, or opens a FIFO or character device there to write through
    // (see above). `mode` is the final mode (0 to 07777) or kKeepMode. 0, 70 or 77.
    int open(const std::string& target, int mode, Durability durability,
             Streams streams = Streams::WrittenThrough);

    // The descriptor written to while the file is written (from open() until close()), else -1.
    int fd() const { return closed_ ? -1 : fd_.get(); }

    // True from open() until commit() or abandon().
    bool isOpen() const { return fd_.valid() || !temp_.empty() || through_; }

    // True when the target is written through (a FIFO, a character device, a descriptor).
    bool writesThrough() const { return through_; }

    // The named file's path where the writer could not take the unnamed road, from open() until
    // commit() or abandon(); else "".
    const std::string& tempPath() const { return temp_; }

    // A descriptor through which this process reads the file from open() until commit() or
    // abandon() (also after close()); -1 otherwise and for a target written through. The writer
    // keeps it: read it with pread, or dup it for an offset of one's own.
    int readableFd() const { return through_ ? -1 : fd_.get(); }

    // A path through which this process reads the file from open() until commit() or abandon()
    // (the unnamed file through its descriptor, see descriptorPath), else "".
    std::string readablePath() const;

    // Writes all of `size` bytes, retrying short writes; false (and remembered) on failure.
    bool write(const void* data, size_t size);

    // Ends the writing: gives the mode and flushes (Flushed only). The file takes no more writes
    // but stays open, locked and readable (readableFd, readablePath) until commit(); a target
    // written through is closed. 0, or 70 (the file is dropped). A write that failed before
    // makes it fail.
    int close();

    // close() when still open, then the file takes the target's name (flushed first when it
    // replaces a file). 0, or 70 (the file is dropped, the target untouched; also when what
    // stands at the target by then may not be replaced), 77 when nothing is open.
    int commit();

    // Drops the file (a named one is removed); the target stays as it was. Safe to repeat.
    void abandon();

    // Why the last open(), write(), close() or commit() failed, as the system told it: the errno
    // of the call that failed (a name the folder refuses as nameError in file_naming.h tells it),
    // EISDIR for a folder standing at the target, EEXIST for anything else standing there that
    // may not be written, EACCES for a folder of the system's own. 0 before a failure.
    int refusal() const { return error_; }

  private:
    int fail();
    bool flush();
    int openThrough(const std::string& target);
    int openDescriptor(int ownDescriptor, const std::string& name);
    bool openNamed(const std::string& target);
    bool nameUnnamed(bool replacing);
    bool renameNamed(bool replacing);

    std::string target_;
    std::string temp_;  // the named file, where the unnamed road is not taken
    UniqueFd fd_;
    int mode_ = kKeepMode;
    int createdMode_ = 0600;  // the mode the kernel gave the new file (what the umask left)
    mode_t umask_ = 0077;     // the bits a plain create in the target's folder takes away
    Durability durability_ = Durability::Flushed;
    int error_ = 0;  // refusal()
    bool failed_ = false;
    bool closed_ = false;
    bool through_ = false;
    bool pipe_ = false;     // written through to a FIFO or socket (whose reader may go away)
    bool flushed_ = false;  // the data is on disk
};

// Whether the unnamed file `fd` (openUnnamedFile in the folder of `target`) can be given a name
// there at the end: through /proc/self/fd when it shows the descriptor, else by linking the
// descriptor itself (AT_EMPTY_PATH, see above), tried at once on another unnamed file. A caller
// that names an unnamed file of its own asks before writing it.
bool unnamedFileCanBeNamed(int fd, const std::string& target);

// The named file a writer makes for `target` where the folder takes no unnamed files (see
// above), for a caller that writes and names a file of its own there: ".<name>.kvtmp-<pid>-XXXXXX"
// beside `target`, mode 0600, under the writer's lock while the descriptor is open. A sweep leaves
// it while it is held and removes it once its process has ended (SIGKILL included); the folder is
// swept first when due, as before a writer's own file. The descriptor with `path` set, or an
// invalid one with errno.
UniqueFd openHiddenFile(const std::string& target, std::string* path);

// Drops the hidden file `path` a writer made (openHiddenFile) and holds open as `fd`: the
// descriptor is closed first (the writer's lock goes with it), then the name is removed where it
// still leads to that file. A FUSE file system keeps a file removed while it is open under a name
// of its own until the close (".fuse_hiddenXXXX", which fusefat may mangle into a visible name
// that stays). errno is kept.
void dropHiddenFile(UniqueFd& fd, const std::string& path);

// Drops what the writers remember of `folder` and of the folders inside it (whether their leftovers
// were removed already): the folder is gone, and a folder made again under that name is swept
// again. deleteTree calls it for every tree it removed.
void forgetSweptFolder(const std::string& folder);

// How many folders the writers of this process remember having swept.
size_t sweptFolderCount();

#ifdef KV_TEST_HOOKS
// Runs `pause` (on the writer's thread) when a writer reaches `step`, so that a test changes what
// stands at the target in that moment. WriterStep::None takes the hook away.
enum class WriterStep { None, BeforeOpeningAStream, AfterTheFlush };
void pauseWriterForTesting(WriterStep step, std::function<void()> pause);
#endif

}  // namespace rt
