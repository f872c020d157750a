// The pixel arithmetic: premultiplied source-over, picture copies with clipping and opacity, and
// rectangle fills. Every expected value below was worked out by hand from the rounding rule
// (t = v * k; (t + (t >> 8) + 128) >> 8).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "skin/image.h"
#include "solid_image.h"

namespace qn {
namespace {

struct Canvas {
    Canvas(int w, int h, uint32_t fill) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    int width;
    int height;
    std::vector<uint32_t> pixels;
};

using test::Solid;

// Each pixel's value encodes its own column, so a copy shows which source column landed where.
SkinImage Columns(int w, int h) {
    SkinImage image = Solid(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.pixels[static_cast<size_t>(y) * w + x] = 0xFF000000u | (y << 8) | x;
    return image;
}

TEST(BlendOver, WorkedValues) {
    struct Case {
        const char* name;
        uint32_t source;
        uint32_t destination;
        uint32_t expected;
    };
    const Case cases[] = {
        {"opaque source wins", 0xFF123456, 0xFFABCDEF, 0xFF123456},
        {"transparent source keeps destination", 0x00000000, 0xFFABCDEF, 0xFFABCDEF},
        {"alpha 0 with colour bits still keeps destination", 0x00FFFFFF, 0x80402010, 0x80402010},
        {"half grey over white", 0x80404040, 0xFFFFFFFF, 0xFFBFBFBF},
        {"half black over mid grey", 0x80000000, 0xFF808080, 0xFF404040},
        {"over a transparent destination", 0x80404040, 0x00000000, 0x80404040},
        {"alpha 1: channels do not bleed into each other", 0x01010101, 0xFF0000FF, 0xFF0101FF},
        {"translucent over translucent", 0x80800000, 0x80000080, 0xC0800040},
    };
    for (const Case& c : cases) EXPECT_EQ(BlendOver(c.source, c.destination), c.expected) << c.name;
}

TEST(BlitImage, ClipsToBufferAndKeepsPositions) {
    const SkinImage picture = Columns(4, 3);
    struct Case {
        const char* name;
        int x, y;
        int first_col, last_col;  // buffer columns written (inclusive), -1 when none
        int first_row, last_row;
    };
    // Buffer 6 x 4; the picture is 4 x 3.
    const Case cases[] = {
        {"inside", 1, 1, 1, 4, 1, 3},
        {"left and top cut", -2, -1, 0, 1, 0, 1},
        {"right and bottom cut", 4, 2, 4, 5, 2, 3},
        {"entirely right of the buffer", 6, 0, -1, -1, -1, -1},
        {"entirely above the buffer", 0, -3, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        Canvas canvas(6, 4, 0xFF000000u | 0xEEEEEE);
        BlitImage(canvas.pixels.data(), 6, 4, picture, c.x, c.y, 0, 0, -1, -1, 255);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool inside = c.first_col >= 0 && x >= c.first_col && x <= c.last_col && y >= c.first_row &&
                                    y <= c.last_row;
                const uint32_t expected = inside ? 0xFF000000u | ((y - c.y) << 8) | (x - c.x) : 0xFFEEEEEEu;
                ASSERT_EQ(canvas.at(x, y), expected) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(BlitImage, SourceRectangleWidthAndEdges) {
    const SkinImage picture = Columns(5, 2);
    // A positive width copies exactly that many left columns (how a gauge draws its filled part).
    Canvas part(8, 2, 0);
    BlitImage(part.pixels.data(), 8, 2, picture, 1, 0, 0, 0, 3, -1, 255);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(part.at(x, 1), x >= 1 && x <= 3 ? 0xFF000100u | (x - 1) : 0u) << x;

    // A source rectangle starting inside the picture; negative size runs to the picture's edges.
    Canvas tail(8, 2, 0);
    BlitImage(tail.pixels.data(), 8, 2, picture, 0, 0, 2, 1, -1, -1, 255);
    EXPECT_EQ(tail.at(0, 0), 0xFF000102u);
    EXPECT_EQ(tail.at(2, 0), 0xFF000104u);
    EXPECT_EQ(tail.at(3, 0), 0u);
    EXPECT_EQ(tail.at(0, 1), 0u);

    // A width beyond the picture is cut at the picture.
    Canvas wide(8, 2, 0);
    BlitImage(wide.pixels.data(), 8, 2, picture, 0, 0, 0, 0, 100, -1, 255);
    EXPECT_EQ(wide.at(4, 0), 0xFF000004u);
    EXPECT_EQ(wide.at(5, 0), 0u);
}

TEST(BlitImage, OpacityAndNothingCases) {
    const SkinImage white = Solid(2, 2, 0xFFFFFFFF);
    // 150/255 of opaque white is 0x96969696; over opaque black that gives 0xFF969696.
    Canvas dimmed(2, 2, 0xFF000000);
    BlitImage(dimmed.pixels.data(), 2, 2, white, 0, 0, 0, 0, -1, -1, 150);
    EXPECT_EQ(dimmed.at(1, 1), 0xFF969696u);
    // Opacity above 255 is plain copying.
    Canvas full(2, 2, 0xFF000000);
    BlitImage(full.pixels.data(), 2, 2, white, 0, 0, 0, 0, -1, -1, 300);
    EXPECT_EQ(full.at(0, 0), 0xFFFFFFFFu);

    Canvas untouched(2, 2, 0xFF123456);
    BlitImage(untouched.pixels.data(), 2, 2, white, 0, 0, 0, 0, -1, -1, 0);
    BlitImage(untouched.pixels.data(), 2, 2, white, 0, 0, 0, 0, -1, -1, -5);
    BlitImage(untouched.pixels.data(), 2, 2, SkinImage(), 0, 0, 0, 0, -1, -1, 255);
    BlitImage(untouched.pixels.data(), 2, 2, white, 0, 0, 0, 0, 0, -1, 255);
    for (uint32_t p : untouched.pixels) EXPECT_EQ(p, 0xFF123456u);
}

TEST(FillRectBlend, PremultipliesBlendsAndClips) {
    // Opaque colours replace; half-transparent red (premultiplied 0x80800000) over white gives 0xFFFF7F7F.
    Canvas canvas(4, 3, 0xFFFFFFFF);
    FillRectBlend(canvas.pixels.data(), 4, 3, -1, -1, 2, 2, 0xFF00FF00);
    FillRectBlend(canvas.pixels.data(), 4, 3, 2, 1, 10, 10, 0x80FF0000);
    FillRectBlend(canvas.pixels.data(), 4, 3, 0, 2, 4, 1, 0x00FF0000);  // alpha 0: no change
    FillRectBlend(canvas.pixels.data(), 4, 3, 0, 0, -3, 2, 0xFF000000);  // negative size: nothing
    const uint32_t expected[3][4] = {
        {0xFF00FF00, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF7F7F, 0xFFFF7F7F},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF7F7F, 0xFFFF7F7F},
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(canvas.at(x, y), expected[y][x]) << x << "," << y;

    // On a transparent buffer the stored pixel is the premultiplied colour itself.
    Canvas clear(1, 1, 0);
    FillRectBlend(clear.pixels.data(), 1, 1, 0, 0, 1, 1, 0x8CFFFFFF);
    EXPECT_EQ(clear.at(0, 0), 0x8C8C8C8Cu);
}

// Resampling for scaled screens. Expected values worked out by hand: shrinking averages the covered source
// pixels by their share, growing interpolates between source centres (clamped at the edges).
TEST(ScaleImage, AveragesWhenShrinkingInterpolatesWhenGrowing) {
    SkinImage row = Solid(4, 1, 0);
    row.pixels = {0xFF000000u, 0xFF000064u, 0xFF0000C8u, 0xFF0000FFu};  // blue 0, 100, 200, 255

    struct Case {
        const char* name;
        int width;
        std::vector<uint32_t> blue;
    };
    const Case cases[] = {
        {"same size is a copy", 4, {0, 100, 200, 255}},
        {"half: pairs averaged", 2, {50, 228}},             // (0+100)/2, (200+255)/2 = 227.5
        {"to 3: shares of 4/3", 3, {25, 150, 241}},  // 0*.75+100*.25; 100*.5+200*.5; 200*.25+255*.75
        {"double: between centres", 8, {0, 25, 75, 125, 175, 214, 241, 255}},
    };
    for (const Case& c : cases) {
        const SkinImage scaled = ScaleImage(row, c.width, 1);
        ASSERT_EQ(scaled.width, c.width) << c.name;
        ASSERT_EQ(scaled.height, 1) << c.name;
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(scaled.pixels[x], 0xFF000000u | c.blue[x]) << c.name << " column " << x;
        EXPECT_FALSE(scaled.has_transparency) << c.name;
    }
}

TEST(ScaleImage, StaysPremultipliedAndKeepsTransparency) {
    // An opaque white pixel beside a transparent one: the edge turns half transparent, never brighter than
    // its alpha (no colour bleeds out of the transparent side).
    SkinImage edge = Solid(2, 2, 0);
    edge.pixels = {0xFFFFFFFFu, 0x00000000u, 0xFFFFFFFFu, 0x00000000u};
    const SkinImage grown = ScaleImage(edge, 3, 3);
    EXPECT_TRUE(grown.has_transparency);
    for (uint32_t pixel : grown.pixels) {
        const uint32_t alpha = pixel >> 24;
        for (int shift : {0, 8, 16}) EXPECT_LE((pixel >> shift) & 0xFFu, alpha) << std::hex << pixel;
    }
    EXPECT_EQ(grown.pixels[0], 0xFFFFFFFFu);
    EXPECT_EQ(grown.pixels[1], 0x80808080u);  // the middle column: half of each
    EXPECT_EQ(grown.pixels[2], 0x00000000u);

    // Nothing to scale, and a size below 1.
    EXPECT_EQ(ScaleImage(SkinImage(), 4, 4).width, 0);
    const SkinImage dot = ScaleImage(edge, 0, -3);
    EXPECT_EQ(dot.width, 1);
    EXPECT_EQ(dot.height, 1);
    EXPECT_EQ(dot.pixels[0], 0x80808080u);
}

}  // namespace
}  // namespace qn
