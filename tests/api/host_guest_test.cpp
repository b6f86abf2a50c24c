// The release library as a guest of a C host (tests/api/guest_host.c) that starts programs of
// its own, handles SIGPIPE and changes its working folder: a program the host starts during a
// call or after it holds no connection or file of the library; the library's first connection
// takes none of the host's SIGPIPEs; and the crypto library comes from the folder the library
// was loaded from, whatever the host's working folder is afterwards, whatever link led to it, a
// folder renamed after it was loaded supplies none, and a folder exchanged with it while it loads
// supplies none of its own; it holds no descriptor of the host's; and a standard number the host
// closed never leads to a descriptor of the library's.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "api/host_run.h"
#include "api/provider_fixture.h"
#include "platform/file.h"
#include "support/without_proc.h"

namespace kvtest {
namespace {

std::string hostProgram() {
    return std::string(KV_BINARY_DIR) + "/bin/test_api_guest_host";
}

class HostGuestTest : public ProviderTest {
  protected:
    void SetUp() override {
        ProviderTest::SetUp();
        library_ = hostLibrary(std::string(KV_RELEASE_BUILD_DIR) + "/lib/libkessvo2.so");
        if (rt::fileSize(library_) < 0)
            GTEST_SKIP() << "no release library at " << library_ << " (scripts/build-release)";
        for (const char* user : {"alice", "bob"}) {
            const StandinAccount* account = standin().account(user);
            ASSERT_NE(account, nullptr);
            const std::string identity = dir_.file(std::string(user) + ".id");
            writeFile(identity, account->identities.at(0).identityText);
            accounts_.insert(accounts_.end(), {user, account->password, identity});
        }
        providerData_ = dir_.file("provider.data");
        writeFile(providerData_, standin().providerData());
    }

    // The arguments every mode that logs in starts with.
    std::vector<std::string> loginArguments(const std::string& mode) {
        return {hostProgram(), mode, library_, standin().caFile(), standin().url(), providerData_};
    }

