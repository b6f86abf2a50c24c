// The identity record read from the library's JSON, the key laid out for the dialog, the picture
// chosen for the owner, the dialog definition filled in, and the unlock code cleaned.
#include "client/reader/identity_info.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/app/client_texts.h"
#include "platform/gui/dialog_definition.h"
#include "platform/gui/dialogs.h"
#include "platform/utf16.h"

namespace kv::client {
namespace {

TEST(IdentityInfo, ReadFromJson) {
    IdentityInfo info;
    ASSERT_TRUE(identityFromJson(
        R"({"UserID":"12","PrivateKey":"SECRET","PublicKey":"AB","KeyLength":2048,)"
        R"("KeyType":"RSA","OwnerName":"Ann","VATNumber":1.5e3})",
        info));
    EXPECT_EQ(info.UserID, "12");
    EXPECT_EQ(info.PrivateKey, "") << "never shown";
    EXPECT_EQ(info.KeyLength, "2048");
    EXPECT_EQ(info.VATNumber, "1.5e3");     // a number as written
    EXPECT_EQ(info.OwnerOrganisation, "");  // missing
    ASSERT_TRUE(identityFromJson(R"(["OwnerName","Ann"])", info));
    EXPECT_EQ(info.OwnerName, "");
    EXPECT_FALSE(identityFromJson("{broken", info));
    EXPECT_FALSE(identityFromJson("", info));
}

TEST(IdentityInfo, KeyInPairsAndLines) {
    EXPECT_EQ(formatKeyHex("0A1B2C", 2), "0A 1B\n2C ");
    EXPECT_EQ(formatKeyHex("0A1B", 2), "0A 1B\n");
    EXPECT_EQ(formatKeyHex("0a1", 12), "0a 1 ");
    EXPECT_EQ(formatKeyHex("", 12), "");
    EXPECT_EQ(formatKeyHex("0A1B2C", 1), "0A\n1B\n2C\n");
    // 280 digits: eleven lines of twelve pairs and one of eight.
    const std::string key = formatKeyHex(std::string(280, 'F'), 12);
    EXPECT_EQ(std::count(key.begin(), key.end(), '\n'), 11);
    EXPECT_EQ(key.substr(key.rfind('\n') + 1), "FF FF FF FF FF FF FF FF ");
    // 512 digits: 21 full lines, then four pairs.
    const std::string longKey = formatKeyHex(std::string(512, 'A'), 12);
    EXPECT_EQ(std::count(longKey.begin(), longKey.end(), '\n'), 21);
    EXPECT_EQ(longKey.substr(longKey.rfind('\n') + 1), "AA AA AA AA ");
}

TEST(IdentityInfo, PictureForTheOwner) {
    const struct {
        const char* userId;
        const char* ownerType;
        const char* picture;
    } cases[] = {
        {"1234", "person", "identity_person"},
        {"1234", "organisation", "identity_organisation"},
        {"2", "Person", "identity_organisation"},
        {"1", "person", "identity_default"},
        {"0", "organisation", "identity_default"},
        {"", "person", "identity_default"},
        {"abc", "person", "identity_default"},
    };
    for (const auto& c : cases) {
        IdentityInfo info;
        info.UserID = c.userId;
        info.OwnerType = c.ownerType;
        EXPECT_EQ(identityImageName(info), c.picture) << c.userId << " " << c.ownerType;
    }
}

TEST(IdentityInfo, DefinitionFilledWithTextsAndEscapedValues) {
    sdkGui_LoadLanguage("en");
    IdentityInfo info;
    info.OwnerName = "A<&>'\"~2~";
    info.KeyType = "RSA";
    info.KeyLength = "1024";
    const std::vector<std::string> values = identityValueTable(info);
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(values[6], "RSA / 1024 Bits");
    const std::string xml = fillDialogDefinition("<t a='~2~:' b='^0^' c='^6^' d='~13~'/>", values);
    // Blanks too are written as references, so that the parser keeps runs of them.
    EXPECT_EQ(xml,
              "<t a='Owner&#x20;Name:' b='A&lt;&amp;&gt;&#x27;&#x22;~2~' "
              "c='RSA&#x20;/&#x20;1024&#x20;Bits' d='User&#x20;Information'/>");
    sdkGui_LoadLanguage("cn");
    EXPECT_EQ(identityValueTable(info)[6], "RSA / 1024 \xe4\xbd\x8d");
    sdkGui_LoadLanguage("en");
}

// A name of any length from someone else's certificate still leaves a definition that reads: each
// value is cut to its first 200 characters, never inside one.
TEST(IdentityInfo, LongValuesAreCutBetweenCharacters) {
    sdkGui_LoadLanguage("en");
    IdentityInfo info;
    std::string name;
    while (name.size() < 400000) name += "Grüße € 中文 😀 ";
    info.OwnerName = "😀" + name;
    info.OwnerOrganisation = std::string(199, 'x') + "€€";
    info.ProviderName = std::string(200, 'y');
    const std::vector<std::string> values = identityValueTable(info);
    EXPECT_EQ(values[0], "😀" + name.substr(0, rt::firstCodePoints(name, 199).size()));
    EXPECT_EQ(values[1], std::string(199, 'x') + "€");
    EXPECT_EQ(values[5], info.ProviderName);
    rt::DialogDocument document;
    std::string message;
    int line = 0;
    EXPECT_TRUE(rt::rtDialogParse(fillDialogDefinition(rt::rtDialogDefinition("sdkGui"), values),
                                  &document, &message, &line))
        << message;
}

TEST(UnlockCode, SeparatorsRemovedNothingElse) {
    EXPECT_EQ(cleanUnlockCode("AB12-cd34-EF56"), "AB12cd34EF56");
    EXPECT_EQ(cleanUnlockCode("ab12 cd34:ef56.gh78\r\n"), "ab12cd34ef56gh78");
    EXPECT_EQ(cleanUnlockCode("a;b,c/d\tE"), "a;b,c/dE");
    EXPECT_EQ(cleanUnlockCode(" - : . "), "");
}

}  // namespace
}  // namespace kv::client
