// Every gadget kind created, driven as a user would drive it, and read back.
#include "platform/gui/gadgets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <thread>
#include <utility>

#include "gui_fixture.h"
#include "platform/gui/combo_popup.h"
#include "platform/gui/fonts.h"
#include "platform/gui/images.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/paint.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"
#include "support/temp_dir.h"

using namespace rt;

namespace {

// Adds `rows` entries to a combo box: "0000 Grüße €", "0001 Привет", ... in turn of scripts.
void fillNumbered(int64_t combo, int rows) {
    const char* const scripts[] = {"Grüße €", "Привет", "中文", "שלום", "😀 👍🏽"};
    for (int i = 0; i < rows; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%04d ", i);
        rtGadgetAddItem(combo, -1, number + std::string(scripts[i % std::size(scripts)]));
    }
}

class GadgetTest : public kvtest::GuiTest {
  protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        window = rtWindowOpen(-1, 20, 20, 640, 480, "gadgets",
                              kWindowSystemMenu | kWindowTitleBar | kWindowSizeGadget);
        ASSERT_NE(window, 0);
    }
    int64_t named(int64_t gadget, const char* name) {
        rtGadgetSetName(gadget, name);
        return gadget;
    }
    int64_t window = 0;
};

TEST_F(GadgetTest, TextFieldRaisesChangeOnlyForTheUser) {
    int64_t field = named(rtGadgetCreateString(-1, 10, 10, 200, 22, "start"), "field");
    ASSERT_TRUE(drawn(window));
    EXPECT_EQ(rtGadgetGetText(field), "start");
    rtGadgetSetText(field, "set by program");
    EXPECT_TRUE(subTypesOf(drain(), field).empty());
    EXPECT_EQ(rtGadgetGetText(field), "set by program");

    ASSERT_TRUE(rtTestType("field", "typed"));
    std::vector<int> subs = subTypesOf(drain(), field);
    ASSERT_FALSE(subs.empty());
    for (int s : subs) EXPECT_EQ(s, kEventChange);
    EXPECT_EQ(rtGadgetGetText(field), "typed");
    EXPECT_EQ(rtGadgetBoxHeight(field), 22);
}

TEST_F(GadgetTest, TextFieldFlagsFilterWhatIsTyped) {
    int64_t digits = named(rtGadgetCreateString(-1, 10, 10, 100, 22, "", kStringNumeric), "digits");
    int64_t upper = named(rtGadgetCreateString(-1, 10, 40, 100, 22, "", kStringUpperCase), "upper");
    int64_t lower = named(rtGadgetCreateString(-1, 10, 70, 100, 22, "", kStringLowerCase), "lower");
    int64_t secret =
        named(rtGadgetCreateString(-1, 10, 100, 100, 22, "", kStringPassword), "secret");
    int64_t fixed = named(rtGadgetCreateString(-1, 10, 130, 100, 22, "ro", kStringReadOnly), "ro");
    ASSERT_TRUE(rtTestType("digits", "a1b2-3"));
    ASSERT_TRUE(rtTestType("upper", "mixed Größe"));
    ASSERT_TRUE(rtTestType("lower", "MiXeD"));
    ASSERT_TRUE(rtTestType("secret", "pa55"));
    EXPECT_FALSE(rtTestType("ro", "changed"));
    EXPECT_EQ(rtGadgetGetText(digits), "123");
    EXPECT_EQ(rtGadgetGetText(upper), "MIXED GRÖSSE");
    EXPECT_EQ(rtGadgetGetText(lower), "mixed");
    EXPECT_EQ(rtGadgetGetText(secret), "pa55");
    EXPECT_EQ(rtGadgetGetText(fixed), "ro");
}

TEST_F(GadgetTest, SelectionCountsUtf16UnitsAndIsClamped) {
    int64_t field = rtGadgetCreateString(-1, 10, 10, 200, 22,
                                         "a\xF0\x9F\x98\x80"
                                         "bc");
    int start = -1, length = -1;
    rtStringSelect(field, 1, 2);  // the emoji: two UTF-16 units
    ASSERT_TRUE(rtStringGetSelection(field, &start, &length));
    EXPECT_EQ(start, 1);
    EXPECT_EQ(length, 2);
    rtStringSelect(field, 3, 500);
    ASSERT_TRUE(rtStringGetSelection(field, &start, &length));
    EXPECT_EQ(start, 3);
    EXPECT_EQ(length, 2);
    rtStringSelect(field, 5, 0);
    ASSERT_TRUE(rtStringGetSelection(field, &start, &length));
    EXPECT_EQ(start, 5);
    EXPECT_EQ(length, 0);
}

