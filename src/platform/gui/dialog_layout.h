// Placement of a dialog definition's boxes and controls: the smallest size each part needs and
// the rectangle each gets in a window of a given size. Pure arithmetic over the checked tree of
// dialog_definition.h, so it runs without a display.
#pragma once

#include <utility>
#include <vector>

#include "platform/gui/dialog_definition.h"

namespace rt {

struct DialogRect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const DialogRect& o) const {
        return x == o.x && y == o.y && w == o.w && h == o.h;
    }
};

// One part of the layout, built from a DialogNode. Controls and spacers are leaves; the caller
// sets a leaf's `needW`/`needH` to what its content needs (0 for a spacer) before measuring.
struct DialogLayoutNode {
    enum Kind { Leaf, VBox, HBox, Grid, Fixed } kind = Leaf;
    const DialogNode* node = nullptr;
    int minW = 0, minH = 0;    // from the definition's width and height
    int needW = 0, needH = 0;  // what the content needs (leaves)
    int colspan = 1;
    int atX = 0, atY = 0;  // the place inside a fixed box
    int spacing = 5;       // boxes; grid columns
    int rowSpacing = 5;
    int columns = 1;
    // Expansion: -1 every child (column) takes a share, -2 none, -3 equal sizes, N >= 0 only the
    // N-th (0-based).
    int expand = -1;
    int rowExpand = -2;
    std::vector<DialogLayoutNode> children;

    // Results.
    int sizeW = 0, sizeH = 0;  // the smallest size (after measure)
    DialogRect rect;           // after arrange
    // Grids: column widths and row heights, and each child's row and column.
    std::vector<int> colW, rowH;
    std::vector<int> cellRow, cellCol;
};

enum : int { kDialogExpandAll = -1, kDialogExpandNone = -2, kDialogExpandEqual = -3 };

// Builds the layout tree of a window's or a tab page's content (its one child). A panel is one
// leaf: each of its pages is a tree of its own. The definition must have passed rtDialogParse.
DialogLayoutNode rtDialogLayoutTree(const DialogNode& window);

// Computes sizeW/sizeH of every node, bottom up.
void rtDialogLayoutMeasure(DialogLayoutNode& root);

// Places every node inside `area` (at least the measured size in each direction; more is shared
// out as the expansion attributes say).
void rtDialogLayoutArrange(DialogLayoutNode& root, const DialogRect& area);

// The labels of a window's fields, as a reader of the window pairs them: a field (a text field,
// combo box, editor, list, web view or progress bar, or a check box or option without a caption)
// is named by the nearest <text> with a text on its row to its left, else by the nearest <text>,
// option or check box just above it. The pairs are (field, label), in document order of the
// fields; the pages of panels are read each on its own. The definition must have passed
// rtDialogParse.
std::vector<std::pair<const DialogNode*, const DialogNode*>> rtDialogFieldLabels(
    const DialogNode& window);

// Calls `visit` for every leaf, in document order.
template <class Visit>
void rtDialogLayoutLeaves(DialogLayoutNode& node, Visit&& visit) {
    if (node.kind == DialogLayoutNode::Leaf) {
        visit(node);
        return;
    }
    for (DialogLayoutNode& child : node.children) rtDialogLayoutLeaves(child, visit);
}

}  // namespace rt
