// The scaled gadget layer without a window: where each wrapper puts its gadget at scales 1 and 2,
// right anchoring, colours, the mouse hit test and image fitting.
#include "client/toolkit/scaled_gadgets.h"

#include <gtest/gtest.h>

#include "platform/gui/images.h"

namespace kv::client {
namespace {

TEST(ScaledGadgets, DisplayScaleIsOneAndStable) {
    EXPECT_EQ(GetDisplayScale(), 1.0f);
    EXPECT_EQ(getScreenScale(), 1.0f);
    // Asked again after getScreenScale, to show that the call in between does not change the
    // answer.
    EXPECT_EQ(GetDisplayScale(), 1.0f);
}

// Corrections for a kind are added after scaling and do not grow with it. A button moves 3 left
// and gains 6 in width: x 10 becomes 7 at scale 1 and 20 - 3 = 17 at scale 2. A String loses 3 in
// height, a ComboBox moves up 2, a Text down 4; the other kinds are only multiplied.
TEST(ScaledGadgets, EachKindAtScaleOneAndTwo) {
    struct Case {
        ScaledKind kind;
        int x, y, w, h;
        ScaledRect one, two;
    } cases[] = {
        {ScaledKind::Button, 10, 225, 120, 25, {7, 225, 126, 25}, {17, 450, 246, 50}},
        {ScaledKind::String, 65, 30, 285, 25, {65, 30, 285, 22}, {130, 60, 570, 47}},
        {ScaledKind::ComboBox, 10, 40, 200, 24, {10, 38, 200, 24}, {20, 78, 400, 48}},
        {ScaledKind::Text, 65, 5, 290, 23, {65, 9, 290, 23}, {130, 14, 580, 46}},
        {ScaledKind::CheckBox, 3, 7, 50, 21, {3, 7, 50, 21}, {6, 14, 100, 42}},
        {ScaledKind::Editor, 1, 2, 3, 4, {1, 2, 3, 4}, {2, 4, 6, 8}},
        {ScaledKind::Web, 0, 80, 640, 400, {0, 80, 640, 400}, {0, 160, 1280, 800}},
        {ScaledKind::HyperLink, 5, 5, 100, 18, {5, 5, 100, 18}, {10, 10, 200, 36}},
        {ScaledKind::ListIcon, 5, 60, 300, 200, {5, 60, 300, 200}, {10, 120, 600, 400}},
        {ScaledKind::Image, 5, 5, 48, 53, {5, 5, 48, 53}, {10, 10, 96, 106}},
    };
    for (const Case& c : cases) {
        GadgetLayout layout;
        layout.scale = 1.0f;
        EXPECT_EQ(ScaledGadgetRect(layout, c.kind, c.x, c.y, c.w, c.h), c.one) << int(c.kind);
        layout.scale = 2.0f;
        EXPECT_EQ(ScaledGadgetRect(layout, c.kind, c.x, c.y, c.w, c.h), c.two) << int(c.kind);
    }
    // Fractions round to the nearest unit.
    GadgetLayout layout;
    layout.scale = 1.5f;
    // Halves go up: 4.5 to 5, 7.5 to 8, 10.5 to 11 and 1.5 to 2. Rounding halves to even would
    // give 4 and 10 instead.
    EXPECT_EQ(ScaledGadgetRect(layout, ScaledKind::Image, 3, 5, 7, 1), (ScaledRect{5, 8, 11, 2}));
}

TEST(ScaledGadgets, RightAnchoringCountsFromTheRightEdgeOfAnOpenWindow) {
    GadgetLayout layout;
    layout.anchorRight = 1;
    // x becomes the gap between the gadget's right edge and the window's: 500 - 10 - 100 = 390. y
    // only gets the Text shift of 4.
    EXPECT_EQ(ScaledGadgetRect(layout, ScaledKind::Text, 10, 20, 100, 19, 500),
              (ScaledRect{390, 24, 100, 19}));
    // No open window: anchoring is ignored.
    EXPECT_EQ(ScaledGadgetRect(layout, ScaledKind::Text, 10, 20, 100, 19, -1),
              (ScaledRect{10, 24, 100, 19}));
    layout.anchorRight = 2;  // only 1 anchors
    EXPECT_EQ(ScaledGadgetRect(layout, ScaledKind::Text, 10, 20, 100, 19, 500),
              (ScaledRect{10, 24, 100, 19}));
}

TEST(ScaledGadgets, Colours) {
    EXPECT_EQ(ConvertColor(-1), 0xFFFFFFu);
    // The top byte is dropped.
    EXPECT_EQ(ConvertColor(0x7F1874CD), 0x1874CDu);
    const uint32_t c = 250 | 10 << 8 | 128 << 16 | 0xAAu << 24;
    // Each channel is clamped on its own: 250 + 20 stops at 255, and below 10 - 20 stops at 0. The
    // top byte 0xAA does not survive.
    EXPECT_EQ(AdjustColor(c, 20), uint32_t(255 | 30 << 8 | 148 << 16));
    EXPECT_EQ(AdjustColor(c, -20), uint32_t(230 | 0 << 8 | 108 << 16));
}

TEST(ScaledGadgets, MouseHitTestIsStrict) {
    struct Case {
        int mx, my;
        bool inside;
    } cases[] = {{10, 30, false}, {11, 31, true},  {109, 49, true}, {110, 40, false},
                 {50, 50, false}, {-1, -1, false}, {50, 20, false}};
    // The box spans x 10 to 110 and y 20 to 50, and its edges count as outside: (109, 49) is in,
    // (110, 40) and (50, 50) are not.
    for (const Case& c : cases)
        EXPECT_EQ(PointStrictlyInside(c.mx, c.my, 10, 20, 100, 30), c.inside)
            << c.mx << "," << c.my;
}

TEST(ScaledGadgets, ImagesFitTheirBoxOnOneSide) {
    struct Case {
        int w, h, maxW, maxH, newW, newH;
    } cases[] = {{100, 50, 310, 600, 310, 155},
                 {400, 100, 0, 48, 192, 48},
                 {20, 10, 0, 48, 20, 10},
                 {33, 17, 0, 0, 33, 17},
                 {300, 600, 220, 44, 22, 44}};
    // A limit of 0 means none. A width limit also enlarges (100x50 to 310x155), while a height
    // limit alone leaves a 20x10 image as it is. With both, 300x600 at width 220 would be 440
    // high, so the height decides: 22x44.
    for (const Case& c : cases) {
        const int64_t image = rt::rtImageCreate(-1, c.w, c.h);
        ASSERT_NE(image, 0);
        // The image is resized in place under the same handle; 1 is returned even when the size
        // stays the same.
        EXPECT_EQ(ScaleImageToFit(image, c.maxW, c.maxH, 0), 1);
        EXPECT_EQ(rt::rtImagePixelWidth(image), c.newW) << c.w << "x" << c.h;
        EXPECT_EQ(rt::rtImagePixelHeight(image), c.newH) << c.w << "x" << c.h;
        rt::rtImageFree(image);
    }
    EXPECT_EQ(ScaleImageToFit(987654, 10, 10, 0), 0);  // not an image
}

}  // namespace
}  // namespace kv::client
