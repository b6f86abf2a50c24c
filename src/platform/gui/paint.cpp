/*
 * Draws shapes, pictures and text on an image or canvas surface through one per-thread state. A
 * target number made by one of the two target functions goes to rtPaintStart, which takes a
 * surface reference, creates the cairo context and resets every setting; modes, colours, font and
 * filter therefore have to be set after it. The drawing calls then read that state, turning the
 * mode into a cairo operator and source, or, for a filter, into direct work on the pixels.
 * rtPaintStop gives up the context and surface and asks a canvas to redraw.
 */
#include "platform/gui/paint.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/gui/gui_internal.h"
#include "platform/gui/images.h"

namespace rt {

using namespace gui;

namespace {

constexpr int64_t kTargetImage = 1;
constexpr int64_t kTargetCanvas = 2;
// A target packs its kind above bit 56 and the object's handle below it: image handle 5 becomes
// 0x0100000000000005, which rtPaintStart splits back into kind 1 and object 5. A handle must fit
// in the low 56 bits, or it would alter the kind.
constexpr int kTargetShift = 56;
constexpr int64_t kTargetMask = (int64_t(1) << kTargetShift) - 1;

// The defaults here are what each drawing starts with, because rtPaintStart and rtPaintStop both
// assign a fresh PaintState. The surface reference and the context belong to the open drawing and
// are released by rtPaintStop, not by a destructor.
struct PaintState {
    bool open = false;
    int64_t kind = 0;
    int64_t object = 0;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int mode = kPaintDefault;
    uint32_t back = 0xFFFFFF, front = 0;
    double gx1 = 0, gy1 = 0, gx2 = 0, gy2 = 0;
    PaintFilter filter;
    int64_t font = 0;
};

// One state per thread, so drawings on different threads don't share modes or contexts.
thread_local PaintState paint;

double channel(int value) {
    return value / 255.0;
}

bool usesAlpha(int mode) {
    return (mode & (kPaintAlphaBlend | kPaintAlphaClip | kPaintAllChannels)) != 0;
}

void applyOperator(cairo_t* cr, int mode) {
    // The order of the tests decides when bits are combined: all channels wins over alpha clip.
    // ATOP blends the colour but leaves the target's alpha as it was, while SOURCE replaces colour
    // and alpha together.
    if (mode & kPaintAllChannels)
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    else if (mode & kPaintAlphaClip)
        cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
    else
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

void setColour(cairo_t* cr, uint32_t c, bool alpha) {
    cairo_set_source_rgba(cr, channel(rtColorRed(c)), channel(rtColorGreen(c)),
                          channel(rtColorBlue(c)), alpha ? channel(rtColorAlpha(c)) : 1.0);
}

void setGradient(cairo_t* cr) {
    // The end points are in output pixels, not relative to the shape, so neighbouring shapes share
    // one continuous gradient. Past either end cairo goes on with that end's colour.
    cairo_pattern_t* p = cairo_pattern_create_linear(paint.gx1, paint.gy1, paint.gx2, paint.gy2);
    cairo_pattern_add_color_stop_rgb(p, 0, channel(rtColorRed(paint.back)),
                                     channel(rtColorGreen(paint.back)),
                                     channel(rtColorBlue(paint.back)));
    cairo_pattern_add_color_stop_rgb(p, 1, channel(rtColorRed(paint.front)),
                                     channel(rtColorGreen(paint.front)),
                                     channel(rtColorBlue(paint.front)));
    cairo_set_source(cr, p);
    // The context holds its own reference to the pattern; this drops the one from its creation.
    cairo_pattern_destroy(p);
}

uint32_t unpremultiplied(uint32_t p, bool alpha) {
    // Cairo keeps a pixel as 0xAARRGGBB with the colours already multiplied by alpha; this divides
    // them out and reorders the channels. Without an alpha channel the top byte has no meaning, so
    // alpha counts as 255. Alpha 0 gives zero colours instead of a division by zero.
    uint8_t a = alpha ? uint8_t(p >> 24) : 255;
    auto un = [a](uint32_t c) { return a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0u; };
    return rtColorRgba(int(un(p >> 16 & 255)), int(un(p >> 8 & 255)), int(un(p & 255)), a);
}

uint32_t premultiplied(uint32_t c, bool alpha) {
    uint32_t a = alpha ? uint32_t(rtColorAlpha(c)) : 255;
    // Adding 127 rounds to the nearest value: 200 at alpha 128 gives (25600 + 127) / 255 = 100.
    // Going back gives (25500 + 64) / 128 = 199, so a translucent colour can shift by one on a
    // round trip.
    auto pre = [a](int v) { return (uint32_t(v) * a + 127) / 255; };
    return a << 24 | pre(rtColorRed(c)) << 16 | pre(rtColorGreen(c)) << 8 | pre(rtColorBlue(c));
}

// The filter of kPaintCustom over a rectangle of the output; `source` gives the source pixel.
template <class Source>
void filterArea(int x, int y, int w, int h, Source source) {
    if (!paint.filter) return;
    // Cairo has to finish its pending drawing before the pixels are touched directly, and has to
    // be told afterwards, by the mark_dirty below, that they changed.
    cairo_surface_flush(paint.surface);
    int ow = cairo_image_surface_get_width(paint.surface);
    int oh = cairo_image_surface_get_height(paint.surface);
    bool alpha = cairo_image_surface_get_format(paint.surface) == CAIRO_FORMAT_ARGB32;
    uint8_t* data = cairo_image_surface_get_data(paint.surface);
    int stride = cairo_image_surface_get_stride(paint.surface);
    // The area is cut to the surface, so no pixel outside the buffer is touched. The filter gets
    // output coordinates, but `source` gets ones relative to the uncut corner: with x = -3 the
    // first pixel, 0, asks for source column 3.
    for (int py = std::max(y, 0); py < std::min(y + h, oh); ++py) {
        uint32_t* row = reinterpret_cast<uint32_t*>(data + size_t(py) * size_t(stride));
        for (int px = std::max(x, 0); px < std::min(x + w, ow); ++px) {
            uint32_t target = unpremultiplied(row[px], alpha);
            uint32_t result = paint.filter(px, py, source(px - x, py - y), target);
            row[px] = premultiplied(result, alpha);
        }
    }
    cairo_surface_mark_dirty(paint.surface);
}

void roundedPath(cairo_t* cr, double x, double y, double w, double h, double rx, double ry) {
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Starts a fresh contour, so that no line runs in from an earlier current point.
    cairo_new_sub_path(cr);
    auto corner = [&](double cx, double cy, double from) {
        // A unit circle scaled by rx and ry makes an elliptical corner. Restoring before the path
        // is stroked keeps the line width from being scaled too; the path points already added
        // stay where they are.
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
        cairo_restore(cr);
    };
    // Clockwise from the top right; cairo_arc joins each corner to the previous one with a
    // straight edge, so the sides need no calls of their own.
    corner(x + w - rx, y + ry, -M_PI / 2);
    corner(x + w - rx, y + h - ry, 0);
    corner(x + rx, y + h - ry, M_PI / 2);
    corner(x + rx, y + ry, M_PI);
    cairo_close_path(cr);
}

// Fills or outlines the current path in the mode's way.
void fillShape(uint32_t colour) {
    cairo_t* cr = paint.cr;
    applyOperator(cr, paint.mode);
    // A gradient takes the place of the colour passed in, for outlines as well as fills. Stroke
    // and fill both consume the path, so the next shape starts empty.
    if (paint.mode & kPaintGradient)
        setGradient(cr);
    else
        setColour(cr, colour, usesAlpha(paint.mode));
    if (paint.mode & kPaintOutlined) {
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
    } else {
        cairo_fill(cr);
    }
}

PangoLayout* newLayout(cairo_t* cr, const std::string& text) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    cairo_font_options_t* options = cairo_font_options_create();
    // With metric hinting off, glyph advances aren't rounded to whole pixels. The layout is told
    // that its context changed, since it would otherwise keep what it worked out under the former
    // options.
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
    pango_layout_context_changed(layout);
    // The description is released below in both cases, so fontDescription has to hand over one
    // that the caller owns. The layout keeps its own copy; the layout itself is for the caller to
    // unref.
    PangoFontDescription* d = paint.font ? fontDescription(paint.font) : nullptr;
    if (!d) {
        d = pango_font_description_from_string("Sans");
        pango_font_description_set_absolute_size(d, 12 * PANGO_SCALE);
    }
    pango_layout_set_font_description(layout, d);
    pango_font_description_free(d);
    pango_layout_set_text(layout, text.c_str(), int(text.size()));
    return layout;
}

// Measures in the open drawing, or on a scratch surface when none is open.
PangoRectangle measure(const std::string& text) {
    cairo_surface_t* scratch = nullptr;
    cairo_t* cr = paint.cr;
    // Pango needs a context even just to measure; nothing is drawn, so one pixel is enough. A
    // context borrowed from the open drawing must not be destroyed here, hence the test on
    // `scratch` below.
    if (!cr) {
        scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cr = cairo_create(scratch);
    }
    PangoLayout* layout = newLayout(cr, text);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    g_object_unref(layout);
    if (scratch) {
        cairo_destroy(cr);
        cairo_surface_destroy(scratch);
    }
    return logical;
}

}  // namespace

namespace gui {

cairo_surface_t* canvasSurface(int64_t gadget) {
    GadgetRec* g = findGadget(gadget);
    // The caller gets a reference of its own and must release it, so the surface outlives the
    // gadget's hold on it while a drawing is open.
    return g && g->kind == GadgetKind::Canvas && g->surface ? cairo_surface_reference(g->surface)
                                                            : nullptr;
}

void canvasChanged(int64_t gadget) {
    // The gadget is looked up anew by handle, because it may have gone since the drawing was
    // opened.
    if (GadgetRec* g = findGadget(gadget)) gtk_widget_queue_draw(g->inner);
}

}  // namespace gui

int64_t rtImageDrawTarget(int64_t image) {
    int64_t handle = rtImageNative(image);
    return handle ? (kTargetImage << kTargetShift) | handle : 0;
}

int64_t rtCanvasDrawTarget(int64_t canvasGadget) {
    GadgetRec* g = findGadget(canvasGadget);
    if (!g || g->kind != GadgetKind::Canvas) return 0;
    // Uses the handle from the record found, so the target names the same gadget as the lookup
    // did.
    return (kTargetCanvas << kTargetShift) | g->handle;
}

bool rtPaintStart(int64_t target) {
    // Zero is what the target functions return on failure. Negative numbers are refused before the
    // shift, which would carry their sign into the kind.
    if (paint.open || target <= 0) return false;
    int64_t kind = target >> kTargetShift, object = target & kTargetMask;
    cairo_surface_t* surface = kind == kTargetImage    ? imageSurfaceRef(object)
                               : kind == kTargetCanvas ? canvasSurface(object)
                                                       : nullptr;
    if (!surface) return false;
    // The state is replaced only once a surface is in hand, so a failed start leaves the current
    // settings alone.
    paint = PaintState();
    paint.open = true;
    paint.kind = kind;
    paint.object = object;
    paint.surface = surface;
    paint.cr = cairo_create(surface);
    return true;
}

void rtPaintStop() {
    if (!paint.open) return;
    // The context goes before the surface it draws on, and the flush completes the pixels before
    // the canvas is asked to show them. The state is cleared last: the kind and object are still
    // needed for the redraw, and clearing also releases the filter with whatever it captured.
    cairo_destroy(paint.cr);
    cairo_surface_flush(paint.surface);
    cairo_surface_destroy(paint.surface);
    if (paint.kind == kTargetCanvas) canvasChanged(paint.object);
    paint = PaintState();
}

bool rtPaintIsOpen() {
    return paint.open;
}

int rtPaintOutputWidth() {
    return paint.open ? cairo_image_surface_get_width(paint.surface) : 0;
}

int rtPaintOutputHeight() {
    return paint.open ? cairo_image_surface_get_height(paint.surface) : 0;
}

void rtPaintSetMode(int mode) {
    paint.mode = mode;
}
int rtPaintGetMode() {
    return paint.mode;
}

void rtPaintRect(int x, int y, int w, int h, uint32_t colour) {
    if (!paint.open || w <= 0 || h <= 0) return;
    // With the filter each pixel of the rectangle gets the same source colour, and the outline and
    // gradient bits have no effect.
    if (paint.mode & kPaintCustom) {
        filterArea(x, y, w, h, [&](int, int) { return colour; });
        return;
    }
    // Half a pixel in puts the one-pixel line on pixel centres: x = 10 and w = 5 give a path from
    // 10.5 to 14.5, whose stroke covers pixels 10 to 14, the same extent as the filled rectangle.
    if (paint.mode & kPaintOutlined)
        cairo_rectangle(paint.cr, x + 0.5, y + 0.5, w - 1, h - 1);
    else
        cairo_rectangle(paint.cr, x, y, w, h);
    fillShape(colour);
}

void rtPaintRoundRect(int x, int y, int w, int h, int radiusX, int radiusY, uint32_t colour) {
    if (!paint.open || w <= 0 || h <= 0) return;
    // Half the side is the most a radius can be before opposite corners overlap: a radius of 50 on
    // a width of 20 becomes 10. A zero radius in either direction gives square corners.
    double rx = std::clamp(double(radiusX), 0.0, w / 2.0);
    double ry = std::clamp(double(radiusY), 0.0, h / 2.0);
    roundedPath(paint.cr, x, y, w, h, rx, ry);
    fillShape(colour);
}

void rtPaintLine(int x1, int y1, int x2, int y2, uint32_t colour) {
    if (!paint.open) return;
    cairo_t* cr = paint.cr;
    applyOperator(cr, paint.mode);
    setColour(cr, colour, usesAlpha(paint.mode));
    cairo_set_line_width(cr, 1);
    // Half a pixel moves the ends to pixel centres, so a one-pixel horizontal or vertical line
    // fills one row or column instead of smearing over two.
    cairo_move_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_line_to(cr, x2 + 0.5, y2 + 0.5);
    cairo_stroke(cr);
}

void rtPaintPlot(int x, int y, uint32_t colour) {
    if (!paint.open) return;
    cairo_t* cr = paint.cr;
    // In opaque modes and with all channels the pixel is replaced outright; blending is left to
    // the other alpha modes.
    cairo_set_operator(cr, usesAlpha(paint.mode) && !(paint.mode & kPaintAllChannels)
                               ? CAIRO_OPERATOR_OVER
                               : CAIRO_OPERATOR_SOURCE);
    setColour(cr, colour, usesAlpha(paint.mode));
    cairo_rectangle(cr, x, y, 1, 1);
    cairo_fill(cr);
}

uint32_t rtPaintPoint(int x, int y) {
    if (!paint.open) return 0;
    // Drawing that cairo still holds back must reach memory before it is read. Points outside the
    // output read as 0, the same value as a fully transparent black pixel.
    cairo_surface_flush(paint.surface);
    int w = cairo_image_surface_get_width(paint.surface);
    int h = cairo_image_surface_get_height(paint.surface);
    if (x < 0 || y < 0 || x >= w || y >= h) return 0;
    const uint8_t* data = cairo_image_surface_get_data(paint.surface);
    uint32_t p = reinterpret_cast<const uint32_t*>(
        data + size_t(y) * size_t(cairo_image_surface_get_stride(paint.surface)))[x];
    return unpremultiplied(p, cairo_image_surface_get_format(paint.surface) == CAIRO_FORMAT_ARGB32);
}

void rtPaintImage(int64_t image, int x, int y, int w, int h) {
    if (!paint.open) return;
    cairo_surface_t* source = imageSurfaceRef(image);
    if (!source) return;
    int iw = cairo_image_surface_get_width(source), ih = cairo_image_surface_get_height(source);
    // One missing size is enough to drop both: a 100 x 80 image asked for at 50 x 0 is drawn at
    // 100 x 80.
    if (w <= 0 || h <= 0) w = iw, h = ih;
    cairo_t* cr = paint.cr;
    if (paint.mode & kPaintCustom) {
        // The source scaled once into a scratch surface, then the filter pixel by pixel.
        cairo_surface_t* scaled = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* sc = cairo_create(scaled);
        cairo_scale(sc, double(w) / iw, double(h) / ih);
        cairo_set_source_surface(sc, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(sc), CAIRO_FILTER_GOOD);
        // Padding repeats the edge pixels, so smoothing at the border doesn't mix in transparency
        // from outside the image.
        cairo_pattern_set_extend(cairo_get_source(sc), CAIRO_EXTEND_PAD);
        cairo_paint(sc);
        cairo_destroy(sc);
        cairo_surface_flush(scaled);
        const uint8_t* data = cairo_image_surface_get_data(scaled);
        int stride = cairo_image_surface_get_stride(scaled);
        // The filter's relative coordinates match the scratch surface, whose top left stands for
        // (x, y). The scratch surface must live until filterArea returns, as the lambda reads its
        // pixels.
        filterArea(x, y, w, h, [&](int sx, int sy) {
            return unpremultiplied(
                reinterpret_cast<const uint32_t*>(data + size_t(sy) * size_t(stride))[sx], true);
        });
        cairo_surface_destroy(scaled);
    } else {
        cairo_save(cr);
        applyOperator(cr, paint.mode);
        // The clip is set in output pixels, before the scaling. It is needed because a padded
        // source has no end and cairo_paint would cover the whole output. The restore undoes clip,
        // scale and operator together.
        cairo_rectangle(cr, x, y, w, h);
        cairo_clip(cr);
        cairo_translate(cr, x, y);
        cairo_scale(cr, double(w) / iw, double(h) / ih);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
        cairo_paint(cr);
        cairo_restore(cr);
    }
    cairo_surface_destroy(source);
}

void rtPaintImageAlpha(int64_t image, int x, int y, int alpha) {
    if (!paint.open) return;
    cairo_surface_t* source = imageSurfaceRef(image);
    if (!source) return;
    cairo_t* cr = paint.cr;
    cairo_save(cr);
    // The mode isn't consulted here: the picture is blended over the target whatever is set.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_rectangle(cr, x, y, cairo_image_surface_get_width(source),
                    cairo_image_surface_get_height(source));
    cairo_clip(cr);
    cairo_set_source_surface(cr, source, x, y);
    cairo_paint_with_alpha(cr, std::clamp(alpha, 0, 255) / 255.0);
    cairo_restore(cr);
    cairo_surface_destroy(source);
}

