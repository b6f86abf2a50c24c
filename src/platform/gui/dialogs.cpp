// The dialog engine: a window per definition, its controls made with the ordinary gadgets and
// placed by the box arithmetic of dialog_layout.cpp, again whenever the window's size changes.
#include "platform/gui/dialogs.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>

#include "platform/embedded_table.h"
#include "platform/gui/dialog_layout.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/gui_internal.h"
#include "platform/gui/windows.h"

namespace kv::embedded {
// The array has no length of its own here, so the count has to go with it into each lookup and
// loop.
extern const EmbeddedFile DialogDefinitions[];
extern const std::size_t DialogDefinitions_count;
}  // namespace kv::embedded

namespace rt {

using namespace gui;

namespace {

// A wrapping label would otherwise ask for its whole text on one line.
constexpr int kLabelNaturalWidth = 420;

// State of one dialog handle. The record lives from rtDialogCreate to rtDialogFree, while
// closeWindowOf resets the window's part, so one handle can open several windows in turn. The
// nodes in `layout` and the keys of `gadgets` are addresses inside `definition`, which therefore
// has to outlive both and must not be replaced while they are in use.
struct DialogRec {
    int64_t handle = 0;
    int64_t window = 0;                      // handle of the open window, 0 when none
    std::unique_ptr<DialogNode> definition;  // the opened window's definition (owned copy)
    DialogLayoutNode layout;
    std::map<const DialogNode*, int64_t> gadgets;  // control -> gadget handle
    std::map<std::string, int64_t> names;
    int margin = 10;
    // -1 matches no real size, so a record without a placement never passes for one already laid
    // out.
    int laidW = -1, laidH = -1;  // the inner size the gadgets were placed for
    // Source id of the scheduled placement, 0 when none waits. It keeps a second one from being
    // queued and lets closeWindowOf cancel it.
    guint idle = 0;
    std::string error;
};

std::map<int64_t, std::unique_ptr<DialogRec>>& dialogTable() {
    static std::map<int64_t, std::unique_ptr<DialogRec>> table;
    return table;
}

// The table has no lock; this thread test guards it. Off the main thread the answer is the same as
// for an unknown handle, so callers need one null check for both.
DialogRec* findDialog(int64_t dialog) {
    if (!rtGuiIsMainThread()) return nullptr;
    auto it = dialogTable().find(dialog);
    return it == dialogTable().end() ? nullptr : it->second.get();
}

// Strips spaces and tabs but not line breaks. A text of nothing but blanks gives "", and past that
// test the second search is sure to find a character.
std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// The fallback serves both a missing attribute and one that does not read as a number.
int numberOr(const DialogNode& node, const char* name, int fallback) {
    const std::string* v = node.attribute(name);
    if (!v) return fallback;
    int64_t value = 0;
    return rtDialogNumber(*v, &value) ? int(value) : fallback;
}

bool isAuto(const DialogNode& node, const char* name) {
    const std::string* v = node.attribute(name);
    return v && trimmed(*v) == "auto";
}

int64_t flagsOf(const DialogNode& node) {
    int64_t flags = 0;
    const std::string* v = node.attribute("flags");
    if (v) rtDialogFlags(*v, &flags);
    return flags;
}

// A missing id is no error: it succeeds with -1. Otherwise a number is tried first, then a named
// constant, and `error` is written only when both fail.
bool resolveId(const DialogNode& node, int64_t* id, std::string* error) {
    *id = -1;
    const std::string* v = node.attribute("id");
    if (!v) return true;
    std::string text = trimmed(*v);
    if (rtDialogNumber(text, id)) return true;
    if (rtDialogConstant(text, id)) return true;
    *error =
        rtDialogErrorText("unknown identifier " + text + " of <" + node.element + ">", node.line);
    return false;
}

// The comparison is case sensitive: " yes " counts as true, "Yes" does not.
bool truthy(const DialogNode& node, const char* name) {
    std::string v = trimmed(node.text(name));
    return v == "yes" || v == "1" || v == "true";
}

// What the gadget's content needs, measured by the toolkit.
void measureLeaf(DialogLayoutNode& leaf, int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    if (!g || !g->outer) return;
    int minimum = 0, natural = 0;
    // GTK counts a widget's size request in its preferred size. Without clearing it, the size from
    // an earlier placement would act as a floor and the gadget could never measure smaller. The
    // request is put back from the record below.
    gtk_widget_set_size_request(g->outer, -1, -1);
    gtk_widget_get_preferred_width(g->outer, &minimum, &natural);
    // The cap never goes below what the toolkit insists on: natural 900 with minimum 100 becomes
    // 420, with minimum 500 it becomes 500. The height query below then counts the wrapped lines.
    if (g->kind == GadgetKind::Text && natural > kLabelNaturalWidth)
        natural = std::max(minimum, kLabelNaturalWidth);
    // The height has to fit the width the gadget will have at least. With natural 80 and a defined
    // width of 200, asking at 80 could count lines that 200 does not need. `needW` still records
    // the bare content width, since `minW` is kept apart in the leaf.
    int width = std::max(natural, leaf.minW);
    int heightMinimum = 0, heightNatural = 0;
    gtk_widget_get_preferred_height_for_width(g->outer, width, &heightMinimum, &heightNatural);
    gtk_widget_set_size_request(g->outer, g->w, g->h);
    leaf.needW = natural;
    leaf.needH = heightNatural;
}

// Fills in the leaves first, because the sizes of the boxes are computed from them bottom up. A
// leaf without a gadget, such as a spacer, keeps its need of 0. Nothing moves until place() runs.
void measureAll(DialogRec* d) {
    rtDialogLayoutLeaves(d->layout, [&](DialogLayoutNode& leaf) {
        auto it = d->gadgets.find(leaf.node);
        if (it != d->gadgets.end()) measureLeaf(leaf, it->second);
    });
    rtDialogLayoutMeasure(d->layout);
}

// Records the size before moving anything, so that allocations caused by the moves are recognised
// in onLayoutAllocate as already handled. An inner size of 400 by 300 with margin 10 leaves the
// area 10, 10, 380, 280. The tree must have been measured before.
void place(DialogRec* d, int innerW, int innerH) {
    d->laidW = innerW;
    d->laidH = innerH;
    rtDialogLayoutArrange(d->layout,
                          {d->margin, d->margin, innerW - 2 * d->margin, innerH - 2 * d->margin});
    rtDialogLayoutLeaves(d->layout, [&](DialogLayoutNode& leaf) {
        auto it = d->gadgets.find(leaf.node);
        if (it == d->gadgets.end()) return;
        rtGadgetResize(it->second, leaf.rect.x, leaf.rect.y, leaf.rect.w, leaf.rect.h);
    });
}

// Runs once per scheduling. `data` carries the dialog's handle, not its address, so a dialog freed
// in the meantime is simply not found. `idle` is zeroed at once because the source ends with this
// call, and closeWindowOf must not remove an id that is gone.
gboolean onIdlePlace(gpointer data) {
    DialogRec* d = findDialog(dataHandle(data));
    if (!d) return G_SOURCE_REMOVE;
    d->idle = 0;
    WindowRec* w = findWindow(d->window);
    if (!w) return G_SOURCE_REMOVE;
    int width = gtk_widget_get_allocated_width(w->layout);
    int height = gtk_widget_get_allocated_height(w->layout);
    // GTK reports 1 by 1 for a widget that has not been allocated yet; laying out for that would
    // squeeze the gadgets. The size is read here and not taken from the signal, so several quick
    // resizes end in one placement for the latest size.
    if (width > 1 && height > 1 && (width != d->laidW || height != d->laidH))
        place(d, width, height);
    return G_SOURCE_REMOVE;
}

// Placing gadgets inside the size allocation would resize during it; the placement follows just
// after, before the window is drawn.
void onLayoutAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    DialogRec* d = findDialog(dataHandle(data));
    if (!d || d->idle) return;
    // This comparison ends the cycle: placing gadgets can bring a new allocation of the same size,
    // which must not schedule another placement.
    if (allocation->width == d->laidW && allocation->height == d->laidH) return;
    d->idle = g_idle_add_full(G_PRIORITY_HIGH_IDLE, onIdlePlace, data, nullptr);
}

// Makes the gadget of a control at `r`; 0 with the reason in `error` when it could not be made.
int64_t makeControl(const DialogNode& node, const DialogRect& r, const std::string& text,
                    std::map<int, int64_t>& optionGroups, std::string* error) {
    // Shared by both ways of building a window: createControl passes an empty rectangle and places
    // later, fillControl passes the final one. An element that matches no branch leaves `gadget`
    // at 0 and ends in the same error as a failed creation.
    int64_t id = -1;
    if (!resolveId(node, &id, error)) return 0;
    int flags = int(flagsOf(node));
    const std::string& e = node.element;
    int64_t gadget = 0;
    GuiState& s = state();
    if (e == "text") {
        gadget = rtGadgetCreateText(id, r.x, r.y, r.w, r.h, text, flags);
    } else if (e == "string") {
        gadget = rtGadgetCreateString(id, r.x, r.y, r.w, r.h, text, flags);
    } else if (e == "button") {
        gadget = rtGadgetCreateButton(id, r.x, r.y, r.w, r.h, text, flags);
    } else if (e == "checkbox") {
        gadget = rtGadgetCreateCheckBox(id, r.x, r.y, r.w, r.h, text, flags);
    } else if (e == "combobox") {
        gadget = rtGadgetCreateComboBox(id, r.x, r.y, r.w, r.h, flags);
    } else if (e == "panel") {
        gadget = rtGadgetCreatePanel(id, r.x, r.y, r.w, r.h);
    } else if (e == "editor") {
        gadget = rtGadgetCreateEditor(id, r.x, r.y, r.w, r.h, flags);
        // The editor's creation takes no text, so it is set afterwards.
        if (gadget && !text.empty()) rtGadgetSetText(gadget, text);
    } else if (e == "progressbar") {
        gadget = rtGadgetCreateProgressBar(id, r.x, r.y, r.w, r.h, numberOr(node, "min", 0),
                                           numberOr(node, "max", 100));
    } else if (e == "image") {
        gadget = rtGadgetCreateImage(id, r.x, r.y, r.w, r.h, 0, flags);
    } else if (e == "web") {
        gadget = rtGadgetCreateWeb(id, r.x, r.y, r.w, r.h, node.text("url"));
    } else if (e == "hyperlink") {
        int64_t hover = 0;
        const std::string* colour = node.attribute("hovercolor");
        if (colour) rtDialogNumber(*colour, &hover);
        gadget = rtGadgetCreateHyperLink(id, r.x, r.y, r.w, r.h, text, uint32_t(hover), flags);
    } else if (e == "listicon") {
        gadget = rtGadgetCreateListIcon(id, r.x, r.y, r.w, r.h, text,
                                        numberOr(node, "columnwidth", r.w), flags);
    } else if (e == "canvas") {
        gadget = rtGadgetCreateCanvas(id, r.x, r.y, r.w, r.h);
    } else if (e == "option") {
        // Options of one group belong together wherever they stand; without a group, options
        // that follow each other form one.
        const std::string* groupText = node.attribute("group");
        if (groupText) {
            // `optionGroups` remembers the latest option of each group number. Its group and
            // handle are put into the shared state before creation, so the new option joins it.
            // With options of groups 1, 2, 1 the third finds the first and joins it across the
            // second. When no earlier one is found, both values are 0 and a new group starts.
            int group = numberOr(node, "group", 0);
            GadgetRec* previous = nullptr;
            auto known = optionGroups.find(group);
            if (known != optionGroups.end()) previous = s.gadgets.find(known->second);
            s.optionGroup = previous ? previous->group : 0;
            s.lastOptionHandle = previous ? previous->handle : 0;
            gadget = rtGadgetCreateOption(id, r.x, r.y, r.w, r.h, text);
            if (gadget) optionGroups[group] = gadget;
        } else {
            // The shared state is left as the previous control left it, which is what continues a
            // run of neighbouring options.
            gadget = rtGadgetCreateOption(id, r.x, r.y, r.w, r.h, text);
        }
    }
    if (!gadget) {
        *error = rtDialogErrorText("the <" + e + "> control could not be created", node.line);
        return 0;
    }
    // Any other control ends the run: option, option, text, option makes two groups. Boxes create
    // no gadget and so do not end one.
    if (e != "option") s.optionGroup = 0;
    GadgetRec* g = findGadget(gadget);
    // Callers store the record's own handle, whatever value the creation returned, so the maps
    // hold one form.
    gadget = g ? g->handle : gadget;
    if (truthy(node, "disabled")) rtGadgetDisable(gadget, 1);
    return gadget;
}

// A control without a name is left out of the map. When two controls share a name, the later one
// replaces the earlier in `names`.
void nameControl(const DialogNode& node, int64_t gadget, std::map<std::string, int64_t>& names) {
    std::string name = node.text("name");
    if (!name.empty()) {
        rtGadgetSetName(gadget, name);
        names[name] = gadget;
    }
}

// Creates with an empty rectangle, since sizes are known only after the real gadgets are measured;
// rtDialogOpen places them. `node` must belong to `d->definition`, because its address becomes the
// key by which measureAll and place find the gadget.
int64_t createControl(DialogRec* d, const DialogNode& node, std::map<int, int64_t>& optionGroups,
                      std::string* error) {
    if (node.element == "panel" || node.element == "canvasbutton") {
        *error = rtDialogErrorText(
            "a <" + node.element + "> needs a window the program fills (rtDialogFill)", node.line);
        return 0;
    }
    int64_t gadget = makeControl(node, {}, node.text("text"), optionGroups, error);
    if (!gadget) return 0;
    nameControl(node, gadget, d->names);
    if (node.attribute("tooltip")) rtGadgetSetToolTip(gadget, node.text("tooltip"));
    d->gadgets[&node] = gadget;
    return gadget;
}

// Walks depth first in document order, which the runs of ungrouped options depend on. Spacers are
// listed with the boxes so that they produce no gadget. The first failure stops the walk; gadgets
// made until then stay until the caller closes the window.
bool createControls(DialogRec* d, const DialogNode& node, std::map<int, int64_t>& optionGroups,
                    std::string* error) {
    static const char* const boxes[] = {"window", "vbox", "hbox", "gridbox", "fixed", "empty"};
    bool container = std::find_if(std::begin(boxes), std::end(boxes), [&](const char* b) {
                         return node.element == b;
                     }) != std::end(boxes);
    if (!container) return createControl(d, node, optionGroups, error) != 0;
    for (const DialogNode& child : node.children)
        if (!createControls(d, child, optionGroups, error)) return false;
    return true;
}

// Can be called with no window open. The pending placement is cancelled first, and the window is
// tested because it may have been closed by other means. The maps and the layout are emptied
// before the definition they point into is released. `error` is left alone, so a message can be
// set before or after.
void closeWindowOf(DialogRec* d) {
    if (d->idle) {
        g_source_remove(d->idle);
        d->idle = 0;
    }
    if (d->window && rtWindowIsValid(d->window)) rtWindowClose(d->window);
    d->window = 0;
    d->gadgets.clear();
    d->names.clear();
    d->layout = DialogLayoutNode{};
    d->definition.reset();
    d->laidW = d->laidH = -1;
}

// Size limits from minwidth, minheight, maxwidth and maxheight ("auto": the content's size).
void applyLimits(DialogRec* d, int contentW, int contentH) {
    const DialogNode& w = *d->definition;
    // -1 stands for no limit and is the answer for a missing attribute. "auto" gives the content's
    // size, and a negative number is raised to 0.
    auto limit = [&](const char* name, int content, int none) {
        if (!w.attribute(name)) return none;
        if (isAuto(w, name)) return content;
        return std::max(numberOr(w, name, none), 0);
    };
    int minW = std::max(limit("minwidth", contentW, -1), -1);
    int minH = std::max(limit("minheight", contentH, -1), -1);
    int maxW = limit("maxwidth", contentW, -1);
    int maxH = limit("maxheight", contentH, -1);
    // A maximum may not cut off the content or fall below the minimum: maxwidth 200 with minwidth
    // 250 and content 300 becomes 300.
    if (maxW >= 0) maxW = std::max(maxW, std::max(minW, contentW));
    if (maxH >= 0) maxH = std::max(maxH, std::max(minH, contentH));
    rtWindowSizeLimits(d->window, minW, minH, maxW, maxH);
}

// ---- filling a window the program opened ----

struct Filling {
    // Working state of one rtDialogFill call. It holds references to the caller's objects and node
    // addresses of the caller's definition, so it must not outlive the call.
    const DialogFill& fill;
    std::map<std::string, int64_t>& names;
    std::string* error;
    std::map<const DialogNode*, DialogRect> rects;
    std::map<int, int64_t> optionGroups;
    std::map<const DialogNode*, int64_t> made;
};

// Where the controls of a page (a window's content, a tab's) stand: nothing is measured, each
// part has the size its definition gives.
void placePage(Filling& f, const DialogNode& page) {
    // The tree is temporary; what remains are the rectangles, relative to the page's own corner.
    // The area equals the measured size, so there is no spare room for the expansion attributes to
    // share out.
    DialogLayoutNode tree = rtDialogLayoutTree(page);
    rtDialogLayoutMeasure(tree);
    rtDialogLayoutArrange(tree, {0, 0, tree.sizeW, tree.sizeH});
    rtDialogLayoutLeaves(tree, [&](DialogLayoutNode& leaf) { f.rects[leaf.node] = leaf.rect; });
}

// A text attribute; "@key" is the program's text of that key ("@@" a text that starts with @).
std::string fillText(const Filling& f, const DialogNode& node, const char* name) {
    // "@title" asks the program for "title", "@@home" becomes "@home", and a lone "@" stays as it
    // is. If the program supplies no text function, "@title" is kept literally.
    std::string text = node.text(name);
    if (text.size() < 2 || text[0] != '@' || text[1] == '@' || !f.fill.text)
        return text.compare(0, 2, "@@") == 0 ? text.substr(1) : text;
    return f.fill.text(text.substr(1));
}

// Declared ahead because fillPanel and fillNode call each other.
bool fillNode(Filling& f, const DialogNode& node);

int64_t fillControl(Filling& f, const DialogNode& node) {
    // placePage must have run for the page this control stands on; otherwise the lookup would
    // insert an empty rectangle.
    const DialogRect given = f.rects[&node];
    const std::string text = fillText(f, node, "text");
    std::optional<int64_t> own;
    // An empty optional means the program leaves the control to makeControl. A value means it took
    // the control over, and a 0 inside counts as failure. A canvasbutton has no built-in form, so
    // for it an empty optional fails too.
    if (f.fill.make) own = f.fill.make(node, given, text);
    int64_t gadget = 0;
    if (own || node.element == "canvasbutton") {
        gadget = own.value_or(0);
        if (!gadget)
            *f.error = rtDialogErrorText("the <" + node.element + "> control could not be created",
                                         node.line);
    } else {
        // The program's placement applies just to controls made here; its own `make` receives the
        // rectangle of the definition.
        const DialogRect r = f.fill.place ? f.fill.place(node, given) : given;
        gadget = makeControl(node, r, text, f.optionGroups, f.error);
    }
    if (!gadget) return 0;
    nameControl(node, gadget, f.names);
    if (node.attribute("tooltip")) rtGadgetSetToolTip(gadget, fillText(f, node, "tooltip"));
    if (node.attribute("accessible"))
        rtGadgetSetAccessibleName(gadget, fillText(f, node, "accessible"));
    // Called after name, tooltip and accessible name are set, so the program can still change
    // them.
    if (f.fill.made) f.fill.made(node, gadget);
    f.made[&node] = gadget;
    return gadget;
}

// Makes the panel, then each tab's page with coordinates of its own. A tab that is not shown gets
// no item but its controls are still made, inside a container that is hidden afterwards, so their
// names stay available. Hidden tabs take no index: with A, B hidden and C, C is item 1. The
// closing calls pair up: one per hidden container and one for the panel itself.
bool fillPanel(Filling& f, const DialogNode& node) {
    const int64_t panel = fillControl(f, node);
    if (!panel) return false;
    for (const DialogNode& tab : node.children) {
        placePage(f, tab);
        const bool shown = !f.fill.showTab || f.fill.showTab(tab);
        int64_t container = 0;
        if (shown)
            rtGadgetAddItem(panel, -1, fillText(f, tab, "text"));
        else
            container = rtGadgetCreateContainer(-1, 0, 0, 0, 0);
        for (const DialogNode& child : tab.children)
            if (!fillNode(f, child)) return false;
        if (!shown) {
            rtGadgetListClose();
            rtGadgetHide(container, 1);
        }
    }
    rtGadgetListClose();
    return true;
}

// Boxes need no work of their own here, because placePage has already turned them into rectangles
// for their leaves. Whatever is not a panel, spacer or box is treated as a control.
bool fillNode(Filling& f, const DialogNode& node) {
    if (node.element == "panel") return fillPanel(f, node);
    if (node.element == "empty") return true;
    if (node.element == "vbox" || node.element == "hbox" || node.element == "gridbox" ||
        node.element == "fixed") {
        for (const DialogNode& child : node.children)
            if (!fillNode(f, child)) return false;
        return true;
    }
    return fillControl(f, node) != 0;
}

}  // namespace

