// Images are cairo image surfaces (premultiplied ARGB32, or RGB24 for 24-bit images). PNG goes
// through libpng; JPEG and GIF through the image loaders of gdk-pixbuf (only those two: no other
// decoder sees the bytes).
#include "platform/gui/images.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/file.h"
#include "platform/gui/gui_internal.h"

namespace rt {

using namespace gui;

namespace {

// Keeps a table of cairo surfaces that callers reach by number or handle, and creates, decodes,
// copies, resizes and encodes them. New images end in store(), which takes ownership of the
// surface and enters it in the table under one shared mutex. Pixel work mostly runs outside that
// lock: imageSurfaceRef hands out an extra reference, so the pixels outlive a concurrent free or
// replacement. Surfaces hold premultiplied colour, while PNG data and the public pixel values use
// straight alpha, so conversion happens on the way in and out. Because the mutex isn't recursive,
// code holding it must not call another function here that locks.
struct ImageRec {
    int64_t id = 0;
    int64_t handle = 0;
    cairo_surface_t* surface = nullptr;
    int depth = 32;
};

// A function-local static is built on first use, so a caller that runs during static
// initialisation still finds a constructed mutex.
std::mutex& imageMutex() {
    static std::mutex m;
    return m;
}

// Callers hold imageMutex() for the lookup and for as long as they use the ImageRec pointer, since
// another thread could remove the record once the lock is gone.
ObjectTable<ImageRec>& images() {
    static ObjectTable<ImageRec> table;
    return table;
}

constexpr int kMaxSide = 32767;

// Checked before any allocation or size arithmetic. At the cap a row of four-byte pixels is 32767
// * 4 = 131068 bytes, so int strides such as w * 4 don't overflow.
bool validSize(int w, int h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
}

cairo_surface_t* newSurface(int w, int h, int depth) {
    cairo_surface_t* s =
        cairo_image_surface_create(depth == 24 ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h);
    // cairo reports failure through an error surface and not through null. That object is released
    // here, so callers need only a null test.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return s;
}

// cairo takes straight colour components and premultiplies them itself, so the colour must not be
// premultiplied first. Without useAlpha the colour's alpha byte is ignored and the fill is opaque.
void fill(cairo_surface_t* s, uint32_t colour, bool useAlpha) {
    cairo_t* cr = cairo_create(s);
    double a = useAlpha ? rtColorAlpha(colour) / 255.0 : 1.0;
    cairo_set_source_rgba(cr, rtColorRed(colour) / 255.0, rtColorGreen(colour) / 255.0,
                          rtColorBlue(colour) / 255.0, a);
    // SOURCE replaces the pixels, alpha included. The default OVER operator would blend, and a
    // fill with alpha 0 would then change nothing.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
}

// Scales a component by alpha with integer rounding: c = 200, a = 128 gives (25600 + 127) / 255 =
// 100. With a = 255 the component comes back unchanged, which lets opaque images share this path.
uint8_t premultiply(uint8_t c, uint8_t a) {
    return uint8_t((c * a + 127) / 255);
}
// Approximate inverse of premultiply. For 100 at alpha 128 it gives (25500 + 64) / 128 = 199, not
// the original 200, so translucent colours may shift by a step on a round trip. Alpha 0 returns 0
// to avoid dividing by zero, and the clamp stops a component larger than its alpha from wrapping
// in uint8_t.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
    return a == 0 ? 0 : uint8_t(std::min(255, (c * 255 + a / 2) / a));
}

// Straight-alpha BGRA rows into a new surface.
cairo_surface_t* surfaceFromBgra(const uint8_t* bgra, int w, int h, int stride, bool alpha) {
    cairo_surface_t* s = newSurface(w, h, alpha ? 32 : 24);
    if (!s) return nullptr;
    // cairo requires a flush before its pixels are touched directly and mark_dirty afterwards;
    // otherwise it may go on using stale cached contents.
    cairo_surface_flush(s);
    uint8_t* out = cairo_image_surface_get_data(s);
    int outStride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = bgra + size_t(y) * size_t(stride);
        // Strides count bytes, so the row offset is added before the cast. cairo defines a pixel
        // as a native-endian 32-bit word with alpha on top, hence the shifts below in place of
        // byte writes.
        uint32_t* row = reinterpret_cast<uint32_t*>(out + size_t(y) * size_t(outStride));
        for (int x = 0; x < w; ++x) {
            uint8_t b = in[4 * x], g = in[4 * x + 1], r = in[4 * x + 2];
            // Without alpha the fourth input byte is ignored and 255 is used, so premultiply
            // leaves the colours as they are.
            uint8_t a = alpha ? in[4 * x + 3] : 255;
            row[x] = uint32_t(a) << 24 | uint32_t(premultiply(r, a)) << 16 |
                     uint32_t(premultiply(g, a)) << 8 | premultiply(b, a);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// Uses libpng's simplified API: the first call reads the header, and the second converts the
// pixels to the format requested in between. Returns null on failure and sets *depth on success of
// the pixel read.
cairo_surface_t* decodePng(std::string_view bytes, int* depth) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
    // Must be read before the next line overwrites format. Afterwards it would report alpha for
    // every PNG, and opaque files would become 32-bit images.
    bool alpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    image.format = PNG_FORMAT_BGRA;
    if (!validSize(int(image.width), int(image.height))) {
        png_image_free(&image);
        return nullptr;
    }
    // The size was checked just above, so a header claiming huge dimensions is rejected before
    // this buffer is allocated.
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, matching the PNG_IMAGE_ROW_STRIDE passed on
    // below. No background colour is needed because the output format keeps alpha.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return nullptr;
    }
    *depth = alpha ? 32 : 24;
    return surfaceFromBgra(pixels.data(), int(image.width), int(image.height),
                           int(PNG_IMAGE_ROW_STRIDE(image)), alpha);
}

cairo_surface_t* decodeWithLoader(std::string_view bytes, const char* type, int* depth) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
    if (!loader) return nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), nullptr);
    // close comes first in the expression so that it runs even when the write failed; gdk-pixbuf
    // expects a loader to be closed before its last reference goes. It also reports data that
    // ended too early.
    ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
    // The loader owns this pixbuf, so there is no unref for it, and its pixels must be copied
    // before the loader is released below.
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    cairo_surface_t* s = nullptr;
    if (pixbuf && gdk_pixbuf_get_bits_per_sample(pixbuf) == 8 &&
        validSize(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf))) {
        int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
        int channels = gdk_pixbuf_get_n_channels(pixbuf);
        bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
        const guchar* in = gdk_pixbuf_read_pixels(pixbuf);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        std::vector<uint8_t> bgra(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows may be padded and pixels may have three or four channels, so the address
                // comes from the reported stride and channel count. With 3 channels, pixel x = 2
                // starts at byte 6 of its row.
                const guchar* p = in + size_t(y) * size_t(stride) + size_t(x) * size_t(channels);
                uint8_t* q = &bgra[(size_t(y) * size_t(w) + size_t(x)) * 4];
                // Swaps gdk-pixbuf's RGB order into BGR. p[3] is read only with alpha, because in
                // a three-channel image it belongs to the next pixel or to padding.
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = alpha ? p[3] : 255;
            }
        s = surfaceFromBgra(bgra.data(), w, h, w * 4, alpha);
        *depth = alpha ? 32 : 24;
    }
    g_object_unref(loader);
    return s;
}

