// Images in memory: 32-bit with alpha, or 24-bit (opaque). They need no display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

enum : int { kImageTransparent = 1 };            // rtImageCreate: start fully transparent
enum : int { kImageSmooth = 0, kImageRaw = 1 };  // rtImageResize modes

// A 32-bit image; opaque black unless kImageTransparent. Returns the handle, 0 on failure.
int64_t rtImageCreate(int64_t number, int width, int height, int flags = 0);
// A 24-bit image (no alpha), black.
int64_t rtImageCreate24(int64_t number, int width, int height);
// A 32-bit image filled with the colour 0xAABBGGRR.
int64_t rtImageCreateFilled(int64_t number, int width, int height, uint32_t colour);
// Decodes a PNG (or, through the image loaders, JPEG and other formats) from memory or a file.
int64_t rtImageFromMemory(int64_t number, std::string_view bytes);
int64_t rtImageLoad(int64_t number, const std::string& path);
// A copy of an image.
int64_t rtImageCopy(int64_t number, int64_t image);

void rtImageFree(int64_t image);
bool rtImageIsValid(int64_t image);
// The image's handle (usable wherever an image is expected), 0 when it is not an image.
int64_t rtImageNative(int64_t image);
int rtImagePixelWidth(int64_t image);
int rtImagePixelHeight(int64_t image);
int rtImageDepth(int64_t image);  // 32 or 24, 0 when it is not an image

// Resizes the image itself; false on failure (the image stays as it was).
bool rtImageResize(int64_t image, int width, int height, int mode = kImageSmooth);

// The pixel at (x, y) as 0xAABBGGRR (not premultiplied); 0 outside the image.
uint32_t rtImagePixel(int64_t image, int x, int y);

// Encodes the image as PNG; "" on failure.
std::string rtImageEncodePng(int64_t image);
// Writes it as a PNG file (a temporary file renamed over the target); 0 on success, 70 when the
// file cannot be written, 77 when it is not an image.
int rtImageSavePng(int64_t image, const std::string& path);

}  // namespace rt