    std::string library_, providerData_;
    std::vector<std::string> accounts_;
};

// The host starts a program at every progress report inside composing, opening and extracting,
// and after each call and the logins: the program holds no socket, pipe or file that the library
// opened. What libcurl makes itself for each transfer, a pair of connected
// Unix sockets (its wake-up pair, named in kessvo.h), is the one thing allowed; its ends only lead
// to each other inside the host.
TEST_F(HostGuestTest, ProgramsTheHostStartsHoldNothingTheLibraryOpened) {
    const std::string attachment = file("Счёт € 请款 😀.txt", std::string(200000, 'x') + "€ שלום");
    std::vector<std::string> args = loginArguments("descriptors");
    args.insert(args.end(), accounts_.begin(), accounts_.end());
    args.insert(args.end(),
                {attachment, dir_.file("out/Nachfahren.kvc"), dir_.file("out/Kopie € 😀.txt")});
    const HostRun run = runHost(args);
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    std::vector<std::string> held;
    int listedDuring = -1;
    std::vector<std::string> results;
    for (const std::string& line : run.lines) {
        if (line.rfind("during ", 0) == 0 || line.rfind("after ", 0) == 0) {
            if (line.size() < 10 || line.compare(line.size() - 10, 10, " unix-pair") != 0)
                held.push_back(line);
        } else if (line.rfind("listed ", 0) == 0) {
            listedDuring = std::atoi(line.c_str() + 7);
        } else {
            results.push_back(line);
        }
    }
    EXPECT_EQ(results, (std::vector<std::string>{"composed 1", "opened 1", "extracted 1"}));
    EXPECT_GT(listedDuring, 3) << "no program was started inside the calls";
    EXPECT_TRUE(held.empty()) << ::testing::PrintToString(held);
    EXPECT_TRUE(readFile(dir_.file("out/Kopie € 😀.txt")) == readFile(attachment));
}

// While the library makes its first connection, a host thread that writes to a pipe without a
// reader gets a SIGPIPE for every failed write, and nothing but the host sets SIGPIPE's action.
TEST_F(HostGuestTest, TheFirstConnectionTakesNoSigpipeOfTheHost) {
    std::vector<std::string> args = loginArguments("sigpipe");
    args.insert(args.end(), accounts_.begin(), accounts_.begin() + 3);
    const HostRun run = runHost(args);
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    ASSERT_EQ(run.lines.size(), 1u);
    long writes = -1, signals = -1, changes = -1;
    ASSERT_EQ(std::sscanf(run.lines[0].c_str(), "writes %ld signals %ld changes %ld", &writes,
                          &signals, &changes),
              3)
        << run.lines[0];
    EXPECT_GT(writes, 0);
    EXPECT_EQ(signals, writes) << writes - signals << " SIGPIPEs lost";
    EXPECT_EQ(changes, 0) << "SIGPIPE's action was set behind the host's back";
}

// A host opens the library by a relative name and then moves to another working folder, one
// that holds libraries named like the crypto library where the relative name would lead now,
// or one that holds nothing: the crypto library beside the library is the one used, and no
// library of the new working folder is ever loaded.
TEST_F(HostGuestTest, TheCryptoLibraryComesFromTheFolderTheLibraryWasLoadedFrom) {
    const std::string release = library_.substr(0, library_.rfind('/') + 1);
    const std::string place = dir_.file("Ort €"), elsewhere = dir_.file("anderswo 請"),
                      empty = dir_.file("leer");
    for (const std::string& folder :
         {place, place + "/host", place + "/vendor", place + "/vendor/x", elsewhere,
          elsewhere + "/lib", elsewhere + "/vendor", elsewhere + "/vendor/x", empty})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    // The host is copied too, so that no crypto library waits at its "../lib".
    const std::string host = place + "/host/guest_host";
    writeFile(host, readFile(hostProgram()));
    ASSERT_EQ(::chmod(host.c_str(), 0700), 0);
    writeFile(place + "/vendor/x/libkessvo2.so", readFile(library_));
    writeFile(place + "/vendor/x/libcryptoc.so", readFile(release + "libcryptoc.so"));
    const std::string decoy = readFile(KV_DECOY_LIBRARY);
    ASSERT_FALSE(decoy.empty());
    writeFile(elsewhere + "/vendor/x/libkessvo2.so", readFile(library_));
    for (const char* name : {"/vendor/x/libcryptoc.so", "/lib/libcryptoc.so", "/libcryptoc.so"})
        writeFile(elsewhere + name, decoy);
    const std::string marker = dir_.file("decoy loaded.txt");
    ScopedEnv markerVariable("KV_DECOY_MARKER", marker);
    ScopedEnv noSearchPath("LD_LIBRARY_PATH", nullptr);

    for (const std::string& folder : {elsewhere, empty}) {
        SCOPED_TRACE(folder);
        ::unlink(marker.c_str());
        const HostRun run = runHost({host, "crypto", "./vendor/x/libkessvo2.so", folder}, place);
        ASSERT_TRUE(run.exitedWith0()) << run.status;
        EXPECT_EQ(run.lines,
                  std::vector<std::string>{
                      "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD 0"});
        EXPECT_EQ(readFile(marker), "");
    }
}

// Where an install puts the library: a link in another folder to its real file, a "current" link
// that an upgrade switches to another release after the host loaded the library, an install
// folder that an upgrade renames away and replaces by a new one. The crypto library is the one
// beside the library's real file as it was loaded; what the old names lead to afterwards holds a
// decoy, which must never be loaded. A folder renamed away before the crypto library was first
// needed cannot be reached by the path resolved at loading: the crypto calls then fail with 75,
// with /proc as without, and still no other folder's library is loaded. The log names the cause.
TEST_F(HostGuestTest, TheCryptoLibraryIsTheOneBesideTheRealFileAsLoaded) {
    const std::string release = library_.substr(0, library_.rfind('/') + 1);
    const std::string genuine = readFile(release + "libcryptoc.so"),
                      decoy = readFile(KV_DECOY_LIBRARY), library = readFile(library_);
    ASSERT_FALSE(decoy.empty());
    const std::string host = dir_.file("host/guest_host");
    ASSERT_EQ(::mkdir(dir_.file("host").c_str(), 0700), 0);
    writeFile(host, readFile(hostProgram()));
    ASSERT_EQ(::chmod(host.c_str(), 0700), 0);
    // Makes FOLDER (and its parents) holding the library and a crypto library.
    auto install = [&](const std::string& folder, const std::string& crypto) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        ASSERT_FALSE(ec) << folder;
        writeFile(folder + "/libkessvo2.so", library);
        writeFile(folder + "/libcryptoc.so", crypto);
    };
    auto link = [](const std::string& target, const std::string& name) {
        ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name;
    };
    struct Case {
        const char* what;
        std::string library;               // relative to the case's folder, or absolute
        std::vector<std::string> renames;  // FROM TO pairs, relative to the case's folder
        const char* refused;       // what the log says when it is not served ("" when it is)
        std::string working = "";  // the host's working folder, relative to the case's folder
    };
    const char* moved = "its folder was moved or replaced after libkessvo2.so was loaded from it";
    const char* missing = "Please download the latest program version and re-install.";
    const std::vector<Case> cases{
        {"a link in another folder", "/usr/local/lib/libkessvo2.so", {}, ""},
        {"the same link by a relative name", "./usr/local/lib/libkessvo2.so", {}, ""},
        {"a current link switched after loading",
         "/current/lib/libkessvo2.so",
         {"/next", "/current"},
         ""},
        {"the install folder renamed after loading",
         "/installiert €/lib/libkessvo2.so",
         {"/installiert €", "/alt 旧", "/neu", "/installiert €"},
         moved},
        // Without /proc the host's program folder is unknown: its "../lib" is not looked up
        // from the working folder instead.
        {"no crypto library beside the library", "/bare/lib/libkessvo2.so", {}, missing, "/work"},
    };
    const std::string marker = dir_.file("decoy loaded.txt"), log = dir_.file("Protokoll €.log");
    ScopedEnv markerVariable("KV_DECOY_MARKER", marker);
    ScopedEnv logVariable("KV_HOST_LOG", log);
    ScopedEnv noSearchPath("LD_LIBRARY_PATH", nullptr);
    const std::string hashed = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD 0";