std::string rtDialogDefinition(const std::string& name) {
    return std::string(kv::embedded::findEmbedded(kv::embedded::DialogDefinitions,
                                                  kv::embedded::DialogDefinitions_count, name));
}

std::vector<std::string> rtDialogDefinitionNames() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kv::embedded::DialogDefinitions_count; ++i)
        names.emplace_back(kv::embedded::DialogDefinitions[i].name);
    return names;
}

// 0 reports failure. The handle stays usable after its window closes, until rtDialogFree.
int64_t rtDialogCreate() {
    if (!rtGuiIsMainThread()) return 0;
    auto d = std::make_unique<DialogRec>();
    d->handle = nextHandle();
    int64_t handle = d->handle;
    dialogTable()[handle] = std::move(d);
    return handle;
}

void rtDialogFree(int64_t dialog) {
    DialogRec* d = findDialog(dialog);
    if (!d) return;
    // Has to come before the erase: the record holds the idle source and the window handle needed
    // for the clean-up.
    closeWindowOf(d);
    dialogTable().erase(dialog);
}

int64_t rtDialogOpen(int64_t dialog, const DialogDocument& document, const std::string& windowName,
                     int64_t parent, int x, int y, int width, int height) {
    DialogRec* d = findDialog(dialog);
    if (!d) return 0;
    // The previous window goes even if the new one then fails to open.
    closeWindowOf(d);
    d->error.clear();
    const DialogNode* found = rtDialogFindWindow(document, windowName);
    if (!found) {
        d->error = "the definition has no window named \"" + windowName + "\"";
        return 0;
    }
    if (!rtGuiAvailable()) {
        d->error = "no display to open the window on";
        return 0;
    }
    // A private copy, because the caller's document may be gone while the window is open; the one
    // in rtDialogOpenXml is a local. Everything below must use nodes of this copy, not of `found`.
    d->definition = std::make_unique<DialogNode>(*found);
    const DialogNode& def = *d->definition;
    int64_t windowId = -1;
    if (!resolveId(def, &windowId, &d->error)) {
        d->definition.reset();
        return 0;
    }
    int flags = int(flagsOf(def));
    bool showAtEnd = !(flags & kWindowInvisible);
    if (!(flags & kWindowBorderless)) flags |= kWindowTitleBar;
    // The caller's position comes first, then the definition's, then centring. One given
    // coordinate is enough to switch centring off, and the other becomes 0: x 50 with y left open
    // gives 50, 0.
    if (x == kGuiKeep && def.attribute("xpos")) x = numberOr(def, "xpos", 0);
    if (y == kGuiKeep && def.attribute("ypos")) y = numberOr(def, "ypos", 0);
    if (x != kGuiKeep || y != kGuiKeep) {
        flags &= ~(kWindowScreenCentered | kWindowWindowCentered);
    } else if (!(flags & (kWindowScreenCentered | kWindowWindowCentered))) {
        flags |= parent ? kWindowWindowCentered : kWindowScreenCentered;
    }
    if (x == kGuiKeep) x = 0;
    if (y == kGuiKeep) y = 0;
    d->margin = std::max(numberOr(def, "margin", 10), 0);
    // Opened invisible and at 1 by 1, since the real size is known only once the gadgets exist and
    // are measured. The window is shown at the very end, unless the definition asks for an
    // invisible one.
    int64_t window =
        rtWindowOpen(windowId, x, y, 1, 1, def.text("text"), flags | kWindowInvisible, parent);
    if (!window) {
        d->error = "the window could not be opened";
        d->definition.reset();
        return 0;
    }
    d->window = window;
    std::map<int, int64_t> optionGroups;
    if (!createControls(d, def, optionGroups, &d->error)) {
        std::string error = d->error;
        closeWindowOf(d);
        d->error = error;
        return 0;
    }
    // Ends the last run of options, so one the program creates later does not join it.
    state().optionGroup = 0;
    d->layout = rtDialogLayoutTree(def);
    measureAll(d);
    int contentW = d->layout.sizeW + 2 * d->margin;
    int contentH = d->layout.sizeH + 2 * d->margin;
    // "auto" and a missing width both become 0, which the content's size then replaces. A width of
    // 300 with content of 340 opens at 340.
    if (width == kGuiKeep) width = isAuto(def, "width") ? 0 : numberOr(def, "width", 0);
    if (height == kGuiKeep) height = isAuto(def, "height") ? 0 : numberOr(def, "height", 0);
    width = std::max(width, contentW);
    height = std::max(height, contentH);
    applyLimits(d, contentW, contentH);
    rtWindowResize(window, kGuiKeep, kGuiKeep, width, height);
    // Placed directly instead of waiting for an allocation, so the gadgets stand right before the
    // window is shown. The recorded size also makes the matching allocation a no-op.
    place(d, width, height);
    for (const auto& [field, label] : rtDialogFieldLabels(def))
        if (d->gadgets.count(field) && d->gadgets.count(label))
            rtGadgetSetLabel(d->gadgets[field], d->gadgets[label]);
    // Connected after the first placement, and behind the widget's default handler, so the layout
    // has its new allocation when the callback runs.
    if (WindowRec* w = findWindow(window))
        g_signal_connect_after(w->layout, "size-allocate", G_CALLBACK(onLayoutAllocate),
                               handleData(d->handle));
    if (showAtEnd) rtWindowHide(window, 0);
    return window;
}

