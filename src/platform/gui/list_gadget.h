// Column and cell operations of multi-column lists (rtGadgetCreateListIcon).
//
// Rows are added with rtGadgetAddItem(list, position, "cell0\ncell1\n..."); rtGadgetGetState is
// the current row (-1 none) and rtGadgetGetItemState tells whether a row is selected. A left
// click raises kEventLeftClick, a double click kEventLeftDoubleClick, a right click
// kEventRightClick, and so do Shift+F10 and the Menu key (a row's menu asked by key: shown with
// rtMenuShowPopup given the list, it opens at the current row); Delete on selected rows raises
// kEventDeleteKey.
#pragma once

#include <cstdint>
#include <string>

namespace rt {

// Attributes of rtGadgetSetCellAttribute / rtGadgetGetCellAttribute.
enum : int { kListColumnWidth = 1 };

// Inserts a column at `position` (-1 or past the end appends).
void rtGadgetAddColumn(int64_t list, int position, const std::string& title, int width);
// Removes the column and its cells.
void rtGadgetRemoveColumn(int64_t list, int column);
int rtGadgetColumnCount(int64_t list);
std::string rtGadgetGetColumnTitle(int64_t list, int column);

// A hidden column keeps its cells but is not shown.
void rtListColumnHide(int64_t list, int column, int hide);
bool rtListColumnHidden(int64_t list, int column);

std::string rtGadgetGetCellText(int64_t list, int row, int column);
void rtGadgetSetCellText(int64_t list, int row, int column, const std::string& text);

// kListColumnWidth of `column` (row ignored).
void rtGadgetSetCellAttribute(int64_t list, int row, int attribute, int value, int column);
int rtGadgetGetCellAttribute(int64_t list, int row, int attribute, int column);

// Colour of a row (column -1: every cell of it), kColorFront or kColorBack, 0xAABBGGRR.
void rtGadgetSetItemColor(int64_t list, int row, int kind, uint32_t colour, int column = -1);
// The colour set for the row, -1 when none.
int64_t rtGadgetGetItemColor(int64_t list, int row, int kind, int column = -1);

}  // namespace rt
