// Translation tables from hostile text: loading must never crash, leak or grow the text array
// past its bound, and every lookup of the loaded group must stay inside it.
//
// The text capacity is one number for the whole process and only grows: each input starts from
// the capacity of a fresh process, or one table with a large row number would make every later
// load allocate that many texts and keep the rest of the run a hundred times slower.
#include <string>
#include <vector>

#include "foundation/language_tables.h"
#include "fuzz_input.h"

using kvfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 262144) return 0;
    // Language code, a text with markers to fill, then the table.
    kv::resetLanguageTextCapacityForTesting();
    const std::vector<std::string> f = kvfuzz::fields(data, size, 3);
    kv::LanguageGroup group;
    check(kv::LoadLanguageGroup(f[2].data(), f[0], group, static_cast<int64_t>(f[2].size())) == 0);
    check(static_cast<int64_t>(group.texts.size()) <= kv::languageTextCapacity() + 1);
    check(kv::languageTextCapacity() <= kv::kMaxLanguageTextNumber + 100);
    for (int64_t number : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{99},
                           static_cast<int64_t>(group.texts.size()), kv::kMaxLanguageTextNumber})
        kv::getLanguageString(group, number);
    for (size_t i = 0; i < group.texts.size() && i < 64; ++i)
        kv::GetLanguageText(group, static_cast<int64_t>(i), "KEY", f[1], "", "x");
    kv::insertLanguageTexts(group, f[1], '%');
    kv::unescapeLanguageText(f[1]);
    kv::languageFromLocale(f[0]);

    // The fall-back path reads the same table as text (a broken table is reported, not fatal).
    kv::LanguageGroup second;
    const std::string text(f[2].c_str());
    if (!text.empty() && text.find('\n') != std::string::npos)
        kv::LoadLanguageGroup(text.c_str(), "en", second, -1);
    return 0;
}
