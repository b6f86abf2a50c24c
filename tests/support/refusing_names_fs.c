/*
 * A FUSE file system that answers as exfat-fuse does on an exFAT stick, for the tests that write
 * onto one where no block device may be made: a passthrough to a backing folder (the first
 * argument; the mount point and FUSE's own options follow) that
 *
 * - answers ENOENT for a name holding : ? * " < > | or \, whether it is looked up, created, made
 *   a folder or renamed to, as exfat-fuse does (it says "not there" rather than "not taken");
 * - takes no links (none are implemented: the kernel answers for the missing operation), no rename
 *   flags (RENAME_NOREPLACE among them: EINVAL), no files without a name and no modes (chmod
 *   answers EPERM), and keeps a trailing dot or blank of a name;
 * - keeps a file removed while it is open under a hidden name of libfuse's own until its last
 *   close, as libfuse's high-level interface does for every such file system, and writes
 *   "hidden: <name>" to its standard error each time, so that a test sees a file removed while
 *   open even when it was gone again before the test looked (fusefat may leave such a file
 *   under a mangled name for good).
 *
 * Its mount is of type "fuse" and names no file system in its source ("stick"), as exfat-fuse's
 * "fuseblk" over /dev/sdX names none: only the refusals tell what it takes. Locks are the
 * kernel's (no lock operations), so flock works between the processes of this machine.
 */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

static int backing = -1;

/* The path below the backing folder ("." for the root). */
static const char* below(const char* path) {
    while (*path == '/') ++path;
    return *path ? path : ".";
}

/* Whether the last part of `path` holds a character exFAT refuses. */
static int refused(const char* path) {
    const char* name = strrchr(path, '/');
    return strpbrk(name ? name + 1 : path, ":?*\"<>|\\") != NULL;
}

static int answer(int rc) {
    return rc < 0 ? -errno : rc;
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    if (fi) return answer(fstat((int)fi->fh, st));
    if (refused(path)) return -ENOENT;
    return answer(fstatat(backing, below(path), st, AT_SYMLINK_NOFOLLOW));
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
    (void)offset;
    (void)fi;
    (void)flags;
    const int fd = openat(backing, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return -ENOMEM;
    }
    for (struct dirent* entry; (entry = readdir(dir));) {
        struct stat st = {0};
        st.st_ino = entry->d_ino;
        st.st_mode = (mode_t)DTTOIF(entry->d_type);
        if (fill(buf, entry->d_name, &st, 0, 0)) break;
    }
    closedir(dir);
    return 0;
}

static int fs_mkdir(const char* path, mode_t mode) {
    if (refused(path)) return -ENOENT;
    return answer(mkdirat(backing, below(path), mode));
}

static int fs_unlink(const char* path) {
    return answer(unlinkat(backing, below(path), 0));
}

static int fs_rmdir(const char* path) {
    return answer(unlinkat(backing, below(path), AT_REMOVEDIR));
}

static int fs_rename(const char* from, const char* to, unsigned int flags) {
    if (flags) return -EINVAL;
    if (refused(to)) return -ENOENT;
    const char* name = strrchr(to, '/');
    if (strncmp(name ? name + 1 : to, ".fuse_hidden", 12) == 0) {
        fprintf(stderr, "hidden: %s\n", from);
        fflush(stderr);
    }
    return answer(renameat(backing, below(from), backing, below(to)));
}

static int fs_chmod(const char* path, mode_t mode, struct fuse_file_info* fi) {
    (void)path;
    (void)mode;
    (void)fi;
    return -EPERM;
}

static int fs_truncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (fi) return answer(ftruncate((int)fi->fh, size));
    const int fd = openat(backing, below(path), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const int rc = answer(ftruncate(fd, size));
    close(fd);
    return rc;
}

static int fs_utimens(const char* path, const struct timespec tv[2], struct fuse_file_info* fi) {
    if (fi) return answer(futimens((int)fi->fh, tv));
    return answer(utimensat(backing, below(path), tv, AT_SYMLINK_NOFOLLOW));
}

static int fs_create(const char* path, mode_t mode, struct fuse_file_info* fi) {
    if (refused(path)) return -ENOENT;
    const int fd = openat(backing, below(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC, mode);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
    if (refused(path)) return -ENOENT;
    const int fd = openat(backing, below(path), (fi->flags & ~O_NOFOLLOW) | O_CLOEXEC);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char* path, char* buf, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
    (void)path;
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_write(const char* path, const char* buf, size_t size, off_t offset,
                    struct fuse_file_info* fi) {
    (void)path;
    const ssize_t n = pwrite((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int fs_statfs(const char* path, struct statvfs* st) {
    (void)path;
    return answer(fstatvfs(backing, st));
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char* path, int datasync, struct fuse_file_info* fi) {
    (void)path;
    return answer(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* config) {
    (void)conn;
    /* What the backing folder says is what the kernel sees, at once. */
    config->use_ino = 1;
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    return NULL;
}

static const struct fuse_operations operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .readdir = fs_readdir,
    .mkdir = fs_mkdir,
    .unlink = fs_unlink,
    .rmdir = fs_rmdir,
    .rename = fs_rename,
    .chmod = fs_chmod,
    .truncate = fs_truncate,
    .utimens = fs_utimens,
    .create = fs_create,
    .open = fs_open,
    .read = fs_read,
    .write = fs_write,
    .statfs = fs_statfs,
    .release = fs_release,
    .fsync = fs_fsync,
};

int main(int argc, char* argv[]) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE options]\n", argv[0]);
        return 2;
    }
    backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (backing < 0) {
        perror(argv[1]);
        return 1;
    }
    /* argv without the backing folder, in the foreground, named "stick" in the mount table. */
    char* args[64];
    int n = 0;
    args[n++] = argv[0];
    args[n++] = "-f";
    args[n++] = "-o";
    args[n++] = "fsname=stick";
    for (int i = 2; i < argc && n < 63; ++i) args[n++] = argv[i];
    args[n] = NULL;
    return fuse_main(n, args, &operations, NULL);
}
