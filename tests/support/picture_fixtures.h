#pragma once
// Picture files for tests that run in both builds: a small PNG writer, and one tiny file of each
// other format the patcher decodes, written by an independent encoder (Pillow) and kept as bytes.

#include <cstdint>
#include <vector>

namespace qn::test {

// A PNG (8-bit RGBA, no compression) of plain 0xAARRGGBB pixels, top row first.
std::vector<uint8_t> PngBytes(int width, int height, const std::vector<uint32_t>& argb);
// A one-colour PNG (8-bit RGBA), deflate-compressed, so one at the 8192 x 8192 size limit is a file of
// under 2 MiB instead of 256 MiB.
std::vector<uint8_t> SolidPng(int width, int height, uint32_t argb);

// A 5 x 3 grey baseline JPEG (JFIF, optimised Huffman tables).
std::vector<uint8_t> BaselineJpeg();
// A 4 x 2 grey progressive JPEG.
std::vector<uint8_t> ProgressiveJpeg();
// A 6 x 4 GIF87a with a two-colour table.
std::vector<uint8_t> TwoColourGif();
// A 3 x 2 BMP, 24 bits per pixel, bottom-up rows.
std::vector<uint8_t> Bmp24();

}  // namespace qn::test
