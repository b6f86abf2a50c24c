// The client's helpers for received text, each on one input and on one ten times its size:
// reply quoting of one long line, the link-target rewrite on long attribute values, plain text
// to HTML in several scripts and the walks of a received file list, whose time must grow about ten
// times; and the JSON reader on an object of many members and on one object repeated many times,
// against the platform layer's parser on the same documents as the reference measured in the same
// run (at the larger size the memory of a busy machine stretches both alike, so the reader is held
// to the reference, not to ten times). Each row prints both times and the growth, elapsed and in
// processor time. Growing quadratically, as the quoting and the reader did, would show as 100
// times.
//
// Usage: bench_client_text_bench
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "bench_report.h"
#include "bench_support.h"
#include "client/reader/page_text.h"
#include "client/reader/payment_request.h"
#include "client/reader/reader_pages.h"
#include "client/toolkit/client_json.h"
#include "client/toolkit/reply_quoting.h"
#include "client/toolkit/text_utils.h"
#include "platform/json.h"

namespace {

using Work = std::function<size_t(const std::string&)>;

std::string repeated(const std::string& unit, size_t count) {
    std::string s;
    s.reserve(unit.size() * count);
    for (size_t i = 0; i < count; ++i) s += unit;
    return s;
}

struct Row {
    kvbench::BestTimes once, tenTimes;
    double growth() const { return tenTimes.cpu / once.cpu; }
};

// The work on `small` and on `large` (ten times its size), printed as one row.
Row row(const char* name, const std::string& small, const std::string& large, const Work& work) {
    size_t sink = 0;
    Row r;
    r.once = kvbench::bestTimesOf([&] { sink += work(small); }, 5);
    r.tenTimes = kvbench::bestTimesOf([&] { sink += work(large); }, 5);
    std::printf("%-46s 1x %8.4f s   10x %8.4f s   10x / 1x %5.1f   (processor %5.1f) (%zu)\n", name,
                r.once.wall, r.tenTimes.wall, r.tenTimes.wall / r.once.wall, r.growth(), sink % 10);
    std::fflush(stdout);
    return r;
}

Row row(const char* name, size_t n, const std::function<std::string(size_t)>& make,
        const Work& work) {
    return row(name, make(n), make(10 * n), work);
}

size_t clientReader(const std::string& text) {
    const auto root = kv::client::jsonParse(text);
    return root ? root->members.size() : 0;
}

size_t platformParser(const std::string& text) {
    const rt::JsonDocumentPtr document = rt::jsonParse(text);
    return document ? document->root().size() : 0;
}

std::string manyMembers(size_t n) {
    std::string text = "{";
    for (size_t i = 0; i < n; ++i)
        text += "\"member" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text.back() = '}';
    return text;
}

// One object of n / 4 members, then repeated n times with one of them.
std::string oneObjectRepeated(size_t n) {
    std::string text = "{\"o\":{";
    for (size_t i = 0; i < n / 4; ++i) text += "\"n" + std::to_string(i) + "\":0,";
    text.back() = '}';
    for (size_t i = 0; i < n; ++i) text += ",\"o\":{\"n" + std::to_string(i % (n / 4)) + "\":1}";
    return text + "}";
}

// The reader's time at ten times the size against the platform parser's on the same document.
double againstThePlatform(const char* name, size_t n, std::string (*make)(size_t)) {
    const std::string small = make(n), large = make(10 * n);
    const Row reader = row(name, small, large, clientReader);
    const Row platform =
        row("  platform parser, the same (reference)", small, large, platformParser);
    return reader.tenTimes.cpu / platform.tenTimes.cpu;
}

}  // namespace

int main() {
    kvbench::keepFreedMemory();
    double worstGrowth = 0;
    const auto keep = [&](const Row& r) { worstGrowth = std::max(worstGrowth, r.growth()); };
    const auto quote = [](const std::string& t) {
        return kv::client::MakeZitat(t, "> ", 113).size();
    };
    const auto targets = [](const std::string& t) {
        return kv::client::forceLinkTargetSelf(t).size();
    };

    // 800,000 and 8,000,000 characters on one line.
    keep(row(
        "reply quote, one line without breaks", 800000,
        [](size_t n) { return repeated("\xe2\x82\xac", n); }, quote));
    keep(row(
        "reply quote, one line of words", 800000,
        [](size_t n) { return repeated("Wort \xd0\x96", n / 6); }, quote));
    // 1 MB and 10 MB.
    keep(row(
        "link targets, one long attribute value", 1000000,
        [](size_t n) { return "<a target=\"" + std::string(n, 'v') + "\" href=\"x\">"; }, targets));
    keep(row(
        "link targets, attributes never closed", 1000000 / 14,
        [](size_t n) { return repeated("<a target='x\n", n); }, targets));
    // 4 MB and 40 MB.
    keep(row(
        "text to HTML, Latin-1, Cyrillic, Chinese, emoji", 4000000 / 20,
        [](size_t n) {
            return repeated("\xc3\xa9 \xd0\x96\xe4\xb8\xad\xf0\x9f\x98\x80 <\r\n\xff", n);
        },
        [](const std::string& t) { return kv::client::textToHtml(t).size(); }));

    // A received file list of 20,000 and 200,000 entries: the reading window's rows, and the
    // payment document when it is the last.
    const auto fileList = [](size_t n) {
        std::string list;
        for (size_t i = 1; i <= n; ++i)
            list += (i > 1 ? "|" : "") + std::to_string(i) + "\t\xd0\xa1\xd1\x87\xd1\x91\xd1\x82 " +
                    std::to_string(i) + (i == n ? ".pdf" : ".txt") + "\t0\t1024";
        return list;
    };
    keep(row("file list, attachment rows", 20000, fileList,
             [](const std::string& t) { return kv::client::attachmentRows(t).size(); }));
    keep(row("file list, payment document last", 20000, fileList, [](const std::string& t) {
        return size_t(kv::client::choosePaymentDocument(t).index);
    }));

    // 80,000 and 800,000 members; 80,000 and 800,000 repeats of an object of a quarter as many.
    const double members =
        againstThePlatform("JSON reader, members of one object", 80000, manyMembers);
    const double repeats =
        againstThePlatform("JSON reader, one object repeated", 80000, oneObjectRepeated);

    const double peak = kvbench::peakRssMiB();
    // Linear within the noise of a shared machine; quadratic would be 100 times.
    bool met =
        kvbench::reportGoal("quoting, link targets, text to HTML: worst 10x / 1x", worstGrowth,
                            kvbench::Goal::atMost, 20.0, "processor time growth", peak);
    met = kvbench::reportGoal("JSON reader, 800,000 members", members, kvbench::Goal::atMost, 2.5,
                              "the platform parser", peak) &&
          met;
    met = kvbench::reportGoal("JSON reader, one object repeated 800,000 times", repeats,
                              kvbench::Goal::atMost, 2.5, "the platform parser", peak) &&
          met;
    return met ? 0 : 2;
}
