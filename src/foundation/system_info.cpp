/*
 * Finds out facts about the machine and the network: host and login name, a file's MIME type, the
 * mail host of a domain. The last two come from external programs: runProgramOutput collects their
 * output, and the parsers here return an empty string when it lacks the expected form. A host
 * lookup goes from lookupMxHost, which checks the domain and its process-wide cache, through
 * askNslookup to hostFromNslookupAnswer. The two names fall back to "unknown" instead.
 */
#include "foundation/system_info.h"

#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/logger.h"
#include "foundation/text_helpers.h"
#include "platform/environment.h"
#include "platform/fork_safe_mutex.h"
#include "platform/never_destroyed.h"
#include "platform/process.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr const char* kSource = "Utils";

// Bytes as Latin-1 characters, up to the first zero byte.
void appendLatin1(std::string& out, std::string_view bytes) {
    // Without a zero byte find gives npos, and substr then takes the whole piece.
    const size_t zero = bytes.find('\0');
    out += rt::latin1ToUtf8(bytes.substr(0, zero));
}

bool isHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
}

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("!#$&^_.+-", c) != nullptr;
}

// Accepts exactly one slash with a token on either side: "text/plain" passes, while "/plain",
// "text/" and "a/b/c" fail. Since blanks and colons are no token characters, an error sentence
// printed by the program is refused too.
bool isMimeType(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash == 0 || slash == std::string::npos || slash + 1 == text.size() || text.size() > 255)
        return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != slash && !isTokenChar(text[i])) return false;
    return true;
}

// The host of the "mail exchanger = PREF HOST" line with the lowest preference (first of equal).
std::string lowestPreferenceExchanger(const std::string& answer) {
    constexpr std::string_view kMarker = "mail exchanger =";
    std::string best;
    // Above anything the loop can read, which stops at six digits, so the first well-formed line
    // is taken.
    long bestPreference = LONG_MAX;
    for (size_t at = answer.find(kMarker); at != std::string::npos;
         at = answer.find(kMarker, at + 1)) {
        size_t i = at + kMarker.size();
        while (i < answer.size() && isBlankOrTab(answer[i])) ++i;
        const size_t digits = i;
        long preference = 0;
        while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9' && i - digits < 6)
            preference = preference * 10 + (answer[i++] - '0');
        // The six-digit limit keeps the sum from overflowing. A seventh digit then stands where a
        // blank is required, so such a line is skipped rather than read with a shortened number.
        if (i == digits || i >= answer.size() || !isBlankOrTab(answer[i])) continue;
        while (i < answer.size() && isBlankOrTab(answer[i])) ++i;
        const size_t start = i;
        while (i < answer.size() && isHostChar(answer[i])) ++i;
        // Only a strictly lower preference replaces the host: with 20, 10 and 10 in that order,
        // the second line's host is returned.
        if (i == start || preference >= bestPreference) continue;
        bestPreference = preference;
        best = answer.substr(start, i - start);
    }
    return best;
}

// The host after the first "Name:" that is followed by white space and a host name.
std::string nameFromAnswer(const std::string& answer) {
    constexpr std::string_view kMarker = "Name:";
    for (size_t at = answer.find(kMarker); at != std::string::npos;
         at = answer.find(kMarker, at + 1)) {
        size_t i = at + kMarker.size();
        // The loop below also tests for a zero byte, because strchr would match it as the end of
        // its list.
        const size_t space = i;
        while (i < answer.size() && std::strchr(" \t\r\n\f\v", answer[i]) && answer[i]) ++i;
        if (i == space) continue;
        const size_t start = i;
        while (i < answer.size() && isHostChar(answer[i])) ++i;
        // The white space skipped may include line breaks, so the host may stand on the line after
        // "Name:". If no host follows, the search goes on to the next marker.
        if (i > start) return answer.substr(start, i - start);
    }
    return "";
}

// No final "." at all: "mx.." is the host "mx", not "mx.".
std::string cleanHost(std::string host) {
    // isHostChar accepts dots, so the root dot that nslookup prints after an exchanger
    // ("mx.example.com.") is still on the host here.
    host = trimSpaces(host);
    std::erase(host, '\t');
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host;
}

