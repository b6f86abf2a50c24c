// Images, the PNG codec and drawing modes. None of this needs a display.
#include "platform/gui/paint.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/gui/fonts.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "support/temp_dir.h"

using namespace rt;

namespace {

// Compares the four bytes one by one, because a difference of the whole numbers would mislead:
// 0x0100 and 0x00FF are one apart, yet their lowest bytes differ by 255.
void expectNear(uint32_t actual, uint32_t expected, int tolerance = 1) {
    for (int shift : {0, 8, 16, 24}) {
        int a = int(actual >> shift & 255), e = int(expected >> shift & 255);
        EXPECT_LE(std::abs(a - e), tolerance)
            << std::hex << "actual " << actual << " expected " << expected;
    }
}

// One pixel of a 1 x 1 image after drawing a rectangle over `start` in `mode`.
uint32_t rectOver(uint32_t start, int mode, uint32_t colour) {
    int64_t image = rtImageCreateFilled(-1, 1, 1, start);
    EXPECT_TRUE(rtPaintStart(rtImageDrawTarget(image)));
    rtPaintSetMode(mode);
    rtPaintRect(0, 0, 1, 1, colour);
    // Must come before the next call: a thread holds one drawing at a time, so a second
    // rtPaintStart would be refused while this one is open.
    rtPaintStop();
    uint32_t pixel = rtImagePixel(image, 0, 0);
    rtImageFree(image);
    return pixel;
}

// The CRC-32 that PNG chunks carry: reflected polynomial, register starting at all ones,
// complemented at the end. Empty input gives 0.
uint32_t crc32(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    // Unsigned on purpose: where char is signed, a byte such as 0x89 would widen to 0xFFFFFF89 and
    // spoil the upper bits of the register.
    for (unsigned char b : bytes) {
        crc ^= b;
        // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// PNG stores its numbers with the highest byte first: 40000 is 0x9C40 and becomes the bytes 00 00
// 9C 40.
std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG that claims the given size; its data is a single empty deflate stream.
std::string pngClaiming(uint32_t width, uint32_t height) {
    // The length counts the data alone, while the checksum covers type and data but not the
    // length. IEND therefore has length 0 and the checksum of its four letters.
    auto chunk = [](const std::string& type, const std::string& data) {
        return be32(uint32_t(data.size())) + type + data + be32(crc32(type + data));
    };
    // The explicit count keeps the zero bytes, at which a plain C string would end. Together 4 + 4
    // + 5 gives the 13 bytes an IHDR chunk must have.
    std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
           chunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", "");
}

TEST(ImageTest, PngRoundTripKeepsColoursAndAlpha) {
    int64_t image = rtImageCreate(-1, 3, 2, kImageTransparent);
    ASSERT_NE(image, 0);
    EXPECT_EQ(rtImageDepth(image), 32);
    ASSERT_TRUE(rtPaintStart(rtImageDrawTarget(image)));
    // The default mode ignores a colour's alpha, so the half-transparent pixel below could not be
    // stored with it.
    rtPaintSetMode(kPaintAllChannels);
    rtPaintPlot(0, 0, rtColorRgba(255, 0, 0, 255));
    rtPaintPlot(1, 0, rtColorRgba(0, 255, 0, 128));
    rtPaintPlot(2, 1, rtColorRgba(10, 20, 30, 255));
    rtPaintStop();

    std::string png = rtImageEncodePng(image);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    int64_t back = rtImageFromMemory(-1, png);
    ASSERT_NE(back, 0);
    EXPECT_EQ(rtImagePixelWidth(back), 3);
    EXPECT_EQ(rtImagePixelHeight(back), 2);
    EXPECT_EQ(rtImagePixel(back, 0, 0), rtColorRgba(255, 0, 0, 255));
    // Only the half-transparent pixel gets a tolerance, as its colour may be rounded on the way;
    // the opaque ones must come back exactly.
    expectNear(rtImagePixel(back, 1, 0), rtColorRgba(0, 255, 0, 128));
    EXPECT_EQ(rtImagePixel(back, 2, 1), rtColorRgba(10, 20, 30, 255));
    EXPECT_EQ(rtImagePixel(back, 0, 1), 0u);
    // Reading outside the 3 x 2 image gives 0, the same value as the unpainted transparent pixel
    // above, so a 0 alone does not tell the two apart.
    EXPECT_EQ(rtImagePixel(back, 9, 9), 0u);

    kvtest::TempDir dir;
    ASSERT_EQ(rtImageSavePng(back, dir.file("copy.png")), 0);
    int64_t loaded = rtImageLoad(-1, dir.file("copy.png"));
    ASSERT_NE(loaded, 0);
    EXPECT_EQ(rtImagePixel(loaded, 2, 1), rtColorRgba(10, 20, 30, 255));
    // A failed save is told by its code: 70 here, where the folder does not exist, and 77 below,
    // where the image handle has already been freed.
    EXPECT_EQ(rtImageSavePng(back, dir.file("missing/x.png")), 70);
    rtImageFree(image);
    EXPECT_EQ(rtImageSavePng(image, dir.file("y.png")), 77);
    rtImageFree(back);
    rtImageFree(loaded);
}

// A refusal is the handle 0 in each case, whether the bytes, the path or the requested size is at
// fault, so callers need only test for 0.
TEST(ImageTest, HostileOrForeignBytesAreRefused) {
    EXPECT_EQ(rtImageFromMemory(-1, ""), 0);
    EXPECT_EQ(rtImageFromMemory(-1, std::string("\x89PNG\r\n\x1a\n", 8)), 0);
    EXPECT_EQ(rtImageFromMemory(-1, std::string("\x89PNG\r\n\x1a\ngarbage", 15)), 0);
    EXPECT_EQ(rtImageFromMemory(-1, pngClaiming(40000, 1)), 0);  // larger than any image kept
    EXPECT_EQ(rtImageFromMemory(-1, pngClaiming(0, 5)), 0);
    EXPECT_EQ(rtImageFromMemory(-1, "BM\x3e\0\0\0"), 0);  // only PNG, JPEG and GIF are read
    EXPECT_EQ(rtImageLoad(-1, "/nonexistent/file.png"), 0);
    EXPECT_EQ(rtImageCreate(-1, 0, 10), 0);
    EXPECT_EQ(rtImageCreate(-1, 10, -1), 0);
}

TEST(ImageTest, JpegIsReadThroughTheLoader) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 16, 8);
    // The fill colour is read as red, green, blue, alpha from the top byte down. The pixbuf has no
    // alpha channel, which is why the image read back has depth 24.
    gdk_pixbuf_fill(pixbuf, 0x3070B0FF);
    gchar* buffer = nullptr;
    gsize size = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "100",
                                          nullptr));
    // The size is passed because JPEG data contains zero bytes. The string holds its own copy, so
    // the buffer can be freed right after.
    int64_t image = rtImageFromMemory(-1, std::string(buffer, size));
    g_free(buffer);
    g_object_unref(pixbuf);
    ASSERT_NE(image, 0);
    EXPECT_EQ(rtImagePixelWidth(image), 16);
    EXPECT_EQ(rtImageDepth(image), 24);
    // JPEG is lossy even at quality 100, hence the wider tolerance; the sample is taken from the
    // middle of the even area.
    expectNear(rtImagePixel(image, 8, 4), rtColorRgba(0x30, 0x70, 0xB0, 255), 3);
    rtImageFree(image);
}

