// Fonts by family name, size and style, resolved through fontconfig. A family that is not
// installed resolves to the installed family fontconfig substitutes for it (a metric-compatible
// one where there is one, else the system's sans-serif font), so loading never fails for want of
// the family.
//
// Sizes are in pixels (a point of a 72-dpi screen), so a window laid out in fixed pixels keeps
// its proportions whatever the screen's resolution.
#pragma once

#include <cstdint>
#include <string>

namespace rt {

enum : int { kFontBold = 1, kFontItalic = 2 };

// Returns the font's handle, 0 on bad arguments (empty name, size below 1).
int64_t rtFontLoad(int64_t number, const std::string& family, double size, int style = 0);
void rtFontFree(int64_t font);
bool rtFontIsValid(int64_t font);

// The installed family the font resolved to, its size in points and style.
std::string rtFontFamily(int64_t font);
double rtFontSize(int64_t font);
int rtFontStyle(int64_t font);

// The installed family fontconfig chooses for a requested family name.
std::string rtFontResolveFamily(const std::string& family);

}  // namespace rt