int64_t rtDialogOpenXml(int64_t dialog, const std::string& xml, const std::string& windowName,
                        int64_t parent, int x, int y, int width, int height) {
    DialogRec* d = findDialog(dialog);
    if (!d) return 0;
    DialogDocument document;
    std::string message;
    int line = 0;
    if (!rtDialogParse(xml, &document, &message, &line)) {
        // Unreadable XML closes the open window too, just as a failed rtDialogOpen does.
        closeWindowOf(d);
        d->error = rtDialogErrorText(message, line);
        return 0;
    }
    return rtDialogOpen(dialog, document, windowName, parent, x, y, width, height);
}

int64_t rtDialogGadget(int64_t dialog, const std::string& name) {
    DialogRec* d = findDialog(dialog);
    if (!d) return 0;
    auto it = d->names.find(name);
    // The map can outlast a gadget that was freed separately, so the handle is tested before it is
    // given out.
    if (it == d->names.end() || !rtGadgetIsValid(it->second)) return 0;
    return it->second;
}

int64_t rtDialogWindow(int64_t dialog) {
    DialogRec* d = findDialog(dialog);
    if (!d || !d->window || !rtWindowIsValid(d->window)) return 0;
    return d->window;
}

// Empty after a successful opening, but also for an unknown handle, so failure is told by the 0
// from the opening call.
std::string rtDialogError(int64_t dialog) {
    DialogRec* d = findDialog(dialog);
    return d ? d->error : "";
}

