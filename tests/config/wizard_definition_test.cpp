// The wizard's pages as their definition describes them: both pages read, carry the controls the
// wizard and its tests find by name, name only texts that exist in every language, and keep the
// row rule their labels are drawn by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/app/client_texts.h"
#include "client/config/config_wizard.h"
#include "client/toolkit/scaled_dialog.h"
#include "platform/gui/dialog_definition.h"

namespace kv::client {
namespace {

void collect(const rt::DialogNode& node, std::vector<const rt::DialogNode*>& controls) {
    if (node.attribute("x")) controls.push_back(&node);
    for (const rt::DialogNode& child : node.children) collect(child, controls);
}

std::vector<const rt::DialogNode*> controlsOf(const rt::DialogNode& window) {
    std::vector<const rt::DialogNode*> controls;
    collect(window, controls);
    return controls;
}

bool has(const rt::DialogNode& window, const std::string& name) {
    for (const rt::DialogNode* control : controlsOf(window))
        if (control->text("name") == name) return true;
    return false;
}

TEST(WizardDefinition, BothPagesWithTheirControls) {
    EXPECT_EQ(ScaledDialogDefinition("wizard", "no such page"), nullptr);
    struct Page {
        const char* name;
        bool providerFields;
        int height;
    };
    for (const Page& page : {Page{"mail", false, 347}, Page{"provider", true, 461}}) {
        SCOPED_TRACE(page.name);
        const rt::DialogNode* window = ScaledDialogDefinition("wizard", page.name);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(ScaledDialogNumber(*window, "height"), page.height);
        for (const char* name : {kWizardBackground, kWizardAccount, kWizardPassword, kWizardProxy,
                                 kWizardLogin, kWizardForgot, kWizardSignUp})
            EXPECT_TRUE(has(*window, name)) << name;
        EXPECT_EQ(has(*window, kWizardUrl), page.providerFields);
        EXPECT_EQ(has(*window, kWizardProvider), page.providerFields);

        // Each label stands 19 above its field, as wide and as far left; the next label 8 below
        // the field.
        const std::vector<const rt::DialogNode*> controls = controlsOf(*window);
        int labels = 0, nextLabel = 90;
        for (size_t i = 0; i + 1 < controls.size(); ++i) {
            if (controls[i]->element != "text") continue;
            ++labels;
            const rt::DialogNode& label = *controls[i];
            const rt::DialogNode& field = *controls[i + 1];
            EXPECT_EQ(ScaledDialogNumber(label, "y"), nextLabel) << label.line;
            EXPECT_EQ(ScaledDialogNumber(field, "y"), ScaledDialogNumber(label, "y") + 19);
            EXPECT_EQ(ScaledDialogNumber(field, "x"), ScaledDialogNumber(label, "x"));
            EXPECT_EQ(ScaledDialogNumber(field, "width"), ScaledDialogNumber(label, "width"));
            nextLabel = ScaledDialogNumber(field, "y") + ScaledDialogNumber(field, "height") + 8;
        }
        EXPECT_EQ(labels, page.providerFields ? 4 : 2);
    }
}

// Every text the pages name is a text of the wizard's table in each language, the same the code
// gets by the key's name; keys of no table read as nothing.
TEST(WizardDefinition, TextsByKeyInEveryLanguage) {
    std::vector<std::string> keys;
    for (const char* page : {"mail", "provider"}) {
        const rt::DialogNode* window = ScaledDialogDefinition("wizard", page);
        ASSERT_NE(window, nullptr);
        keys.push_back(window->text("text"));
        for (const rt::DialogNode* control : controlsOf(*window))
            if (control->attribute("text")) keys.push_back(control->text("text"));
    }
    EXPECT_EQ(keys.size(), 16u);
    for (const char* language : {"en", "de", "fr", "cn"}) {
        SCOPED_TRACE(language);
        getConfig_LoadLanguage(language);
        for (const std::string& key : keys) {
            ASSERT_EQ(key.rfind("@Config.", 0), 0u) << key;
            EXPECT_NE(TextByKey(key.substr(1)), "") << key;
        }
        EXPECT_EQ(TextByKey("Config.Login"), getConfig_Text(ConfigText::Login));
        EXPECT_EQ(TextByKey("Config.Title"), getConfig_Text(ConfigText::Title));
    }
    getConfig_LoadLanguage("en");
    getProxy_LoadLanguage("de");
    EXPECT_EQ(TextByKey("Proxy.Title"), getProxy_Text(ProxyText::Title));
    getProxy_LoadLanguage("en");
    LoadMainLanguage("en");
    EXPECT_EQ(TextByKey("Save"), GetMainText(MainText::Save));
    for (const char* unknown :
         {"Config.", "Config.login", "Config.Save", "config.Login", "Nope.Login", ".Login",
          "Config.Login.Title", "Config.Логин", "配置.Login", "Config.登录", "Config.שלום",
          "Config.🙂", "Config.\xff", "\xff.Login", "Config.20", ""})
        EXPECT_EQ(TextByKey(unknown), "") << unknown;
}

}  // namespace
}  // namespace kv::client
