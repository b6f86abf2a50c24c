// The canvas drawing helpers and the parts of the canvas buttons that need no window: the grey
// filter, text wrapped to a width over a measure of ten pixels a character, where icon and
// caption stand in a button, the background pair's pixels at scales 1 and 2, and the style.
#include "client/toolkit/canvas_drawing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/toolkit/canvas_buttons.h"
#include "client/toolkit/scaled_gadgets.h"
#include "foundation/text_helpers.h"
#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"
#include "platform/utf16.h"

namespace kv::client {
namespace {

TEST(BlendCanvasColor, GreyFromGreenOverTheTargetByOpacity) {
    struct Case {
        uint32_t source, target, expected;
    } cases[] = {
        // Opaque green 200: 140 grey whatever the target.
        {rt::rtColorRgba(10, 200, 30, 255), rt::rtColorRgba(1, 2, 3, 0),
         rt::rtColorRgba(140, 140, 140, 255)},
        {rt::rtColorRgba(250, 200, 0, 255), rt::rtColorRgba(255, 255, 255, 255),
         rt::rtColorRgba(140, 140, 140, 255)},
        // Fully transparent: the target, made opaque.
        {rt::rtColorRgba(200, 200, 200, 0), rt::rtColorRgba(12, 34, 56, 7),
         rt::rtColorRgba(12, 34, 56, 255)},
        // Half opaque green 100 over red 255: 162 in red (and 35 in the two others).
        {rt::rtColorRgba(0, 100, 0, 128), rt::rtColorRgba(255, 0, 0, 255),
         rt::rtColorRgba(162, 35, 35, 255)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendCanvasColor(3, 4, c.source, c.target), c.expected) << std::hex << c.source;
}

struct Drawn {
    int x, y;
    std::string line;
    uint32_t colour;
    bool operator==(const Drawn&) const = default;
};

// Ten pixels a character, lines 20 high; records what is drawn.
struct FakeLines {
    std::vector<Drawn> drawn;
    TextLineOps ops() {
        TextLineOps o;
        o.width = [](std::string_view s) { return int(10 * rt::utf16Length(s)); };
        o.lineHeight = 20;
        o.draw = [this](int x, int y, const std::string& line, uint32_t c) {
            drawn.push_back({x, y, line, c});
        };
        return o;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Drawn& d : drawn) out.push_back(d.line);
        return out;
    }
};

TEST(WrapTextToWidth, LinesOfTheCases) {
    struct Case {
        const char* name;
        std::string text;
        int maxWidth;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty text: one empty line", "", 100, {""}},
        {"short text with room", "short", 100, {"short"}},
        {"two CRs", "a\r\rb", 100, {"a", "", "b"}},
        {"two CR LF pairs", "a\r\n\r\nb", 100, {"a", "", "b"}},
        {"two LFs", "a\n\nb", 100, {"a", "", "b"}},
        {"break at the end adds no line", "a\r", 100, {"a"}},
        // "hello worl" fits: the blank after the first word is the break.
        {"two words", "hello world", 100, {"hello", "world"}},
        // "well-kn" fits: the hyphen stays on the first line.
        {"hyphenated word", "well-known", 70, {"well-", "known"}},
        // The hyphen just after the fitting part still ends the line (one character too wide).
        {"hyphen just past the width", "abc-def", 30, {"abc-", "def"}},
        {"word longer than the width", "abcdefghij", 40, {"abcd", "efgh", "ij"}},
        {"blanks at the break are trimmed", "one  two", 50, {"one", "two"}},
        {"the first character is never a break", " abcdef", 30, {"ab", "cde", "f"}},
        // Narrower than one character: a character a line, and the loop ends.
        {"width below one character", "abc", 5, {"a", "b", "c"}},
        // A character outside the basic plane is never cut in two.
        {"characters of two units",
         "\xF0\x9F\x98\x80\xF0\x9F\x98\x80",
         20,
         {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLines fake;
        const int end =
            wrapTextLines(5, 100, c.text, c.maxWidth, 0xFFFFFFFF, 0xFFFFFFFF, fake.ops());
        EXPECT_EQ(fake.lines(), c.lines);
        EXPECT_EQ(end, 100 + 20 * int(c.lines.size()));
        for (size_t i = 0; i < fake.drawn.size(); ++i) {
            EXPECT_EQ(fake.drawn[i].x, 5);
            EXPECT_EQ(fake.drawn[i].y, 100 + 20 * int(i));
        }
    }
}

TEST(WrapTextToWidth, ShadowFirstOnePixelRightAndDownOnlyWhenItsColourDiffers) {
    FakeLines fake;
    EXPECT_EQ(wrapTextLines(10, 0, "ab cd", 20, 0xFFFFFFFF, 0xFF0000FF, fake.ops()), 40);
    const std::vector<Drawn> expected = {{11, 1, "ab", 0xFF0000FF},
                                         {10, 0, "ab", 0xFFFFFFFF},
                                         {11, 21, "cd", 0xFF0000FF},
                                         {10, 20, "cd", 0xFFFFFFFF}};
    EXPECT_EQ(fake.drawn, expected);
}

TEST(WrapTextToWidth, EveryCharacterLandsOnALineInItsOrderAtAnyWidth) {
    const std::string texts[] = {
        "Please open the attached payment request and pay it within thirty days.",
        "well-known self-service-oriented\r\nline\n\nbreaks  and   blanks ",
        "averyveryverylongwordwithoutanybreakatall-and-then-hyphens",
        " \r \n - - ",
    };
    for (const std::string& text : texts)
        for (int maxWidth : {-1, 0, 5, 10, 15, 30, 45, 80, 200, 1000}) {
            SCOPED_TRACE(testing::Message() << maxWidth << " " << text);
            FakeLines fake;
            const int end = wrapTextLines(0, 0, text, maxWidth, 1, 1, fake.ops());
            std::string kept, drawn;
            for (char c : text)
                if (c != ' ' && c != '\r' && c != '\n') kept += c;
            for (const std::string& line : fake.lines()) {
                EXPECT_EQ(line, trimSpaces(line));
                for (char c : line)
                    if (c != ' ') drawn += c;
                // A line is never wider than the width, but for a hyphen at its end or a single
                // character where not even one fits.
                if (line.size() > 1 && line.back() != '-')
                    EXPECT_LE(10 * int(line.size()), std::max(maxWidth, 10)) << line;
            }
            EXPECT_EQ(drawn, kept);
            EXPECT_EQ(end, 20 * int(fake.drawn.size()));
        }
}

TEST(WrapTextToWidth, ALongTextCostsMeasurementsOfAboutALine) {
    std::string text;
    while (text.size() < 20000) text += "payment request of the month ";
    FakeLines fake;
    size_t measured = 0;
    TextLineOps ops = fake.ops();
    ops.width = [&](std::string_view s) {
        measured += s.size();
        return int(10 * s.size());
    };
    wrapTextLines(0, 0, text, 480, 1, 1, ops);
    EXPECT_GT(fake.drawn.size(), 400u);
    // Shrinking one character at a time from the whole rest would measure about 10^10.
    EXPECT_LT(measured, 20 * text.size());
}

TEST(CanvasButtonPlacement, TheCasesOfBothCreators) {
    struct Case {
        const char* name;
        bool iconLeft;
        int64_t width, height;
        bool hasIcon;
        int64_t iconWidth, iconHeight;
        bool hasText;
        int64_t textWidth, textHeight, margin;
        CanvasButtonPlacement expected;
    } cases[] = {
        // An icon without caption is centred by both (the caption's place is computed all the
        // same and not drawn).
        {"icon only, left", true, 38, 38, true, 22, 22, false, 0, 17, 0, {8, 8, 32, 11}},
        {"icon only, above", false, 38, 38, true, 22, 22, false, 0, 17, 0, {8, 8, 19, 20}},
        // Icon 20 beside a 40 wide caption: gap 2.
        {"icon left of caption", true, 100, 55, true, 20, 20, true, 40, 17, 0, {19, 17, 41, 19}},
        // Icon 24: gap 2; icon 26: gap 3.
        {"gap of 24", true, 100, 55, true, 24, 24, true, 40, 17, 0, {17, 15, 43, 19}},
        {"gap of 26", true, 100, 55, true, 26, 26, true, 40, 17, 0, {16, 14, 45, 19}},
        // A caption wider than the button: the icon stays margin + 3 from the left.
        {"caption wider than the button",
         true,
         82,
         55,
         true,
         20,
         20,
         true,
         200,
         17,
         4,
         {7, 17, 29, 19}},
        {"icon above caption", false, 120, 120, true, 64, 64, true, 50, 20, 0, {28, 16, 35, 80}},
        {"caption only", false, 82, 55, false, 0, 0, true, 40, 17, 0, {41, 22, 21, 19}},
        {"caption only, left", true, 82, 55, false, 0, 0, true, 40, 17, 0, {21, 27, 21, 19}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(placeCanvasButton(c.iconLeft, c.width, c.height, c.hasIcon, c.iconWidth,
                                    c.iconHeight, c.hasText, c.textWidth, c.textHeight, c.margin),
                  c.expected)
            << c.name;
}

// The style and the list are program-wide: every test starts from a clean one.
class CanvasStyle : public ::testing::Test {
  protected:
    void SetUp() override {
        canvasButtonStyle = CanvasButtonStyle{};
        hoveredCanvasButton = 0;
    }
    void TearDown() override {
        SetDisplayScaleForTest(0);
        rt::rtImageFree(canvasButtonStyle.normalImage);
        rt::rtImageFree(canvasButtonStyle.hoverImage);
        canvasButtonStyle = CanvasButtonStyle{};
    }
};

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlue = 0xFFCD7418;  // opaque #1874CD

bool near(uint32_t a, uint32_t b, int tolerance = 2) {
    for (int shift : {0, 8, 16, 24})
        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > tolerance) return false;
    return true;
}

TEST_F(CanvasStyle, BackgroundPairIsOpaqueWithAMarginRingAndGradient) {
    const uint32_t ring = rt::rtColorRgba(200, 30, 30, 255);
    const uint32_t hoverRing = rt::rtColorRgba(30, 200, 30, 255);
    const uint32_t top = rt::rtColorRgba(60, 60, 160, 255);
    const uint32_t bottom = rt::rtColorRgba(20, 20, 80, 255);
    DrawRoundedPanel(60, 40, kWhite, top, bottom, ring, hoverRing, 4.0f, 2, 0);
    const CanvasButtonStyle& s = canvasButtonStyle;
    ASSERT_TRUE(rt::rtImageIsValid(s.normalImage));
    ASSERT_TRUE(rt::rtImageIsValid(s.hoverImage));
    EXPECT_EQ(s.iconMargin, 4);
    EXPECT_EQ(s.scaleFlag, 0);
    EXPECT_EQ(s.buttonWidth, 60);
    for (int64_t image : {s.normalImage, s.hoverImage}) {
        EXPECT_EQ(rt::rtImagePixelWidth(image), 60);
        EXPECT_EQ(rt::rtImagePixelHeight(image), 40);
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) ASSERT_EQ(rt::rtImagePixel(image, x, y) >> 24, 255u);
        // The margin of the back colour two pixels wide.
        EXPECT_EQ(rt::rtImagePixel(image, 0, 20), kWhite);
        EXPECT_EQ(rt::rtImagePixel(image, 30, 0), kWhite);
    }
    // The ring (pixels 2 and 3 from the edge) in the border colour of each picture.
    EXPECT_TRUE(near(rt::rtImagePixel(s.normalImage, 3, 20), ring, 40));
    EXPECT_TRUE(near(rt::rtImagePixel(s.hoverImage, 3, 20), hoverRing, 40));
    // The fill runs from top to bottom colour; the hover picture's is 20 brighter.
    const uint32_t upper = rt::rtImagePixel(s.normalImage, 30, 6);
    const uint32_t lower = rt::rtImagePixel(s.normalImage, 30, 34);
    EXPECT_GT(rt::rtColorBlue(upper), rt::rtColorBlue(lower));
    const uint32_t hoverUpper = rt::rtImagePixel(s.hoverImage, 30, 6);
    EXPECT_NEAR(rt::rtColorBlue(hoverUpper), rt::rtColorBlue(upper) + 20, 2);
    EXPECT_NEAR(rt::rtColorRed(hoverUpper), rt::rtColorRed(upper) + 20, 2);
}

TEST_F(CanvasStyle, WithoutBorderTheFillCoversTheRing) {
    DrawRoundedPanel(38, 38, kWhite, kBlue, kBlue, 0xFF0000FF, 0xFF0000FF, 4.0f, 0, 0);
    // No red anywhere: the fill of the same box covered the ring completely.
    for (int y = 0; y < 38; ++y)
        for (int x = 0; x < 38; ++x) {
            const uint32_t p = rt::rtImagePixel(canvasButtonStyle.normalImage, x, y);
            ASSERT_FALSE(rt::rtColorRed(p) > 200 && rt::rtColorBlue(p) < 100) << x << "," << y;
        }
    EXPECT_TRUE(near(rt::rtImagePixel(canvasButtonStyle.normalImage, 19, 19), kBlue));
    EXPECT_TRUE(near(rt::rtImagePixel(canvasButtonStyle.normalImage, 4, 19), kBlue));
}

TEST_F(CanvasStyle, ScaleOneAndTwo) {
    for (float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        SetDisplayScaleForTest(scale);
        DrawRoundedPanel(38, 30, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
        EXPECT_EQ(rt::rtImagePixelWidth(canvasButtonStyle.normalImage), int(38 * scale));
        EXPECT_EQ(rt::rtImagePixelHeight(canvasButtonStyle.hoverImage), int(30 * scale));
        EXPECT_EQ(canvasButtonStyle.buttonWidth, int64_t(38 * scale));
        // Scale flag 0: pixels as given.
        DrawRoundedPanel(38, 30, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 0);
        EXPECT_EQ(rt::rtImagePixelWidth(canvasButtonStyle.normalImage), 38);
        // With flag 0 the font size is divided by the scale; the keep value keeps the flag.
        SetCanvasButtonStyle("DejaVu Sans", 16, 0, kWhite, -150, kKeepScaleFlag);
        EXPECT_EQ(canvasButtonStyle.scaleFlag, 0);
        EXPECT_EQ(canvasButtonStyle.fontSize, int64_t(16 / scale));
        EXPECT_EQ(SetCanvasButtonStyle("DejaVu Sans", 16, 1, kWhite, -150, 1), 1);
        EXPECT_EQ(canvasButtonStyle.scaleFlag, 1);
        EXPECT_EQ(canvasButtonStyle.fontSize, 16);
        EXPECT_EQ(canvasButtonStyle.fontStyle, 1);
        EXPECT_EQ(canvasButtonStyle.shadowShift, -150);
    }
}

TEST_F(CanvasStyle, AnEarlierPairNoButtonUsesIsFreed) {
    DrawRoundedPanel(38, 38, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
    const int64_t first = canvasButtonStyle.normalImage;
    DrawRoundedPanel(38, 38, kWhite, kBlue, kBlue, kBlue, kBlue, 4.0f, 0, 1);
    EXPECT_FALSE(rt::rtImageIsValid(first));
    EXPECT_TRUE(rt::rtImageIsValid(canvasButtonStyle.normalImage));
}

}  // namespace
}  // namespace kv::client