// Picks the decoder by the leading bytes, so a file's name or extension plays no part. Input that
// is empty, too short or of another kind gives null.
cairo_surface_t* decode(std::string_view bytes, int* depth) {
    auto starts = [&](const char* magic, size_t n) {
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return decodePng(bytes, depth);
    if (starts("\xff\xd8\xff", 3)) return decodeWithLoader(bytes, "jpeg", depth);
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) return decodeWithLoader(bytes, "gif", depth);
    return nullptr;
}

// Straight-alpha RGBA rows of a surface.
std::vector<uint8_t> rgbaOf(cairo_surface_t* s, int* w, int* h) {
    cairo_surface_flush(s);
    *w = cairo_image_surface_get_width(s);
    *h = cairo_image_surface_get_height(s);
    // In RGB24 the top byte of a pixel is undefined, so it must not be read as alpha; 255 is used
    // for those surfaces.
    bool alpha = cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32;
    const uint8_t* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    // Output rows are packed with no padding, which is what encodePng's row stride of 0 relies on.
    std::vector<uint8_t> out(size_t(*w) * size_t(*h) * 4);
    for (int y = 0; y < *h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
        for (int x = 0; x < *w; ++x) {
            uint32_t p = row[x];
            uint8_t a = alpha ? uint8_t(p >> 24) : 255;
            uint8_t* q = &out[(size_t(y) * size_t(*w) + size_t(x)) * 4];
            q[0] = unpremultiply(uint8_t(p >> 16), a);
            q[1] = unpremultiply(uint8_t(p >> 8), a);
            q[2] = unpremultiply(uint8_t(p), a);
            q[3] = a;
        }
    }
    return out;
}

