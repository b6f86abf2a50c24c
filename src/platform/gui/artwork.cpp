// Look-up of the embedded pictures.
#include "platform/gui/artwork.h"

#include "platform/embedded_table.h"
#include "platform/gui/images.h"

namespace kv::embedded {
extern const EmbeddedFile Artwork[];
extern const std::size_t Artwork_count;
}  // namespace kv::embedded

namespace rt {

namespace {

std::string_view find(const std::string& name) {
    return kv::embedded::findEmbedded(kv::embedded::Artwork, kv::embedded::Artwork_count, name);
}

}  // namespace

std::string_view rtArtworkPng(const std::string& name, int scale) {
    // The '@' is kept for scale variants, so "logo@2x" as a name gives an empty view at any scale.
    if (name.empty() || name.find('@') != std::string::npos) return {};
    if (scale >= 2) {
        // Scale 3 also asks for "@2x"; when that entry is missing or empty, the plain one is used.
        std::string_view larger = find(name + "@2x");
        if (!larger.empty()) return larger;
    }
    return find(name);
}

int64_t rtArtworkImage(int64_t number, const std::string& name, int scale) {
    std::string_view png = rtArtworkPng(name, scale);
    // Without picture data the result is 0 and no image is made under `number`.
    if (png.empty()) return 0;
    return rtImageFromMemory(number, png);
}

std::vector<std::string> rtArtworkNames() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < kv::embedded::Artwork_count; ++i) {
        std::string name = kv::embedded::Artwork[i].name;
        // Lists only names rtArtworkPng accepts: "logo" and "logo@2x" yield just "logo".
        if (name.find('@') == std::string::npos) names.push_back(name);
    }
    return names;
}

}  // namespace rt
