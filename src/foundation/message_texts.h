// The message catalogue "ErrorMessages": the texts of the error codes, their help texts (1000 +
// code, 1999 for a code without one) and the texts of the status box (2000 to 2006), in English,
// German, French and Chinese. The catalogue is carried inside the deliverable and loaded once, in
// the language of the system's locale on the first request, or in the language the client loads
// it with at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/language_tables.h"
#include "text_keys/catalogue_text.h"  // generated: CatalogueText, the rows by their keys

namespace kv {

// The help text of status code N is the catalogue's row kHelpTextOffset + N.
inline constexpr int64_t kHelpTextOffset = 1000;

// The catalogue's table bytes as embedded in this deliverable.
std::string_view errorMessagesTable();

// Loads the catalogue for `language` ("en" when the table lacks it), replacing an earlier load.
// Returns 0.
int LoadErrorMessages(std::string_view language);

// The catalogue text of `code` with escapes resolved and "<key>" placeholders filled as
// GetLanguageText fills them; loads the catalogue in the system language first when no load has
// happened yet. "" for a number without a row, "?" beyond the catalogue's array.
std::string getErrorMessage(int64_t code, std::string_view key1 = {}, std::string_view value1 = {},
                            std::string_view key2 = {}, std::string_view value2 = {},
                            std::string_view key3 = {}, std::string_view value3 = {},
                            std::string_view key4 = {}, std::string_view value4 = {},
                            std::string_view key5 = {}, std::string_view value5 = {});

// The catalogue text of a row named by its key (the status box's texts, the help texts), as
// getErrorMessage fills it. Code names rows by key; a number is for a code that came from outside.
std::string getErrorMessage(CatalogueText key, std::string_view key1 = {},
                            std::string_view value1 = {}, std::string_view key2 = {},
                            std::string_view value2 = {}, std::string_view key3 = {},
                            std::string_view value3 = {}, std::string_view key4 = {},
                            std::string_view value4 = {}, std::string_view key5 = {},
                            std::string_view value5 = {});

// The loaded catalogue group, for reading (empty before the first load).
const LanguageGroup& errorMessagesGroup();

}  // namespace kv
