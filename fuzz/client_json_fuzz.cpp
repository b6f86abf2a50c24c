// The client's own JSON reader and writer, and the identity the identity dialog reads with it
// from the library's JSON, with what the dialog makes of it: the key laid out in lines, the
// owner's picture, the dialog definition with the values filled in, and a typed unlock code.
//
// What must hold: whatever the reader accepts, the writer writes as text that the reader reads
// back as the same tree; an escaped string reads back as it was; an identity is
// read exactly when the text is JSON; the key's lines hold the key's digits in order; the
// identity's values add no markup to the dialog definition; an unlock code keeps everything but
// its separators.
//
// Input: one byte for the key pairs per line, then the JSON text.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/app/client_texts.h"
#include "client/reader/identity_info.h"
#include "client/toolkit/client_json.h"
#include "fuzz_input.h"

using kvfuzz::check;

namespace {

using namespace kv::client;

// Every value placeholder of the identity window, inside attributes and between tags.
constexpr const char* kDefinition =
    "<dialog title=\"~1~\"><text value=\"^0^\"/><text value=\"^1^\"/><text>^2^</text>"
    "<text>^3^</text><text value='^4^'/><text>^5^ ^6^</text><text>^7^</text></dialog>";

std::string jsonUnescape(const std::string& escaped) {
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        check(++i < escaped.size());
        const char* from = "\\/\"nrtbf";
        const char* to = "\\/\"\n\r\t\b\f";
        const char* found = std::strchr(from, escaped[i]);
        check(found != nullptr && *found != '\0');
        out += to[found - from];
    }
    return out;
}

// Pairs of the key, each followed by a blank or, closing a full line, a line feed.
void checkKeyLines(const std::string& hex, int64_t pairsPerLine) {
    const std::string lines = formatKeyHex(hex, pairsPerLine);
    std::string digits;
    size_t pair = 0;
    for (size_t at = 0; at < lines.size(); ++pair) {
        const size_t width = std::min<size_t>(2, hex.size() - 2 * pair);
        check(at + width < lines.size());
        digits += lines.substr(at, width);
        const bool full = (pair + 1) % size_t(std::max<int64_t>(pairsPerLine, 1)) == 0;
        check(lines[at + width] == (full ? '\n' : ' '));
        at += width + 1;
    }
    check(digits == hex);
}

// The same tree, members compared by name: the writer's member order depends on the order the
// members were added in, so a document read back may list them in another order.
bool sameTree(const JsonNode& a, const JsonNode& b) {
    if (a.kind != b.kind || a.count != b.count || a.string != b.string ||
        a.items.size() != b.items.size() || a.members.size() != b.members.size())
        return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (!sameTree(*a.items[i], *b.items[i])) return false;
    for (const auto& member : a.members) {
        const auto other = std::find_if(b.members.begin(), b.members.end(),
                                        [&](const auto& m) { return m.first == member.first; });
        if (other == b.members.end() || !sameTree(*member.second, *other->second)) return false;
    }
    return true;
}

size_t tagCount(const std::string& xml) {
    return size_t(std::count(xml.begin(), xml.end(), '<'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sdkGui_LoadLanguage("en");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 65536) return 0;
    const int64_t pairsPerLine = int64_t(data[0] % 40) - 2;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::unique_ptr<JsonNode> tree = jsonParse(text);
    if (tree) {
        const std::string written = jsonWrite(*tree);
        const std::unique_ptr<JsonNode> again = jsonParse(written);
        check(again != nullptr && sameTree(*tree, *again));
    }
    check(jsonUnescape(jsonEscape(text)) == text);

    IdentityInfo info;
    check(identityFromJson(text, info) == (tree != nullptr));
    checkKeyLines(info.PublicKey, pairsPerLine);
    const std::string image = identityImageName(info);
    check(image == "identity_default" || image == "identity_person" ||
          image == "identity_organisation");
    const std::vector<std::string> values = identityValueTable(info);
    check(values.size() == 8);
    const std::string filled = fillDialogDefinition(kDefinition, values);
    check(tagCount(filled) == tagCount(fillDialogDefinition(kDefinition, {})));

    const std::string code = cleanUnlockCode(text);
    check(code.find_first_of("\r\n\t -:.") == std::string::npos);
    check(code.size() + size_t(std::count_if(text.begin(), text.end(),
                                             [](char c) {
                                                 return std::strchr("\r\n\t -:.", c) != nullptr &&
                                                        c != '\0';
                                             })) ==
          text.size());
    return 0;
}
