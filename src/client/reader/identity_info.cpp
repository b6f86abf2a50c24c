/*
 * Prepares identity data for display as plain text, without touching a window. JSON becomes a
 * record of strings, and that record yields the values for the dialog's placeholders and the
 * picture name, while the key is laid out separately. Filling a definition takes two
 * substitutions, language texts first and values second. A typed unlock code is cleaned here too.
 */
#include "client/reader/identity_info.h"

#include "client/app/client_texts.h"
#include "client/toolkit/client_json.h"
#include "foundation/language_tables.h"
#include "platform/utf16.h"

namespace kv::client {

namespace {

// Strings and fractional numbers hand back the node's text and whole numbers are printed from its
// count, so a UserID of 42 and one of "42" read the same. Other kinds, a nested object for
// instance, give an empty text.
std::string memberText(const JsonNode& object, std::string_view name) {
    const JsonNode& node = object.member(name);
    switch (node.kind) {
        case kNodeString:
        case kNodeFloat:
            return node.string;
        case kNodeInteger:
            return std::to_string(node.count);
        default:
            return "";
    }
}

// Skips blanks and tabs, takes one sign, then digits up to the first other character: " 42x" gives
// 42, "x" gives 0. No digit is added once the value has reached 1000000000, so it stays within ten
// digits and cannot overflow.
int64_t leadingNumber(const std::string& text) {
    int64_t value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000000000; ++i)
        value = value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

}  // namespace

bool identityFromJson(std::string_view json, IdentityInfo& info) {
    info = IdentityInfo{};
    const std::unique_ptr<JsonNode> root = jsonParse(json);
    if (!root) return false;
    if (root->kind != kNodeObject) return true;
    const JsonNode& o = *root;
    info.UserID = memberText(o, "UserID");
    info.PublicKey = memberText(o, "PublicKey");
    info.KeyLength = memberText(o, "KeyLength");
    info.KeyType = memberText(o, "KeyType");
    info.KeyDate = memberText(o, "KeyDate");
    info.ProviderID = memberText(o, "ProviderID");
    info.ProviderName = memberText(o, "ProviderName");
    info.OwnerType = memberText(o, "OwnerType");
    info.OwnerName = memberText(o, "OwnerName");
    info.OwnerOrganisation = memberText(o, "OwnerOrganisation");
    info.AuthLevel = memberText(o, "AuthLevel");
    info.VATNumber = memberText(o, "VATNumber");
    return true;
}

// With two pairs a line, "A1B2C3" becomes "A1 B2", a line feed, then "C3" and a blank. An odd last
// digit stands alone, and a `pairsPerLine` of 0 or less puts each pair on its own line.
std::string formatKeyHex(std::string_view hex, int64_t pairsPerLine) {
    std::string result;
    int64_t count = 0;
    for (size_t i = 0; i < hex.size(); i += 2) {
        result += hex.substr(i, 2);
        result += ' ';
        if (++count >= pairsPerLine) {
            result.back() = '\n';
            count = 0;
        }
    }
    return result;
}

std::string identityImageName(const IdentityInfo& info) {
    if (leadingNumber(info.UserID) < 2) return "identity_default";
    return info.OwnerType == "person" ? "identity_person" : "identity_organisation";
}

std::vector<std::string> identityValueTable(const IdentityInfo& info) {
    // A value's position in this list decides which placeholder it fills, so reordering it means
    // changing the dialog definition as well.
    std::vector<std::string> values = {
        info.OwnerName,
        info.OwnerOrganisation,
        info.OwnerType,
        info.AuthLevel,
        info.VATNumber,
        info.ProviderName,
        info.KeyType + " / " + info.KeyLength + " " + sdkGui_Text(SdkGuiText::Bits),
        info.KeyDate};
    // The values come from a certificate someone else made: a name of any length would make the
    // filled-in definition too long to read, and the dialog would not show at all.
    for (std::string& value : values)
        value.resize(rt::firstCodePoints(value, kMaxIdentityValueCharacters).size());
    return values;
}

std::string fillDialogDefinition(std::string_view definition,
                                 const std::vector<std::string>& values) {
    // The texts go first: in the other order a "~2~" inside an owner's name would be taken for a
    // placeholder and replaced.
    const std::string withTexts = insertLanguageTexts(sdkGuiLanguageGroup(), definition, '~');
    // The values pass through the same lookup as the texts of a group of their own: their
    // "\n", "\t" and "\q" become a line feed, a tab and a double quote there too.
    LanguageGroup valueGroup;
    valueGroup.loaded = true;
    valueGroup.texts = values;
    return insertLanguageTexts(valueGroup, withTexts, '^');
}

// Letter case is kept, so "ab-12 CD" gives "ab12CD".
std::string cleanUnlockCode(std::string_view code) {
    std::string out;
    for (const char c : code)
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ' && c != '-' && c != ':' && c != '.')
            out += c;
    return out;
}

}  // namespace kv::client
