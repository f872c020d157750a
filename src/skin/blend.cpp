#include "skin/image.h"

#include <algorithm>

namespace qn {
namespace {

// Scales the two 8-bit channels held at bits 0..7 and 16..23 of `pair` by k/255, rounded. Each product
// stays below 65536, so the two halves never carry into each other.
inline uint32_t ScalePair(uint32_t pair, uint32_t k) {
    uint32_t t = pair * k;
    return ((t + ((t >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
}

// All four channels of a premultiplied pixel scaled by k/255.
inline uint32_t ScalePixel(uint32_t pixel, uint32_t k) {
    return ScalePair(pixel & 0x00FF00FFu, k) | (ScalePair((pixel >> 8) & 0x00FF00FFu, k) << 8);
}

// The span [first, first + count) of source indices whose source index lies in [0, source_size) and whose
// destination (source index + offset) lies in [0, destination_size). Empty when count ends up <= 0.
void ClipSpan(int64_t start, int64_t length, int source_size, int offset, int destination_size, int* first,
              int* count) {
    const int64_t lo = std::max<int64_t>({start, 0, -static_cast<int64_t>(offset)});
    const int64_t hi = std::min<int64_t>({start + length, source_size, static_cast<int64_t>(destination_size) - offset});
    *first = static_cast<int>(lo);
    *count = hi > lo ? static_cast<int>(hi - lo) : 0;
}

}  // namespace

uint32_t BlendOver(uint32_t source, uint32_t destination) {
    const uint32_t alpha = source >> 24;
    if (alpha == 255) return source;
    if (alpha == 0) return destination;
    return source + ScalePixel(destination, 255 - alpha);
}

void BlitImage(uint32_t* buffer, int buffer_width, int buffer_height, const SkinImage& image, int x, int y,
               int source_x, int source_y, int source_width, int source_height, int opacity) {
    if (!buffer || image.width <= 0 || image.height <= 0 || opacity <= 0) return;
    if (image.pixels.size() < static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) return;
    // A negative size means "to the picture's edge".
    const int64_t width = source_width < 0 ? static_cast<int64_t>(image.width) - source_x : source_width;
    const int64_t height = source_height < 0 ? static_cast<int64_t>(image.height) - source_y : source_height;
    if (width <= 0 || height <= 0) return;

    // Destination of source pixel (sx, sy) is (sx + dx, sy + dy).
    const int64_t dx64 = static_cast<int64_t>(x) - source_x;
    const int64_t dy64 = static_cast<int64_t>(y) - source_y;
    if (dx64 > buffer_width || dy64 > buffer_height || dx64 < -static_cast<int64_t>(image.width) ||
        dy64 < -static_cast<int64_t>(image.height))
        return;
    const int dx = static_cast<int>(dx64);
    const int dy = static_cast<int>(dy64);
    int col, cols, row, rows;
    ClipSpan(source_x, width, image.width, dx, buffer_width, &col, &cols);
    ClipSpan(source_y, height, image.height, dy, buffer_height, &row, &rows);
    if (cols <= 0 || rows <= 0) return;

    const uint32_t scale = opacity >= 255 ? 255u : static_cast<uint32_t>(opacity);
    for (int r = row; r < row + rows; ++r) {
        const uint32_t* src = image.pixels.data() + static_cast<size_t>(r) * image.width + col;
        uint32_t* dst = buffer + static_cast<size_t>(r + dy) * buffer_width + (col + dx);
        if (scale == 255) {
            for (int i = 0; i < cols; ++i) dst[i] = BlendOver(src[i], dst[i]);
        } else {
            for (int i = 0; i < cols; ++i) dst[i] = BlendOver(ScalePixel(src[i], scale), dst[i]);
        }
    }
}

void FillRectBlend(uint32_t* buffer, int buffer_width, int buffer_height, int x, int y, int width, int height,
                   uint32_t argb) {
    if (!buffer) return;
    const uint32_t alpha = argb >> 24;
    if (alpha == 0) return;
    // Premultiply the colour channels; alpha stays as it is.
    const uint32_t colour = (alpha << 24) | ScalePair(argb & 0x00FF00FFu, alpha) |
                            (ScalePair((argb >> 8) & 0xFFu, alpha) << 8);
    int col, cols, row, rows;
    ClipSpan(x, width, buffer_width, 0, buffer_width, &col, &cols);
    ClipSpan(y, height, buffer_height, 0, buffer_height, &row, &rows);
    for (int r = row; r < row + rows; ++r) {
        uint32_t* dst = buffer + static_cast<size_t>(r) * buffer_width + col;
        if (alpha == 255) {
            std::fill(dst, dst + cols, colour);
        } else {
            for (int i = 0; i < cols; ++i) dst[i] = BlendOver(colour, dst[i]);
        }
    }
}

}  // namespace qn
