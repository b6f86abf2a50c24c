// The texts of the identity dialog and the library progress window, cell by cell in every
// language, as the windows show them.
#include <gtest/gtest.h>

#include <string>

#include "client/app/client_texts.h"

namespace kv::client {
namespace {

// Checks the text table by looking up each listed number in four languages and comparing the
// result with the expected cell. sdkGui_Text takes only a number, so the language is shared state
// set by the last sdkGui_LoadLanguage call, and each load has to come before its lookups. Numbers
// outside the table are probed under every language too.
TEST(SdkGuiTexts, EveryCellInEveryLanguage) {
    struct Row {
        // The lookup key, not a position in the array: the values jump from 16 to 30 and then to
        // 50.
        int number;
        const char* en;
        const char* de;
        const char* fr;
        const char* cn;
    } rows[] = {
        {1, "kessvo Identity Information", "kessvo Identitäts-Information",
         "Information d'identité kessvo", "kessvo 身份信息"},
        {2, "Owner Name", "Inhabername", "Nom du propriétaire", "所有者名称"},
        {3, "Owner Organisation", "Inhaberorganisation", "Société d'appartenance", "所有者组织"},
        {4, "Owner Type", "Inhabertyp", "Type de propriétaire", "所有者类型"},
        {5, "Level of Authentication", "Authentifizierungsebene", "Niveau d'authentication",
         "认证级别"},
        {6, "VAT Number", "VAT Nummer", "Numéro de TVA", "增值税号码"},
        {7, "Issuer Name", "Ersteller", "Nom de l'émetteur", "发行人姓名"},
        {8, "Key Type", "Schlüsseltyp", "Type de clé", "密钥类型"},
        {9, "Bits", "Bits", "Bits", "位"},
        {10, "Key Date", "Schlüsseldatum", "Date de la clé", "关键日期"},
        {11, "Public Key", "Öffentlicher Schlüssel", "Clé publique", "公钥"},
        {12, "Private Key", "Privater Schlüssel", "Clé privée", "私钥"},
        {13, "User Information", "Benutzerinformation", "Informations utilisateur", "用户信息"},
        {14, "Key Information", "Schlüsselinformation", "Informations de la clé", "关键信息"},
        {15, "More information...", "Weitere Informationen...", "En savoir plus...", "更多信息..."},
        {16, "Close", "Schliessen", "Fermer", "关闭"},
        {30, "Ok", "Ok", "Ok", "好的"},
        {50, "kessvo connection status...", "kessvo Verbindungsstatus...",
         "État de la connexion kessvo...", "kessvo 连接状态..."},
        {51, "connection status", "Verbindungsstatus", "État de la connexion", "连接状态"},
    };
    // Pairs a language code with the column that holds its texts, so one loop serves all four.
    // With "de" and row 16, for example, the lookup must give "Schliessen".
    const struct {
        const char* code;
        const char* Row::*cell;
    } languages[] = {{"en", &Row::en}, {"de", &Row::de}, {"fr", &Row::fr}, {"cn", &Row::cn}};
    for (const auto& language : languages) {
        sdkGui_LoadLanguage(language.code);
        for (const Row& row : rows)
            EXPECT_EQ(sdkGui_Text(row.number), row.*language.cell)
                << language.code << " " << row.number;
        // Nothing beyond the rows: numbers between them are empty.
        for (int number : {0, 17, 29, 31, 49, 52})
            EXPECT_EQ(sdkGui_Text(number), "") << language.code << " " << number;
    }
    // The loop ends with "cn" loaded; going back to English keeps that from reaching later tests
    // in the same process.
    sdkGui_LoadLanguage("en");
}

}  // namespace
}  // namespace kv::client
