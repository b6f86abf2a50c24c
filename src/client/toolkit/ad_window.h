// The advertisement window that accounts of private users see while the client works: the
// picture with its link areas, a line naming the provider, and a button that counts down a short
// forced wait and then the automatic close.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::client {

struct AdLinkArea {
    std::string url;
    int64_t x = 0, y = 0, width = 0, height = 0;  // picture coordinates; 0 size: never hovered
};

struct AdContent {
    std::string picturePath;
    std::vector<AdLinkArea> areas;
};

// The picture area below the 40-unit band of the provider line.
inline constexpr int kAdPictureWidth = 500;
inline constexpr int kAdPictureHeight = 300;

// "path|url;x;y;w;h|url;x;y;w;h..." split into the picture and its areas, in input order; an
// area that does not fit the picture area gets the size 0 on the side that does not fit.
AdContent ParseAdsText(const std::string& adsText);

// The URL of the last area strictly containing the point, "" when none.
std::string HoveredAdLink(const std::vector<AdLinkArea>& areas, int64_t x, int64_t y);

// Milliseconds of a monotonic clock; the window's phases are counted on it.
using AdClock = std::function<int64_t()>;

// Shows the window until the user presses the button after the forced wait, closes it then, or
// it closes itself (about 23 s in all). A missing or empty picture opens nothing.
void ShowAdWindow(const std::string& adsText);
// The same on `clock` instead of the process's elapsed-time counter, so that a test moves time
// on by itself.
void ShowAdWindow(const std::string& adsText, AdClock clock);

// Gadget names, for tests.
inline constexpr const char* kAdPicture = "ad.picture";
inline constexpr const char* kAdButton = "ad.button";

}  // namespace kv::client