TEST(ImageTest, ResizeSmoothAndRaw) {
    int64_t image = rtImageCreate(-1, 2, 1);
    ASSERT_TRUE(rtPaintStart(rtImageDrawTarget(image)));
    rtPaintPlot(0, 0, rtColorRgb(255, 0, 0));
    rtPaintPlot(1, 0, rtColorRgb(0, 0, 255));
    rtPaintStop();
    // Raw resizing repeats pixels: from two columns to four, columns 0 and 1 come from the red
    // one, and column 3 from the blue one. The handle stays the same.
    ASSERT_TRUE(rtImageResize(image, 4, 1, kImageRaw));
    EXPECT_EQ(rtImagePixel(image, 0, 0), rtColorRgba(255, 0, 0, 255));
    EXPECT_EQ(rtImagePixel(image, 1, 0), rtColorRgba(255, 0, 0, 255));
    EXPECT_EQ(rtImagePixel(image, 3, 0), rtColorRgba(0, 0, 255, 255));
    ASSERT_TRUE(rtImageResize(image, 310, 155, kImageSmooth));
    EXPECT_EQ(rtImagePixelWidth(image), 310);
    EXPECT_EQ(rtImagePixelHeight(image), 155);
    EXPECT_EQ(rtImagePixel(image, 155, 77) >> 24, 255u);  // no transparent seam inside
    EXPECT_FALSE(rtImageResize(image, 0, 5));
    // The refused resize has left the image as it was.
    EXPECT_EQ(rtImagePixelWidth(image), 310);
    rtImageFree(image);
}

