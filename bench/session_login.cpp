// Time of one connect + login + logout against the local stand-in provider over TLS on
// loopback, against one plain provider round trip measured in the same run.
//
//   bench_session_login [runs, default 50] [user, default alice]
//
// Prints the median (and the fastest and slowest) of each over the runs; goal: the login cycle
// under 20 ms on loopback. Run it in a Release build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_report.h"
#include "bench_standin.h"
#include "foundation/thread_state.h"
#include "session/login.h"
#include "session/provider_request.h"
#include "session/session.h"
#include "support/standin_provider.h"
#include "transport/curl_binding.h"
#include "transport/curl_records.h"

namespace {

using Clock = std::chrono::steady_clock;

// The double-based duration keeps fractions, so 1,500 microseconds comes back as 1.5 rather than
// being cut to 1.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures {
    double median, fastest, slowest;
};

// Takes its own copy of the samples, so sorting leaves the caller's vector in run order. The
// vector must not be empty, since front(), back() and the median all read elements. With an even
// count the median is the mean of the two middle values: for 50 samples, those at indexes 24 and
// 25.
Figures figures(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    return {median, times.front(), times.back()};
}

void print(const char* what, const Figures& f) {
    std::printf("%-34s median %7.2f ms   fastest %7.2f ms   slowest %7.2f ms\n", what, f.median,
                f.fastest, f.slowest);
}

// Exits with 1, which keeps a run that broke apart from one that finished but missed the goal (2).
// As it never returns, callers can use a pointer right after checking it.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "bench_session_login: %s (last error %lld)\n", text.c_str(),
                 static_cast<long long>(kv::lastError()));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0 from atoi and is raised to 1, so figures() gets at least
    // one sample.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string user = argc > 2 ? argv[2] : "alice";
    kvtest::StandinProvider standin;
    if (!standin.start()) fail("the stand-in did not start: " + standin.error());
    const kvtest::StandinAccount* account = standin.account(user);
    if (!account) fail("no account " + user);
    kvbench::useStandin(standin);
    kv::SdkSession* session =
        kv::kvNewSession(standin.url(), standin.providerData(), user, account->password, "");
    if (!session) fail("no session");

    // Warm-up: libraries loaded, TLS connection in the handle pool.
    if (kv::kessvoLogin(session) != 1) fail("login");
    kv::kessvoLogout(session);

    std::vector<double> cycle, roundTrip, fresh;
    for (int i = 0; i < runs; ++i) {
        Clock::time_point start = Clock::now();
        if (kv::kessvoLogin(session) != 1) fail("login");
        kv::kessvoLogout(session);
        cycle.push_back(msSince(start));

        // The request is built afresh in each run and before the clock starts, so the reference
        // covers the doJsonPost call alone.
        kv::CurlRequest request;
        request.fields["data"].value = R"({"op":"getConfiguration"})";
        kv::setCurlRequest(session->providerURL + "/kessvo2.php", request, session->curlContext,
                           "GET");
        start = Clock::now();
        if (!kv::doJsonPost(session, request)) fail("round trip");
        roundTrip.push_back(msSince(start));

        // Unlike the cycle above, this sample includes creating and freeing a session; the
        // long-lived one stays open meanwhile.
        start = Clock::now();
        kv::SdkSession* s =
            kv::kvNewSession(standin.url(), standin.providerData(), user, account->password, "");
        if (!s || kv::kessvoLogin(s) != 1) fail("fresh login");
        kv::kessvoFreeSession(s);
        fresh.push_back(msSince(start));
    }
    kv::kessvoFreeSession(session);

    std::printf("%d runs against %s (user %s)\n", runs, standin.url().c_str(), user.c_str());
    const Figures login = figures(cycle);
    const Figures trip = figures(roundTrip);
    print("connect + login + logout", login);
    print("one plain round trip (reference)", trip);
    print("new session + login + free", figures(fresh));
    // Divides the medians, so one slow run hardly moves it: 9 ms against 3 ms prints 3.0. The
    // words in brackets are fixed text, not measured.
    std::printf("ratio login cycle / round trip: %.1f (three round trips and the key agreement)\n",
                login.median / trip.median);
    // Only the median of the login cycle decides the exit status; the other two figures are just
    // printed.
    return kvbench::reportLimit("login cycle on loopback", login.median, "ms", 20.0,
                                kvbench::peakRssMiB())
               ? 0
               : 2;
}
