// How long the compose window goes without handling its events while Create makes a container
// with a large attachment through the library against the stand-in provider (login, composing
// and registering, logout). The window's pump is a recorder: each call stands for one pass of the
// toolkit's event handling on the window's thread.
//
//   bench_compose_responsive [size in MiB, 100] [rounds, 3]
//
// Prints per round the time of the whole creation, the number of passes and the two longest gaps
// between passes (from the press to the first pass and from the last pass to the end included).
// The longest holds the opening of the library's progress window, which waits for window events
// 20 times on its own (events are handled, though by no counted pass); that opening is measured
// alone and set apart. GOAL: the worse of the second-longest gap and the longest less the
// opening, under 100 ms; the creation's own time is printed beside it, which is how long the
// window would stand still if the work ran on its thread. Without a display the save chooser
// answers "cancelled", so each container ends in the outbox of the work folder, which is removed
// at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/client_texts.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/compose/create_and_send.h"
#include "client/compose/create_container.h"
#include "client/toolkit/progress_windows.h"
#include "support/standin_provider.h"

namespace {

using kvbench::Clock;

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_compose_responsive: %s\n", text.c_str());
    std::exit(1);
}

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Incompressible content, so the composition does all of its work on every byte.
void writeAttachment(const std::string& path, int64_t mib) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17);
    for (int64_t i = 0; i < mib; ++i) {
        for (uint64_t& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), int64_t(block.size() * 8));
    }
    if (!out) fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kv::client;
    const int64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string work = kvbench::useWorkFolder("compose-responsive-");
    if (work.empty()) fail("no work folder");
    kvbench::printLoadAverage();

    kvtest::StandinProvider standin;
    if (!standin.start()) fail("the stand-in did not start: " + standin.error());
    const std::string host = standin.url().substr(standin.url().find("://") + 3);
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"KV_IGNORESSL", "1"},
                                      {"KV_PLSKEYID", "1"},
                                      {"KV_CLKEYID", "1"},
                                      {"KV_PLSHOSTS", standin.lookupHosts()},
                                      {"KV_ADSHOST", host}})
        ::setenv(name, value.c_str(), 1);
    const std::string programFolder = std::string(KV_BINARY_DIR) + "/bin/";
    if (LoadLibKessvoFrom(programFolder) != 0) fail("the library cannot be bound");
    initProcessValues(programFolder + "kessvo_client");
    LoadMainLanguage("en");
    const kvtest::StandinAccount* alice = standin.account("alice");
    const kvtest::StandinAccount* bob = standin.account("bob");
    if (!alice || !bob) fail("the stand-in has no alice or bob");
    program().clientKey = getMachineCode();
    ClientSettings& s = program().settings;
    s.kessvoUsername = "alice";
    s.kessvoPassword = alice->password;
    s.kessvoServer = standin.url();
    s.kessvoProviderData = standin.providerData();
    s.kessvoSenderName = "Alice";
    s.configChecksum = "C0NF1";
    s.secKey = cryptoHashOfStringStr("sha-256", program().clientKey + s.kessvoPassword);

    const std::string attachment = work + "/attachment.bin";
    writeAttachment(attachment, mib);
    ComposeForm form;
    form.to = bob->email;
    form.subject = "Large attachment";
    form.bodyHtml = "<html><body><p>See the attachment.</p></body></html>";
    form.bodyRead = true;
    form.attachments = {attachment};

    // The opening of the progress window, measured alone.
    const Clock::time_point opening = Clock::now();
    ClientProgressBegin();
    const double progressOpenMs = msBetween(opening, Clock::now());
    ClientProgressEnd(0);
    std::printf("the progress window's opening handles events for %.0f ms on its own\n",
                progressOpenMs);

    double worstGap = 0, slowestRun = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Clock::time_point> passes;
        ComposeWindowAccess window;
        window.pumpEvents = [&] { passes.push_back(Clock::now()); };
        window.disableInput = [](int) {};
        window.resetForm = [] {};
        const Clock::time_point start = Clock::now();
        runCreateAndSend(ComposeAction::Create, form, window);
        const Clock::time_point end = Clock::now();
        std::vector<double> gaps;
        Clock::time_point last = start;
        for (const Clock::time_point& p : passes) {
            gaps.push_back(msBetween(last, p));
            last = p;
        }
        // The stretch after the last pass runs on the window's thread: the save question, the
        // move of the container (a display would keep handling events inside the chooser).
        gaps.push_back(msBetween(last, end));
        std::sort(gaps.rbegin(), gaps.rend());
        const double longest = gaps[0], next = gaps.size() > 1 ? gaps[1] : 0;
        const double total = msBetween(start, end);
        std::printf(
            "round %d: %lld MiB created in %.0f ms, %zu passes, longest gaps %.1f ms and "
            "%.1f ms\n",
            round + 1, static_cast<long long>(mib), total, passes.size(), longest, next);
        const double gap = std::max(next, longest - progressOpenMs);
        worstGap = std::max(worstGap, gap);
        slowestRun = std::max(slowestRun, total);
    }
    std::printf("on the window's thread the window would stand still for %.0f ms\n", slowestRun);
    // The attachment and every container kept in the outbox: some hundred MiB per run.
    std::filesystem::remove_all(work);
    return kvbench::reportLimit("longest time without event handling while creating", worstGap,
                                "ms", 100.0, kvbench::peakRssMiB())
               ? 0
               : 2;
}
