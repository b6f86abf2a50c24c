/*
 * Turns parsed window definitions into live windows. A definition is read once per name and kept;
 * its window node supplies place, size, title and flags to OpenScaledWindow, and FillScaledDialog
 * then gives rtDialogFill callbacks that place, label, make and finish the controls. Rectangles go
 * through ScaledGadgetRect, which the code-written wrappers use too, so both ways give the same
 * positions. The opening functions return the handle without storing it, so the caller has to set
 * layout.window before filling: anchoring and label backgrounds are read from it.
 */
#include "client/toolkit/scaled_dialog.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

#include "client/app/client_texts.h"
#include "platform/gui/dialogs.h"
#include "platform/gui/gadgets.h"
#include "platform/gui/windows.h"

namespace kv::client {

namespace {

// The correction a control of that element gets; panels and the rest get none.
ScaledKind kindOf(const std::string& element) {
    static const std::map<std::string, ScaledKind> kinds = {
        {"button", ScaledKind::Button},       {"checkbox", ScaledKind::CheckBox},
        {"combobox", ScaledKind::ComboBox},   {"string", ScaledKind::String},
        {"editor", ScaledKind::Editor},       {"text", ScaledKind::Text},
        {"option", ScaledKind::Option},       {"web", ScaledKind::Web},
        {"hyperlink", ScaledKind::HyperLink}, {"listicon", ScaledKind::ListIcon},
    };
    const auto it = kinds.find(element);
    // Image has no position correction in ScaledGadgetRect, so an element the map does not list is
    // scaled and, where the layout asks for it, anchored, but not shifted.
    return it == kinds.end() ? ScaledKind::Image : it->second;
}

// The text of `key` in a table whose rows `keys` lists, read by `text`; "" for a key it does not
// have.
template <typename Key, size_t N>
std::string textOfTable(const TextKey (&keys)[N], std::string (*text)(Key), std::string_view key) {
    // The search is binary, so the rows of `keys` must stand in ascending byte order of their
    // keys; in an unsorted table it would miss keys that are there.
    const auto end = std::end(keys);
    const auto it =
        std::lower_bound(std::begin(keys), end, key,
                         [](const TextKey& row, std::string_view k) { return row.key < k; });
    // For a missing key lower_bound gives the next greater row or the end, so both are ruled out
    // before the row's number is turned into the enum.
    return it == end || it->key != key ? std::string() : text(Key(it->number));
}

}  // namespace

int ScaledDialogNumber(const rt::DialogNode& node, const char* name) {
    int64_t value = 0;
    const std::string* text = node.attribute(name);
    return text && rt::rtDialogNumber(*text, &value) ? int(value) : 0;
}

// A lone "@" and a text beginning with "@@" are not looked up and come back as node.text gave
// them. "@Proxy.X" loses its first character and asks TextByKey for "Proxy.X".
std::string ScaledDialogText(const rt::DialogNode& node, const char* name) {
    const std::string text = node.text(name);
    return text.size() > 1 && text[0] == '@' && text[1] != '@' ? TextByKey(text.substr(1)) : text;
}

const rt::DialogNode* ScaledDialogDefinition(const std::string& name, const std::string& window) {
    // The returned nodes live inside these documents, so an entry must never be replaced or erased
    // while the process runs. The map has no lock; calls must not overlap on several threads.
    static std::map<std::string, std::unique_ptr<rt::DialogDocument>> read;
    auto& document = read[name];
    if (!document) {
        document = std::make_unique<rt::DialogDocument>();
        // A definition that fails to parse stays in the cache with no windows, so later calls find
        // nothing in it and do not parse it again.
        if (!rt::rtDialogParse(rt::rtDialogDefinition(name), document.get(), nullptr, nullptr))
            document->windows.clear();
    }
    return rt::rtDialogFindWindow(*document, window);
}

std::string MainTextByKey(std::string_view key) {
    return textOfTable<MainText>(kMainTextKeys, GetMainText, key);
}

std::string TextByKey(std::string_view key) {
    // Only the first dot separates: "Smtp.a.b" looks for "a.b" in the Smtp table. A main table key
    // therefore cannot contain a dot.
    const size_t dot = key.find('.');
    if (dot == std::string_view::npos) return MainTextByKey(key);
    const std::string_view table = key.substr(0, dot), name = key.substr(dot + 1);
    if (table == "Config") return textOfTable<ConfigText>(kConfigTextKeys, getConfig_Text, name);
    if (table == "Proxy") return textOfTable<ProxyText>(kProxyTextKeys, getProxy_Text, name);
    if (table == "Smtp") return textOfTable<SmtpText>(kSmtpTextKeys, getSMTP_Text, name);
    if (table == "SdkGui") return textOfTable<SdkGuiText>(kSdkGuiTextKeys, sdkGui_Text, name);
    if (table == "AutoUpdate")
        return textOfTable<AutoUpdateText>(kAutoUpdateTextKeys, AutoUpdate_Text, name);
    return "";
}

int64_t OpenScaledDialog(GadgetLayout& layout, const rt::DialogNode& window, int extraFlags,
                         int64_t parent) {
    return OpenScaledDialogAt(layout, window, ScaledDialogNumber(window, "xpos"),
                              ScaledDialogNumber(window, "ypos"), extraFlags, parent);
}

int64_t OpenScaledDialogAt(GadgetLayout& layout, const rt::DialogNode& window, int x, int y,
                           int extraFlags, int64_t parent) {
    int64_t flags = 0;
    rt::rtDialogFlags(window.text("flags"), &flags);
    // Position is passed on unscaled, while OpenScaledWindow scales the size: at scale 1.5, xpos
    // 100 and width 400 open at 100 with a width of 600. `extraFlags` can add flags but not remove
    // one the definition sets.
    return OpenScaledWindow(layout, x, y, ScaledDialogNumber(window, "width"),
                            ScaledDialogNumber(window, "height"), ScaledDialogText(window, "text"),
                            int(flags) | extraFlags, parent);
}

// The callbacks refer to locals and parameters of this call, so `fill` must not be kept beyond it.
std::map<std::string, int64_t> FillScaledDialog(
    GadgetLayout& layout, const rt::DialogNode& window,
    const std::function<bool(const rt::DialogNode& tab)>& showTab, const MakeOwnControl& makeOwn) {
    const int64_t target = layout.window;
    // Read once, so that all controls are anchored against the same width. -1 stands for no valid
    // window and switches off both the anchoring and the label colouring below.
    const int innerWidth =
        target != 0 && rt::rtWindowIsValid(target) ? rt::rtWindowInnerWidth(target) : -1;
    rt::DialogFill fill;
    fill.place = [&](const rt::DialogNode& control, const rt::DialogRect& given) {
        const ScaledRect r = ScaledGadgetRect(layout, kindOf(control.element), given.x, given.y,
                                              given.w, given.h, innerWidth);
        return rt::DialogRect{r.x, r.y, r.width, r.height};
    };
    fill.text = [](const std::string& key) { return TextByKey(key); };
    fill.showTab = showTab;
    fill.make = [&](const rt::DialogNode& control, const rt::DialogRect& at,
                    const std::string& text) -> std::optional<int64_t> {
        // ScaledWebGadget scales `at` itself, so this must be the rectangle in layout units; one
        // that `place` has already converted would be scaled twice.
        if (control.element == "web")
            return ScaledWebGadget(layout, at.x, at.y, at.w, at.h, control.text("url"));
        if (control.element == "canvasbutton") return makeOwn ? makeOwn(control, at, text) : 0;
        // No value means that this callback does not handle the element, which differs from 0, a
        // control that could not be made.
        return std::nullopt;
    };
    fill.made = [&](const rt::DialogNode& control, int64_t gadget) {
        const std::string& e = control.element;
        // This and the label test below make by element name the choice that setsFont and
        // takesWindowBackground make by kind for the wrappers; a change to one side belongs in the
        // other.
        const bool drawnByUs = e == "image" || e == "web" || e == "canvas" || e == "canvasbutton";
        if (layout.font != 0 && !drawnByUs) rt::rtGadgetSetFont(gadget, layout.font);
        if ((e == "text" || e == "hyperlink") && innerWidth >= 0) {
            const int64_t colour = rt::rtWindowGetColor(target);
            if (colour != -1) rt::rtGadgetSetColor(gadget, rt::kColorBack, uint32_t(colour));
        }
    };
    std::map<std::string, int64_t> gadgets;
    if (!rt::rtDialogFill(window, fill, &gadgets, nullptr)) gadgets.clear();
    return gadgets;
}

}  // namespace kv::client
