// The compose window from its call to ready for typing: the window built, the editor page loaded
// and answering, and the caret in the page's text. Runs in this process under a display (for
// example `xvfb-run -a bench_compose_window_open`); the first run warms the web process up and is
// reported on its own.
// Goal: open to ready under 1 s (median of the runs after the first).
//
// Usage: bench_compose_window_open [RUNS]   (default 7). Built in the test tree only: the window
// is closed through the test hooks' close box.
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_report.h"
#include "bench_support.h"
#include "client/app/client_texts.h"
#include "client/app/contacts_db.h"
#include "client/app/settings.h"
#include "client/app/windows_module.h"
#include "client/compose/compose_window.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/web_view.h"
#include "platform/gui/windows.h"

namespace {

constexpr const char* kReady =
    "typeof CKEDITOR === 'object' && document.activeElement && "
    "document.activeElement.id === 'editor1' ? 'ready' : ''";

struct Probe {
    kvbench::Clock::time_point start;
    double readyMs = -1;
};

// Polls from the window's own loop until the page is ready, then closes the window.
gboolean poll(gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    const int64_t window = kv::client::composeWindowHandle();
    const int64_t editor = rt::rtGadgetByName(kv::client::kComposeEditor);
    if (!window || !editor || rt::rtWebIsLoading(editor)) return G_SOURCE_CONTINUE;
    bool ok = false;
    if (rt::rtWebEvalSync(editor, kReady, 1000, &ok) != "ready") return G_SOURCE_CONTINUE;
    probe->readyMs = kvbench::secondsSince(probe->start) * 1000.0;
    rt::rtTestCloseBox(window);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 7;
    const std::string home = kvbench::useWorkFolder("compose-open");
    setenv("HOME", home.c_str(), 1);
    kv::client::installWindowsModule(kessvoWindowsModule());
    if (!rt::rtGuiInit()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    kv::client::LoadMainLanguage("en");
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        Probe probe;
        probe.start = kvbench::Clock::now();
        g_timeout_add(5, poll, &probe);
        kv::client::kessvoCompose();
        if (probe.readyMs < 0) {
            std::fprintf(stderr, "run %d: the window never became ready\n", run + 1);
            return 1;
        }
        std::printf("run %d: %.1f ms\n", run + 1, probe.readyMs);
        times.push_back(probe.readyMs);
    }
    std::vector<double> warm(times.begin() + 1, times.end());
    std::sort(warm.begin(), warm.end());
    const double median = warm[warm.size() / 2];
    std::printf("first run (web process start): %.1f ms\n", times.front());
    const bool met = kvbench::reportLimit("compose window open to ready", median, "ms", 1000.0,
                                          kvbench::peakRssMiB());
    const bool firstMet = kvbench::reportLimit("compose window first open to ready", times.front(),
                                               "ms", 1000.0, kvbench::peakRssMiB());
    return met && firstMet ? 0 : 2;
}