std::string encodePng(cairo_surface_t* s) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba = rgbaOf(s, &w, &h);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    // Written as RGBA whatever the surface format, so a 24-bit image saved here and decoded again
    // comes back with depth 32, fully opaque.
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // A null buffer makes libpng just report the size needed; the second call then writes into a
    // string of that size, and resize trims it to the bytes actually written.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return "";
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        return "";
    out.resize(size);
    return out;
}

// Takes ownership of the surface in every case, including refusal, so callers must not destroy it
// afterwards. A number of -1 replaces nothing; a number from 0 up to just below kGuiHandleBase
// replaces the image already there; anything else is refused with 0.
int64_t store(int64_t number, cairo_surface_t* surface, int depth) {
    if (!surface) return 0;
    if (number < -1 || number >= kGuiHandleBase) {
        cairo_surface_destroy(surface);
        return 0;
    }
    std::lock_guard<std::mutex> lock(imageMutex());
    if (number != -1) {
        if (ImageRec* old = images().find(number)) {
            // Drops the table's own reference. Someone still holding one from imageSurfaceRef
            // keeps the old pixels until releasing it.
            cairo_surface_destroy(old->surface);
            images().remove(old->handle);
        }
    }
    ImageRec* rec = images().add(number, std::make_unique<ImageRec>());
    rec->surface = surface;
    rec->depth = depth;
    return rec->handle;
}

}  // namespace

namespace gui {

// The reference is taken under the lock, so the surface can't vanish between lookup and use. The
// caller must release a non-null result with cairo_surface_destroy.
cairo_surface_t* imageSurfaceRef(int64_t image) {
    std::lock_guard<std::mutex> lock(imageMutex());
    ImageRec* rec = images().find(image);
    return rec ? cairo_surface_reference(rec->surface) : nullptr;
}

// The surface belongs to the table after this call, even when it returns 0. depth is recorded as
// given while pixel readers go by the surface's format, so the two have to agree.
int64_t addImageSurface(int64_t number, cairo_surface_t* surface, int depth) {
    return store(number, surface, depth);
}

void releaseAllImages() {
    std::lock_guard<std::mutex> lock(imageMutex());
    for (ImageRec* rec : images().all()) {
        cairo_surface_destroy(rec->surface);
        images().remove(rec->handle);
    }
}

}  // namespace gui

int64_t rtImageCreate(int64_t number, int width, int height, int flags) {
    if (!validSize(width, height)) return 0;
    cairo_surface_t* s = newSurface(width, height, 32);
    if (!s) return 0;
    // Both colours go through the alpha path: 0 has alpha 0 and is transparent, 0xFF000000 has
    // alpha 255 and is opaque black.
    fill(s, (flags & kImageTransparent) ? 0 : 0xFF000000u, true);
    return store(number, s, 32);
}

int64_t rtImageCreate24(int64_t number, int width, int height) {
    if (!validSize(width, height)) return 0;
    cairo_surface_t* s = newSurface(width, height, 24);
    if (!s) return 0;
    fill(s, 0, false);
    return store(number, s, 24);
}

// The alpha byte counts: 0x000000FF is red with alpha 0, is stored as an all-zero pixel and reads
// back as 0, while 0xFF0000FF is opaque red.
int64_t rtImageCreateFilled(int64_t number, int width, int height, uint32_t colour) {
    if (!validSize(width, height)) return 0;
    cairo_surface_t* s = newSurface(width, height, 32);
    if (!s) return 0;
    fill(s, colour, true);
    return store(number, s, 32);
}

// Decoding finishes before store() is called, so bytes that can't be decoded leave an image
// already held under this number untouched.
int64_t rtImageFromMemory(int64_t number, std::string_view bytes) {
    int depth = 32;
    cairo_surface_t* s = decode(bytes, &depth);
    return s ? store(number, s, depth) : 0;
}

int64_t rtImageLoad(int64_t number, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return rtImageFromMemory(number, bytes);
}

// number may name the source itself: the pixels are painted into a new surface before store()
// drops the old one.
int64_t rtImageCopy(int64_t number, int64_t image) {
    cairo_surface_t* source = imageSurfaceRef(image);
    if (!source) return 0;
    int depth = rtImageDepth(image);
    cairo_surface_t* s = newSurface(cairo_image_surface_get_width(source),
                                    cairo_image_surface_get_height(source), depth);
    if (s) {
        cairo_t* cr = cairo_create(s);
        // SOURCE carries alpha over exactly instead of blending it with the new surface.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_paint(cr);
        cairo_destroy(cr);
    }
    cairo_surface_destroy(source);
    return s ? store(number, s, depth) : 0;
}

