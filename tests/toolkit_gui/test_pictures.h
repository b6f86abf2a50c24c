// Pictures for window tests that check how a window shows an image it is given: a provider logo
// with a transparent part and fine detail, and what a shown copy of it holds.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/gui/paint.h"

namespace kvtest {

// A logo of `width` x `height` written as PNG to `path`: its top quarter fully transparent, below
// it columns one pixel wide, black and white in turn, so that a smooth reduction shows greys and
// a nearest-neighbour one only black and white. True when written.
inline bool writeStripedLogo(const std::string& path, int width, int height) {
    const int64_t logo = rt::rtImageCreate(-1, width, height, rt::kImageTransparent);
    if (!logo) return false;
    if (rt::rtPaintStart(rt::rtImageDrawTarget(logo))) {
        rt::rtPaintSetMode(rt::kPaintDefault);
        for (int x = 0; x < width; ++x)
            rt::rtPaintRect(x, height / 4, 1, height - height / 4,
                            x % 2 ? rt::rtColorRgb(255, 255, 255) : rt::rtColorRgb(0, 0, 0));
        rt::rtPaintStop();
    }
    const bool written = rt::rtImageSavePng(logo, path) == 0;
    rt::rtImageFree(logo);
    return written;
}

// What a shown picture holds: whether every pixel is opaque, and the distinct values of the
// green channel in the rows from `fromRow` down.
struct PictureFacts {
    bool opaque = true;
    std::set<int> greens;
};
inline PictureFacts pictureFacts(int64_t image, int fromRow = 0) {
    PictureFacts facts;
    for (int y = 0; y < rt::rtImagePixelHeight(image); ++y)
        for (int x = 0; x < rt::rtImagePixelWidth(image); ++x) {
            const uint32_t pixel = rt::rtImagePixel(image, x, y);
            if (rt::rtColorAlpha(pixel) != 255) facts.opaque = false;
            if (y >= fromRow) facts.greens.insert(int((pixel >> 8) & 0xFF));
        }
    return facts;
}

// Expects `shown` to be the striped logo as a window shows it: shrunk smoothly to `width` x 48
// (greys where the columns met), opaque, its transparent quarter white. Frees `shown`.
inline void expectStripedLogoOnWhite(int64_t shown, int width) {
    ASSERT_NE(shown, 0);
    EXPECT_EQ(rt::rtImagePixelWidth(shown), width);
    EXPECT_EQ(rt::rtImagePixelHeight(shown), 48);
    EXPECT_EQ(rt::rtImagePixel(shown, width / 2, 2), 0xFFFFFFFFu)
        << "the transparent part is white";
    const PictureFacts facts = pictureFacts(shown, 14);
    EXPECT_TRUE(facts.opaque);
    EXPECT_GT(facts.greens.size(), 2u) << "greys of a smooth reduction";
    rt::rtImageFree(shown);
}

}  // namespace kvtest
