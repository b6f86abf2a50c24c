// What comes back from a PAC script's evaluator: the answer frame (status, rule, messages) and the
// rule turned into a proxy. A frame may hold anything a hostile script makes of it: reading it
// must never crash or leak, every field must come from inside the frame, and what the evaluator
// writes must read back as written.
#include <string>
#include <vector>

#include "client/config/proxy_auto_config.h"
#include "client/config/proxy_choice.h"
#include "fuzz_input.h"

using kvfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string frame(reinterpret_cast<const char*>(data), size);
    const kv::client::PacAnswer answer = kv::client::decodePacAnswer(frame);
    check(answer.rule.find('\0') == std::string::npos);
    size_t total = answer.rule.size();
    for (const std::string& message : answer.messages) {
        check(message.find('\0') == std::string::npos);
        total += message.size() + 1;
    }
    check(total <= size);
    if (answer.status != 'C' || !answer.rule.empty() || !answer.messages.empty()) {
        const kv::client::PacAnswer again = kv::client::decodePacAnswer(
            kv::client::encodePacAnswer(answer.status, answer.rule, answer.messages));
        check(again.status == answer.status && again.rule == answer.rule &&
              again.messages == answer.messages);
    }

    const std::string proxy = kv::client::proxyOfPacRule(answer.rule);
    check(proxy.size() <= answer.rule.size());
    check(proxy.find(';') == std::string::npos);
    check(kv::client::proxyOfPacRule(frame).size() <= frame.size());
    return 0;
}