    int number = 0;
    for (const bool withProc : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (withProc ? "" : ", without /proc"));
            const std::string root = dir_.file("case " + std::to_string(++number));
            install(root + "/opt/kessvo/lib", genuine);
            install(root + "/usr/local/lib", decoy);
            ::unlink((root + "/usr/local/lib/libkessvo2.so").c_str());
            link("../../../opt/kessvo/lib/libkessvo2.so", root + "/usr/local/lib/libkessvo2.so");
            install(root + "/releases/1/lib", genuine);
            install(root + "/releases/2/lib", decoy);
            link("releases/1", root + "/current");
            link("releases/2", root + "/next");
            install(root + "/installiert €/lib", genuine);
            install(root + "/neu/lib", decoy);
            install(root + "/bare/lib", library);
            ::unlink((root + "/bare/lib/libcryptoc.so").c_str());
            install(root + "/lib", decoy);
            ASSERT_EQ(::mkdir((root + "/work").c_str(), 0700), 0);
            std::vector<std::string> args{host, "crypto",
                                          c.library[0] == '.' ? c.library : root + c.library,
                                          root + c.working};
            for (const std::string& name : c.renames) args.push_back(root + name);
            ::unlink(marker.c_str());
            ::unlink(log.c_str());
            std::vector<std::string> lines;
            if (withProc) {
                const HostRun run = runHost(args, root);
                ASSERT_TRUE(run.exitedWith0()) << run.status;
                lines = run.lines;
            } else {
                const ProcFreeRun run = runWithoutProc(kStayRoot, [&]() -> std::string {
                    const HostRun inside = runHost(args, root);
                    if (!inside.exitedWith0())
                        return "the host ended with " + std::to_string(inside.status);
                    return inside.lines.size() == 1
                               ? inside.lines[0]
                               : "lines: " + std::to_string(inside.lines.size());
                });
                if (run.skipped) GTEST_SKIP() << run.failure;
                lines = {run.failure};
            }
            EXPECT_EQ(lines, std::vector<std::string>{*c.refused == '\0' ? hashed : " 75"});
            EXPECT_NE(readFile(log).find(c.refused), std::string::npos) << readFile(log);
            EXPECT_EQ(readFile(marker), "");
        }
    }
}

