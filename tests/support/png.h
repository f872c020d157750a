#pragma once
// PNG files made in the tests: any pixels stored uncompressed, and pictures of one colour compressed, so one at
// the 8192 x 8192 size limit is a file of under 2 MiB instead of 256 MiB.

#include <cstdint>
#include <vector>

namespace qn::test {

// A PNG (8-bit RGBA, no compression) of plain 0xAARRGGBB pixels, top row first.
std::vector<uint8_t> PngBytes(int width, int height, const std::vector<uint32_t>& argb);
// A one-colour PNG (8-bit RGBA), deflate-compressed.
std::vector<uint8_t> SolidPng(int width, int height, uint32_t argb);

}  // namespace qn::test