void rtPaintGradientColors(uint32_t back, uint32_t front) {
    paint.back = back;
    paint.front = front;
}

void rtPaintLinearGradient(int x1, int y1, int x2, int y2) {
    paint.gx1 = x1, paint.gy1 = y1, paint.gx2 = x2, paint.gy2 = y2;
}

void rtPaintSetFilter(PaintFilter filter) {
    // An empty filter makes the kPaintCustom branches draw nothing.
    paint.filter = std::move(filter);
}

void rtPaintSetFont(int64_t font) {
    paint.font = font;
}

int rtPaintText(int x, int y, const std::string& text, uint32_t colour, int64_t back) {
    if (!paint.open) return x;
    cairo_t* cr = paint.cr;
    PangoLayout* layout = newLayout(cr, text);
    PangoRectangle ink, logical;
    pango_layout_get_pixel_extents(layout, &ink, &logical);
    cairo_save(cr);
    // `back` is wider than a colour so that -1 can mean none while all 32-bit colours, opaque
    // white 0xFFFFFFFF included, remain usable. The box has the logical size, which counts spaces
    // too, and replaces what was there.
    if (back >= 0 && !(paint.mode & kPaintTransparent)) {
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        setColour(cr, uint32_t(back), false);
        cairo_rectangle(cr, x, y, logical.width, logical.height);
        cairo_fill(cr);
    }
    cairo_set_operator(cr,
                       (paint.mode & kPaintAlphaClip) ? CAIRO_OPERATOR_ATOP : CAIRO_OPERATOR_OVER);
    setColour(cr, colour, false);  // text is always drawn opaque
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    g_object_unref(layout);
    // Lets the next piece of text follow on: a start at 10 and a width of 42 give 52.
    return x + logical.width;
}

int rtPaintTextWidth(const std::string& text) {
    // Goes through the same layout setup as rtPaintText, so the width equals the advance that call
    // returns for the same font.
    return measure(text).width;
}

int rtPaintTextHeight(const std::string& text) {
    return measure(text).height;
}

}  // namespace rt
