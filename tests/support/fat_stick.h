// File systems like a USB stick's, for the tests that write onto one, mounted over FUSE as root
// and unmounted (fusermount -u) with their server ended when the object goes, also when the test
// failed. FatStick: FAT made with mkfs.vfat on an image file in a test's own folder (a regular
// file: no loop device, nothing written to /dev) and served by fusefat, which takes no files
// without a name and no links, keeps no modes (chmod answers ENOSYS), folds case, and refuses
// names FAT does not take (and every name outside ASCII). ExfatLikeStick: a folder served by
// kv_refusing_names_fs (support/refusing_names_fs.c), which answers as exfat-fuse does on an exFAT
// stick (ENOENT for a name exFAT refuses, no links, no rename flags, no unnamed files, no modes)
// and needs no block device. A test that cannot mount fails with the reason error() gives; it is
// not skipped.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

// A FUSE file system served by `argv` (its server run in the foreground, `-f`) at `mountPoint`,
// unmounted and its server ended when the object goes. error() says why it did not mount.
class FuseMount {
  public:
    FuseMount(std::vector<std::string> argv, const std::string& mountPoint, const std::string& log)
        : mount_(mountPoint) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            error_ = "/dev/fuse cannot be opened for reading and writing";
            return;
        }
        server_ = ::fork();
        if (server_ == 0) {
            // What the server prints goes to the log.
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            std::vector<char*> args;
            for (std::string& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        // Mounted once the folder shows the FUSE file system (waited for, never slept on a
        // guess); a server that cannot mount ends at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            struct statfs fs {};
            if (::statfs(mountPoint.c_str(), &fs) == 0 && fs.f_type == FUSE_SUPER_MAGIC) {
                mounted_ = true;
                return;
            }
            int status = 0;
            if (::waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                error_ = argv[0] + " could not mount " + mountPoint + " (exit status " +
                         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                         "; is it installed?)";
                return;
            }
            if (std::chrono::steady_clock::now() > until) {
                error_ = argv[0] + " did not mount " + mountPoint + " within a minute";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~FuseMount() {
        if (mounted_) runProgram({"/usr/bin/fusermount", "-u", "-z", mount_});
        if (server_ > 0) {
            int status = 0;
            // The server ends once unmounted; one that does not is ended.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (::waitpid(server_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > until) {
                    ::kill(server_, SIGKILL);
                    ::waitpid(server_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    const std::string& error() const { return error_; }

    // Runs a program with `arguments` (argv[0] a path) and returns its exit status, -1 when it
    // did not end normally.
    static int runProgram(std::vector<std::string> arguments) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::vector<char*> argv;
            for (std::string& a : arguments) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    std::string mount_;
    std::string error_;
    pid_t server_ = -1;
    bool mounted_ = false;
};

// Makes a FAT image of `megabytes` at `image` (a regular file) and mounts it at `mountPoint` (a
// folder that exists) with fusefat; the server's output goes to "<image>.log".
class FatStick {
  public:
    FatStick(const std::string& image, const std::string& mountPoint, int megabytes)
        : made_(makeImage(image, megabytes)),
          mount_(made_.empty() ? std::vector<std::string>{"/usr/bin/fusefat", "-f", "-o", "rw+",
                                                          image, mountPoint}
                               : std::vector<std::string>{"/bin/false"},
                 mountPoint, image + ".log") {}

    const std::string& error() const { return made_.empty() ? mount_.error() : made_; }

  private:
    static std::string makeImage(const std::string& image, int megabytes) {
        if (FuseMount::runProgram(
                {"/sbin/mkfs.vfat", "-C", image, std::to_string(megabytes * 1024)}) != 0)
            return "mkfs.vfat failed on " + image + " (is dosfstools installed?)";
        return "";
    }

    std::string made_;
    FuseMount mount_;
};

// Mounts kv_refusing_names_fs over `mountPoint`, passing through to `backing` (each made when
// missing); the server's output goes to "<backing>.log".
class ExfatLikeStick {
  public:
    ExfatLikeStick(const std::string& backing, const std::string& mountPoint)
        : backing_(backing),
          path_(mountPoint),
          made_(madeFolder(backing) && madeFolder(mountPoint)),
          mount_(made_ ? std::vector<std::string>{std::string(KV_BINARY_DIR) +
                                                      "/bin/kv_refusing_names_fs",
                                                  backing, mountPoint}
                       : std::vector<std::string>{"/bin/false"},
                 mountPoint, backing + ".log") {}

    std::string error() const {
        return made_ ? mount_.error() : "cannot make " + backing_ + " and " + path_;
    }

    // The mount point.
    const std::string& path() const { return path_; }

    // The server's output: a line "hidden: <name>" for every file removed while it was open.
    std::string logPath() const { return backing_ + ".log"; }

  private:
    static bool madeFolder(const std::string& path) {
        return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
    }

    std::string backing_;
    std::string path_;
    bool made_;
    FuseMount mount_;
};

}  // namespace kvtest
