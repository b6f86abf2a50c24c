/*
 * Turns a requested family, size and style into a record kept in one table, and later into what
 * the toolkit needs to draw with it. rtFontLoad asks fontconfig for the installed family once,
 * before it takes the lock, and stores the answer, so later calls only look the record up.
 * Loading, freeing and reading hold the same mutex for the whole lookup, because a record may go
 * as soon as it is released. The two converters in the gui namespace build a Pango description or
 * a CSS fragment from the record, which stays usable after the font is freed.
 */
#include "platform/gui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>

#include "platform/gui/gui_internal.h"

namespace rt {

using namespace gui;

namespace {

struct FontRec {
    int64_t id = 0;
    int64_t handle = 0;
    std::string family;  // the installed family
    double size = 0;
    int style = 0;
};

// Fonts and images may be used by any thread; the tables are guarded.
std::mutex& fontMutex() {
    static std::mutex m;
    return m;
}

ObjectTable<FontRec>& fonts() {
    static ObjectTable<FontRec> table;
    return table;
}

}  // namespace

std::string rtFontResolveFamily(const std::string& family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string resolved;
    FcChar8* name = nullptr;
    // The name belongs to the matched pattern, so it is copied into the string before the pattern
    // is destroyed.
    if (match && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        resolved = reinterpret_cast<const char*>(name);
    if (match) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return resolved.empty() ? "Sans" : resolved;
}

int64_t rtFontLoad(int64_t number, const std::string& family, double size, int style) {
    // A number of -1 names no slot and skips the replacement below; numbers from kGuiHandleBase up
    // are refused, which keeps them apart from handles.
    if (family.empty() || size < 1 || number < -1 || number >= kGuiHandleBase) return 0;
    std::string resolved = rtFontResolveFamily(family);
    std::lock_guard<std::mutex> lock(fontMutex());
    // Loading into a number already in use replaces that font: the old record goes first, by its
    // handle.
    if (number != -1 && fonts().find(number)) fonts().remove(fonts().find(number)->handle);
    FontRec* f = fonts().add(number, std::make_unique<FontRec>());
    f->family = resolved;
    f->size = size;
    // Other bits are dropped, so a style of 7 is stored as 3, bold and italic.
    f->style = style & (kFontBold | kFontItalic);
    return f->handle;
}

void rtFontFree(int64_t font) {
    std::lock_guard<std::mutex> lock(fontMutex());
    if (FontRec* f = fonts().find(font)) fonts().remove(f->handle);
}

bool rtFontIsValid(int64_t font) {
    std::lock_guard<std::mutex> lock(fontMutex());
    return fonts().find(font) != nullptr;
}

std::string rtFontFamily(int64_t font) {
    std::lock_guard<std::mutex> lock(fontMutex());
    FontRec* f = fonts().find(font);
    return f ? f->family : "";
}

double rtFontSize(int64_t font) {
    std::lock_guard<std::mutex> lock(fontMutex());
    FontRec* f = fonts().find(font);
    return f ? f->size : 0;
}

int rtFontStyle(int64_t font) {
    std::lock_guard<std::mutex> lock(fontMutex());
    FontRec* f = fonts().find(font);
    return f ? f->style : 0;
}

namespace gui {

// Sizes are in pixels, as the windows' fixed layouts are measured.
PangoFontDescription* fontDescription(int64_t font) {
    std::lock_guard<std::mutex> lock(fontMutex());
    FontRec* f = fonts().find(font);
    if (!f) return nullptr;
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, f->family.c_str());
    // An absolute size is not scaled by the screen's resolution. Pango counts in 1/1024 units, so
    // 12 pixels become 12288.
    pango_font_description_set_absolute_size(d, f->size * PANGO_SCALE);
    pango_font_description_set_weight(
        d, (f->style & kFontBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(
        d, (f->style & kFontItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

std::string fontCss(int64_t font) {
    std::lock_guard<std::mutex> lock(fontMutex());
    FontRec* f = fonts().find(font);
    if (!f) return "";
    char size[32];
    // Writes a decimal point in every locale, as CSS needs; a comma would spoil the rule. A size
    // of 12 gives "12.0".
    g_ascii_formatd(size, sizeof size, "%.1f", f->size);
    std::string css = " font-family: \"" + f->family + "\"; font-size: " + size + "px;";
    css += (f->style & kFontBold) ? " font-weight: bold;" : " font-weight: normal;";
    css += (f->style & kFontItalic) ? " font-style: italic;" : " font-style: normal;";
    return css;
}

void releaseAllFonts() {
    std::lock_guard<std::mutex> lock(fontMutex());
    for (FontRec* f : fonts().all()) fonts().remove(f->handle);
}

}  // namespace gui

}  // namespace rt
