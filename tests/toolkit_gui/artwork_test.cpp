// The embedded pictures: every SVG source is there at 1x and 2x, decodes, and the pictures the
// windows rely on have the size and colours they are drawn with.
#include "platform/gui/artwork.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/gui/gui_core.h"
#include "platform/gui/images.h"

using namespace rt;

namespace {

// Compares the embedded pictures with the SVG files in the source tree, then checks sizes, depth
// and sample pixels of decoded images. The file names without their extension are the reference:
// the embedded list must equal that set, and each name must load at scales 1 and 2. An unreadable
// folder yields an empty set, which the caller has to reject, since a loop over it would check
// nothing. Images are handles that each test frees itself.
std::set<std::string> svgSources() {
    std::set<std::string> names;
    std::string folder = std::string(KV_SOURCE_DIR) + "/resources/images";
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string file = entry->d_name;
        if (file.size() > 4 && file.compare(file.size() - 4, 4, ".svg") == 0)
            names.insert(file.substr(0, file.size() - 4));
    }
    closedir(dir);
    return names;
}

TEST(Artwork, EverySourceIsEmbeddedAtBothScales) {
    std::set<std::string> sources = svgSources();
    ASSERT_FALSE(sources.empty());
    std::vector<std::string> listed = rtArtworkNames();
    // Equality of sets works both ways: a source that was not embedded fails, and so does an
    // embedded picture without a source. Order and repeated names in the list do not matter.
    EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), sources);
    for (const std::string& name : sources) {
        SCOPED_TRACE(name);
        int64_t small = rtArtworkImage(-1, name, 1);
        int64_t large = rtArtworkImage(-1, name, 2);
        ASSERT_NE(small, 0);
        ASSERT_NE(large, 0);
        EXPECT_EQ(rtImagePixelWidth(large), 2 * rtImagePixelWidth(small));
        EXPECT_EQ(rtImagePixelHeight(large), 2 * rtImagePixelHeight(small));
        // Icons keep their transparency; backgrounds and bands drawn edge to edge are opaque.
        const bool opaque = name == "wizard_background" || name == "compose_separator";
        // 32 bits include an alpha channel, 24 do not. A new opaque picture has to be added to the
        // condition above.
        EXPECT_EQ(rtImageDepth(small), opaque ? 24 : 32);
        rtImageFree(small);
        rtImageFree(large);
    }
    EXPECT_TRUE(rtArtworkPng("no_such_picture").empty());
    // The scale is chosen by argument, so a name with a scale suffix must find nothing.
    EXPECT_TRUE(rtArtworkPng("warning@2x").empty());
    EXPECT_EQ(rtArtworkImage(-1, ""), 0);
}

TEST(Artwork, WarningIconIsAnOrangeTriangleWithAWhiteMark) {
    int64_t icon = rtArtworkImage(-1, "warning");
    ASSERT_NE(icon, 0);
    EXPECT_EQ(rtImagePixelWidth(icon), 64);
    EXPECT_EQ(rtImagePixelHeight(icon), 64);
    // Corners transparent, the triangle's body orange, the mark white.
    EXPECT_EQ(rtColorAlpha(rtImagePixel(icon, 1, 1)), 0);
    uint32_t body = rtImagePixel(icon, 20, 48);
    EXPECT_EQ(rtColorAlpha(body), 255);
    // The mask drops the alpha byte, already checked above, leaving only the colour to compare.
    EXPECT_EQ(body & 0xffffff, rtColorRgb(0xF0, 0x8A, 0x24));
    uint32_t mark = rtImagePixel(icon, 32, 30);
    EXPECT_EQ(mark & 0xffffff, rtColorRgb(255, 255, 255));
    rtImageFree(icon);
}

TEST(Artwork, PicturesOfTheWindowsHaveTheirSizes) {
    struct Size {
        const char* name;
        int w, h;
    };
    for (const Size& s : {Size{"error", 64, 64}, Size{"info", 64, 64}, Size{"question", 64, 64},
                          Size{"identity_person", 48, 48}, Size{"identity_organisation", 48, 48},
                          Size{"identity_default", 48, 48}, Size{"contacts", 48, 48},
                          Size{"padlock", 48, 48}, Size{"button_print", 24, 24},
                          Size{"logo_placeholder", 64, 64}, Size{"wizard_background", 620, 1200}}) {
        SCOPED_TRACE(s.name);
        int64_t image = rtArtworkImage(-1, s.name);
        // A missing picture ends the whole test here, while a wrong size below is reported and the
        // loop goes on.
        ASSERT_NE(image, 0);
        EXPECT_EQ(rtImagePixelWidth(image), s.w);
        EXPECT_EQ(rtImagePixelHeight(image), s.h);
        rtImageFree(image);
    }
}

}  // namespace
