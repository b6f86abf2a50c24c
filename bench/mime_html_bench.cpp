// HTML to plain text on large single-line documents: a newsletter-like page, hostile shapes and
// table rows with row separators, at 1 MB and 10 MB, to show that the time grows linearly with the
// size; and, as the reference measured in the same run, the literal sequence of replacements on a
// 64 KB page.
//
// Usage: bench_mime_html_bench
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_report.h"
#include "mime/html_text.h"
#include "mime/html_text_reference.h"

namespace {

using Clock = std::chrono::steady_clock;

double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Times {
    double wall = 1e9;  // best of the rounds
    double cpu = 1e9;   // this thread's processor time, best of the rounds
};

Times timesOf(const std::function<void()>& work) {
    Times best;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const double cpuStart = cpuSeconds();
        work();
        best.cpu = std::min(best.cpu, cpuSeconds() - cpuStart);
        best.wall =
            std::min(best.wall, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double timeOf(const std::function<void()>& work) {
    return timesOf(work).wall;
}

// One line (no line breaks at all) of paragraphs, lists, table cells, links and entities.
std::string newsletter(size_t bytes) {
    std::string html = "<html><head><title>News</title><style>p{}</style></head><body>";
    for (int i = 0; html.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        html += "<div class=\"item\"><p>Caf&eacute; &amp; more &nbsp;news " + n +
                " &mdash; read <a href=\"https://news.example/item/" + n + "\">the story " + n +
                "</a> or <a href='https://news.example/share?i=" + n +
                "'>share</a>.</p><ul><li>one</li><li>two &#8364;</li></ul>"
                "<table><tr><td>a</td><td>b</td></tr></table><!-- tracking " +
                n + " --></div>";
    }
    return html + "</body></html>";
}

std::string repeated(const std::string& unit, size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    return s;
}

// The growths 10 MB / 1 MB of one shape in elapsed time, one per round; the growth in processor
// time follows, as elapsed times on a busy machine stretch long runs more than short ones.
std::vector<double> row(const char* name, const std::function<std::string(size_t)>& make,
                        int rounds = 1, int rowSeparators = 0) {
    const std::string small = make(1 << 20), large = make(10 << 20);
    size_t out = 0;
    std::vector<double> growths, cpuGrowths, small1, large10;
    for (int r = 0; r < rounds; ++r) {
        const Times t1 = timesOf([&] { out += kv::HtmlToText(small, rowSeparators).size(); });
        const Times t10 = timesOf([&] { out += kv::HtmlToText(large, rowSeparators).size(); });
        small1.push_back(t1.wall);
        large10.push_back(t10.wall);
        growths.push_back(t10.wall / t1.wall);
        cpuGrowths.push_back(t10.cpu / t1.cpu);
    }
    const kvbench::Spread wall = kvbench::spreadOf(growths), cpu = kvbench::spreadOf(cpuGrowths);
    std::printf(
        "%-28s 1 MB %8.3f s   10 MB %8.3f s (medians)   10 MB / 1 MB %5.1f (min %.1f, max %.1f)"
        "   (processor %5.1f) (%zu)\n",
        name, kvbench::spreadOf(small1).median, kvbench::spreadOf(large10).median, wall.median,
        wall.min, wall.max, cpu.median, out % 10);
    std::fflush(stdout);
    return growths;
}

}  // namespace

int main(int argc, char** argv) {
    // Five rounds at least, so that the median stands between a min and a max.
    const int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 5;
    const std::vector<double> news = row("newsletter, one line", newsletter, rounds);
    row("unclosed links", [](size_t n) { return repeated("<a href='https://x/y'>z ", n); });
    row("unclosed comments", [](size_t n) { return repeated("<!--<", n); });
    row("many \"<\" without \">\"", [](size_t n) { return repeated("<<<<x", n); });
    row("numeric references", [](size_t n) { return repeated("&#38;&#", n) + "65;"; });
    const std::vector<double> sameLink = row(
        "same link on every line",
        [](size_t n) { return repeated("<a href=\"https://d.x\">D</a><br>", n); }, rounds);
    const std::vector<double> perLine = row(
        "link per line",
        [](size_t n) {
            std::string s;
            for (int i = 0; s.size() < n; ++i)
                s += "<p><a href=\"https://h.x/" + std::to_string(i) + "\">L</a></p>";
            return s;
        },
        rounds);
    // With row separators (the hand-over to the system's mail program) every table row gets two
    // lines of 50 U+2500: the text comes to about 8 times the HTML, its working copy to 17 times.
    const std::vector<double> tableRows = row(
        "table rows, row separators", [](size_t n) { return repeated("<tr><td>x</td></tr>", n); },
        rounds, 1);
    std::printf(
        "table rows, row separators: time per MB at 10 MB / at 1 MB %.2f (min %.2f, max %.2f)\n",
        kvbench::spreadOf(tableRows).median / 10, kvbench::spreadOf(tableRows).min / 10,
        kvbench::spreadOf(tableRows).max / 10);
    const std::string page = newsletter(64 << 10);
    std::string literal;
    const double fast = timeOf([&] { kv::HtmlToText(page, 0); });
    const double slow = timeOf([&] { kv::literal::HtmlToText(page, 0, &literal); });
    std::printf("64 KB page: HtmlToText %.4f s, literal replacements %.4f s, ratio %.1f\n", fast,
                slow, slow / fast);
    // Linear means 10 times the input takes at most about 10 times as long.
    bool met = true;
    for (const auto& [name, growths] :
         {std::pair{"newsletter, one line", &news}, std::pair{"same link on every line", &sameLink},
          std::pair{"link per line", &perLine},
          std::pair{"table rows, row separators", &tableRows}}) {
        met &= kvbench::reportSpreadGoal(std::string("HTML to text, ") + name + ", 10 MB / 1 MB",
                                         *growths, kvbench::Goal::atMost, 11.0, "time growth",
                                         kvbench::peakRssMiB());
    }
    return met ? 0 : 2;
}
