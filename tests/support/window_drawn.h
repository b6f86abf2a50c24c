// A step condition for window tests that photograph a window or read its pixels: the window is
// on screen, shows more than one colour (a window not yet drawn shows its bare background) and
// what it shows stayed the same from one look to the next, so it has been drawn and nothing is
// changing it any more. A busy machine only makes it hold later, never too early as a
// fixed pause can.
//
//   steps.when(kvtest::drawn([] { return dialogWindow(); }), [] { kvtest::screenshot(...); });
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/images.h"
#include "platform/gui/test_hooks.h"

namespace kvtest {

// False for an image of one colour, looked at on a grid of 8 by 8 points.
inline bool severalColours(int64_t image) {
    const int width = rt::rtImagePixelWidth(image), height = rt::rtImagePixelHeight(image);
    const uint32_t first = rt::rtImagePixel(image, 0, 0);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            if (rt::rtImagePixel(image, width * i / 8, height * j / 8) != first) return true;
    return false;
}

inline std::function<bool()> drawn(std::function<int64_t()> window) {
    auto last = std::make_shared<std::string>();
    return [window = std::move(window), last] {
        const int64_t image = rt::rtTestScreenshotImage(window());
        if (!image) {
            last->clear();
            return false;
        }
        std::string pixels = severalColours(image) ? rt::rtImageEncodePng(image) : "";
        rt::rtImageFree(image);
        const bool still = !pixels.empty() && pixels == *last;
        *last = std::move(pixels);
        return still;
    };
}

}  // namespace kvtest
