// Decoding package pictures into premultiplied, top-down pixels.
#include <gtest/gtest.h>

#include "base/text.h"
#include "layout_fixtures_win.h"
#include "skin/image.h"

namespace qn {
namespace {

using test::EncodedPicture;
using test::PngBytes;
using test::SolidPng;

// The one message DecodeImage gives for bytes it cannot turn into a picture, oversized pictures
// included; the cases compare it whole, so a change to the text must be made here too.
const wchar_t kUndecodable[] = L"Gorsel cozulemedi (desteklenen: PNG, JPG, BMP, GIF).";

// Copies the first `length` bytes, and `length` must not exceed bytes.size(). Cutting a PNG at 20
// keeps its 8-byte signature and stops inside the header chunk that follows it.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& bytes, size_t length) {
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + length);
}

// A 1 x 1 GIF with a two-colour table (white, black) whose one pixel is white.
const std::vector<uint8_t> kWhiteGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF,
                                        0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};

// 8192 is the largest accepted side. One pixel more in either direction fails with the same
// undecodable message, not a size message, while zero bytes get a message of their own.
TEST(DecodeImage, SizeLimitsAndBadInput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const wchar_t* error;  // null: decodes
    };
    const Case cases[] = {
        {"8192 wide", SolidPng(8192, 1, 0xFF336699), nullptr},
        {"8193 wide", SolidPng(8193, 1, 0xFF336699), kUndecodable},
        {"8193 high", SolidPng(1, 8193, 0xFF336699), kUndecodable},
        {"zero bytes", {}, L"Bos gorsel."},
        {"not a picture", {'n', 'o', ' ', 'p', 'n', 'g', ' ', 'h', 'e', 'r', 'e'}, kUndecodable},
        {"PNG cut after its signature", Prefix(SolidPng(4, 4, 0xFF000000), 20), kUndecodable},
    };
    for (const Case& c : cases) {
        // Each case starts from a non-empty image, so a failing decode has to reset width, height
        // and pixels rather than leave them as they were.
        SkinImage image;
        image.width = 7;  // leftovers must not survive a failure
        image.pixels.assign(3, 1);
        std::wstring error;
        const bool ok = DecodeImage(c.bytes, &image, &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.name;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name;
            EXPECT_EQ(image.width, 0) << c.name;
            EXPECT_EQ(image.height, 0) << c.name;
            EXPECT_TRUE(image.pixels.empty()) << c.name;
        } else {
            // Only the 8192 x 1 case succeeds, so its size is written out here; a new success case
            // needs its own expected values.
            EXPECT_EQ(image.width, 8192) << c.name;
            EXPECT_EQ(image.height, 1) << c.name;
            ASSERT_EQ(image.pixels.size(), 8192u) << c.name;
            EXPECT_EQ(image.pixels.back(), 0xFF336699u) << c.name;
        }
    }
}

TEST(DecodeImage, PictureAtTheSizeLimit) {
    // 8192 x 8192 pixels are 256 MiB once decoded, next to GDI+'s own copy while decoding: a large part of
    // the 2 GiB a 32-bit process has.
    SkinImage image;
    std::wstring error;
    ASSERT_TRUE(DecodeImage(SolidPng(8192, 8192, 0xFF336699), &image, &error)) << WideToUtf8(error);
    EXPECT_EQ(image.width, 8192);
    EXPECT_EQ(image.height, 8192);
    ASSERT_EQ(image.pixels.size(), size_t{8192} * 8192);
    EXPECT_EQ(image.pixels.front(), 0xFF336699u);
    // size() / 2 is 33554432, the start of row 4096, so adding 4095 reads a pixel near the middle
    // of the picture.
    EXPECT_EQ(image.pixels[image.pixels.size() / 2 + 4095], 0xFF336699u);
    EXPECT_EQ(image.pixels.back(), 0xFF336699u);
    EXPECT_FALSE(image.has_transparency);
}

TEST(DecodeImage, PremultipliedTopDownPixels) {
    // Top row: opaque red, half-transparent red; bottom row: fully transparent white, opaque blue.
    const std::vector<uint8_t> png = PngBytes(2, 2, {0xFFFF0000, 0x80FF0000, 0x00FFFFFF, 0xFF0000FF});
    SkinImage image;
    std::wstring error;
    ASSERT_TRUE(DecodeImage(png, &image, &error)) << error;
    ASSERT_EQ(image.pixels.size(), 4u);
    EXPECT_EQ(image.pixels[0], 0xFFFF0000u);
    // Premultiplying scales each colour channel by alpha / 255, so red 0xFF at alpha 0x80 becomes
    // 0x80, giving 0x80800000; at alpha 0 every channel drops to zero.
    EXPECT_EQ(image.pixels[1], 0x80800000u);
    EXPECT_EQ(image.pixels[2], 0x00000000u);
    EXPECT_EQ(image.pixels[3], 0xFF0000FFu);
    EXPECT_TRUE(image.has_transparency);
}

TEST(DecodeImage, FormatsByContentAndTransparencyFlag) {
    // Only the centre pixel of the 3 x 3 picture is one step below opaque, to show that a single
    // such pixel sets has_transparency.
    std::vector<uint32_t> almost_opaque(9, 0xFF20A040);
    almost_opaque[4] = 0xFE20A040;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int width, height;
        bool transparent;
    };
    const Case cases[] = {
        {"opaque PNG", SolidPng(3, 3, 0xFF20A040), 3, 3, false},
        {"PNG with one pixel of alpha 254", PngBytes(3, 3, almost_opaque), 3, 3, true},
        {"opaque JPEG", EncodedPicture(L"image/jpeg", 16, 8, 0xFF406080), 16, 8, false},
        {"BMP", EncodedPicture(L"image/bmp", 5, 7, 0xFF406080), 5, 7, false},
        {"GIF", kWhiteGif, 1, 1, false},
    };
    for (const Case& c : cases) {
        // EncodedPicture returns nothing when GDI+ has no encoder for the type, and this stops the
        // case before it reports a misleading decode failure.
        ASSERT_FALSE(c.bytes.empty()) << c.name << ": no encoder";
        SkinImage image;
        std::wstring error;
        ASSERT_TRUE(DecodeImage(c.bytes, &image, &error)) << c.name << ": " << std::string(error.begin(), error.end());
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        EXPECT_EQ(image.pixels.size(), static_cast<size_t>(c.width) * c.height) << c.name;
        // The JPEG and BMP carry no alpha, and the GIF has no transparent colour, so all three
        // decode as opaque.
        EXPECT_EQ(image.has_transparency, c.transparent) << c.name;
    }
}

}  // namespace
}  // namespace qn
