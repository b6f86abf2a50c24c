// The client's windows are written in layout units for a display scale of 1. They are opened and
// filled through this layer: a layout record carries the scale, the font and the window the
// gadgets go into, and each wrapper multiplies its rectangle by the scale, applies the small
// position correction of its gadget kind (so that, for example, a button's visible bezel covers
// the rectangle the caller names) and gives the gadget the program's font.
//
// Beside the wrappers: the window and colour helpers every window uses, the mouse hit test of the
// canvas buttons, and image fitting.
#pragma once

#include <cstdint>
#include <string>

namespace kv::client {

struct GadgetLayout {
    int64_t font = 0;         // native font of new gadgets; 0 = the default font
    int64_t window = 0;       // the window being filled (label backgrounds, right anchoring)
    float scale = 1.0f;       // layout units to window coordinates; set by OpenScaledWindow
    int64_t anchorRight = 0;  // 1 = x counts from the window's right edge
};

// The layout of the program's windows (font set once at start-up).
extern GadgetLayout sharedLayout;

// The factor between layout units and window coordinates; fixed at the first call. Both names
// are in use and give the same value.
float GetDisplayScale();
float getScreenScale();
#ifdef KV_TEST_HOOKS
// Test builds: pretends a display of another scale (0 returns to the real one).
void SetDisplayScaleForTest(float scale);
#endif

// The kinds of gadget a wrapper creates, with their own corrections.
enum class ScaledKind {
    Button,
    CheckBox,
    ComboBox,
    String,
    Editor,
    Web,
    Text,
    HyperLink,
    ListIcon,
    Image,
    Option
};

struct ScaledRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScaledRect&) const = default;
};

// Where a wrapper of `kind` creates its gadget for the rectangle in layout units, inside a window
// of inner width `windowInnerWidth` (-1: the layout names no open window).
ScaledRect ScaledGadgetRect(const GadgetLayout& layout, ScaledKind kind, int x, int y, int width,
                            int height, int windowInnerWidth = -1);

// `units` layout units in window coordinates at the layout's scale (sizes the wrappers do not
// place themselves, such as a window's size limits).
int ScaledLength(const GadgetLayout& layout, int units);

// Opens a window; only its inner size is scaled. Records the scale in the layout (its window
// field is left to the caller). The handle, 0 when none was opened.
int64_t OpenScaledWindow(GadgetLayout& layout, int x, int y, int width, int height,
                         const std::string& title, int flags, int64_t parent);

// The wrappers; each returns the gadget handle, 0 when it could not be created.
int64_t ScaledButtonGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text, int flags);
int64_t ScaledCheckBoxGadget(GadgetLayout& layout, int x, int y, int width, int height,
                             const std::string& text, int flags);
int64_t ScaledComboBoxGadget(GadgetLayout& layout, int x, int y, int width, int height, int flags);
int64_t ScaledStringGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text, int flags);
int64_t ScaledEditorGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text, int flags);
int64_t ScaledWebGadget(GadgetLayout& layout, int x, int y, int width, int height,
                        const std::string& url);
int64_t ScaledTextGadget(GadgetLayout& layout, int x, int y, int width, int height,
                         const std::string& text, int flags);
int64_t ScaledHyperLinkGadget(GadgetLayout& layout, int x, int y, int width, int height,
                              const std::string& text, uint32_t hoverColour, int flags);
int64_t ScaledListIconGadget(GadgetLayout& layout, int x, int y, int width, int height,
                             const std::string& columnTitle, int columnWidth, int flags);
int64_t ScaledImageGadget(GadgetLayout& layout, int x, int y, int width, int height, int64_t image,
                          int flags);
// An option of the option group being created (see rtGadgetCreateOption); no flags, no colour.
int64_t createOptionGadget(GadgetLayout& layout, int x, int y, int width, int height,
                           const std::string& text);

// A web view at a place (no scaling), loading `url`.
int64_t CreateWebGadget(int x, int y, int width, int height, const std::string& url);

// The layout's font. Returns 0.
int SetDefaultGuiFont(GadgetLayout& layout, int64_t font);
// The system's label font of `size` points for one gadget. Returns 0.
int SetLabelFont(int64_t gadget, float size);

// Resizes the image in place so that it touches the box on one side, keeping its aspect ratio
// (a box side below 1 is the image's own). 1 when resized.
int ScaleImageToFit(int64_t image, int maxWidth, int maxHeight, int mode);

// A new image of `image` laid over an opaque background of `colour` (0xBBGGRR), so that its
// transparent parts show that colour; 0 when none could be made. `image` stays as it was.
int64_t ImageOnColour(int64_t image, uint32_t colour);

// The provider's logo as the windows show it: `logo` shrunk smoothly to at most `maxHeight`
// pixels high (never enlarged, its aspect ratio kept) and laid on opaque white, as a new image.
// `logo` is freed; 0 when no image could be made.
int64_t LogoOnWhite(int64_t logo, int maxHeight);

// 1 blocks all user input of the window, 0 allows it again. Returns 0.
int DisableWindowInput(int64_t window, int state);
// The window's background; the alpha byte is dropped, so -1 paints white.
void SetWindowBackground(int64_t window, int64_t colour);
// The colour with its alpha byte cleared.
uint32_t ConvertColor(int64_t colour);
// Red, green and blue each moved by `delta`, clamped to 0..255; alpha dropped.
uint32_t AdjustColor(int64_t colour, int delta);
// The window's native object, 0 when it is not an open window.
int64_t GetNativeWindow(int64_t window);
// Mode 1: the editor's text wraps at its visible width. The text is kept.
void SetupTextViewWrap(int64_t gadget, int mode);
// 1 when the mouse lies strictly inside the rectangle of the window's content area.
int IsMouseInRect(int64_t window, int x, int y, int width, int height);
// The rectangle test itself (mouse -1, -1: outside the window).
bool PointStrictlyInside(int mouseX, int mouseY, int x, int y, int width, int height);

}  // namespace kv::client
