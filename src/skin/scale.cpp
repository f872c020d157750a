// Resampling pictures for screens scaled above or below 100 %.
#include "skin/image.h"

#include <algorithm>
#include <cmath>

namespace qn {
namespace {

struct Tap {
    int index;
    float weight;
};

// For every destination index along one axis, the source indices it draws from and their weights (summing
// to 1). Shrinking averages the covered source span (partly covered pixels count by their share); growing
// interpolates linearly between the two nearest source centres, clamped at the edges.
std::vector<std::vector<Tap>> AxisTaps(int source_size, int destination_size) {
    std::vector<std::vector<Tap>> taps(destination_size);
    const double ratio = static_cast<double>(source_size) / destination_size;
    for (int d = 0; d < destination_size; ++d) {
        std::vector<Tap>& list = taps[d];
        if (ratio > 1.0) {
            const double begin = d * ratio;
            const double end = begin + ratio;
            for (int s = static_cast<int>(std::floor(begin)); s < end && s < source_size; ++s) {
                const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
                if (overlap > 0) list.push_back({s, static_cast<float>(overlap / ratio)});
            }
        } else {
            const double centre = (d + 0.5) * ratio - 0.5;
            const int left = static_cast<int>(std::floor(centre));
            const float right_share = static_cast<float>(centre - left);
            const int l = std::clamp(left, 0, source_size - 1);
            const int r = std::clamp(left + 1, 0, source_size - 1);
            if (l == r || right_share <= 0.0f) {
                list.push_back({l, 1.0f});
            } else {
                list.push_back({l, 1.0f - right_share});
                list.push_back({r, right_share});
            }
        }
    }
    return taps;
}

uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFFu; }

}  // namespace

SkinImage ScaleImage(const SkinImage& image, int width, int height) {
    SkinImage out;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height)
        return out;
    out.width = width;
    out.height = height;
    if (width == image.width && height == image.height) {
        out.pixels = image.pixels;
        out.has_transparency = image.has_transparency;
        return out;
    }
    const std::vector<std::vector<Tap>> columns = AxisTaps(image.width, width);
    const std::vector<std::vector<Tap>> rows = AxisTaps(image.height, height);

    // Horizontal pass into four float channels per pixel, then the vertical pass into the result.
    std::vector<float> wide(static_cast<size_t>(width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        const uint32_t* source = &image.pixels[static_cast<size_t>(y) * image.width];
        float* target = &wide[static_cast<size_t>(y) * width * 4];
        for (int x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (const Tap& tap : columns[x]) {
                const uint32_t p = source[tap.index];
                for (int c = 0; c < 4; ++c) sum[c] += tap.weight * static_cast<float>(Channel(p, c * 8));
            }
            for (int c = 0; c < 4; ++c) target[x * 4 + c] = sum[c];
        }
    }
    out.pixels.resize(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum[4] = {0, 0, 0, 0};
            for (const Tap& tap : rows[y]) {
                const float* p = &wide[(static_cast<size_t>(tap.index) * width + x) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += tap.weight * p[c];
            }
            uint32_t channel[4];
            for (int c = 0; c < 4; ++c)
                channel[c] = static_cast<uint32_t>(std::clamp(static_cast<int>(sum[c] + 0.5f), 0, 255));
            // Rounding must not leave a colour channel above alpha: the pixel would not be premultiplied.
            for (int c = 0; c < 3; ++c) channel[c] = std::min(channel[c], channel[3]);
            const uint32_t pixel = channel[3] << 24 | channel[2] << 16 | channel[1] << 8 | channel[0];
            out.pixels[static_cast<size_t>(y) * width + x] = pixel;
            if (channel[3] < 255) out.has_transparency = true;
        }
    }
    return out;
}

}  // namespace qn
