// The JSON reader against hostile text: it must never crash, recurse without bound or leak; it
// must agree with an independent reader on what is JSON; what it accepts must survive a write and
// a second read; and the helpers built on it must stay in step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json_access.h"
#include "platform/json.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Same value in the independent reader's terms (member order aside).
bool sameValue(std::string_view a, std::string_view b) {
    return nlohmann::json::parse(a.begin(), a.end()) == nlohmann::json::parse(b.begin(), b.end());
}

void checkAccepted(std::string_view text, const rt::JsonDocument& doc, bool independentView) {
    const std::string written = rt::jsonWrite(doc.root());
    check(!written.empty());
    rt::JsonDocumentPtr again = rt::jsonParse(written);
    check(again != nullptr);
    // A write and read reverses members that share a bucket; two of them restore the text.
    rt::JsonDocumentPtr third = rt::jsonParse(rt::jsonWrite(again->root()));
    check(third != nullptr && rt::jsonWrite(third->root()) == written);
    if (independentView) check(sameValue(text, written));

    rt::JsonValue copy;
    check(kv::jsonCopy(&doc.root(), &copy) == 0);
    check(copy.kind() == doc.root().kind() && copy.size() == doc.root().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rt::JsonParseError error;
    rt::JsonDocumentPtr doc = rt::jsonParse(text, &error);
    check(error.offset <= size);
    check(doc ? error.column == 0 : error.column >= 1 && error.column <= size + 1);

    // The independent reader takes a zero byte as the end of the text and has no nesting limit.
    const bool hasZero = text.find('\0') != std::string_view::npos;
    const bool tooDeep = !doc && error.message.find("nesting") != std::string::npos;
    const bool theirs = nlohmann::json::accept(text.begin(), text.end());
    if (!hasZero && !tooDeep) check(theirs == (doc != nullptr));
    if (hasZero && doc) check(theirs);
    if (doc) checkAccepted(text, *doc, !hasZero);

    std::vector<rt::JsonDocumentPtr> list;
    const int whole = kv::jsonParseMulti(text, list, size & 1);
    check(whole == 0 || !list.empty());
    if (doc && (size & 1) == 0) check(whole == 1 && list.size() == 1);
    return 0;
}
