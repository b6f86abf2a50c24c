// The program's own pictures (icons, identity pictures, backgrounds), drawn as SVG under
// resources/images/ and embedded as PNG at 1x and 2x. They need no display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rt {

// The PNG bytes of picture `name` ("warning", "identity_person", ...) for a display scale of 1 or
// 2 (2 falls back to 1 when there is no larger picture); empty when there is no such picture.
std::string_view rtArtworkPng(const std::string& name, int scale = 1);

// The picture decoded into a new image (rtImageFromMemory numbering); 0 when there is none.
int64_t rtArtworkImage(int64_t number, const std::string& name, int scale = 1);

// Names of the pictures (without "@2x").
std::vector<std::string> rtArtworkNames();

}  // namespace rt
