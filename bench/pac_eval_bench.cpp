// The cost of resolving a proxy through a PAC script: the client's evaluation (script file read,
// then the rule asked of the script's long-lived evaluator child over its socket, with a time
// limit) against the reference measured in the same run, pacparser called directly in this
// process on the same script. Goal: under 2 times the reference.
//
// Usage: bench_pac_eval_bench [calls]
#include <dlfcn.h>
#include <pacparser.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench_report.h"
#include "client/config/proxy_auto_config.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kScript =
    "function FindProxyForURL(url, host) {\n"
    "  if (isPlainHostName(host) || dnsDomainIs(host, '.intranet.example')) return 'DIRECT';\n"
    "  if (shExpMatch(host, '*.partner.example') || shExpMatch(url, 'https://files.*'))\n"
    "    return 'PROXY partner-proxy.example:8080; DIRECT';\n"
    "  if (isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')) return 'PROXY inner:3128; DIRECT';\n"
    "  return 'PROXY proxy.example:3128; PROXY backup.example:3128; DIRECT';\n"
    "}\n";

double perCallMicros(int calls, Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
}

double referenceMicros(int calls) {
    void* lib = dlopen("libpacparser.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return -1;
    auto init = reinterpret_cast<decltype(&pacparser_init)>(dlsym(lib, "pacparser_init"));
    auto parse = reinterpret_cast<decltype(&pacparser_parse_pac_string)>(
        dlsym(lib, "pacparser_parse_pac_string"));
    auto find =
        reinterpret_cast<decltype(&pacparser_find_proxy)>(dlsym(lib, "pacparser_find_proxy"));
    auto cleanup = reinterpret_cast<decltype(&pacparser_cleanup)>(dlsym(lib, "pacparser_cleanup"));
    if (!init || !parse || !find || !cleanup || init() != 1 || !parse(kScript)) return -1;
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) find("https://www.example/a", "www.example");
    const double micros = perCallMicros(calls, start);
    cleanup();
    dlclose(lib);
    return micros;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string path = "/tmp/kv-pac-bench-" + std::to_string(getpid()) + ".pac";
    std::ofstream(path) << kScript;
    kv::client::GetProxyAutoConfig(path, "https://www.example/a");  // load and parse once
    const auto start = Clock::now();
    std::string rule;
    for (int i = 0; i < calls; ++i)
        rule = kv::client::GetProxyAutoConfig(path, "https://www.example/a");
    const double client = perCallMicros(calls, start);
    std::remove(path.c_str());
    const double reference = referenceMicros(calls);
    std::printf("rule: %s\n", rule.c_str());
    std::printf("client evaluation (file read + evaluator child, time-limited): %.1f us per call\n",
                client);
    std::printf("reference (pacparser_find_proxy in process):                  %.1f us per call\n",
                reference);
    if (reference <= 0) return 1;
    const bool met =
        kvbench::reportGoal("PAC evaluation per URL", client / reference, kvbench::Goal::atMost,
                            2.0, "pacparser in process", kvbench::peakRssMiB());
    return met ? 0 : 2;
}
