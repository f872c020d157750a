#pragma once
// A picture of one colour, the blank canvas of the pixel tests.

#include <cstddef>
#include <cstdint>

#include "skin/image.h"

namespace qn::test {

inline SkinImage Solid(int w, int h, uint32_t pixel) {
    SkinImage image;
    image.width = w;
    image.height = h;
    image.pixels.assign(static_cast<size_t>(w) * h, pixel);
    return image;
}

}  // namespace qn::test
