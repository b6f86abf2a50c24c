// Multi-column lists: columns, rows, cells, colours, hidden columns, selection and clicks.
#include <algorithm>

#include "gui_fixture.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/list_gadget.h"
#include "platform/gui/menus.h"
#include "platform/gui/test_hooks.h"
#include "platform/gui/windows.h"

using namespace rt;

namespace {

// Drives one multi-select list through direct calls and through simulated mouse and key input, and
// compares what it then holds and which events it raised. Every test gets a new window with three
// rows and three columns, the last one hidden. Input goes in through the test hooks, which find
// the list by its name, and comes out through drain() and subTypesOf(), which keep only this
// list's events. A test drains the queue after each input, so that left-over events do not count
// towards the next check.
class ListTest : public kvtest::GuiTest {
  protected:
    // A skip in the base SetUp only leaves that function, so IsSkipped() has to be asked before a
    // window is opened. The list's create call names no window, which is why the window comes
    // first. Waiting for the drawing at the end means the rows are laid out before a test clicks
    // on them.
    void SetUp() override {
        GuiTest::SetUp();
        if (IsSkipped()) return;
        window = rtWindowOpen(-1, 20, 20, 600, 300, "list",
                              kWindowSystemMenu | kWindowTitleBar | kWindowSizeGadget);
        list = rtGadgetCreateListIcon(-1, 10, 10, 575, 200, "", 100, kListMultiSelect);
        rtGadgetSetName(list, "list");
        // As the reading window builds its list: drop the first column, add three, hide the ID.
        rtGadgetRemoveColumn(list, 0);
        rtGadgetAddColumn(list, 0, "File name", 403);
        rtGadgetAddColumn(list, 1, "Size", 127);
        rtGadgetAddColumn(list, 2, "ID", 0);
        rtListColumnHide(list, 2, 1);
        // A newline separates the cells of a row, in column order: "a.pdf" goes to column 0, "2
        // KB" to column 1 and "0" to the hidden column 2.
        rtGadgetAddItem(list, -1, "a.pdf\n2 KB\n0");
        rtGadgetAddItem(list, -1, "b.txt\n12 B\n1");
        rtGadgetAddItem(list, -1, "c.doc\n1.5 MB\n2");
        ASSERT_TRUE(drawn(window));
    }
    int64_t window = 0, list = 0;
};

TEST_F(ListTest, ColumnsRowsAndCells) {
    EXPECT_EQ(rtGadgetColumnCount(list), 3);
    EXPECT_EQ(rtGadgetGetColumnTitle(list, 0), "File name");
    EXPECT_TRUE(rtListColumnHidden(list, 2));
    EXPECT_EQ(rtGadgetItemCount(list), 3);
    EXPECT_EQ(rtGadgetGetCellText(list, 1, 0), "b.txt");
    EXPECT_EQ(rtGadgetGetCellText(list, 2, 2), "2");  // the hidden column keeps its cells
    EXPECT_EQ(rtGadgetGetItemText(list, 2, 1), "1.5 MB");
    // Rows run from 0 to 2 and columns from 0 to 2, so row 3 and column 5 are both out of range
    // and read as empty text.
    EXPECT_EQ(rtGadgetGetCellText(list, 3, 0), "");
    EXPECT_EQ(rtGadgetGetCellText(list, 0, 5), "");

    rtGadgetSetCellAttribute(list, 0, kListColumnWidth, 300, 0);
    EXPECT_EQ(rtGadgetGetCellAttribute(list, 0, kListColumnWidth, 0), 300);

    // Insert in the middle, remove a row: the others keep their order.
    rtGadgetAddItem(list, 1, "new\n1 B\n9");
    // The rows are now a.pdf, new, b.txt, c.doc; removing row 0 moves each of the others up by
    // one.
    EXPECT_EQ(rtGadgetGetCellText(list, 1, 0), "new");
    rtGadgetRemoveItem(list, 0);
    EXPECT_EQ(rtGadgetGetCellText(list, 0, 0), "new");
    EXPECT_EQ(rtGadgetGetCellText(list, 1, 0), "b.txt");
    EXPECT_EQ(rtGadgetGetCellText(list, 2, 0), "c.doc");

    // Removing a column takes its cells; adding one gives empty cells.
    rtGadgetRemoveColumn(list, 1);
    // With "Size" gone, the ID column moves from index 2 to 1, so b.txt shows its "1" there. The
    // column added next at -1 goes to the end, as index 2.
    EXPECT_EQ(rtGadgetGetCellText(list, 1, 1), "1");
    rtGadgetAddColumn(list, -1, "Extra", 50);
    EXPECT_EQ(rtGadgetGetCellText(list, 1, 2), "");
    rtGadgetSetCellText(list, 1, 2, "x");
    EXPECT_EQ(rtGadgetGetCellText(list, 1, 2), "x");

    rtGadgetClearItems(list);
    EXPECT_EQ(rtGadgetItemCount(list), 0);
    EXPECT_EQ(rtGadgetGetState(list), -1);
}

TEST_F(ListTest, RowColours) {
    // Without a column argument the colour applies to the whole row, as the reads of columns 0 and
    // 1 show; with one, as for row 2 below, it stays in that column. A cell without a colour of
    // its own reads as -1.
    rtGadgetSetItemColor(list, 1, kColorFront, rtColorRgb(0, 0, 200));
    EXPECT_EQ(rtGadgetGetItemColor(list, 1, kColorFront, 0), rtColorRgb(0, 0, 200));
    EXPECT_EQ(rtGadgetGetItemColor(list, 1, kColorFront, 1), rtColorRgb(0, 0, 200));
    EXPECT_EQ(rtGadgetGetItemColor(list, 0, kColorFront, 0), -1);
    rtGadgetSetItemColor(list, 2, kColorBack, rtColorRgb(255, 255, 0), 1);
    EXPECT_EQ(rtGadgetGetItemColor(list, 2, kColorBack, 1), rtColorRgb(255, 255, 0));
    EXPECT_EQ(rtGadgetGetItemColor(list, 2, kColorBack, 0), -1);
    // The colour survives a rebuild of the columns.
    rtGadgetAddColumn(list, -1, "More", 20);
    EXPECT_EQ(rtGadgetGetItemColor(list, 1, kColorFront, 0), rtColorRgb(0, 0, 200));
}

TEST_F(ListTest, ClicksSelectRowsAndRaiseEvents) {
    EXPECT_EQ(rtGadgetGetState(list), -1);
    ASSERT_TRUE(rtTestClickRow("list", 1));
    std::vector<kvtest::SeenEvent> events = drain();
    // The whole vector is compared, so one click must raise exactly one event, with no second one
    // for the changed selection.
    EXPECT_EQ(subTypesOf(events, list), std::vector<int>{kEventLeftClick});
    EXPECT_EQ(rtGadgetGetState(list), 1);
    EXPECT_EQ(rtGadgetGetItemState(list, 1), 1);
    EXPECT_EQ(rtGadgetGetItemState(list, 0), 0);
    EXPECT_EQ(rtGadgetGetText(list), "b.txt");

    // The last argument makes the click add to the selection: row 1 stays selected beside row 2.
    // This relies on the list having been created with kListMultiSelect.
    ASSERT_TRUE(rtTestClickRow("list", 2, true));
    drain();
    EXPECT_EQ(rtGadgetGetItemState(list, 1), 1);
    EXPECT_EQ(rtGadgetGetItemState(list, 2), 1);

    ASSERT_TRUE(rtTestDoubleClick("list", 0));
    std::vector<int> subs = subTypesOf(drain(), list);
    // The double click is searched for among the events, since other events of the list may come
    // with it.
    EXPECT_NE(std::find(subs.begin(), subs.end(), kEventLeftDoubleClick), subs.end());
    EXPECT_EQ(rtGadgetGetState(list), 0);

    ASSERT_TRUE(rtTestRightClick("list", 0));
    subs = subTypesOf(drain(), list);
    EXPECT_NE(std::find(subs.begin(), subs.end(), kEventRightClick), subs.end());
}

// Keys do what the mouse does: Shift+F10 and the Menu key ask for the current row's menu, as a
// right click does, and Delete on selected rows asks for their removal; without a selected row
// Delete is not the list's.
TEST_F(ListTest, KeysAskForTheRowsMenuAndTheirRemoval) {
    rtWindowActivate(window);
    rtGadgetFocus(list);
    // The keys below are sent to the window, not to the list, so the list must hold the focus
    // first; the window manager may be slow to grant it.
    ASSERT_TRUE(settleUntil([&] { return rtGadgetFocused(window) == list; }));
    // All the cases rely on row 1 being selected, and the drain keeps this click's event out of
    // the first case.
    ASSERT_TRUE(rtTestClickRow("list", 1));
    drain();
    struct Case {
        const char* what;
        int key;
        std::vector<int> raised;
    };
    // An empty list of events means the list must stay silent: 127 alone asks for removal, but the
    // same key with Control does not, and F10 needs Shift.
    const Case cases[] = {
        {"Shift+F10", kTestKeyF10 | kShortcutShift, {kEventRightClick}},
        {"the Menu key", kTestKeyMenu, {kEventRightClick}},
        {"Delete", 127, {kEventDeleteKey}},
        {"Control+Delete", 127 | kShortcutControl, {}},
        {"F10 alone", kTestKeyF10, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(rtTestKey(window, c.key));
        EXPECT_EQ(subTypesOf(drain(), list), c.raised);
        EXPECT_EQ(rtGadgetGetState(list), 1);  // the keys moved nothing
    }
    // Deselecting comes last, because the cases above need a selected row.
    rtGadgetSetState(list, -1);
    ASSERT_TRUE(rtTestKey(window, 127));
    EXPECT_TRUE(subTypesOf(drain(), list).empty());
}

TEST_F(ListTest, ProgramSelectionRaisesNoEvents) {
    rtGadgetSetState(list, 2);
    EXPECT_EQ(rtGadgetGetState(list), 2);
    // Setting one row's state leaves the others alone: row 0 joins row 2. Once row 2 is taken out
    // again, the list's state falls back to 0, the row that is left.
    rtGadgetSetItemState(list, 0, 1);
    EXPECT_EQ(rtGadgetGetItemState(list, 0), 1);
    EXPECT_EQ(rtGadgetGetItemState(list, 2), 1);
    rtGadgetSetItemState(list, 2, 0);
    EXPECT_EQ(rtGadgetGetState(list), 0);
    rtGadgetSetState(list, -1);
    EXPECT_EQ(rtGadgetGetState(list), -1);
    // Nothing was drained before this, so the one check covers all four changes made above.
    EXPECT_TRUE(subTypesOf(drain(), list).empty());
}

}  // namespace
