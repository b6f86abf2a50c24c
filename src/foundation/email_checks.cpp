#include "foundation/email_checks.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>

#include "foundation/sdk_errors.h"
#include "foundation/text_helpers.h"

namespace kv {
namespace {

constexpr std::string_view kLocalPart =
    "^[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\\.[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+)*";
constexpr std::string_view kDomainPart =
    "@(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\\.)+[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?$";
static_assert(kLocalPart.size() == 70 && kDomainPart.size() == 89);

// Compiled once, kept for the life of the process and only read afterwards. "$" matches at the
// very end only: a final line feed would otherwise pass and later end a mail's header block.
pcre2_code* compile(const std::string& pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                         PCRE2_UTF | PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr);
}

const pcre2_code* fullExpression() {
    static pcre2_code* const expr = compile(std::string(kLocalPart) + std::string(kDomainPart));
    return expr;
}

const pcre2_code* domainExpression() {
    static pcre2_code* const expr = compile("^" + std::string(kDomainPart));
    return expr;
}

// Ill-formed UTF-8 makes pcre2_match fail with an error, which counts as no match.
bool matches(const pcre2_code* expr, std::string_view text) {
    if (!expr) return false;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(expr, nullptr), &pcre2_match_data_free);
    if (!data) return false;
    return pcre2_match(expr, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       data.get(), nullptr) >= 0;
}

}  // namespace

int isValidEmail(std::string_view address, bool domainOnly) {
    if (address.empty() || std::count(address.begin(), address.end(), '@') != 1)
        return kSdkInvalidParameter;
    if (domainOnly && matches(domainExpression(), address)) return 0;
    return matches(fullExpression(), address) ? kSdkOk : kSdkInvalidParameter;
}

std::string checkMailaddress(std::string_view address, bool domainOnly) {
    if (address.empty()) return {};
    return isValidEmail(trimSpaces(address), domainOnly) == 0 ? std::string()
                                                              : std::string(address);
}

std::string checkMailaddressList(std::string_view list, std::string_view separator,
                                 bool domainOnly) {
    std::string text(list);
    if (!separator.empty()) text = replaceAll(text, separator, ",");
    std::replace(text.begin(), text.end(), ';', ',');
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    std::string failing;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = trimSpaces(std::string_view(text).substr(start, end - start));
        // Empty entries (",,", or commas at either end) are skipped, never the end of the walk.
        if (!entry.empty() && isValidEmail(entry, domainOnly) != 0) {
            failing.append(entry);
            failing += ' ';
        }
        start = end + 1;
    }
    return trimSpaces(failing);
}

}  // namespace kv