TEST_F(GadgetTest, ButtonCheckBoxAndLinkClicks) {
    int64_t button = named(rtGadgetCreateButton(-1, 10, 10, 100, 25, "OK"), "ok");
    int64_t check = named(rtGadgetCreateCheckBox(-1, 10, 40, 150, 20, "Remember"), "check");
    int64_t link =
        named(rtGadgetCreateHyperLink(-1, 10, 70, 150, 20, "Go", rtColorRgb(0, 0, 200)), "link");
    ASSERT_TRUE(drawn(window));
    ASSERT_TRUE(rtTestClick("ok"));
    ASSERT_TRUE(rtTestClick("check"));
    ASSERT_TRUE(rtTestClick("link"));
    std::vector<kvtest::SeenEvent> events = drain();
    EXPECT_EQ(subTypesOf(events, button), std::vector<int>{kEventLeftClick});
    EXPECT_EQ(subTypesOf(events, check), std::vector<int>{kEventLeftClick});
    EXPECT_EQ(subTypesOf(events, link), std::vector<int>{kEventLeftClick});
    EXPECT_EQ(rtGadgetGetState(check), 1);
    for (const auto& e : events) EXPECT_EQ(e.window, window);

    rtGadgetSetState(check, 0);
    rtGadgetSetState(check, kCheckInbetween);
    EXPECT_EQ(rtGadgetGetState(check), kCheckInbetween);
    EXPECT_TRUE(subTypesOf(drain(), check).empty());

    // The keyboard reaches the link too: Return and Space press it as the mouse does, and a
    // screen reader hears a link named by its text, also after the text changes.
    EXPECT_EQ(rtTestGadgetAccessible("link"), "link: Go");
    rtGadgetSetText(link, "Weiter – Далее – 继续");
    EXPECT_EQ(rtTestGadgetAccessible("link"), "link: Weiter – Далее – 继续");
    rtGadgetFocus(link);
    EXPECT_EQ(rtGadgetFocused(window), link);
    EXPECT_TRUE(rtTestKey(window, 13));
    EXPECT_TRUE(rtTestKey(window, ' '));
    EXPECT_EQ(subTypesOf(drain(), link), (std::vector<int>{kEventLeftClick, kEventLeftClick}));

    rtGadgetDisable(button, 1);
    EXPECT_TRUE(rtGadgetIsDisabled(button));
    EXPECT_FALSE(rtTestClick("ok"));
    rtGadgetHide(link, 1);
    EXPECT_TRUE(rtGadgetIsHidden(link));
    EXPECT_FALSE(rtTestClick("link"));
}

TEST_F(GadgetTest, OptionsFormGroupsThatStartWithNoneSelected) {
    int64_t a = named(rtGadgetCreateOption(-1, 10, 10, 100, 20, "A"), "a");
    int64_t b = named(rtGadgetCreateOption(-1, 10, 30, 100, 20, "B"), "b");
    int64_t c = named(rtGadgetCreateOption(-1, 10, 50, 100, 20, "C"), "c");
    rtGadgetCreateText(-1, 10, 80, 100, 20, "ends the group");
    int64_t d = named(rtGadgetCreateOption(-1, 10, 110, 100, 20, "D"), "d");
    ASSERT_TRUE(drawn(window));
    for (int64_t o : {a, b, c, d}) EXPECT_EQ(rtGadgetGetState(o), 0);

    ASSERT_TRUE(rtTestClick("b"));
    std::vector<kvtest::SeenEvent> events = drain();
    EXPECT_EQ(subTypesOf(events, b), std::vector<int>{kEventLeftClick});
    EXPECT_TRUE(subTypesOf(events, a).empty());
    EXPECT_EQ(rtGadgetGetState(b), 1);

    ASSERT_TRUE(rtTestClick("d"));  // another group: b stays selected
    drain();
    EXPECT_EQ(rtGadgetGetState(b), 1);
    EXPECT_EQ(rtGadgetGetState(d), 1);

    rtGadgetSetState(c, 1);
    EXPECT_EQ(rtGadgetGetState(b), 0);
    EXPECT_EQ(rtGadgetGetState(c), 1);
    rtGadgetSetState(c, 0);  // none of the group selected again
    for (int64_t o : {a, b, c}) EXPECT_EQ(rtGadgetGetState(o), 0);
    EXPECT_TRUE(drain().empty());
}

TEST_F(GadgetTest, ComboBoxItemsStateAndUserChoice) {
    int64_t combo = named(rtGadgetCreateComboBox(-1, 10, 10, 150, 27), "combo");
    for (const char* item : {"1 day", "2 days", "3 days"}) rtGadgetAddItem(combo, -1, item);
    rtGadgetAddItem(combo, 0, "first");
    EXPECT_EQ(rtGadgetItemCount(combo), 4);
    EXPECT_EQ(rtGadgetGetState(combo), -1);
    EXPECT_EQ(rtGadgetGetText(combo), "");
    rtGadgetSetState(combo, 2);
    EXPECT_EQ(rtGadgetGetText(combo), "2 days");
    EXPECT_EQ(rtGadgetGetItemText(combo, 3), "3 days");
    rtGadgetSetText(combo, "first");
    EXPECT_EQ(rtGadgetGetState(combo), 0);
    EXPECT_TRUE(subTypesOf(drain(), combo).empty());

    ASSERT_TRUE(rtTestChoose("combo", 3));
    EXPECT_EQ(subTypesOf(drain(), combo), std::vector<int>{kEventChange});
    EXPECT_EQ(rtGadgetGetState(combo), 3);
    rtGadgetRemoveItem(combo, 0);
    EXPECT_EQ(rtGadgetItemCount(combo), 3);
    rtGadgetClearItems(combo);
    EXPECT_EQ(rtGadgetItemCount(combo), 0);
    EXPECT_EQ(rtGadgetGetState(combo), -1);
}

