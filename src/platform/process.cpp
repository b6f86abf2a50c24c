/*
 * Starts programs with posix_spawnp, either waiting for them or leaving them detached. Both paths
 * check the arguments, queue the redirections and folder change as file actions, build the
 * environment and then spawn. The waiting path reads the output to its end before it collects the
 * exit status; the detached path hands the child to a reaper thread. The hook pointer is the state
 * that starts share.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>

#include "platform/standard_numbers.h"
#include "platform/threads.h"

extern char** environ;

namespace rt {
namespace {

// Collects the steps the child performs before exec. The result of each queued step goes through
// check(), and one failure keeps ok() false, so the callers skip the spawn instead of starting a
// program with a redirection missing.
class SpawnActions {
  public:
    SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnActions() {
        if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }
    void check(int rc) { ok_ = ok_ && rc == 0; }

  private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// A NUL inside an argument would cut it short, because the child receives C strings.
bool validArguments(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return false;
    for (const std::string& arg : argv)
        if (arg.find('\0') != std::string::npos) return false;
    return true;
}

std::atomic<StartEnvironmentHook> startHook{nullptr};

// "NAME=value" with a name and no NUL.
bool validEntry(const std::string& entry) {
    // "A=" passes with an empty value; "=x" has no name and "A" has no "=", so both fail.
    const size_t equals = entry.find('=');
    return equals != 0 && equals != std::string::npos && entry.find('\0') == std::string::npos;
}

// The part of an entry that names its variable, "=" included.
std::string_view nameOf(std::string_view entry) {
    // "PATH=/bin" gives "PATH=". Without "=", npos + 1 wraps to 0 and the result is empty, which
    // matches no valid entry.
    return entry.substr(0, entry.find('=') + 1);
}

// The environment of a started program: the caller's variables, less those that the entries
// replace, then the hook's entries and the given ones (a given entry in place of the hook's of
// the same name).
class StartEnvironment {
  public:
    explicit StartEnvironment(const std::vector<std::string>& given) {
        valid_ = std::all_of(given.begin(), given.end(), validEntry);
        if (!valid_) return;
        // A malformed entry from the hook is dropped silently, while a malformed given entry has
        // already made the whole environment invalid.
        if (const StartEnvironmentHook hook = startHook.load())
            for (std::string& entry : hook())
                if (validEntry(entry) && !namedIn(given, entry))
                    entries_.push_back(std::move(entry));
        entries_.insert(entries_.end(), given.begin(), given.end());
        if (entries_.empty()) return;
        for (char** v = environ; *v; ++v)
            if (!namedIn(entries_, *v)) variables_.push_back(*v);
        // These pointers lead into the strings of entries_, so they are taken only once that
        // vector is complete; growing it later could leave them dangling.
        for (std::string& entry : entries_) variables_.push_back(entry.data());
        variables_.push_back(nullptr);
    }

    bool valid() const { return valid_; }
    // The array belongs to this object or to the process, so the object must live until the spawn
    // call returns.
    char** get() { return entries_.empty() ? environ : variables_.data(); }

  private:
    static bool namedIn(const std::vector<std::string>& entries, std::string_view variable) {
        return std::any_of(entries.begin(), entries.end(), [&](const std::string& entry) {
            return nameOf(variable) == nameOf(entry);
        });
    }

    bool valid_ = false;
    std::vector<std::string> entries_;
    std::vector<char*> variables_;
};

// Retries when a signal interrupts the wait; any other waitpid failure gives 99 and leaves
// *exitStatus untouched.
int waitFor(pid_t pid, int* exitStatus) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 99;
    }
    if (exitStatus) {
        // A program that calls exit(3) gives 3; one killed by SIGKILL (9) gives 137.
        if (WIFEXITED(status))
            *exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            *exitStatus = 128 + WTERMSIG(status);
        else
            *exitStatus = -1;
    }
    return 0;
}

// Returns at end of file, which comes only when every copy of the write end is closed, or at a
// read error. Each piece points into the local buffer and is valid only during the handler's call.
void drain(int fd, const OutputHandler& onOutput) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        onOutput(std::string_view(buffer, static_cast<size_t>(n)));
    }
}

}  // namespace

void setStartEnvironmentHook(StartEnvironmentHook hook) {
    startHook.store(hook);
}

int runProcess(const std::vector<std::string>& argv, const std::string& workingFolder,
               const OutputHandler& onOutput, int* exitStatus) {
    if (!validArguments(argv)) return 77;
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the started programs; the copy that dup2 makes on
    // descriptor 1 stays open across exec.
    if (onOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0) return 99;
    // The actions below run in order and open 0 and 2 first, so a write end with one of those
    // numbers would be replaced before it is copied to 1.
    aboveStandardNumbers(pipeFds);

    SpawnActions actions;
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0));
    if (onOutput)
        actions.check(::posix_spawn_file_actions_adddup2(actions.get(), pipeFds[1], 1));
    else
        actions.check(
            ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0));
    // The folder changes before exec, so a relative argv[0] holding "/" is looked up from
    // workingFolder. A folder that cannot be entered makes the spawn fail, which gives 69.
    if (!workingFolder.empty())
        actions.check(::posix_spawn_file_actions_addchdir_np(actions.get(), workingFolder.c_str()));

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from argv, which must stay unchanged until the spawn returns.
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    StartEnvironment environment({});
    pid_t pid = -1;
    // posix_spawnp returns a positive error number, so -1 can mark a start that was never tried.
    int rc = actions.ok() ? ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(),
                                           environment.get())
                          : -1;
    // The parent's write end must close before drain(), or the read would never see end of file.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        // A shortage of processes or memory, or a failed preparation, gives 99; other errors, such
        // as ENOENT, give 69.
        return rc == EAGAIN || rc == ENOMEM || rc < 0 ? 99 : 69;
    }
    if (onOutput) {
        // Draining comes before waiting: a child that filled the pipe would block and never exit.
        drain(pipeFds[0], onOutput);
        ::close(pipeFds[0]);
    }
    return waitFor(pid, exitStatus);
}

int startDetached(const std::vector<std::string>& argv, const std::string& workingFolder, int* pid,
                  const std::vector<std::string>& environment) {
    if (!validArguments(argv)) return 77;
    StartEnvironment variables(environment);
    if (!variables.valid()) return 77;
    SpawnActions actions;
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0));
    actions.check(::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0));
    if (!workingFolder.empty())
        actions.check(::posix_spawn_file_actions_addchdir_np(actions.get(), workingFolder.c_str()));
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init(&attributes) != 0) return 99;
    // A session of its own: no controlling terminal, no signals of ours reach it.
    bool ok = actions.ok() && ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID) == 0;

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    int rc = ok ? ::posix_spawnp(&child, args[0], actions.get(), &attributes, args.data(),
                                 variables.get())
                : -1;
    ::posix_spawnattr_destroy(&attributes);
    if (rc != 0) return rc == EAGAIN || rc == ENOMEM || rc < 0 ? 99 : 69;
    // The number is not reserved for the caller: once the reaper has collected the child, the
    // kernel may give it to another process.
    if (pid) *pid = child;
    // Nobody waits for it otherwise: reap it when it ends, so no zombie stays behind. Without
    // that thread it stays a zombie until this program ends, which harms nothing else.
    startDetachedThread("reaper", [child] { waitFor(child, nullptr); });
    return 0;
}

int runProcessCapture(const std::vector<std::string>& argv, const std::string& workingFolder,
                      std::string* output, int* exitStatus) {
    if (!output) return 77;
    // Cleared before the arguments are checked, so a refused start leaves it empty rather than
    // holding old text.
    output->clear();
    return runProcess(
        argv, workingFolder, [output](std::string_view piece) { output->append(piece); },
        exitStatus);
}

}  // namespace rt