TEST(PaintTest, ModesTreatTheColourAlphaAsDocumented) {
    uint32_t white = rtColorRgba(255, 255, 255, 255);
    // Default: the colour's alpha is ignored, even 0.
    EXPECT_EQ(rectOver(white, kPaintDefault, rtColorRgba(10, 20, 30, 0)),
              rtColorRgba(10, 20, 30, 255));
    // Alpha blend: half red over white.
    expectNear(rectOver(white, kPaintAlphaBlend, rtColorRgba(255, 0, 0, 128)),
               rtColorRgba(255, 127, 127, 255));
    // All channels: the target takes the colour's alpha.
    expectNear(rectOver(white, kPaintAllChannels, rtColorRgba(40, 50, 60, 64)),
               rtColorRgba(40, 50, 60, 64), 2);
    // Alpha clip: a transparent target stays transparent, an opaque one is painted.
    EXPECT_EQ(rectOver(0, kPaintAlphaClip, rtColorRgba(255, 0, 0, 255)) >> 24, 0u);
    // The same colour and mode as the case before; only the target's alpha differs, which shows
    // that it alone decides whether the paint lands.
    EXPECT_EQ(rectOver(white, kPaintAlphaClip, rtColorRgba(255, 0, 0, 255)),
              rtColorRgba(255, 0, 0, 255));
}

// Three shapes share one image without touching: the gradient fills rows 0 to 9, the round
// rectangle columns 0 to 19 below it, and the outline columns 40 to 49.
TEST(PaintTest, GradientRoundRectAndOutline) {
    int64_t image = rtImageCreate(-1, 100, 20, kImageTransparent);
    ASSERT_TRUE(rtPaintStart(rtImageDrawTarget(image)));
    rtPaintSetMode(kPaintGradient);
    rtPaintGradientColors(rtColorRgba(0, 0, 0, 0), rtColorRgba(255, 255, 255, 0));  // alpha ignored
    rtPaintLinearGradient(0, 0, 99, 0);
    // The colour argument is 0 because the gradient supplies the colours in this mode.
    rtPaintRect(0, 0, 100, 10, 0);
    rtPaintSetMode(kPaintDefault);
    rtPaintRoundRect(0, 10, 20, 10, 100, 100, rtColorRgb(0, 0, 255));  // radii limited to 10 x 5
    rtPaintSetMode(kPaintOutlined);
    rtPaintRect(40, 10, 10, 10, rtColorRgb(255, 0, 0));
    rtPaintStop();
    expectNear(rtImagePixel(image, 0, 5), rtColorRgba(0, 0, 0, 255), 3);
    expectNear(rtImagePixel(image, 99, 5), rtColorRgba(255, 255, 255, 255), 3);
    // Just past the middle of the run from 0 to 99: 255 * 50 / 99 is about 129, within the
    // tolerance of 128.
    expectNear(rtImagePixel(image, 50, 5), rtColorRgba(128, 128, 128, 255), 4);
    EXPECT_EQ(rtImagePixel(image, 0, 10) >> 24, 0u);  // the rounded corner
    EXPECT_EQ(rtImagePixel(image, 10, 15), rtColorRgba(0, 0, 255, 255));
    EXPECT_EQ(rtImagePixel(image, 40, 15), rtColorRgba(255, 0, 0, 255));  // outline
    EXPECT_EQ(rtImagePixel(image, 45, 15) >> 24, 0u);                     // hollow
    rtImageFree(image);
}