// A combo box of many rows opens, at a real click, a scrolled list of its own that fits the
// screen (the toolkit's menu of so many rows is a window taller than the X server allows: the
// program ended); a click on a row chooses it as any choice does, a click outside closes the
// list without a choice. With few rows again it opens the toolkit's menu, and the list again
// when it grows. The entry of an editable combo box takes the row's text.
TEST_F(GadgetTest, LongComboBoxPopsUpAScrolledListThatFitsTheScreen) {
    const int64_t combo = named(rtGadgetCreateComboBox(-1, 10, 10, 150, 27), "long");
    const int64_t editable =
        named(rtGadgetCreateComboBox(-1, 200, 10, 150, 27, kComboBoxEditable), "editable");
    fillNumbered(combo, 3000);
    fillNumbered(editable, 150);
    rtGadgetSetState(combo, 2500);
    ASSERT_TRUE(drawn(window));
    drain();
    auto popup = [](const char* name) { return rtTestComboPopup(name); };

    // Opened with the chosen row in the middle; the first row shown is taken with a click.
    ASSERT_TRUE(rtTestPointerClick(window, 85, 23));
    ASSERT_TRUE(settleUntil([&] {
        const ComboPopupShown shown = popup("long");
        return shown.firstRow < 2500 && shown.lastRow > 2500 && shown.firstRow > 2400;
    }));
    ComboPopupShown list = popup("long");
    EXPECT_TRUE(list.onScreen);
    EXPECT_GE(list.height, 5 * 27);
    EXPECT_GE(list.width, 150);
    ASSERT_TRUE(rtTestPointerClick(window, list.x + list.width / 3, list.y + 3));
    ASSERT_TRUE(settleUntil([&] { return popup("long").kind.empty(); }));
    const int chosen = int(rtGadgetGetState(combo));
    EXPECT_EQ(chosen, list.firstRow);
    EXPECT_EQ(rtGadgetGetText(combo), rtGadgetGetItemText(combo, chosen));
    EXPECT_EQ(subTypesOf(drain(), combo), std::vector<int>{kEventChange});

    // A click outside closes it; nothing is chosen.
    ASSERT_TRUE(rtTestPointerClick(window, 85, 23));
    ASSERT_TRUE(settleUntil([&] { return popup("long").kind == "list"; }));
    ASSERT_TRUE(rtTestPointerClick(window, 600, 450));
    ASSERT_TRUE(settleUntil([&] { return popup("long").kind.empty(); }));
    EXPECT_EQ(rtGadgetGetState(combo), chosen);
    EXPECT_TRUE(subTypesOf(drain(), combo).empty());

    // The editable one opens its list from its button and shows the row taken in its entry.
    ASSERT_TRUE(rtTestPointerClick(window, 200 + 150 - 10, 23));
    ASSERT_TRUE(settleUntil([&] { return popup("editable").firstRow == 0; }));
    list = popup("editable");
    EXPECT_TRUE(list.onScreen);
    ASSERT_TRUE(rtTestPointerClick(window, list.x + list.width / 3, list.y + 3));
    ASSERT_TRUE(settleUntil([&] { return popup("editable").kind.empty(); }));
    EXPECT_EQ(rtGadgetGetState(editable), 0);
    EXPECT_EQ(rtGadgetGetText(editable), "0000 Grüße €");
    EXPECT_EQ(subTypesOf(drain(), editable), std::vector<int>{kEventChange});

    // Short again: the toolkit's menu; long again: the list.
    for (int i = rtGadgetItemCount(combo) - 1; i >= 5; --i) rtGadgetRemoveItem(combo, i);
    ASSERT_TRUE(rtTestPointerClick(window, 85, 23));
    ASSERT_TRUE(settleUntil([&] { return popup("long").kind == "menu"; }));
    ASSERT_TRUE(rtTestPointerClick(window, 600, 450));
    ASSERT_TRUE(settleUntil([&] { return popup("long").kind.empty(); }));
    rtGadgetClearItems(combo);
    fillNumbered(combo, 200);
    ASSERT_TRUE(rtTestPointerClick(window, 85, 23));
    ASSERT_TRUE(settleUntil([&] { return popup("long").kind == "list"; }));
    ASSERT_TRUE(rtTestPointerClick(window, 600, 450));
    ASSERT_TRUE(settleUntil([&] { return popup("long").kind.empty(); }));
    drain();
}

