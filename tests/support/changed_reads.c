/* pread for test programs that change a file while it is read (changed_reads.h). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Stands in for pread and pread64: both go through one helper that checks the descriptor against
   the armed file, runs the armed callback on a match, then forwards to the next definition of the
   same name. Arming fills the plain variables below, and the atomic flag hands them to the reading
   threads. */
static atomic_int armed;
static atomic_int made;
static dev_t armedDevice;
static ino_t armedInode;
static off_t armedOffset;
static void (*armedChange)(void*);
static void* armedArgument;

void kvtest_change_file_on_read(dev_t device, ino_t inode, off_t offset, void (*change)(void*),
                                void* argument) {
    armedDevice = device;
    armedInode = inode;
    armedOffset = offset;
    armedChange = change;
    armedArgument = argument;
    atomic_store(&made, 0);
    /* Set last, so a thread that sees 1 also sees the fields stored above. */
    atomic_store(&armed, 1);
}

void kvtest_disarm_file_change(void) {
    atomic_store(&armed, 0);
}

int kvtest_file_changes_made(void) {
    return atomic_load(&made);
}

typedef ssize_t (*ReadFunction)(int, void*, size_t, off_t);

/* The change runs once, on the first matching read of whichever thread gets there first. */
static void changeBefore(int fd, off_t offset) {
    /* Compares where a read starts: with 100 armed, 4096 bytes read from 0 do not match. */
    if (!atomic_load(&armed) || offset < armedOffset) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != armedDevice || st.st_ino != armedInode) return;
    int expected = 1;
    /* Cleared before the callback runs, so a pread inside the callback cannot start it again. */
    if (!atomic_compare_exchange_strong(&armed, &expected, 0)) return;
    armedChange(armedArgument);
    atomic_fetch_add(&made, 1);
}

static ssize_t readOn(const char* name, _Atomic(ReadFunction)* found, int fd, void* buffer,
                      size_t size, off_t offset) {
    ReadFunction next = atomic_load(found);
    if (!next) {
        /* RTLD_NEXT skips this definition, which would otherwise call itself; threads racing here
           store the same pointer. */
        next = (ReadFunction)dlsym(RTLD_NEXT, name);
        atomic_store(found, next);
    }
    changeBefore(fd, offset);
    return next(fd, buffer, size, offset);
}

/* Visible from shared libraries too, whatever the build's default visibility. */
__attribute__((visibility("default"))) ssize_t pread(int fd, void* buffer, size_t size,
                                                     off_t offset) {
    static _Atomic(ReadFunction) found;
    return readOn("pread", &found, fd, buffer, size, offset);
}

__attribute__((visibility("default"))) ssize_t pread64(int fd, void* buffer, size_t size,
                                                       off_t offset) {
    static _Atomic(ReadFunction) found;
    return readOn("pread64", &found, fd, buffer, size, offset);
}
