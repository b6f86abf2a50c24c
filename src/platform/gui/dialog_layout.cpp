// Box arithmetic of the dialog engine.
#include "platform/gui/dialog_layout.h"

#include <algorithm>
#include <cstdlib>

namespace rt {

namespace {

// For sizes, gaps and counts: an absent attribute and "auto" both give the fallback, and a
// negative number becomes 0.
int number(const DialogNode& node, const char* name, int fallback) {
    const std::string* v = node.attribute(name);
    if (!v) return fallback;
    int64_t value = 0;
    if (!rtDialogNumber(*v, &value)) return fallback;  // "auto"
    return int(std::clamp<int64_t>(value, 0, 100000));
}

// x and y inside a fixed box may lie left of or above its corner.
int signedNumber(const DialogNode& node, const char* name) {
    const std::string* v = node.attribute(name);
    int64_t value = 0;
    if (!v || !rtDialogNumber(*v, &value)) return 0;
    return int(std::clamp<int64_t>(value, -100000, 100000));
}

// Turns the text into a single int: a zero-based position for "item:N", or one of the
// kDialogExpand constants. share() tells them apart by sign, so those constants have to be
// negative.
int expansion(const DialogNode& node, const char* name, int fallback) {
    const std::string* v = node.attribute(name);
    if (!v) return fallback;
    std::string t = *v;
    t.erase(0, t.find_first_not_of(" \t"));
    if (t.compare(0, 3, "yes") == 0) return kDialogExpandAll;
    if (t.compare(0, 2, "no") == 0) return kDialogExpandNone;
    if (t.compare(0, 5, "equal") == 0) return kDialogExpandEqual;
    // "item:1" becomes position 0.
    if (t.compare(0, 5, "item:") == 0) return std::max(0, std::atoi(t.c_str() + 5) - 1);
    return fallback;
}

// Shares `extra` pixels out over `sizes` as `mode` says.
void share(std::vector<int>& sizes, int extra, int mode) {
    // Without a surplus the sizes stay as they are; nothing is made smaller to fit.
    if (sizes.empty() || extra <= 0) return;
    int n = int(sizes.size());
    if (mode == kDialogExpandNone) return;
    if (mode >= 0) {
        // A position beyond the end goes to the last entry.
        sizes[std::min(mode, n - 1)] += extra;
        return;
    }
    if (mode == kDialogExpandEqual) {
        // Levels the sizes as well as sharing the surplus: 10 and 20 with 7 extra make 37, so 18
        // each and the odd pixel goes to the last, 18 and 19.
        int total = extra;
        for (int s : sizes) total += s;
        int each = total / n, rest = total % n;
        for (int i = 0; i < n; ++i) sizes[i] = each + (i >= n - rest ? 1 : 0);
        return;
    }
    // Adds equal shares on top of the differing sizes, the remainder to the last ones: 7 over
    // three entries adds 2, 2, 3. No pixel is lost to rounding, so the box is filled exactly.
    int each = extra / n, rest = extra % n;
    for (int i = 0; i < n; ++i) sizes[i] += each + (i >= n - rest ? 1 : 0);
}

int spanWidth(const std::vector<int>& widths, int first, int span, int spacing) {
    // Only the gaps between the spanned entries count, one fewer than the entries. measureGrid
    // also uses this for the full width and, with row heights, the full height.
    int w = spacing * (span - 1);
    for (int c = first; c < first + span; ++c) w += widths[c];
    return w;
}

// Places the children in cells, sizes columns from the children of one column, then widens them
// for spanning ones. The cells, column widths and row heights stay in the node for
// rtDialogLayoutArrange.
void measureGrid(DialogLayoutNode& g) {
    int columns = std::max(1, g.columns);
    // Cleared so that measuring can be repeated. Both lists run parallel to `children`.
    g.cellRow.clear();
    g.cellCol.clear();
    int row = -1, used = columns;
    for (DialogLayoutNode& child : g.children) {
        // Written back, because arranging uses the span again and must not reach past the last
        // column.
        child.colspan = std::clamp(child.colspan, 1, columns);
        if (used + child.colspan > columns) {
            ++row;
            used = 0;
        }
        g.cellRow.push_back(row);
        g.cellCol.push_back(used);
        used += child.colspan;
    }
    g.colW.assign(columns, 0);
    // A grid without children still has row -1 here and so gets no rows.
    g.rowH.assign(row + 1, 0);
    for (size_t i = 0; i < g.children.size(); ++i) {
        const DialogLayoutNode& child = g.children[i];
        g.rowH[g.cellRow[i]] = std::max(g.rowH[g.cellRow[i]], child.sizeH);
        if (child.colspan == 1) g.colW[g.cellCol[i]] = std::max(g.colW[g.cellCol[i]], child.sizeW);
    }
    // A child spanning columns widens them when they are too narrow for it together.
    for (size_t i = 0; i < g.children.size(); ++i) {
        const DialogLayoutNode& child = g.children[i];
        if (child.colspan == 1) continue;
        int first = g.cellCol[i];
        // The gaps inside the span count as room. Columns of 30 and 20 with a gap of 5 offer 55,
        // so a child of 75 lacks 20.
        int missing = child.sizeW - spanWidth(g.colW, first, child.colspan, g.spacing);
        if (missing <= 0) continue;
        std::vector<int> part(g.colW.begin() + first, g.colW.begin() + first + child.colspan);
        // The widening follows colexpand, but a position must be turned from one in the grid into
        // one in the span: for column 2 and a span starting at 1, it is 1. If the column lies
        // outside the span, or none expands, the last spanned column takes it.
        int mode = g.expand;
        if (mode >= 0)
            mode =
                (mode >= first && mode < first + child.colspan) ? mode - first : child.colspan - 1;
        if (mode == kDialogExpandNone) mode = child.colspan - 1;
        share(part, missing, mode);
        std::copy(part.begin(), part.end(), g.colW.begin() + first);
    }
    if (g.expand == kDialogExpandEqual) {
        int widest = *std::max_element(g.colW.begin(), g.colW.end());
        std::fill(g.colW.begin(), g.colW.end(), widest);
    }
    // Unlike the columns, of which there is at least one, the rows may be empty, and max_element
    // would then return an end that can't be read.
    if (g.rowExpand == kDialogExpandEqual && !g.rowH.empty()) {
        int tallest = *std::max_element(g.rowH.begin(), g.rowH.end());
        std::fill(g.rowH.begin(), g.rowH.end(), tallest);
    }
    g.sizeW = spanWidth(g.colW, 0, columns, g.spacing);
    g.sizeH = g.rowH.empty() ? 0 : spanWidth(g.rowH, 0, int(g.rowH.size()), g.rowSpacing);
}

}  // namespace

// Each layout node keeps a pointer to its definition node, so the definition must outlive the
// tree. Children keep their order, which "item:N" positions rely on.
DialogLayoutNode rtDialogLayoutTree(const DialogNode& node) {
    DialogLayoutNode out;
    out.node = &node;
    out.colspan = std::max(1, number(node, "colspan", 1));
    out.atX = signedNumber(node, "x");
    out.atY = signedNumber(node, "y");
    if (node.element == "window" || node.element == "tab") {
        // A window or tab has no layout node of its own: its single child takes its place as the
        // root.
        if (!node.children.empty()) return rtDialogLayoutTree(node.children.front());
        return out;
    }
    if (node.element == "vbox" || node.element == "hbox") {
        out.kind = node.element == "vbox" ? DialogLayoutNode::VBox : DialogLayoutNode::HBox;
        out.spacing = number(node, "spacing", 5);
        out.expand = expansion(node, "expand", kDialogExpandAll);
    } else if (node.element == "fixed") {
        out.kind = DialogLayoutNode::Fixed;
    } else if (node.element == "gridbox") {
        out.kind = DialogLayoutNode::Grid;
        out.columns = std::max(1, number(node, "columns", 1));
        out.spacing = number(node, "colspacing", 5);
        out.rowSpacing = number(node, "rowspacing", 5);
        out.expand = expansion(node, "colexpand", kDialogExpandAll);
        out.rowExpand = expansion(node, "rowexpand", kDialogExpandNone);
    } else {
        // Controls, spacers and panels end here. A panel's tabs are not entered, since each page
        // is laid out from its own corner. Sizes given as "auto" or not at all count as 0, leaving
        // the size to the control's need.
        out.minW = number(node, "width", 0);
        out.minH = number(node, "height", 0);
        return out;
    }
    for (const DialogNode& child : node.children) out.children.push_back(rtDialogLayoutTree(child));
    return out;
}

void rtDialogLayoutMeasure(DialogLayoutNode& n) {
    // Children first: every case below computes its size from theirs.
    for (DialogLayoutNode& child : n.children) rtDialogLayoutMeasure(child);
    switch (n.kind) {
        case DialogLayoutNode::Leaf:
            // The definition's size is a minimum, so the larger of it and the control's need
            // counts.
            n.sizeW = std::max(n.minW, n.needW);
            n.sizeH = std::max(n.minH, n.needH);
            return;
        case DialogLayoutNode::Grid:
            measureGrid(n);
            return;
        case DialogLayoutNode::Fixed:
            n.sizeW = n.sizeH = 0;
            for (const DialogLayoutNode& child : n.children) {
                // Reaches from the box's corner to the farthest edge. A child at -20 with width 50
                // counts as 30.
                n.sizeW = std::max(n.sizeW, child.atX + child.sizeW);
                n.sizeH = std::max(n.sizeH, child.atY + child.sizeH);
            }
            return;
        case DialogLayoutNode::VBox:
        case DialogLayoutNode::HBox: {
            bool vertical = n.kind == DialogLayoutNode::VBox;
            int along = 0, across = 0, largest = 0;
            for (const DialogLayoutNode& child : n.children) {
                int a = vertical ? child.sizeH : child.sizeW;
                along += a;
                largest = std::max(largest, a);
                across = std::max(across, vertical ? child.sizeW : child.sizeH);
            }
            int count = int(n.children.size());
            // Equal shares must suit the largest child. For 20, 30 and 25 with gaps of 5 the plain
            // sum is 85, the equal one 3 * 30 + 10 = 100.
            if (n.expand == kDialogExpandEqual) along = largest * count;
            if (count > 1) along += n.spacing * (count - 1);
            n.sizeW = vertical ? across : along;
            n.sizeH = vertical ? along : across;
            return;
        }
    }
}

// Works from the top down and needs a measured tree, as it reads the sizes and grid cells that
// rtDialogLayoutMeasure left.
void rtDialogLayoutArrange(DialogLayoutNode& n, const DialogRect& given) {
    DialogRect area = given;
    // A place that is too small is enlarged to the measured size, so content may reach beyond
    // `given` but isn't squeezed.
    area.w = std::max(area.w, n.sizeW);
    area.h = std::max(area.h, n.sizeH);
    n.rect = area;
    switch (n.kind) {
        case DialogLayoutNode::Leaf:
            return;
        case DialogLayoutNode::Fixed:
            // The children keep their size: the place is what the definition promises.
            for (DialogLayoutNode& child : n.children)
                rtDialogLayoutArrange(
                    child, {area.x + child.atX, area.y + child.atY, child.sizeW, child.sizeH});
            return;
        case DialogLayoutNode::VBox:
        case DialogLayoutNode::HBox: {
            bool vertical = n.kind == DialogLayoutNode::VBox;
            std::vector<int> sizes;
            for (const DialogLayoutNode& child : n.children)
                sizes.push_back(vertical ? child.sizeH : child.sizeW);
            int used = n.children.size() > 1 ? n.spacing * int(n.children.size() - 1) : 0;
            for (int s : sizes) used += s;
            // What remains after the children and gaps is shared along the box; across it, each
            // child gets the full extent.
            share(sizes, (vertical ? area.h : area.w) - used, n.expand);
            int pos = vertical ? area.y : area.x;
            for (size_t i = 0; i < n.children.size(); ++i) {
                DialogRect r = vertical ? DialogRect{area.x, pos, area.w, sizes[i]}
                                        : DialogRect{pos, area.y, sizes[i], area.h};
                rtDialogLayoutArrange(n.children[i], r);
                pos += sizes[i] + n.spacing;
            }
            return;
        }
        case DialogLayoutNode::Grid: {
            // Copies, so that the measured values remain and the tree can be arranged again for
            // another size.
            std::vector<int> widths = n.colW, heights = n.rowH;
            share(widths, area.w - n.sizeW, n.expand);
            share(heights, area.h - n.sizeH, n.rowExpand);
            std::vector<int> colX(widths.size()), rowY(heights.size());
            // The step adds the width of the current column before moving on to the next, so x is
            // the left edge of each column in turn.
            for (size_t c = 0, x = area.x; c < widths.size(); x += widths[c] + n.spacing, ++c)
                colX[c] = int(x);
            for (size_t r = 0, y = area.y; r < heights.size(); y += heights[r] + n.rowSpacing, ++r)
                rowY[r] = int(y);
            for (size_t i = 0; i < n.children.size(); ++i) {
                int row = n.cellRow[i], col = n.cellCol[i];
                DialogLayoutNode& child = n.children[i];
                rtDialogLayoutArrange(
                    child, {colX[col], rowY[row], spanWidth(widths, col, child.colspan, n.spacing),
                            heights[row]});
            }
            return;
        }
    }
}

namespace {

// How far a label may stand from its field, in layout units: beside it, a column's gap; above
// it, a row's.
constexpr int kLabelGapBeside = 40;
// Smaller than the gap beside, so that a text further up isn't taken for a label.
constexpr int kLabelGapAbove = 12;
// How far a label may reach into its field and still count as standing before it.
constexpr int kLabelOverlap = 4;
// Every control's size where the definition gives none, so that the boxes keep their order.
constexpr int kNominalSize = 10;

bool isField(const DialogNode& node) {
    static const char* const fields[] = {"string",   "combobox", "editor",
                                         "listicon", "web",      "progressbar"};
    for (const char* f : fields)
        if (node.element == f) return true;
    // A checkbox or option without a caption needs a label from elsewhere; with one it names
    // itself.
    return (node.element == "checkbox" || node.element == "option") && node.text("text").empty();
}

bool namesBeside(const DialogNode& node) {
    return node.element == "text" && !node.text("text").empty();
}

// Captioned options and checkboxes can name a field under them but not one to their right. No
// element is both a field and a name, so pairPage need not keep a field from being paired with
// itself.
bool namesBelow(const DialogNode& node) {
    return namesBeside(node) ||
           ((node.element == "option" || node.element == "checkbox") && !node.text("text").empty());
}

// Lays a page out with nominal sizes, then looks for each field's nearest label by position. This
// needs no real controls, since only order and closeness count.
void pairPage(const DialogNode& page,
              std::vector<std::pair<const DialogNode*, const DialogNode*>>& pairs) {
    DialogLayoutNode tree = rtDialogLayoutTree(page);
    std::vector<DialogLayoutNode*> leaves;
    rtDialogLayoutLeaves(tree, [&](DialogLayoutNode& leaf) {
        // A spacer isn't given the nominal size, so that it doesn't push a label away from its
        // field.
        if (leaf.node->element != "empty") leaf.needW = leaf.needH = kNominalSize;
        // These pointers lead into `tree`, which must not change its children from here on. The
        // pairs hold pointers into the definition instead and outlive it.
        leaves.push_back(&leaf);
    });
    rtDialogLayoutMeasure(tree);
    rtDialogLayoutArrange(tree, {0, 0, tree.sizeW, tree.sizeH});
    for (const DialogLayoutNode* field : leaves) {
        if (field->node->element == "panel") {
            // Every tab page has coordinates of its own, so its fields are matched only with
            // labels on the same page.
            for (const DialogNode& tab : field->node->children) pairPage(tab, pairs);
            continue;
        }
        if (!isField(*field->node)) continue;
        const DialogRect& f = field->rect;
        const DialogNode* beside = nullptr;
        const DialogNode* above = nullptr;
        int besideRight = 0, aboveBottom = 0;
        for (const DialogLayoutNode* other : leaves) {
            const DialogRect& l = other->rect;
            const int right = l.x + l.w, bottom = l.y + l.h;
            // Edges that merely touch don't count as meeting.
            const bool rowsMeet = l.y < f.y + f.h && bottom > f.y;
            const bool columnsMeet = l.x < f.x + f.w && right > f.x;
            // For a field at x = 100 the label's right edge may lie from 60 to 104. Of several the
            // one reaching farthest right wins, and on a tie the one found first.
            if (namesBeside(*other->node) && rowsMeet && right <= f.x + kLabelOverlap &&
                f.x - right <= kLabelGapBeside && (!beside || right > besideRight)) {
                beside = other->node;
                besideRight = right;
            }
            // The same test turned by a quarter: for a field at y = 50 the bottom edge may lie
            // from 38 to 54, and the lowest one wins.
            if (namesBelow(*other->node) && columnsMeet && bottom <= f.y + kLabelOverlap &&
                f.y - bottom <= kLabelGapAbove && (!above || bottom > aboveBottom)) {
                above = other->node;
                aboveBottom = bottom;
            }
        }
        // A label beside the field goes before one above it. A field with neither gets no pair,
        // and one label may serve several fields.
        if (beside || above) pairs.emplace_back(field->node, beside ? beside : above);
    }
}

}  // namespace

// Each pair is a field and its label, both pointing into `window`, which must outlive the result.
std::vector<std::pair<const DialogNode*, const DialogNode*>> rtDialogFieldLabels(
    const DialogNode& window) {
    std::vector<std::pair<const DialogNode*, const DialogNode*>> pairs;
    pairPage(window, pairs);
    return pairs;
}

}  // namespace rt