// The long list's highlight is what Return and a click take, whatever the pointer does not do:
// with the pointer resting on the list after the wheel scrolled it, the highlight stays where the
// pointer left it, the row found by typing (key by key through the X server) is highlighted and
// Return takes it; the first click right after typing takes the row it is on. Keys typed after a
// pause look for a new text, BackSpace takes the last one back, Escape closes the list without a
// choice. Assistive technology hears the chosen entry as chosen, in the short form and the long
// one, the editable one too.
TEST_F(GadgetTest, LongComboBoxTakesTheHighlightedRowAndIsHeardChoosingIt) {
    const int64_t combo = named(rtGadgetCreateComboBox(-1, 10, 10, 150, 27), "long");
    const int64_t editable =
        named(rtGadgetCreateComboBox(-1, 200, 10, 150, 27, kComboBoxEditable), "editable");
    const int64_t shortOne = named(rtGadgetCreateComboBox(-1, 400, 10, 150, 27), "short");
    fillNumbered(combo, 3000);
    fillNumbered(editable, 150);
    for (const char* item : {"Ünïcödé €", "Провайдер", "提供者", "ספק שירות"})
        rtGadgetAddItem(shortOne, -1, item);
    ASSERT_TRUE(drawn(window));
    drain();
    auto popup = [] { return rtTestComboPopup("long"); };
    // The list closed with `row` chosen, told to the program and to assistive technology.
    auto taken = [&](int row) {
        ASSERT_TRUE(settleUntil([&] { return popup().kind.empty(); }));
        EXPECT_EQ(rtGadgetGetState(combo), row);
        EXPECT_EQ(rtTestGadgetAccessibleChoice("long"), rtGadgetGetItemText(combo, row));
        EXPECT_EQ(subTypesOf(drain(), combo), std::vector<int>{kEventChange});
    };

    const std::pair<int64_t, const char*> boxes[] = {
        {combo, "long"}, {editable, "editable"}, {shortOne, "short"}};
    for (const auto& [box, name] : boxes) {
        EXPECT_EQ(rtTestGadgetAccessibleChoice(name), "") << name;
        for (int index : {0, 1, rtGadgetItemCount(box) - 1}) {
            rtGadgetSetState(box, index);
            EXPECT_EQ(rtTestGadgetAccessibleChoice(name), rtGadgetGetItemText(box, index))
                << name << " " << index;
        }
    }
    rtGadgetSetState(combo, 1500);

    // The pointer moved onto the list highlights the row under it; the wheel then scrolls the
    // list under the pointer at rest, and the highlight stays.
    ASSERT_TRUE(rtTestPointerClick(window, 85, 23));
    ASSERT_TRUE(settleUntil([&] {
        const ComboPopupShown shown = popup();
        return shown.firstRow < 1500 && shown.lastRow > 1500;
    }));
    ComboPopupShown list = popup();
    EXPECT_EQ(list.highlighted, 1500);
    // Above the middle, where the chosen row is not.
    const int restX = list.x + list.width / 2, restY = list.y + list.height / 4;
    ASSERT_TRUE(rtTestMovePointer(window, restX, restY));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted != 1500; }));
    const int hovered = popup().highlighted;
    EXPECT_GE(hovered, list.firstRow);
    EXPECT_LE(hovered, list.lastRow);
    ASSERT_TRUE(rtTestPointerClick(window, restX, restY, 5, 3));
    ASSERT_TRUE(settleUntil([&] { return popup().firstRow > list.firstRow; }));
    EXPECT_EQ(popup().highlighted, hovered);

    // Typed, found, taken by Return; the pointer has not moved and moves nothing.
    ASSERT_TRUE(rtTestKeyboardType("2345"));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted == 2345; }));
    ASSERT_TRUE(settleUntil([&] { return popup().highlightedY >= 0; }));
    EXPECT_NE(popup().highlightedY, restY);
    ASSERT_TRUE(rtTestKeyboardType("\n"));
    taken(2345);

    // Typed, then clicked at once: the list stands where it stays as soon as the row found is
    // highlighted, in its middle (a list that glided there went on moving under the click, by
    // two rows at its last step on a busy machine); the first click takes the row found.
    ASSERT_TRUE(rtTestPointerClick(window, 85, 23));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted == 2345; }));
    ASSERT_TRUE(rtTestKeyboardType("0042"));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted == 42; }));
    list = popup();
    ASSERT_GE(list.highlightedY, 0) << "the row found is not in view: rows " << list.firstRow
                                    << " to " << list.lastRow << " show";
    EXPECT_LE(std::abs(list.highlightedY - (list.y + list.height / 2)), list.height / 20)
        << "the row found is not in the middle of the list";
    ASSERT_TRUE(rtTestPointerClick(window, list.highlightedX, list.highlightedY));
    taken(42);

    // Keys typed together look for one text, after a pause for a new one; BackSpace takes the
    // last key back; Escape leaves without a choice.
    ASSERT_TRUE(rtTestPointerClick(window, 85, 23));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted == 42; }));
    ASSERT_TRUE(rtTestKeyboardType("12"));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted == 1200; }));
    ASSERT_TRUE(rtTestKeyboardType("20", 1500));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted == 2000; }));
    ASSERT_TRUE(rtTestKeyboardType("7\b5"));
    ASSERT_TRUE(settleUntil([&] { return popup().highlighted == 2050; }));
    ASSERT_TRUE(rtTestKeyboardType("\x1b"));
    ASSERT_TRUE(settleUntil([&] { return popup().kind.empty(); }));
    EXPECT_EQ(rtGadgetGetState(combo), 42);
    EXPECT_TRUE(subTypesOf(drain(), combo).empty());
}