std::string askNslookup(const std::string& domain, const std::string& type) {
    std::string bare = domain;
    // "example.com" and "example.com." both become "example.com", and the MX query then adds
    // exactly one dot. That final dot marks the name as absolute, so the resolver appends no
    // search domain to it.
    if (!bare.empty() && bare.back() == '.') bare.pop_back();
    const std::vector<std::string> arguments =
        type == "MX" ? std::vector<std::string>{"-q=MX", bare + "."} : std::vector{bare};
    return hostFromNslookupAnswer(runProgramOutput("nslookup", arguments, "", "\n", 1), type);
}

}  // namespace

std::string hostFromNslookupAnswer(const std::string& answer, const std::string& type) {
    // Any type other than "MX" is read as an address answer, and the name it reports is returned.
    if (type != "MX") return cleanHost(nameFromAnswer(answer));
    // Either phrase anywhere in the answer means no host, even if an exchanger line is present as
    // well.
    if (answer.find("Non-existent domain") != std::string::npos ||
        answer.find("server can't find") != std::string::npos)
        return "";
    return cleanHost(lowestPreferenceExchanger(answer));
}

std::string GetComputerName() {
    std::string name;
    if (!rt::hostName(&name)) {
        KV_LOG(kLogWarn, kSource, logTag(568),
               "I got no result from gethostname_() posix function!");
        name = "unknown";
    }
    return trimSpaces(name);
}

std::string GetUserName() {
    std::string name;
    if (rt::loginName(&name)) return name;
    KV_LOG(kLogInfo, kSource, logTag(546), "I got no result from getlogin_() posix function!");
    return "unknown";
}

std::string runProgramOutput(const std::string& program, const std::vector<std::string>& parameters,
                             const std::string& workingFolder, const std::string& pieceSuffix,
                             uint8_t hidden) {
    std::vector<std::string> argv;
    argv.reserve(parameters.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), parameters.begin(), parameters.end());
    std::string result;
    const int rc = rt::runProcess(
        argv, workingFolder,
        [&](std::string_view piece) {
            // The cut at a zero byte applies to each piece separately, so later pieces are still
            // added. With the suffix "\n", the pieces "a" and "b" give "a\nb\n".
            appendLatin1(result, piece);
            result += pieceSuffix;
        },
        nullptr);
    // A non-zero result discards what was already collected; callers cannot tell a failed run from
    // one that printed nothing.
    return rc == 0 ? result : std::string();
}

std::string mimeTypeByProgram(const std::string& path) {
    if (path.empty()) return "";
    // A name that starts with "-" would be read as an option.
    const std::string argument = path[0] == '-' ? "./" + path : path;
    // "-b" makes mimetype print the type without the file name in front, which isMimeType would
    // otherwise refuse.
    const std::string output = runProgramOutput("mimetype", {"-b", argument}, ".", "", 0);
    const std::string firstLine = output.substr(0, output.find_first_of("\r\n"));
    const std::string type = trimSpaces(firstLine);
    return isMimeType(type) ? type : "";
}

bool isValidDomainName(const std::string& domain) {
    std::string name = domain;
    if (!name.empty() && name.back() == '.') name.pop_back();
    // DNS allows 253 characters for a name written without its final dot, and 63 for each label.
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    // "<=" lets an empty last label be seen: "a.." loses one dot above, and the label after the
    // remaining dot has length 0 and is refused. For "a.b" start goes 0, 2, 4 and the loop ends.
    while (start <= name.size()) {
        size_t end = name.find('.', start);
        if (end == std::string::npos) end = name.size();
        const size_t length = end - start;
        if (length == 0 || length > 63) return false;
        // Refusing a leading hyphen also keeps nslookup from taking the domain for an option.
        if (name[start] == '-' || name[end - 1] == '-') return false;
        for (size_t i = start; i < end; ++i)
            if (name[i] == '.' || !isHostChar(name[i])) return false;
        start = end + 1;
    }
    return true;
}

std::string lookupMxHost(const std::string& domain, const std::string& type) {
    if (!isValidDomainName(domain)) return "";
    static rt::NeverDestroyed<rt::ForkSafeMutex> mutex;
    static rt::NeverDestroyed<std::map<std::string, std::string>> cache;
    // The domain is used as given, so "a.com" and "a.com." are cached separately.
    const std::string key = domain + "-" + type;
    // Held while nslookup runs: a second caller with the same key waits for the answer instead of
    // finding the new entry still empty. Lookups of other domains wait as well.
    std::lock_guard lock(*mutex);
    auto [entry, created] = cache->try_emplace(key);
    if (!created) return entry->second;
    // An empty result is stored like any other, so a failed lookup is not tried again while the
    // process lives.
    entry->second = askNslookup(domain, type);
    return entry->second;
}

}  // namespace kv
