// A file changed while the code under test reads it, at a known point of the reading. A test
// program that links changed_reads.c gets its own pread, which hands every call on to the system's
// (through the sanitizers' when they are in) until a test arms it; then the first positioned read
// of the armed file at or beyond `offset` first runs the test's change, once, on the reading
// thread, and then reads what the file holds after it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

extern "C" {
void kvtest_change_file_on_read(dev_t device, ino_t inode, off_t offset, void (*change)(void*),
                                void* argument);
void kvtest_disarm_file_change(void);
int kvtest_file_changes_made(void);
}

namespace kvtest {

// While it lives, the first read of the file at `path` (as it is now, whatever its name becomes)
// at or beyond `offset` runs `change` before it reads.
class ChangeOnRead {
  public:
    ChangeOnRead(const std::string& path, off_t offset, std::function<void()> change);
    ~ChangeOnRead() { kvtest_disarm_file_change(); }
    ChangeOnRead(const ChangeOnRead&) = delete;
    ChangeOnRead& operator=(const ChangeOnRead&) = delete;

    // Whether the change ran.
    bool made() const { return kvtest_file_changes_made() > 0; }

  private:
    static void run(void* self) { static_cast<ChangeOnRead*>(self)->change_(); }
    std::function<void()> change_;
};

inline ChangeOnRead::ChangeOnRead(const std::string& path, off_t offset,
                                  std::function<void()> change)
    : change_(std::move(change)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        kvtest_change_file_on_read(st.st_dev, st.st_ino, offset, &ChangeOnRead::run, this);
}

}  // namespace kvtest