// Type-ahead compares as people read: letter case, composed or decomposed letters and full-width
// forms set aside, in any script; the first row at or after the one given; text that is not
// UTF-8 finds nothing and is found by nothing.
TEST(ComboTypeAhead, FindsTheFirstRowThatStartsWithWhatIsTyped) {
    const char* const rows[] = {"Custom Provider",
                                "Straße 5",
                                "ЁЛКА",
                                "ёж",
                                "提供者 一",
                                "ספק שירות",
                                "Πάροχος 🙂",
                                "ＦＵＬＬ width",
                                "\u00e9t\u00e9",
                                "e\u0301cole",
                                "😀 👍🏽 smile",
                                "bad \xff byte",
                                "Custom Provider"};
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const char* row : rows) gtk_list_store_insert_with_values(store, nullptr, -1, 0, row, -1);
    struct Case {
        const char* typed;
        int from;
        int found;
    };
    const Case cases[] = {
        {"c", 0, 0},     {"CUSTOM p", 0, 0}, {"custom", 1, 12}, {"STRASSE", 0, 1},
        {"straß", 0, 1}, {"ёл", 0, 2},       {"ЁЖ", 0, 3},      {"Ё", 0, 2},
        {"提供", 0, 4},  {"ספק ש", 0, 5},    {"πάρ", 0, 6},     {"ΠΆΡΟΧΟΣ 🙂", 0, 6},
        {"full", 0, 7},  {"e\u0301", 0, 8},  {"\u00e9c", 0, 9}, {"\u00e9", 9, 9},
        {"😀", 0, 10},    {"bad", 0, -1},     {"\xff", 0, -1},   {"", 0, -1},
        {"x", 0, -1},    {"c", 13, -1},      {"c", -5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui::comboRowStartingWith(GTK_TREE_MODEL(store), c.typed, c.from), c.found)
            << c.typed << " from " << c.from;
    g_object_unref(store);
}

TEST_F(GadgetTest, ProgressBarEditorAndLabel) {
    int64_t bar = rtGadgetCreateProgressBar(-1, 10, 10, 200, 20, 0, 100);
    rtGadgetSetState(bar, 25);
    EXPECT_EQ(rtGadgetGetState(bar), 25);
    rtGadgetSetState(bar, 150);
    EXPECT_EQ(rtGadgetGetState(bar), 100);

    int64_t editor = named(rtGadgetCreateEditor(-1, 10, 40, 300, 80, kEditorWordWrap), "editor");
    rtGadgetSetText(editor, "line one\nline two");
    EXPECT_EQ(rtGadgetGetText(editor), "line one\nline two");
    EXPECT_TRUE(subTypesOf(drain(), editor).empty());
    ASSERT_TRUE(rtTestType("editor", "user text"));
    EXPECT_FALSE(subTypesOf(drain(), editor).empty());
    int64_t readOnly = named(rtGadgetCreateEditor(-1, 10, 130, 300, 40, kEditorReadOnly), "ro");
    EXPECT_FALSE(rtTestType("ro", "x"));
    rtEditorSetWrap(readOnly, 1);

    int64_t label = rtGadgetCreateText(-1, 10, 180, 200, 20, "Label", kTextRight | kTextBorder);
    rtGadgetSetText(label, "Changed");
    EXPECT_EQ(rtGadgetGetText(label), "Changed");
    rtGadgetSetColor(label, kColorFront, rtColorRgb(255, 255, 255));
    rtGadgetSetColor(label, kColorBack, rtColorRgb(24, 116, 205));
    EXPECT_EQ(rtGadgetGetColor(label, kColorBack), rtColorRgb(24, 116, 205));
    EXPECT_EQ(rtGadgetGetColor(bar, kColorFront), -1);
    rtGadgetSetToolTip(label, "tip");
    EXPECT_EQ(rtGadgetGetToolTip(label), "tip");
}

