// The client's translation tables: every language of every table, the lookups and the choice of
// the language.
#include "client/app/client_texts.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "client/reader/identity_dialog.h"
#include "support/scoped_env.h"

namespace kv::client {
namespace {

// Checks the four translation tables row by row, and then the functions that load a language and
// look up its texts by number. A loaded language stays in force for the calls that follow, so the
// tests load one before they read and some put English back at the end. This function gathers the
// names in a text's <NAME> marks as a set, which lets a translation reorder or repeat them:
// "<PAGE> / <COUNT>" gives COUNT and PAGE.
std::set<std::string> placeholders(const std::string& text) {
    // Only capitals and digits count as a mark, so lower-case markup such as a link tag is passed
    // over.
    static const std::regex pattern("<([A-Z0-9]+)>");
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        found.insert((*it)[1]);
    return found;
}

// One table to check; rows is the upper limit for its non-empty English texts, and up to five
// fewer are accepted.
struct TableCase {
    const char* name;
    std::string_view table;
    size_t rows;
};

// Every language holds a text wherever English does, with the same placeholders.
TEST(ClientTables, EveryLanguageComplete) {
    const TableCase tables[] = {{"main", mainTable(), 214},
                                {"sdkGui", sdkGuiTable(), 19},
                                {"AutoUpdate", autoUpdateTable(), 10},
                                {"getProxy", getProxyTable(), 9}};
    for (const TableCase& t : tables) {
        LanguageGroup english;
        // English is the yardstick for the other languages, so the test stops here if it does not
        // load.
        ASSERT_EQ(LoadLanguageGroup(t.table.data(), "en", english, int64_t(t.table.size())), 0);
        size_t rows = 0;
        for (size_t n = 0; n < english.texts.size(); ++n)
            if (!english.texts[n].empty()) ++rows;
        // Together the two limits let main have 209 to 214 filled texts.
        EXPECT_LE(rows, t.rows) << t.name;
        EXPECT_GE(rows + 5, t.rows) << t.name;  // main keeps five intentionally empty texts
        for (const char* code : {"de", "fr", "cn"}) {
            LanguageGroup other;
            LoadLanguageGroup(t.table.data(), code, other, int64_t(t.table.size()));
            // Shows that the language asked for was loaded and not another one.
            EXPECT_EQ(other.languageCode, code) << t.name;
            ASSERT_EQ(other.languageNames.size(), 4u);
            for (size_t n = 0; n < english.texts.size(); ++n) {
                const std::string en = getLanguageString(english, int64_t(n));
                const std::string text = getLanguageString(other, int64_t(n));
                // A number without an English text sets no demand on the translations.
                if (en.empty()) continue;
                EXPECT_FALSE(text.empty()) << t.name << " " << code << " " << n;
                EXPECT_EQ(placeholders(text), placeholders(en))
                    << t.name << " " << code << " " << n;
            }
        }
    }
}

TEST(ClientTables, MainTextsAndReplacements) {
    LoadMainLanguage("en");
    EXPECT_EQ(GetMainText(30), "Attachments:");
    // A number whose text is empty gives "", while one far beyond the table gives "?".
    EXPECT_EQ(GetMainText(9), "");
    EXPECT_EQ(GetMainText(259), "");
    EXPECT_EQ(GetMainText(100000), "?");
    // Text 29 is the language's own code; the next test uses it to tell which language was loaded.
    EXPECT_EQ(GetMainText(29), "EN");
    EXPECT_NE(GetMainText(511).find(").\n\nPlease re-enter all passwords"), std::string::npos);
    EXPECT_NE(GetMainText(157).find("target=\"_self\""), std::string::npos);
    EXPECT_EQ(GetMainTextEx(521, "FILE", "/tmp/body.htm"),
              "Can not find body-file '/tmp/body.htm'.\n\nIf this message appears after the call "
              "through an AddIn, please contact the manufacturer of the AddIn.");
    EXPECT_EQ(GetMainTextEx(523, "PAGE", "2", "COUNT", "7"), "2 / 7");
    // An empty name ends the replacing: the PAGE pair behind it is no longer applied, and both
    // marks stay as they are.
    EXPECT_EQ(GetMainTextEx(523, "", "x", "PAGE", "2"), "<PAGE> / <COUNT>");
    EXPECT_EQ(GetMainTextEx(375, "ADDRESS", "a@b.c"),
              "Do you really want to delete the e-mail address(es) a@b.c?");
}

TEST(ClientTables, LanguageChoiceFallsBackToEnglish) {
    // The tables hold no "es", so English is loaded in its place.
    LoadMainLanguage("es");
    EXPECT_EQ(GetMainText(29), "EN");
    LoadMainLanguage("cn");
    EXPECT_EQ(GetMainText(29), "CN");
    LoadMainLanguage("de");
    EXPECT_EQ(GetMainText(29), "DE");
    EXPECT_EQ(GetMainText(4), "Abbrechen");
    // The update and identity texts have loaders of their own, so their language is chosen apart
    // from the main table's.
    AutoUpdate_LoadLanguage("fr");
    EXPECT_EQ(AutoUpdate_TextEx(4, "NAME", "velmo"),
              "Votre logiciel velmo est à jour.\n\nAucune mise à jour n'est nécessaire.");
    sdkGui_LoadLanguage("en");
    EXPECT_EQ(sdkGui_Text(51), "connection status");
    // The identity window's texts in the other languages.
    sdkGui_LoadLanguage("de");
    EXPECT_EQ(sdkGui_Text(16), "Schliessen");
    EXPECT_EQ(sdkGui_Text(1), "kessvo Identitäts-Information");
    sdkGui_LoadLanguage("fr");
    EXPECT_EQ(sdkGui_Text(15), "En savoir plus...");
    EXPECT_EQ(sdkGui_Text(51), "État de la connexion");
    sdkGui_LoadLanguage("cn");
    EXPECT_EQ(sdkGui_Text(30), "好的");
    EXPECT_EQ(sdkGui_Text(10), "关键日期");
    // The choice outlasts this test, so English is restored for later ones in the same process.
    sdkGui_LoadLanguage("en");
}

// The reading window's authentication texts and the identity dialog's button lead to one page,
// the German one in German and the English one in every other language.
TEST(ClientTables, AuthenticationLinksLeadToTheInformationPage) {
    for (const char* language : {"de", "en", "fr", "cn"}) {
        SCOPED_TRACE(language);
        LoadMainLanguage(language);
        const std::string page = authenticationInfoUrl();
        EXPECT_EQ(page.substr(page.size() - 6), std::string(language) == "de" ? "&lg=DE" : "&lg=EN")
            << page;
        // Both texts must carry the same address but open it differently: 157 in the same frame,
        // 158 in a new window. The search includes the closing quote and bracket, so a longer
        // address or a further attribute behind it would not match.
        for (const int n : {157, 158}) {
            const std::string text = GetMainTextEx(n, "SENDERNAME", "Zoë", "LEVEL", "3");
            EXPECT_NE(text.find(" href=\"" + page + "\">"), std::string::npos) << n << ": " << text;
            EXPECT_NE(text.find(n == 157 ? "target=\"_self\"" : "target=\"_blank\""),
                      std::string::npos)
                << n;
        }
    }
    LoadMainLanguage("en");
}

TEST(ClientTables, GetProxyLoadsItsLanguageOnFirstUse) {
    {
        // With no language loaded yet, the first lookup takes it from LC_ALL. This needs a process
        // in which no getProxy text was loaded before.
        kvtest::ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
        EXPECT_EQ(getProxy_Text(2), "Sauvegarder");
    }
    getProxy_LoadLanguage("de");
    // The environment says French again, yet the German loaded explicitly stays: LC_ALL does not
    // override a language already chosen.
    kvtest::ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
    EXPECT_EQ(getProxy_Text(2), "Speichern");
    EXPECT_EQ(getProxy_Text(3), "Abbruch");
}

}  // namespace
}  // namespace kv::client