TEST(PaintTest, ImagesBlendScaleAndFadeAndTheFilterSeesPlainColours) {
    int64_t target = rtImageCreateFilled(-1, 30, 10, rtColorRgba(10, 20, 30, 255));
    int64_t icon = rtImageCreate(-1, 2, 1, kImageTransparent);
    ASSERT_TRUE(rtPaintStart(rtImageDrawTarget(icon)));
    rtPaintSetMode(kPaintAllChannels);
    rtPaintPlot(0, 0, rtColorRgba(0, 200, 0, 255));
    rtPaintPlot(1, 0, rtColorRgba(0, 100, 0, 128));
    rtPaintStop();

    ASSERT_TRUE(rtPaintStart(rtImageDrawTarget(target)));
    // The filter of a disabled button's icon: grey of 70 % green, over the target by alpha.
    rtPaintSetFilter([](int, int, uint32_t source, uint32_t background) {
        // The weights of icon and background, which add up to 255. For the opaque pixel they are
        // 255 and 0, so each channel becomes 200 * 0.7 = 140 whatever lies beneath.
        double a = (source >> 24) / 255.0 * 255.0, ia = 255 - (source >> 24);
        int g = int(source >> 8 & 255);
        auto mix = [&](int t) {
            return std::min(255, int(std::lround((g * 0.7 * a + t * ia) / 255.0)));
        };
        return rtColorRgba(mix(rtColorRed(background)), mix(rtColorGreen(background)),
                           mix(rtColorBlue(background)), 255);
    });
    rtPaintSetMode(kPaintCustom);
    rtPaintImage(icon, 0, 0);
    // The filter stays set but acts only in the custom mode: the scaled icon keeps its plain green
    // 200 at (10, 1).
    rtPaintSetMode(kPaintAlphaBlend);
    rtPaintImage(icon, 10, 0, 4, 2);  // scaled
    rtPaintImageAlpha(icon, 20, 0, 0);
    rtPaintStop();
    EXPECT_EQ(rtImagePixel(target, 0, 0), rtColorRgba(140, 140, 140, 255));
    // alpha 128 (premultiplied on the way), green 100, target red 10: (70 * 128 + 10 * 127) / 255
    expectNear(rtImagePixel(target, 1, 0), rtColorRgba(40, 45, 50, 255), 2);
    EXPECT_EQ(rtImagePixel(target, 10, 1), rtColorRgba(0, 200, 0, 255));
    EXPECT_EQ(rtImagePixel(target, 20, 0), rtColorRgba(10, 20, 30, 255));  // faded to nothing
    EXPECT_EQ(rtImagePixel(target, 5, 5), rtColorRgba(10, 20, 30, 255));
    rtImageFree(target);
    rtImageFree(icon);
}

TEST(PaintTest, TextIsMeasuredAndDrawnOpaqueWhateverItsAlpha) {
    int64_t font = rtFontLoad(-1, "Verdana", 16);
    int64_t image = rtImageCreate(-1, 120, 30);
    ASSERT_TRUE(rtPaintStart(rtImageDrawTarget(image)));
    rtPaintSetFont(font);
    int narrow = rtPaintTextWidth("ab"), wide = rtPaintTextWidth("abcd|");
    // Bounds instead of exact widths, as the glyph sizes depend on the fonts installed.
    EXPECT_GT(narrow, 0);
    EXPECT_GT(wide, narrow);
    EXPECT_GE(rtPaintTextHeight("gH#|"), 16);
    rtPaintSetMode(kPaintTransparent);
    int end = rtPaintText(2, 2, "Reply", rtColorRgba(255, 255, 255, 0));
    EXPECT_GT(end, 2);
    rtPaintStop();
    // Counts bright pixels instead of comparing single ones, since the shape and smoothing of the
    // letters vary with the font. Text that took its colour's alpha of 0 would leave none.
    int bright = 0;
    for (int x = 0; x < 120; ++x)
        for (int y = 0; y < 30; ++y)
            if (rtColorRed(rtImagePixel(image, x, y)) > 200) ++bright;
    EXPECT_GT(bright, 20);
    // Measuring works without an open drawing too.
    EXPECT_GT(rtPaintTextWidth("ab"), 0);
    rtImageFree(image);
    rtFontFree(font);
    EXPECT_FALSE(rtFontIsValid(font));
}

TEST(PaintTest, OneDrawingPerThreadAndEachThreadItsOwn) {
    int64_t mine = rtImageCreate(-1, 4, 4);
    int64_t theirs = rtImageCreate(-1, 4, 4);
    ASSERT_TRUE(rtPaintStart(rtImageDrawTarget(mine)));
    // The refusal leaves the open drawing untouched: the red rectangle further down still lands in
    // the first image.
    EXPECT_FALSE(rtPaintStart(rtImageDrawTarget(theirs)));
    bool other = false;
    // Joined in the same statement, so the flag and the second image are read only after the
    // thread has finished with them.
    std::thread([&] {
        other = rtPaintStart(rtImageDrawTarget(theirs));
        rtPaintRect(0, 0, 4, 4, rtColorRgb(0, 255, 0));
        rtPaintStop();
    }).join();
    EXPECT_TRUE(other);
    rtPaintRect(0, 0, 4, 4, rtColorRgb(255, 0, 0));
    rtPaintStop();
    EXPECT_EQ(rtImagePixel(mine, 1, 1), rtColorRgba(255, 0, 0, 255));
    EXPECT_EQ(rtImagePixel(theirs, 1, 1), rtColorRgba(0, 255, 0, 255));
    // Tried after rtPaintStop, so these refusals are due to the missing target and not to a
    // drawing still open.
    EXPECT_FALSE(rtPaintStart(0));
    EXPECT_FALSE(rtPaintStart(rtImageDrawTarget(-5)));
    rtImageFree(mine);
    rtImageFree(theirs);
}

}  // namespace