TEST(AccessibleName, OneLineWithoutTheLabelsColon) {
    const std::pair<const char*, const char*> cases[] = {
        {"Reset\nconfiguration", "Reset configuration"},
        {"  Port:  ", "Port"},
        {"M'envoyer une copie :", "M'envoyer une copie"},
        {"给我发送副本：", "给我发送副本"},
        {"Имя\t\r\n  пользователя", "Имя пользователя"},
        {"שם משתמש:", "שם משתמש"},
        {"Gruß 🌍\u2028€", "Gruß 🌍 €"},
        {":", ":"},
        {"a: b", "a: b"},
        {"", ""},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(rtAccessibleName(given), expected) << given;
}

// What a screen reader hears: a field by its label (which it follows), a caption on one line, a
// button of symbols by its tip, a picture by its tip, a countdown not at all.
TEST_F(GadgetTest, ControlsAreNamedByTheirLabelsCaptionsAndTips) {
    int64_t label = rtGadgetCreateText(-1, 10, 10, 100, 22, "Порт:");
    int64_t field = named(rtGadgetCreateString(-1, 120, 10, 100, 22, "2525"), "field");
    rtGadgetSetLabel(field, label);
    EXPECT_EQ(rtTestGadgetAccessible("field"), "text: Порт");
    rtGadgetSetText(label, "SMTP-Port :");
    EXPECT_EQ(rtTestGadgetAccessible("field"), "text: SMTP-Port");
    // A combo box says what it is for; its choice is its selected item.
    int64_t comboLabel = rtGadgetCreateText(-1, 10, 40, 100, 22, "语言");
    int64_t combo = named(rtGadgetCreateComboBox(-1, 120, 40, 100, 26), "combo");
    rtGadgetAddItem(combo, -1, "Deutsch");
    rtGadgetSetState(combo, 0);
    rtGadgetSetLabel(combo, comboLabel);
    EXPECT_EQ(rtTestGadgetAccessible("combo"), "combo box: 语言");
    // A check box without a caption takes its label; one with a caption keeps it.
    int64_t copyLabel = rtGadgetCreateText(-1, 10, 70, 100, 22, "Send me a copy:");
    int64_t bare = named(rtGadgetCreateCheckBox(-1, 120, 70, 20, 22, ""), "bare");
    rtGadgetSetLabel(bare, copyLabel);
    EXPECT_EQ(rtTestGadgetAccessible("bare"), "check box: Send me a copy");
    const int64_t tls = named(rtGadgetCreateCheckBox(-1, 150, 70, 100, 22, "TLS"), "tls");
    rtGadgetSetLabel(tls, copyLabel);
    EXPECT_EQ(rtTestGadgetAccessible("tls"), "check box: TLS");

    // An option's caption names the field below it, as it changes.
    const int64_t useProxy = rtGadgetCreateOption(-1, 260, 10, 200, 22, "Use this proxy:");
    named(rtGadgetCreateString(-1, 260, 35, 200, 22, ""), "proxy");
    rtGadgetSetLabel(rtGadgetByName("proxy"), useProxy);
    EXPECT_EQ(rtTestGadgetAccessible("proxy"), "text: Use this proxy");
    rtGadgetSetText(useProxy, "Прокси-сервер:");
    EXPECT_EQ(rtTestGadgetAccessible("proxy"), "text: Прокси-сервер");

    named(rtGadgetCreateButton(-1, 10, 100, 100, 40, "Reset\nconfiguration", kButtonMultiLine),
          "twoLines");
    EXPECT_EQ(rtTestGadgetAccessible("twoLines"), "push button: Reset configuration");
    const int64_t dots = named(rtGadgetCreateButton(-1, 120, 100, 30, 22, "..."), "dots");
    rtGadgetSetToolTip(dots, "Target location for keyfile");
    EXPECT_EQ(rtTestGadgetAccessible("dots"), "push button: Target location for keyfile");
    int64_t countdown = named(rtGadgetCreateButton(-1, 160, 100, 80, 22, "OK (5)"), "countdown");
    rtGadgetSetAccessibleName(countdown, "OK");
    rtGadgetSetText(countdown, "OK (4)");
    EXPECT_EQ(rtTestGadgetAccessible("countdown"), "push button: OK");
    EXPECT_EQ(rtGadgetGetText(countdown), "OK (4)");

    const int64_t picture = named(rtGadgetCreateImage(-1, 10, 150, 48, 48, 0), "picture");
    rtGadgetSetToolTip(picture, "Sender authenticated:\nAlice Ångström");
    EXPECT_EQ(rtTestGadgetAccessible("picture"), "icon: Sender authenticated: Alice Ångström");
}

TEST_F(GadgetTest, PanelTabsHoldTheirGadgetsAndReportUserSwitches) {
    int64_t panel = named(rtGadgetCreatePanel(-1, 10, 10, 400, 300), "panel");
    rtGadgetAddItem(panel, -1, "Account");
    int64_t onFirst = rtGadgetCreateButton(-1, 10, 10, 100, 25, "first");
    rtGadgetAddItem(panel, -1, "Program");
    int64_t onSecond = rtGadgetCreateButton(-1, 10, 10, 100, 25, "second");
    // A hidden container on the second tab, closed at once.
    int64_t box = rtGadgetCreateContainer(-1, 0, 0, 0, 0);
    int64_t inBox = rtGadgetCreateString(-1, 0, 0, 100, 22, "kept");
    rtGadgetListClose();
    rtGadgetHide(box, 1);
    int64_t afterBox = rtGadgetCreateButton(-1, 10, 50, 100, 25, "after");
    rtGadgetListClose();
    int64_t onWindow = rtGadgetCreateButton(-1, 450, 10, 100, 25, "window");
    ASSERT_TRUE(drawn(window));

    EXPECT_EQ(rtGadgetItemCount(panel), 2);
    EXPECT_EQ(rtGadgetGetItemText(panel, 1), "Program");
    EXPECT_EQ(rtGadgetGetState(panel), 0);
    EXPECT_EQ(rtGadgetGetText(inBox), "kept");
    for (int64_t g : {onFirst, onSecond, afterBox, onWindow}) EXPECT_EQ(rtGadgetWindow(g), window);
    EXPECT_TRUE(subTypesOf(drain(), panel).empty());

    ASSERT_TRUE(rtTestChoose("panel", 1));
    EXPECT_EQ(subTypesOf(drain(), panel), std::vector<int>{kEventChange});
    EXPECT_EQ(rtGadgetGetState(panel), 1);
    EXPECT_EQ(rtGadgetGetText(panel), "Program");
    rtGadgetSetState(panel, 0);
    EXPECT_TRUE(subTypesOf(drain(), panel).empty());

    // Removing a tab frees the gadgets on it; freeing the panel frees the rest.
    rtGadgetRemoveItem(panel, 0);
    EXPECT_FALSE(rtGadgetIsValid(onFirst));
    EXPECT_TRUE(rtGadgetIsValid(inBox));
    rtGadgetFree(panel);
    EXPECT_FALSE(rtGadgetIsValid(onSecond));
    EXPECT_FALSE(rtGadgetIsValid(inBox));
    EXPECT_FALSE(rtGadgetIsValid(box));
    EXPECT_TRUE(rtGadgetIsValid(onWindow));
}

TEST_F(GadgetTest, ImageAndCanvasShowPicturesAndReportClicks) {
    int64_t picture = rtImageCreateFilled(-1, 40, 30, rtColorRgba(200, 0, 0, 255));
    int64_t image = named(rtGadgetCreateImage(-1, 10, 10, 40, 30, picture), "image");
    int64_t canvas = named(rtGadgetCreateCanvas(-1, 100, 10, 60, 40), "canvas");
    ASSERT_TRUE(rtPaintStart(rtCanvasDrawTarget(canvas)));
    rtPaintRect(0, 0, 60, 40, rtColorRgb(0, 160, 0));
    rtPaintStop();
    rtImageFree(picture);  // the gadget keeps its own copy

    uint32_t inImage = 0, inCanvas = 0;
    settleUntil([&] {
        int64_t shot = rtTestScreenshotImage(window);
        inImage = rtImagePixel(shot, 20, 20) & 0xFFFFFF;
        inCanvas = rtImagePixel(shot, 130, 30) & 0xFFFFFF;
        rtImageFree(shot);
        return inImage == rtColorRgb(200, 0, 0) && inCanvas == rtColorRgb(0, 160, 0);
    });
    EXPECT_EQ(inImage, rtColorRgb(200, 0, 0));
    EXPECT_EQ(inCanvas, rtColorRgb(0, 160, 0));

    ASSERT_TRUE(rtTestClick("image"));
    ASSERT_TRUE(rtTestDoubleClick("canvas"));
    ASSERT_TRUE(rtTestRightClick("image"));
    std::vector<kvtest::SeenEvent> events = drain();
    EXPECT_EQ(subTypesOf(events, image), (std::vector<int>{kEventLeftClick, kEventRightClick}));
    std::vector<int> canvasSubs = subTypesOf(events, canvas);
    EXPECT_NE(std::find(canvasSubs.begin(), canvasSubs.end(), kEventLeftDoubleClick),
              canvasSubs.end());
}

TEST_F(GadgetTest, GeometryResizeKeepAndNumbering) {
    int64_t g = rtGadgetCreateButton(7, 10, 20, 100, 25, "seven");
    ASSERT_GE(g, kGuiHandleBase);
    EXPECT_EQ(rtGadgetNative(7), g);
    rtGadgetResize(7, kGuiKeep, 40, 150, kGuiKeep);
    EXPECT_EQ(rtGadgetPosX(7), 10);
    EXPECT_EQ(rtGadgetPosY(7), 40);
    EXPECT_EQ(rtGadgetBoxWidth(g), 150);
    EXPECT_EQ(rtGadgetBoxHeight(g), 25);
    named(g, "seven");
    EXPECT_EQ(rtTestGadget("seven"), 7);
    ASSERT_TRUE(drawn(window));
    ASSERT_TRUE(rtTestClick("seven"));
    EXPECT_EQ(waitFor(kEventGadget).object, 7);  // events carry the number

    int64_t replaced = rtGadgetCreateButton(7, 0, 0, 10, 10, "new seven");
    EXPECT_NE(replaced, g);
    EXPECT_FALSE(rtGadgetIsValid(g));
    EXPECT_EQ(rtGadgetGetText(7), "new seven");
    EXPECT_EQ(rtGadgetByName("seven"), 0);
}

TEST_F(GadgetTest, FocusAndFonts) {
    int64_t a = rtGadgetCreateString(-1, 10, 10, 100, 22, "");
    int64_t b = rtGadgetCreateString(-1, 10, 40, 100, 22, "");
    rtWindowActivate(window);
    ASSERT_TRUE(drawn(window));
    rtGadgetFocus(b);
    EXPECT_EQ(rtGadgetFocused(window), b);
    rtGadgetFocus(a);
    EXPECT_EQ(rtGadgetFocused(), a);

    EXPECT_EQ(rtFontResolveFamily("Arial"), "Liberation Sans");
    EXPECT_FALSE(rtFontResolveFamily("Lucida Grande").empty());
    int64_t font = rtFontLoad(-1, "Lucida Grande", 11, kFontBold);
    ASSERT_NE(font, 0);
    EXPECT_EQ(rtFontSize(font), 11);
    EXPECT_EQ(rtFontStyle(font), kFontBold);
    EXPECT_EQ(rtFontLoad(-1, "", 11), 0);
    rtGadgetSetDefaultFont(font);
    int64_t label = rtGadgetCreateText(-1, 10, 80, 200, 20, "in the default font");
    rtGadgetSetDefaultFont(0);
    EXPECT_TRUE(rtGadgetIsValid(label));
}

TEST_F(GadgetTest, DropsOfFilesArriveOnlyWhereEnabled) {
    int64_t list = named(rtGadgetCreateListIcon(-1, 10, 10, 300, 100, "File", 200), "list");
    named(rtGadgetCreateString(-1, 10, 120, 100, 22, ""), "field");
    EXPECT_FALSE(rtTestDropFiles("list", {"/tmp/a"}));
    rtDropEnable(list, kDropFiles);
    ASSERT_TRUE(rtTestDropFiles("list", {"/tmp/a b.txt", "/tmp/c"}));
    kvtest::SeenEvent drop = waitFor(kEventGadgetDrop);
    EXPECT_EQ(drop.object, list);
    EXPECT_EQ(drop.files, "/tmp/a b.txt\n/tmp/c");
    EXPECT_FALSE(rtTestDropFiles("field", {"/tmp/a"}));

    rtWindowDisableInput(window, 1);
    EXPECT_FALSE(rtTestDropFiles("list", {"/tmp/a"}));
}

TEST_F(GadgetTest, ScreenshotOfEveryKindIsAPngOfTheWindowSize) {
    rtWindowSetColor(window, rtColorRgb(255, 255, 255));
    int64_t caption = rtGadgetCreateText(-1, 10, 10, 300, 20, "Attachments:");
    rtGadgetSetColor(caption, kColorBack, rtColorRgb(24, 116, 205));
    rtGadgetSetColor(caption, kColorFront, rtColorRgb(255, 255, 255));
    rtGadgetCreateString(-1, 10, 40, 200, 22, "someone@example.com");
    rtGadgetCreateString(-1, 220, 40, 120, 22, "secret", kStringPassword);
    rtGadgetCreateButton(-1, 350, 38, 100, 25, "Send");
    int64_t check = rtGadgetCreateCheckBox(-1, 10, 70, 150, 20, "Use TLS");
    rtGadgetSetState(check, 1);
    rtGadgetCreateOption(-1, 170, 70, 100, 20, "None");
    int64_t option = rtGadgetCreateOption(-1, 270, 70, 100, 20, "Password");
    rtGadgetSetState(option, 1);
    int64_t combo = rtGadgetCreateComboBox(-1, 380, 68, 120, 27);
    rtGadgetAddItem(combo, -1, "3 days");
    rtGadgetSetState(combo, 0);
    int64_t bar = rtGadgetCreateProgressBar(-1, 10, 100, 300, 20);
    rtGadgetSetState(bar, 60);
    int64_t list = rtGadgetCreateListIcon(-1, 10, 130, 400, 90, "File name", 280);
    rtGadgetAddColumn(list, 1, "Size", 90);
    rtGadgetAddItem(list, -1, "invoice.pdf\n2 KB");
    rtGadgetAddItem(list, -1, "enforced.pdf\n10 KB");
    rtGadgetSetItemColor(list, 1, kColorFront, rtColorRgb(0, 0, 200));
    int64_t editor = rtGadgetCreateEditor(-1, 420, 130, 200, 90, kEditorWordWrap);
    rtGadgetSetText(editor, "A help text that wraps at the width of the editor view.");
    int64_t panel = rtGadgetCreatePanel(-1, 10, 230, 300, 120);
    rtGadgetAddItem(panel, -1, "kessvo");
    rtGadgetCreateText(-1, 10, 10, 200, 20, "on the first tab");
    rtGadgetAddItem(panel, -1, "Program");
    rtGadgetListClose();
    rtGadgetCreateHyperLink(-1, 320, 240, 200, 20, "Go to the provider", rtColorRgb(0, 0, 200));
    int64_t picture = rtImageCreateFilled(-1, 48, 48, rtColorRgba(230, 120, 0, 255));
    rtGadgetCreateImage(-1, 320, 270, 48, 48, picture, kImageBorder);
    int64_t canvas = rtGadgetCreateCanvas(-1, 380, 270, 120, 48);
    ASSERT_TRUE(rtPaintStart(rtCanvasDrawTarget(canvas)));
    rtPaintSetMode(kPaintGradient);
    rtPaintGradientColors(rtColorRgb(24, 116, 205), rtColorRgb(120, 180, 240));
    rtPaintLinearGradient(0, 0, 0, 48);
    rtPaintRoundRect(0, 0, 120, 48, 6, 6, 0);
    rtPaintSetMode(kPaintTransparent);
    rtPaintText(30, 14, "Reply", rtColorRgb(255, 255, 255));
    rtPaintStop();
    settleUntil([&] {
        int64_t shot = rtTestScreenshotImage(window);
        bool drawn = (rtImagePixel(shot, 340, 290) & 0xFFFFFF) == rtColorRgb(230, 120, 0);
        rtImageFree(shot);
        return drawn;
    });

    kvtest::TempDir dir;
    ASSERT_EQ(rtTestScreenshot(window, dir.file("all.png")), 0);
    if (const char* keep = std::getenv("KV_GUI_SCREENSHOT_DIR"))
        rtTestScreenshot(window, std::string(keep) + "/all_gadgets.png");
    std::string png = kvtest::readFile(dir.file("all.png"));
    ASSERT_GT(png.size(), 1000u);
    int64_t shot = rtImageFromMemory(-1, png);
    ASSERT_NE(shot, 0);
    EXPECT_EQ(rtImagePixelWidth(shot), 640);
    EXPECT_EQ(rtImagePixelHeight(shot), 480);
    EXPECT_EQ(rtImagePixel(shot, 300, 12) & 0xFFFFFF, rtColorRgb(24, 116, 205));    // label back
    EXPECT_EQ(rtImagePixel(shot, 630, 470) & 0xFFFFFF, rtColorRgb(255, 255, 255));  // window
    EXPECT_EQ(rtImagePixel(shot, 340, 290) & 0xFFFFFF, rtColorRgb(230, 120, 0));    // image
    rtImageFree(shot);
    rtImageFree(picture);
    EXPECT_EQ(rtTestScreenshot(-1, dir.file("none.png")), 77);
}

}  // namespace
