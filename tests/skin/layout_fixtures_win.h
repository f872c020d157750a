#pragma once
// Shared by the picture, text and layout tests: GDI+ for the whole test program, picture files made in
// the test (the portable PNG writer of picture_fixtures.h, and GDI+'s own encoders for JPEG, BMP and GIF),
// and a drawing surface that reports where ink landed.

#include <cstdint>
#include <string>
#include <vector>

#include "support/picture_fixtures.h"
#include "skin/gdiplus_draw.h"

namespace qn::test {

// A one-colour opaque picture written by the GDI+ encoder for `mime_type` ("image/jpeg", "image/bmp",
// "image/gif"); empty when the encoder is missing.
std::vector<uint8_t> EncodedPicture(const wchar_t* mime_type, int width, int height, uint32_t argb);

// Where pixels differ from the surface's starting colour.
struct Ink {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when nothing changed
    int count = 0;
    bool any() const { return count > 0; }
};

// A premultiplied ARGB buffer with a GDI+ graphics on it, set up for text the way frames are drawn.
class TextSurface {
public:
    TextSurface(int width, int height, uint32_t fill = 0);
    ~TextSurface();
    Gdiplus::GpGraphics* graphics() const { return graphics_.get(); }
    void Flush() const;
    // The changed area inside the rectangle (default: everything).
    Ink InkIn(int x = 0, int y = 0, int w = -1, int h = -1) const;
    uint32_t at(int x, int y) const { return pixels_[static_cast<size_t>(y) * width_ + x]; }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    int width_;
    int height_;
    uint32_t fill_;
    std::vector<uint32_t> pixels_;
    GdipBitmap bitmap_;
    GdipGraphics graphics_;
};

// Ink of `pixels` (width x height) against `fill` inside the rectangle.
Ink InkOf(const std::vector<uint32_t>& pixels, int width, int height, uint32_t fill, int x, int y, int w, int h);

}  // namespace qn::test