// A daemon that loaded the library, closed every descriptor above the standard ones and opened
// its log at the lowest free number: the library holds none of those numbers, so nothing of its
// closes the log at exit() before the log's last line is flushed there.
TEST_F(HostGuestTest, ADaemonsLogAtAFreedNumberKeepsItsLastLine) {
    const std::string log = dir_.file("Протокол € 日志.log");
    const HostRun run = runHost({hostProgram(), "exitlog", library_, log});
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    EXPECT_EQ(readFile(log), "first\nlast\n");
}

// With five or four descriptors allowed, three of them the standard ones: loading the library and
// its crypto library leaves the others free, for the host. With one to spare, the folder held
// open and the loader's own file cannot be open at once: the crypto library is loaded all the
// same, through a thread's working folder.
TEST_F(HostGuestTest, TheLibraryHoldsNoDescriptorAfterLoading) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"fewfiles", "before 3 after 3 hash 0 own 1"},
        {"fewerfiles", "before 3 after 3 hash 0 then 0 own 1"},
    };
    for (const auto& [mode, expected] : cases) {
        SCOPED_TRACE(mode);
        const HostRun run = runHost({hostProgram(), mode, library_});
        ASSERT_TRUE(run.exitedWith0()) << run.status;
        EXPECT_EQ(run.lines, std::vector<std::string>{expected});
    }
}

// An upgrade that exchanges the install folder with another (renameat2 with RENAME_EXCHANGE, over
// and over, from a thread of the host) while the crypto library is first needed, in fresh
// processes that each ask until they are served, with /proc and without: the crypto library comes
// from the folder the library was loaded from, or the call fails with 75 and is asked again; the
// other folder's library is never loaded.
TEST_F(HostGuestTest, AFolderExchangedWhileLoadingNeverSuppliesItsLibrary) {
    const std::string release = library_.substr(0, library_.rfind('/') + 1);
    const std::string folder = dir_.file("Programm €"), other = dir_.file("andere 別"),
                      host = dir_.file("host/guest_host");
    for (const std::string& f : {folder, other, dir_.file("host")})
        ASSERT_EQ(::mkdir(f.c_str(), 0700), 0) << f;
    // The host is copied, so that no crypto library waits at its "../lib".
    writeFile(host, readFile(hostProgram()));
    ASSERT_EQ(::chmod(host.c_str(), 0700), 0);
    writeFile(folder + "/libkessvo2.so", readFile(library_));
    writeFile(folder + "/libcryptoc.so", readFile(release + "libcryptoc.so"));
    writeFile(other + "/libkessvo2.so", readFile(library_));
    const std::string decoy = readFile(KV_DECOY_LIBRARY);
    ASSERT_FALSE(decoy.empty());
    writeFile(other + "/libcryptoc.so", decoy);
    const std::string marker = dir_.file("decoy loaded.txt");
    ScopedEnv markerVariable("KV_DECOY_MARKER", marker);
    ScopedEnv noSearchPath("LD_LIBRARY_PATH", nullptr);

    // "" when every one of `processes` hosts was served, else what the others answered.
    const auto round = [&](int processes) {
        std::string unserved;
        for (int i = 0; i < processes; ++i) {
            const HostRun run =
                runHost({host, "swap", folder + "/libkessvo2.so", folder, other, "500"});
            if (!run.exitedWith0()) return "the host ended with " + std::to_string(run.status);
            if (run.lines.size() != 1 || run.lines[0].rfind("hash 0 ", 0) != 0)
                unserved += (run.lines.empty() ? "nothing" : run.lines[0]) + "; ";
        }
        return unserved;
    };
    EXPECT_EQ(round(40), "");
    const std::string withProc = readFile(marker);
    EXPECT_EQ(std::count(withProc.begin(), withProc.end(), '\n'), 0)
        << "processes that loaded the other folder's library:\n"
        << withProc;
    ::unlink(marker.c_str());
    const ProcFreeRun withoutProc = runWithoutProc(kStayRoot, [&] { return round(20); });
    if (withoutProc.skipped) GTEST_SKIP() << withoutProc.failure;
    EXPECT_EQ(withoutProc.failure, "");
    const std::string loaded = readFile(marker);
    EXPECT_EQ(std::count(loaded.begin(), loaded.end(), '\n'), 0)
        << "processes without /proc that loaded the other folder's library:\n"
        << loaded;
}

