// The client's helpers for received text, each on one input and on one ten times its size, to
// show that the time grows linearly: reply quoting of one long line, the JSON reader on an object
// of many members and on one object repeated many times, the link-target rewrite on a long
// attribute value, and plain text to HTML in several scripts. Each row prints both times and the
// growth, in elapsed and in processor time; the goal is on processor time, as a busy machine
// stretches elapsed times of long runs more than those of short ones.
//
// Usage: bench_client_text_bench
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_report.h"
#include "bench_support.h"
#include "client/reader/page_text.h"
#include "client/toolkit/client_json.h"
#include "client/toolkit/reply_quoting.h"
#include "client/toolkit/text_utils.h"

namespace {

std::string repeated(const std::string& unit, size_t count) {
    std::string s;
    s.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) s += unit;
    return s;
}

// One row: the work on an input made for `n` and for 10 n; returns the growth in processor time.
double row(const char* name, size_t n, const std::function<std::string(size_t)>& make,
           const std::function<size_t(const std::string&)>& work) {
    const std::string small = make(n), large = make(10 * n);
    size_t sink = 0;
    const kvbench::BestTimes t1 = kvbench::bestTimesOf([&] { sink += work(small); });
    const kvbench::BestTimes t10 = kvbench::bestTimesOf([&] { sink += work(large); });
    std::printf("%-44s 1x %9.4f s   10x %9.4f s   10x / 1x %5.1f   (processor %5.1f) (%zu)\n", name,
                t1.wall, t10.wall, t10.wall / t1.wall, t10.cpu / t1.cpu, sink % 10);
    std::fflush(stdout);
    return t10.cpu / t1.cpu;
}

size_t jsonMembers(const std::string& text) {
    const auto root = kv::client::jsonParse(text);
    return root ? root->members.size() : 0;
}

}  // namespace

int main() {
    double worst = 0;
    const auto keep = [&](double growth) { worst = std::max(worst, growth); };

    // 80,000 and 800,000 characters on one line, without a place to break it.
    keep(row(
        "reply quote, one line without breaks", 80000,
        [](size_t n) { return repeated("\xe2\x82\xac", n); },
        [](const std::string& t) { return kv::client::MakeZitat(t, "> ", 113).size(); }));
    keep(row(
        "reply quote, one line of words", 80000,
        [](size_t n) { return repeated("Wort \xd0\x96", n / 6); },
        [](const std::string& t) { return kv::client::MakeZitat(t, "> ", 113).size(); }));
    // 8,000 and 80,000 members.
    keep(row(
        "JSON reader, members of one object", 8000,
        [](size_t n) {
            std::string text = "{";
            for (size_t i = 0; i < n; ++i)
                text += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
            text.back() = '}';
            return text;
        },
        jsonMembers));
    // One object of n / 4 members, then repeated n times with one of them.
    keep(row(
        "JSON reader, one object repeated", 8000,
        [](size_t n) {
            std::string text = "{\"o\":{";
            for (size_t i = 0; i < n / 4; ++i) text += "\"n" + std::to_string(i) + "\":0,";
            text.back() = '}';
            for (size_t i = 0; i < n; ++i)
                text += ",\"o\":{\"n" + std::to_string(i % (n / 4)) + "\":1}";
            return text + "}";
        },
        jsonMembers));
    // 100 KB and 1 MB.
    keep(row(
        "link targets, one long attribute value", 100000,
        [](size_t n) { return "<a target=\"" + std::string(n, 'v') + "\" href=\"x\">"; },
        [](const std::string& t) { return kv::client::forceLinkTargetSelf(t).size(); }));
    keep(row(
        "link targets, attributes never closed", 100000 / 14,
        [](size_t n) { return repeated("<a target='x\n", n); },
        [](const std::string& t) { return kv::client::forceLinkTargetSelf(t).size(); }));
    // 1 MB and 10 MB.
    keep(row(
        "text to HTML, Latin-1, Cyrillic, Chinese, emoji", 1000000 / 20,
        [](size_t n) {
            return repeated("\xc3\xa9 \xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80 <\r\n\xff", n);
        },
        [](const std::string& t) { return kv::client::textToHtml(t).size(); }));

    // Linear means ten times the input takes about ten times as long; quadratic would be 100.
    const bool met =
        kvbench::reportGoal("client text helpers, worst 10x / 1x in processor time", worst,
                            kvbench::Goal::atMost, 13.0, "time growth", kvbench::peakRssMiB());
    return met ? 0 : 2;
}