// For content that changed while the window is open. The window grows when needed and never
// shrinks: an inner width of 500 stays with content of 420 and becomes 560 with content of 560.
// The gadgets are placed again even at an unchanged size, since their shares may have shifted.
void rtDialogRefresh(int64_t dialog) {
    DialogRec* d = findDialog(dialog);
    if (!d || !rtDialogWindow(dialog)) return;
    measureAll(d);
    int contentW = d->layout.sizeW + 2 * d->margin;
    int contentH = d->layout.sizeH + 2 * d->margin;
    applyLimits(d, contentW, contentH);
    int width = std::max(rtWindowInnerWidth(d->window), contentW);
    int height = std::max(rtWindowInnerHeight(d->window), contentH);
    if (width != rtWindowInnerWidth(d->window) || height != rtWindowInnerHeight(d->window))
        rtWindowResize(d->window, kGuiKeep, kGuiKeep, width, height);
    place(d, width, height);
}

bool rtDialogFill(const DialogNode& window, const DialogFill& fill,
                  std::map<std::string, int64_t>* gadgets, std::string* error) {
    std::string ignored;
    std::map<std::string, int64_t> names;
    // The error pointer is never null from here on, so the helpers write through it without a
    // test.
    Filling f{fill, names, error ? error : &ignored, {}, {}};
    f.error->clear();
    if (!rtGuiIsMainThread() || !rtGuiAvailable()) {
        *f.error = "no display to fill the window on";
        return false;
    }
    // Covers the window's own page; the pages of panels are placed by fillPanel as it reaches
    // them.
    placePage(f, window);
    bool filled = true;
    // After a failure the remaining children are skipped, but labels and names are still handed
    // over for what was made. `gadgets` can therefore be filled although the result is false.
    for (const DialogNode& child : window.children) filled = filled && fillNode(f, child);
    state().optionGroup = 0;
    // A label the program drew instead of making it still names its field.
    for (const auto& [field, label] : rtDialogFieldLabels(window)) {
        if (!f.made.count(field)) continue;
        if (f.made.count(label))
            rtGadgetSetLabel(f.made[field], f.made[label]);
        else
            rtGadgetSetAccessibleName(f.made[field], fillText(f, *label, "text"));
    }
    if (gadgets) *gadgets = std::move(names);
    return filled;
}

}  // namespace rt
