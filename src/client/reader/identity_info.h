// What the identity and unlock-code dialogs show and return, apart from their windows: the
// identity record read from the library's JSON, the public key laid out in lines, the picture
// that stands for the owner, the dialog definition with its texts and values filled in, and the
// cleaning of a typed unlock code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::client {

// The identity as the dialog shows it. The private key's place stays empty: no private key is
// ever shown.
struct IdentityInfo {
    std::string UserID;
    std::string PrivateKey;
    std::string PublicKey;  // hexadecimal
    std::string KeyLength;  // bits
    std::string KeyType;
    std::string KeyDate;
    std::string ProviderID;
    std::string ProviderName;
    std::string OwnerType;  // "person" for a person
    std::string OwnerName;
    std::string OwnerOrganisation;
    std::string AuthLevel;
    std::string VATNumber;
};

// Fills `info` from the members of the JSON object of the same names (a string's text, a number
// as written; missing members, or a JSON value that is no object, give empty fields). False when
// the text is not JSON.
bool identityFromJson(std::string_view json, IdentityInfo& info);

// The hexadecimal key in pairs separated by blanks, `pairsPerLine` pairs a line; a line that is
// full ends in a line feed instead of its last blank.
std::string formatKeyHex(std::string_view hex, int64_t pairsPerLine);

// The artwork that stands for the owner: the default identity for a user id below 2 (an empty or
// non-numeric id counts as 0), else the authenticated person (owner type exactly "person") or
// organisation.
std::string identityImageName(const IdentityInfo& info);

// The eight values the identity window shows, in the order of its "^N^" placeholders, each cut
// to its first kMaxIdentityValueCharacters characters.
inline constexpr size_t kMaxIdentityValueCharacters = 200;
std::vector<std::string> identityValueTable(const IdentityInfo& info);

// The embedded dialog definition with every "~N~" replaced by text N of the sdkGui group and then
// every "^N^" by value N, both XML-escaped (so a value shows "&", "<", quotes and a literal "~2~"
// as typed).
std::string fillDialogDefinition(std::string_view definition,
                                 const std::vector<std::string>& values);

// A typed or pasted unlock code without the separators people put between its groups: carriage
// returns, line feeds, tabs, blanks, "-", ":" and ".". Nothing else changes.
std::string cleanUnlockCode(std::string_view code);

}  // namespace kv::client