// A daemon that closed standard numbers before it logged in, when libcurl makes its wake-up pair
// and the library reads and writes its files. The names of a closed number (/dev/stdout,
// /dev/fd/1, /proc/self/fd/1) are refused (70) before anything is written, for a small part as
// for one of 8 MiB, within a bound a hang would exceed; the numbers stay closed and nothing waits
// in any socket of the process. A descriptor the host puts at the number inside a call is the
// host's: it stays there, and the parts are written to it.
TEST_F(HostGuestTest, ANumberTheHostClosedIsNeverTheLibrarysToWrite) {
    const std::string smallBytes = "Grüße € Привет 你好 שלום 😀\n";
    std::string bigBytes(size_t{8} << 20, '\0');
    for (size_t i = 0; i < bigBytes.size(); ++i)
        bigBytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string small = file("klein €.txt", smallBytes), big = file("groß 😀.bin", bigBytes);
    struct Case {
        std::string numbers;
        bool hostFile;
    };
    for (const Case& c : {Case{"1", false}, Case{"012", false}, Case{"1", true}}) {
        const std::string name =
            "closed " + c.numbers + (c.hostFile ? " with a file put at 1" : "");
        SCOPED_TRACE(name);
        const std::string hostFile = dir_.file(name + ".out");
        std::vector<std::string> args = loginArguments("closed");
        args.insert(args.end(), accounts_.begin(), accounts_.end());
        args.insert(args.end(), {small, big, dir_.file("out/" + name + ".kvc"), c.numbers});
        if (c.hostFile) args.push_back(hostFile);
        const HostRun run = runHost(args);
        ASSERT_TRUE(run.exitedWith0())
            << (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGALRM
                    ? "a call did not return in time"
                    : "status " + std::to_string(run.status))
            << "\n"
            << ::testing::PrintToString(run.lines);
        std::vector<std::string> expected{std::string("composed 1 opened 1 kept ") +
                                          (c.hostFile ? "1" : "0")};
        const char* standard[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
        std::string written;
        for (const char n : c.numbers) {
            const std::string number(1, n);
            for (const std::string& target :
                 {std::string(standard[n - '0']), "/dev/fd/" + number, "/proc/self/fd/" + number}) {
                for (const std::string& part : {small, big}) {
                    expected.push_back(target + " " + part.substr(part.rfind('/') + 1) + ": " +
                                       (c.hostFile ? "1 0 closed -" : "0 70 closed " + c.numbers) +
                                       " queued 0");
                    written += part == small ? smallBytes : bigBytes;
                }
            }
        }
        EXPECT_EQ(run.lines, expected);
        if (c.hostFile) {
            EXPECT_TRUE(readFile(hostFile) == written) << readFile(hostFile).size();
        }
    }
}

// A host whose threads call getters over and over forks children one after the other: every
// child's calls return (no lock of a thread that does not exist in the child is waited for), and
// nothing of the library's stays at the number the child closed before its calls.
TEST_F(HostGuestTest, ChildrenOfAThreadedHostCallAsTheyPlease) {
    const HostRun run = runHost({hostProgram(), "fork", library_});
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    EXPECT_EQ(run.lines, std::vector<std::string>{"children 40 returned 40 reopened 40"});
}

// A daemon with its standard numbers closed and only a few descriptors allowed (8, and 4: none but
// 0 to 3) logs in, opens a container and extracts a part into a file.
TEST_F(HostGuestTest, FewDescriptorsWithTheStandardOnesClosedStillDo) {
    const std::string bytes = "Grüße € Привет 你好 שלום 😀\n" + std::string(100000, 'z');
    const std::string attachment = file("Anhang € 附件.txt", bytes);
    for (const char* limit : {"8", "4"}) {
        SCOPED_TRACE(std::string("RLIMIT_NOFILE ") + limit);
        const std::string target = dir_.file(std::string("Ziel ") + limit + " 😀.txt");
        std::vector<std::string> args = loginArguments("fewnumbers");
        args.insert(args.end(), accounts_.begin(), accounts_.end());
        args.insert(args.end(), {attachment, dir_.file(std::string("wenige ") + limit + ".kvc"),
                                 target, limit});
        const HostRun run = runHost(args);
        ASSERT_TRUE(run.exitedWith0())
            << (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGALRM
                    ? "a call did not return in time"
                    : "status " + std::to_string(run.status));
        EXPECT_EQ(run.lines, std::vector<std::string>{"login 1 opened 1 extracted 1 error 0"});
        EXPECT_TRUE(readFile(target) == bytes) << readFile(target).size();
    }
}

// A daemon that logged in, then closed every descriptor, its standard ones and the library's
// connection among them, opened its log (at 0) and /dev/null at the next numbers, logs in again:
// at once, within a bound a wait on a stale number would exceed, and every number the host opened
// is still the host's afterwards: nothing of the library's closed or used one of them.
TEST_F(HostGuestTest, ADaemonThatClosedEverythingLogsInAgain) {
    const std::string log = dir_.file("Dämon € 日志.log");
    std::vector<std::string> args = loginArguments("relogin");
    args.insert(args.end(), accounts_.begin(), accounts_.begin() + 3);
    args.push_back(log);
    const HostRun run = runHost(args);
    EXPECT_TRUE(run.exitedWith0()) << (WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGALRM
                                           ? "a login did not return in time"
                                           : "status " + std::to_string(run.status));
    EXPECT_EQ(readFile(log), "login 1 1\nkept 6\n");
}

// The crypto library carries the name of its real file where the dynamic loader lists it
// (dl_iterate_phdr, dladdr; a debugger reads the same list), and a second copy of the library in
// another folder loads the crypto library of its own folder, not the first copy's.
TEST_F(HostGuestTest, EachCopyLoadsItsOwnCryptoLibraryUnderItsRealName) {
    const std::string release = library_.substr(0, library_.rfind('/') + 1);
    char real[PATH_MAX];
    ASSERT_NE(::realpath(release.c_str(), real), nullptr);
    const std::string own = std::string(real) + "/libcryptoc.so";
    {
        SCOPED_TRACE("one copy");
        const HostRun run = runHost({hostProgram(), "names", library_});
        ASSERT_TRUE(run.exitedWith0()) << run.status;
        EXPECT_EQ(run.lines, (std::vector<std::string>{"hash 0", "loaded " + own, "named " + own}));
    }
    const std::string first = dir_.file("Erste € 1"), second = dir_.file("второй 第二");
    for (const std::string& folder : {first, second}) {
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
        writeFile(folder + "/libkessvo2.so", readFile(library_));
        writeFile(folder + "/libcryptoc.so", readFile(release + "libcryptoc.so"));
    }
    ScopedEnv noSearchPath("LD_LIBRARY_PATH", nullptr);
    SCOPED_TRACE("two copies");
    const HostRun run =
        runHost({hostProgram(), "names", first + "/libkessvo2.so", second + "/libkessvo2.so"});
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    EXPECT_EQ(run.lines,
              (std::vector<std::string>{"hash 0", "hash 0", "loaded " + first + "/libcryptoc.so",
                                        "named " + first + "/libcryptoc.so",
                                        "loaded " + second + "/libcryptoc.so",
                                        "named " + second + "/libcryptoc.so"}));
}

// With one descriptor to spare (the folder's) and a seccomp filter that refuses unshare, neither
// road reaches the library's folder: the call fails with 75 and the log says what failed, not that
// /proc is missing (it is there).
TEST_F(HostGuestTest, ARefusalNamesWhatFailed) {
    const std::string log = dir_.file("Protokoll € 日志.log");
    const HostRun run = runHost({hostProgram(), "nounshare", library_, log});
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    EXPECT_EQ(run.lines, std::vector<std::string>{"hash 75"});
    const std::string said = readFile(log);
    EXPECT_NE(said.find("no second descriptor to spare"), std::string::npos) << said;
    EXPECT_NE(said.find("a thread was refused a working folder of its own"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("/proc is not mounted"), std::string::npos) << said;
}

// A host that opened the crypto library itself, by the name of its file, through a link, or as
// "./libcryptoc.so" from the library's folder as its working folder, with unshare allowed and
// refused: the library takes that very library (one is loaded, under the host's name), and
// serves its cryptography. A copy of it elsewhere that the host loaded is another file: the
// library loads its own beside it.
TEST_F(HostGuestTest, AHostThatLoadedTheCryptoLibraryItselfGetsCryptography) {
    const std::string release = library_.substr(0, library_.rfind('/') + 1);
    const std::string lib = dir_.file("Ort € 庫"), links = dir_.file("Verweise"),
                      copy = dir_.file("Kopie ✓"), elsewhere = dir_.file("anderswo");
    for (const std::string& folder : {lib, links, copy, elsewhere})
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << folder;
    writeFile(lib + "/libkessvo2.so", readFile(library_));
    const std::string own = lib + "/libcryptoc.so", linked = links + "/libcryptoc.so",
                      other = copy + "/libcryptoc.so";
    writeFile(own, readFile(release + "libcryptoc.so"));
    writeFile(other, readFile(own));
    ASSERT_EQ(::symlink(own.c_str(), linked.c_str()), 0);
    const std::string log = dir_.file("Protokoll € 日志.log");
    ScopedEnv logVariable("KV_HOST_LOG", log);
    ScopedEnv noSearchPath("LD_LIBRARY_PATH", nullptr);
    struct Case {
        const char* what;
        std::string crypto;  // as the host opens it
        std::string working;
        std::vector<std::string> loaded;  // the crypto libraries' names, in the loader's order
    };
    const std::vector<Case> cases{
        {"by its path", own, elsewhere, {own}},
        {"by its path from its folder", own, lib, {own}},
        {"through a link", linked, elsewhere, {linked}},
        {"by a relative name from its folder", "./libcryptoc.so", lib, {"./libcryptoc.so"}},
        {"a copy elsewhere", other, elsewhere, {other, own}},
    };
    for (const char* unshare : {"allowed", "refused"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", unshare " + unshare);
            ::unlink(log.c_str());
            const HostRun run = runHost(
                {hostProgram(), "preloaded", lib + "/libkessvo2.so", c.crypto, c.working, unshare});
            ASSERT_TRUE(run.exitedWith0()) << run.status;
            std::vector<std::string> expected{"hash 0"};
            for (const std::string& name : c.loaded)
                expected.insert(expected.end(), {"loaded " + name, "named " + name});
            EXPECT_EQ(run.lines, expected) << readFile(log);
        }
    }
}

// A debugger started with the host, a breakpoint in the crypto library set before the run: the
// run stops there, with the crypto library's frames and the library's call below them, and the
// debugger read the crypto library's symbols at its loading.
TEST_F(HostGuestTest, ADebuggerStartedWithTheHostStopsInTheCryptoLibrary) {
    const char* debugger = "/usr/bin/gdb";
    ASSERT_EQ(::access(debugger, X_OK), 0) << "gdb is missing (scripts/install-deps names it)";
    ScopedEnv noDebuginfod("DEBUGINFOD_URLS", nullptr);
    // The leak check does not run under a debugger.
    ScopedEnv noLeakCheck("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0");
    const std::string folder = dir_.file("Arbeit €");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const HostRun run = runHost({debugger,
                                 "-nx",
                                 "-batch",
                                 "-iex",
                                 "set debuginfod enabled off",
                                 "-ex",
                                 "set breakpoint pending on",
                                 "-ex",
                                 "break ccStringHash",
                                 "-ex",
                                 "run",
                                 "-ex",
                                 "bt",
                                 "-ex",
                                 "kill",
                                 "--args",
                                 hostProgram(),
                                 "crypto",
                                 library_,
                                 folder});
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    const auto said = [&](const std::string& start) {
        return std::count_if(run.lines.begin(), run.lines.end(),
                             [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    };
    const std::string all = ::testing::PrintToString(run.lines);
    EXPECT_EQ(said("Breakpoint 1, ccStringHash ("), 1) << all;
    EXPECT_EQ(said("#0  ccStringHash ("), 1) << all;
    EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& line) {
        return line.rfind("#", 0) == 0 && line.find(" cryptoHashOfString (") != std::string::npos;
    })) << all;
    // The host stopped before it printed the hash.
    EXPECT_EQ(said("BA7816BF"), 0) << all;
    EXPECT_EQ(all.find("Could not load shared library symbols"), std::string::npos) << all;
}

