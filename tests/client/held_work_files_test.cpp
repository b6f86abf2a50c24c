// Named work files on their way elsewhere (a created container): a sweep removes only those that
// no running program holds and that were not named just now, whatever their age otherwise, and
// never one of another kind; a holder's lock
// dies with it, however it ends; renaming keeps the lock and moves the listing for an ending
// signal; an ending signal removes the held file.
#include "client/app/held_work_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

#include "client/app/ending_signals.h"
#include "support/forked_child.h"
#include "support/temp_dir.h"

namespace kv::client {
namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void touch(const std::string& path) {
    std::ofstream(path) << "registered container";
}

// A child that holds `path` (or nothing, for an empty path) until it is killed.
class Holder {
  public:
    explicit Holder(const std::string& path) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const char answer = path.empty() || holdWorkFile(path) ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        char answer = 'n';
        (void)!::read(ready[0], &answer, 1);
        held_ = answer == 'y';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~Holder() { kill(); }

    bool held() const { return held_; }
    pid_t pid() const { return pid_; }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

// A sweep as at a time when every name here is older than the grace.
int64_t pastTheGrace() {
    return int64_t(std::time(nullptr)) + kNamingGraceSeconds + 60;
}

TEST(HeldWorkFiles, ASweepRemovesWhatNobodyHoldsAndKeepsWhatIsHeld) {
    kvtest::TempDir dir;
    const std::string folder = dir.path() + "/";
    const std::string killed = folder + "kessvo_17_18.kvc";
    const std::string alive = folder + "kessvo_19.kvc";
    const std::string released = folder + "kessvo_20.kvc";
    const std::string ownHeld = folder + "kessvo_21.kvc";
    const std::string otherKind = folder + "Счёт €.kvc";
    for (const auto& path : {killed, alive, released, ownHeld, otherKind}) touch(path);
    ASSERT_EQ(::symlink(alive.c_str(), (folder + "kessvo_link.kvc").c_str()), 0);
    ASSERT_EQ(::mkdir((folder + "kessvo_folder.kvc").c_str(), 0700), 0);

    Holder killedHolder(killed);
    Holder aliveHolder(alive);
    ASSERT_TRUE(killedHolder.held() && aliveHolder.held());
    ASSERT_TRUE(holdWorkFile(released));
    ASSERT_TRUE(holdWorkFile(ownHeld));
    EXPECT_TRUE(workFileHeld(killed));
    EXPECT_TRUE(workFileHeld(ownHeld));
    EXPECT_FALSE(workFileHeld(otherKind));

    EXPECT_EQ(removeAbandonedWorkFiles(folder, kCreatedContainerPattern,
                                       kCreatedContainerTempPrefix, pastTheGrace()),
              0);
    // SIGKILL: the lock goes with the process, and with it the last reason to keep the file.
    killedHolder.kill();
    releaseWorkFile(released);
    EXPECT_EQ(removeAbandonedWorkFiles(folder, kCreatedContainerPattern,
                                       kCreatedContainerTempPrefix, pastTheGrace()),
              2);
    EXPECT_FALSE(exists(killed));
    EXPECT_FALSE(exists(released));
    for (const auto& path :
         {alive, ownHeld, otherKind, folder + "kessvo_link.kvc", folder + "kessvo_folder.kvc"})
        EXPECT_TRUE(exists(path)) << path;
    releaseWorkFile(ownHeld);
}

// The instant between the library naming a container and its maker's hold: under the library's
// name the sweep goes by the age of the name, not by a process number (which another pid
// namespace does not share) and not by the age of the content (written long before, then
// uploaded). Under any other name the file was held before it got it: unheld, it goes at once.
TEST(HeldWorkFiles, UnderTheLibrarysNameAnUnheldFileStaysForTheGraceOnly) {
    kvtest::TempDir dir;
    const std::string folder = dir.path() + "/";
    Holder maker("");
    const std::string fresh =
        folder + kCreatedContainerTempPrefix + std::to_string(maker.pid()) + "-1-a1B2c3.kvc";
    const std::string written = folder + "kessvo_TNR-1-1-xyzXYZ.kvc";
    const std::string final = folder + "kessvo_17_18.kvc";
    touch(fresh);
    touch(final);
    touch(written + ".part");
    const timespec hoursAgo[2] = {{std::time(nullptr) - 5 * 3600, 0},
                                  {std::time(nullptr) - 5 * 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (written + ".part").c_str(), hoursAgo, 0), 0);
    ASSERT_EQ(::rename((written + ".part").c_str(), written.c_str()), 0);  // named just now
    const int64_t now = std::time(nullptr);
    const auto sweep = [&](int64_t at) {
        return removeAbandonedWorkFiles(folder, kCreatedContainerPattern,
                                        kCreatedContainerTempPrefix, at);
    };
    EXPECT_EQ(sweep(now), 1);
    EXPECT_FALSE(exists(final));
    EXPECT_EQ(sweep(now + kNamingGraceSeconds - 60), 0);
    EXPECT_TRUE(exists(fresh) && exists(written));
    EXPECT_EQ(sweep(pastTheGrace()), 2);
    EXPECT_FALSE(exists(fresh));
    EXPECT_FALSE(exists(written));
}

TEST(HeldWorkFiles, RenamingKeepsTheLockAndMovesTheListing) {
    kvtest::TempDir dir;
    const std::string from = dir.file("kessvo_TNR-1-1.kvc");
    const std::string to = dir.file("kessvo_17_18.kvc");
    const std::string taken = dir.file("kessvo_taken.kvc");
    touch(taken);
    const size_t listedBefore = endingSignalPathCount();
    ASSERT_TRUE(removeOnEndingSignal(from));
    touch(from);
    ASSERT_TRUE(holdWorkFile(from));

    // A name that is taken is never replaced.
    EXPECT_FALSE(renameHeldWorkFile(from, taken));
    EXPECT_EQ(endingSignalPathCount(), listedBefore + 1);
    EXPECT_TRUE(exists(from));

    ASSERT_TRUE(renameHeldWorkFile(from, to));
    EXPECT_FALSE(exists(from));
    EXPECT_TRUE(workFileHeld(to));
    EXPECT_EQ(endingSignalPathCount(), listedBefore + 1);
    releaseWorkFile(to);
    EXPECT_FALSE(workFileHeld(to));
    EXPECT_EQ(endingSignalPathCount(), listedBefore);
    EXPECT_TRUE(exists(to));
}

TEST(HeldWorkFiles, AnEndingSignalRemovesTheHeldFileUnderItsLastName) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        kvtest::TempDir dir;
        const std::string from = dir.file("kessvo_TNR-2-1.kvc");
        const std::string to = dir.file("kessvo_17 € 18.kvc");
        const int status = kvtest::statusOfChild([&] {
            // (The handlers may be in place already from an earlier test of this process, in
            // front of the default actions the test program starts with.)
            removeOnEndingSignal(from);
            touch(from);
            if (!holdWorkFile(from) || !renameHeldWorkFile(from, to)) ::_exit(3);
            ::raise(number);
            ::_exit(4);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_FALSE(exists(from));
        EXPECT_FALSE(exists(to));
    }
}

}  // namespace
}  // namespace kv::client
