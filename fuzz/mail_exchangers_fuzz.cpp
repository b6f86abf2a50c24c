// The readers of the name server's answers that the e-mail assistant's server detection rests
// on: the mail exchanger of a domain and the canonical host of a name, taken from whatever
// "nslookup" printed, and the check of a domain name before anything is looked up.
//
// What must hold: a host read is made of letters, digits, "." and "-" only, has no final "." and
// stands in the answer after its marker; an exchanger of preference 0 added at the end wins
// unless one of preference 0 came first (a "." among them: no mail) or the answer says the
// domain does not exist. A valid
// domain name is made of host characters, its validity does not depend on letter case or a
// final ".", and an invalid one is never looked up.
//
// Input: a domain and a name server answer, separated by a zero byte.
#include <string>
#include <vector>

#include "foundation/system_info.h"
#include "fuzz_input.h"

using kvfuzz::check;

namespace {

constexpr const char* kAdded = "fuzz-lowest.example";

bool isHostText(const std::string& host) {
    for (const char c : host)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-'))
            return false;
    return host.empty() || host.back() != '.';
}

bool saysNoDomain(const std::string& answer) {
    return answer.find("Non-existent domain") != std::string::npos ||
           answer.find("server can't find") != std::string::npos;
}

std::string swappedCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        else if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::vector<std::string> f = kvfuzz::fields(data, size, 2);
    const std::string& domain = f[0];
    const std::string& answer = f[1];

    const std::string exchanger = kv::hostFromNslookupAnswer(answer, "MX");
    check(isHostText(exchanger));
    if (!exchanger.empty()) {
        check(!saysNoDomain(answer));
        const size_t marker = answer.find("mail exchanger =");
        check(marker != std::string::npos && answer.find(exchanger, marker) != std::string::npos);
    }
    const std::string added =
        kv::hostFromNslookupAnswer(answer + "\nx\tmail exchanger = 0 " + kAdded + ".\n", "MX");
    // An exchanger of preference 0 that came first stays, even "." (a domain that takes no mail).
    if (saysNoDomain(answer))
        check(added.empty());
    else if (answer.find("mail exchanger =") == std::string::npos)
        check(added == kAdded);
    else
        check(added == kAdded || added == exchanger);

    const std::string name = kv::hostFromNslookupAnswer(answer, "A");
    check(isHostText(name));
    if (!name.empty()) {
        const size_t marker = answer.find("Name:");
        check(marker != std::string::npos && answer.find(name, marker) != std::string::npos);
    }

    const bool valid = kv::isValidDomainName(domain);
    if (valid) {
        check(isHostText(domain.back() == '.' ? domain.substr(0, domain.size() - 1) : domain));
        check(kv::isValidDomainName(swappedCase(domain)));
        if (domain.back() != '.') check(kv::isValidDomainName(domain + "."));
    } else {
        check(kv::lookupMxHost(domain, "MX").empty());
    }
    return 0;
}