void rtImageFree(int64_t image) {
    std::lock_guard<std::mutex> lock(imageMutex());
    if (ImageRec* rec = images().find(image)) {
        cairo_surface_destroy(rec->surface);
        images().remove(rec->handle);
    }
}

bool rtImageIsValid(int64_t image) {
    std::lock_guard<std::mutex> lock(imageMutex());
    return images().find(image) != nullptr;
}

// Resolves a number or a handle to the handle, so either form can be passed in.
int64_t rtImageNative(int64_t image) {
    std::lock_guard<std::mutex> lock(imageMutex());
    ImageRec* rec = images().find(image);
    return rec ? rec->handle : 0;
}

int rtImagePixelWidth(int64_t image) {
    std::lock_guard<std::mutex> lock(imageMutex());
    ImageRec* rec = images().find(image);
    return rec ? cairo_image_surface_get_width(rec->surface) : 0;
}

int rtImagePixelHeight(int64_t image) {
    std::lock_guard<std::mutex> lock(imageMutex());
    ImageRec* rec = images().find(image);
    return rec ? cairo_image_surface_get_height(rec->surface) : 0;
}

int rtImageDepth(int64_t image) {
    std::lock_guard<std::mutex> lock(imageMutex());
    ImageRec* rec = images().find(image);
    return rec ? rec->depth : 0;
}

// Draws into a new surface and swaps it in last, so every failure return leaves the image as it
// was. The lock is held throughout because the record itself changes; number and handle stay
// valid, and earlier references keep showing the old size.
bool rtImageResize(int64_t image, int width, int height, int mode) {
    if (!validSize(width, height)) return false;
    std::lock_guard<std::mutex> lock(imageMutex());
    ImageRec* rec = images().find(image);
    if (!rec) return false;
    cairo_surface_t* s = newSurface(width, height, rec->depth);
    if (!s) return false;
    int ow = cairo_image_surface_get_width(rec->surface);
    int oh = cairo_image_surface_get_height(rec->surface);
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    // Must precede setting the source, since cairo fixes the source to the transformation in force
    // at that moment. Going from 100x50 to 200x25 scales by 2.0 and 0.5.
    cairo_scale(cr, double(width) / ow, double(height) / oh);
    cairo_set_source_surface(cr, rec->surface, 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    cairo_pattern_set_filter(pattern, mode == kImageRaw ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BEST);
    // Without padding, the smooth filter would sample transparent pixels beyond the border and
    // fade the edges.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(rec->surface);
    rec->surface = s;
    return true;
}

// A stored pixel 0x80640000 has alpha 128 and red 100, which unpremultiplies to 199, so the result
// is 0x800000C7. A return of 0 can mean no image, a point outside it, or a fully transparent
// pixel.
uint32_t rtImagePixel(int64_t image, int x, int y) {
    cairo_surface_t* s = imageSurfaceRef(image);
    if (!s) return 0;
    uint32_t out = 0;
    int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    if (x >= 0 && y >= 0 && x < w && y < h) {
        cairo_surface_flush(s);
        const uint8_t* data = cairo_image_surface_get_data(s);
        uint32_t p = reinterpret_cast<const uint32_t*>(
            data + size_t(y) * size_t(cairo_image_surface_get_stride(s)))[x];
        uint8_t a =
            cairo_image_surface_get_format(s) == CAIRO_FORMAT_ARGB32 ? uint8_t(p >> 24) : 255;
        out = rtColorRgba(unpremultiply(uint8_t(p >> 16), a), unpremultiply(uint8_t(p >> 8), a),
                          unpremultiply(uint8_t(p), a), a);
    }
    cairo_surface_destroy(s);
    return out;
}

std::string rtImageEncodePng(int64_t image) {
    cairo_surface_t* s = imageSurfaceRef(image);
    if (!s) return "";
    std::string png = encodePng(s);
    cairo_surface_destroy(s);
    return png;
}

int rtImageSavePng(int64_t image, const std::string& path) {
    // Checked separately because rtImageEncodePng returns "" both for a missing image and for a
    // failed encoding, and the two need different codes.
    if (!rtImageIsValid(image)) return 77;
    std::string png = rtImageEncodePng(image);
    if (png.empty()) return 70;
    // Mode 0600 makes the file readable and writable by its owner alone.
    return saveFileAtomic(path, png, 0600) == 0 ? 0 : 70;
}

}  // namespace rt