// With 0, 1 and 2 closed, the calls that read and write files, the library's and the crypto
// library's own, read and write through no standard number, and leave them closed: the host's
// next open takes 0.
TEST_F(HostGuestTest, TheCryptoLibrarysFilesKeepOffTheStandardNumbers) {
    const std::string release = library_.substr(0, library_.rfind('/') + 1);
    std::string bytes = "Grüße € Привет 你好 שלום 😀\n";
    while (bytes.size() < (size_t{3} << 20)) bytes += bytes;
    const std::string source = file("Quelle € 源.bin", bytes);
    const HostRun run = runHost({hostProgram(), "lownumbers", library_, release + "libcryptoc.so",
                                 source, dir_.file("out")});
    ASSERT_TRUE(run.exitedWith0()) << run.status;
    EXPECT_EQ(run.lines, (std::vector<std::string>{"cryptoHashOfFile 0 low -", "ccFileHash 0 low -",
                                                   "ccEncryptFile 0 low -", "ccDecryptFile 0 low -",
                                                   "closed 012 own 0"}));
    EXPECT_TRUE(readFile(dir_.file("out/dec")) == bytes);
}

// A host logs in again from an exit handler, one registered before it loaded the library and one
// registered after its first login, in fresh processes: every one logs in, and its text results
// (a hash that needs the crypto library, the version) are whole; none ends by a signal.
TEST_F(HostGuestTest, AHostLogsInFromItsExitHandlers) {
    const std::string version = "3.12.1-3471.x86_64";
    for (const char* when : {"before", "after"}) {
        SCOPED_TRACE(std::string("registered ") + when);
        std::vector<std::string> args = loginArguments("exitlogin");
        args.insert(args.end(), accounts_.begin(), accounts_.begin() + 3);
        args.push_back(when);
        for (int i = 0; i < 10; ++i) {
            const HostRun run = runHost(args);
            ASSERT_TRUE(run.exitedWith0())
                << (WIFSIGNALED(run.status) ? "signal " + std::to_string(WTERMSIG(run.status))
                                            : "status " + std::to_string(run.status))
                << " in run " << i + 1 << "\n"
                << ::testing::PrintToString(run.lines);
            EXPECT_EQ(run.lines,
                      (std::vector<std::string>{
                          "main login 1",
                          "exit login 1 hash "
                          "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD 0 "
                          "version " +
                              version}))
                << "run " << i + 1;
        }
    }
}

}  // namespace
}  // namespace kvtest
