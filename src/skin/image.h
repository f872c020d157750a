#pragma once
// Pictures and pixel work. Pixels are 32-bit words A<<24 | R<<16 | G<<8 | B with the colour channels
// premultiplied by alpha (GDI+'s 32bpp PARGB); buffers are top-down with a stride of width * 4 bytes.
// Colours that come from the skin are plain (not premultiplied) 0xAARRGGBB.

#include <cstdint>
#include <string>
#include <vector>

namespace qn {

struct SkinImage {
    int width = 0;   // 1..8192 when decoded; 0 for a failed picture
    int height = 0;
    std::vector<uint32_t> pixels;  // width * height premultiplied pixels, top row first
    bool has_transparency = false; // some pixel has alpha below 255
    // The same picture drawn at twice the size ("name@2x.png" beside "name.png"), for screens scaled above
    // 100 %; null when the skin has none. Owned by the skin's picture cache, like this one.
    const SkinImage* sharper = nullptr;
};

// Decodes PNG, JPEG, BMP or GIF (by content) into `image`; "Bos gorsel." for no bytes, "Gorsel cozulemedi
// (desteklenen: PNG, JPG, BMP, GIF)." otherwise. `out_of_memory` (may be null) tells memory running out (a
// picture at the size limit is 256 MiB once decoded) from a picture that cannot be decoded. The Windows build
// decodes with GDI+. The native build (operators' tool, fuzzers) reads only the header: format and size with
// the same limits, `pixels` left empty and `has_transparency` false, so a picture whose body is broken passes.
bool DecodeImage(const std::vector<uint8_t>& bytes, SkinImage* image, std::wstring* error,
                 bool* out_of_memory = nullptr);

// Premultiplied `source` over `destination`.
uint32_t BlendOver(uint32_t source, uint32_t destination);
// Draws a rectangle of `image` at (x, y) with `opacity` 0..255; negative source width or height mean
// "to the picture's edge". Clipped to picture and buffer.
void BlitImage(uint32_t* buffer, int buffer_width, int buffer_height, const SkinImage& image, int x, int y,
               int source_x, int source_y, int source_width, int source_height, int opacity);
// `image` resampled smoothly to `width` x `height` (at least 1 x 1): each new pixel averages the source
// pixels it covers when shrinking and interpolates between the nearest ones when growing, on premultiplied
// values, so edges stay soft and transparent areas bleed no colour. The same size gives an exact copy.
SkinImage ScaleImage(const SkinImage& image, int width, int height);
// Fills a rectangle with a plain ARGB colour, blending by its alpha.
void FillRectBlend(uint32_t* buffer, int buffer_width, int buffer_height, int x, int y, int width, int height,
                   uint32_t argb);

}  // namespace qn
