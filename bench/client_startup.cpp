// Start-up of the client program in its command-line modes, measured from outside as a user
// sees it (the whole process: loading, start-up, the operation, the end), against
// `curl --version` in the same run, the runs of both alternating.
// Goal: every command-line mode under 50 ms and under 20 MiB peak resident memory.
//
// Usage: bench_client_startup [RUNS]   (default 21; the kessvo_client beside this program)
// The modes run in a fresh, unconfigured home folder: -h prints the usage, -R (transactions)
// -E (extract a missing container) and -M (compose without its values) each fail early, as a
// command-line call that cannot go on does.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "platform/dynlib.h"
#include "platform/folder.h"

namespace {

struct Run {
    double ms = -1;
    double peakMiB = -1;
};

// Runs argv with the given environment, standard streams on /dev/null; wall time and the
// child's own peak resident memory.
Run runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
    std::vector<char*> args, env;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const auto start = kvbench::Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execve(args[0], args.data(), env.data());
        _exit(127);
    }
    Run run;
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        return run;
    run.ms = kvbench::secondsSince(start) * 1000.0;
    run.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const std::string client = rt::executableFolder() + "kessvo_client";
    char folder[] = "/tmp/kessvo-startup-bench.XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string home = folder;
    const std::vector<std::string> environment = {"HOME=" + home, "TMPDIR=" + home,
                                                  "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    const std::vector<std::string> curl = {"/usr/bin/curl", "--version"};
    const std::vector<std::vector<std::string>> modes = {
        {client, "-h"},
        {client, "-R"},
        {client, "-E", "-i", home + "/missing.kvc", "-o", home},
        {client, "-M"}};
    bool allMet = true;
    for (const std::vector<std::string>& mode : modes) {
        std::string name = "kessvo_client";
        for (size_t i = 1; i < mode.size() && i < 3; ++i) name += " " + mode[i];
        if (runOnce(mode, environment).ms < 0 || runOnce(curl, environment).ms < 0) {
            std::printf("%s: could not run (is %s built?)\n", name.c_str(), client.c_str());
            return 1;
        }
        std::vector<double> ms, peak, ratios, curlMs;
        for (int i = 0; i < runs; ++i) {
            const Run a = runOnce(mode, environment);
            const Run b = runOnce(curl, environment);
            ms.push_back(a.ms);
            peak.push_back(a.peakMiB);
            curlMs.push_back(b.ms);
            ratios.push_back(a.ms / b.ms);
        }
        std::printf("%s: median %.1f ms (min %.1f, max %.1f), curl --version %.1f ms, ratio %.2f\n",
                    name.c_str(), median(ms), *std::min_element(ms.begin(), ms.end()),
                    *std::max_element(ms.begin(), ms.end()), median(curlMs), median(ratios));
        allMet &= kvbench::reportLimit(name + " wall time", median(ms), "ms", 50.0, median(peak));
        allMet &=
            kvbench::reportLimit(name + " peak memory", median(peak), "MiB", 20.0, median(peak));
    }
    rt::deleteTree(home);
    return allMet ? 0 : 2;
}
