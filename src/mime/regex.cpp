/*
 * Wraps PCRE2 so that callers deal in byte offsets instead of match blocks. The constructor
 * compiles the pattern once; find runs a single match, findAll repeats it from the end of the
 * previous match, and replaceAll stitches the text between those matches together with the
 * replacement. Each find allocates its own match data, so the compiled code is the only thing
 * shared between calls. The failed flag is only ever set, not cleared, so callers must start it at
 * false.
 */
#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include "mime/regex.h"

#include <pcre2.h>

namespace kv {
namespace {

constexpr size_t kNpos = std::string_view::npos;

struct MatchData {
    explicit MatchData(const pcre2_code* code)
        : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
    ~MatchData() { pcre2_match_data_free(data); }
    pcre2_match_data* data;
};

size_t codePointLength(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

Regex::Regex(std::string_view pattern, bool dotAll) {
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) return;
    pcre2_set_newline(context, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // With PCRE2_MATCH_INVALID_UTF, ill-formed bytes in a subject do not end the match with an
    // error; they simply cannot be part of a match.
    const uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (dotAll ? PCRE2_DOTALL : 0);
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                          &error, &offset, context);
    pcre2_compile_context_free(context);
    if (code_) pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // plain matching if JIT is missing
}

Regex::~Regex() {
    pcre2_code_free(code_);
}

bool Regex::find(std::string_view subject, size_t from, Groups* groups, bool* failed) const {
    if (!code_ || from > subject.size()) return false;
    MatchData match(code_);
    if (!match.data) {
        if (failed) *failed = true;
        return false;
    }
    // The whole subject is passed along with the start offset, so lookbehinds and anchors still
    // see the text before from.
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                               from, 0, match.data, nullptr);
    if (rc < 0) {
        if (rc != PCRE2_ERROR_NOMATCH && failed) *failed = true;
        return false;
    }
    if (groups) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(match.data);
        const uint32_t count = pcre2_get_ovector_count(match.data);
        groups->assign(count, Range{kNpos, kNpos});
        // rc is one more than the highest group that was set. For (a)|(b) on "a", count is 3 and
        // rc is 2, so group 2 keeps npos.
        for (uint32_t g = 0; g < count && g < static_cast<uint32_t>(rc); ++g)
            if (ov[2 * g] != PCRE2_UNSET) (*groups)[g] = {ov[2 * g], ov[2 * g + 1]};
    }
    return true;
}

std::vector<Regex::Groups> Regex::findAll(std::string_view subject, bool* failed) const {
    std::vector<Groups> all;
    Groups groups;
    size_t from = 0;
    while (from <= subject.size() && find(subject, from, &groups, failed)) {
        all.push_back(groups);
        const Range whole = groups[0];
        if (whole.second > whole.first) {
            from = whole.second;
        } else {  // an empty match: go on after the next character
            if (whole.second >= subject.size()) break;
            // Stepping by a whole character keeps the next start off the middle of a sequence. A
            // sequence cut short at the end can push from past the size, which the loop condition
            // catches. Example: a* on "baa" gives [0,0), [1,3) and [3,3).
            from =
                whole.second + codePointLength(static_cast<unsigned char>(subject[whole.second]));
        }
    }
    return all;
}

std::string Regex::replaceAll(std::string_view subject, std::string_view replacement,
                              bool* failed) const {
    std::string out;
    out.reserve(subject.size());
    size_t pos = 0;
    for (const Groups& g : findAll(subject, failed)) {
        out.append(subject, pos, g[0].first - pos);
        out.append(replacement);
        pos = g[0].second;
    }
    // If the engine gave up midway, the rest of the subject is kept unchanged after the
    // replacements already made.
    out.append(subject, pos, kNpos);
    return out;
}

}  // namespace kv
