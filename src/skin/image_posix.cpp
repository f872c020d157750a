// The native stand-in for picture decoding: it recognises the four formats the patcher decodes by their
// headers and reads the picture's size, so the skin loader gives the same errors and warnings as on
// Windows for every picture except one whose header is sound and whose body is broken.
#include "skin/image.h"

namespace qn {
namespace {

constexpr uint32_t kMaxImageSide = 8192;
const wchar_t kUndecodable[] = L"Gorsel cozulemedi (desteklenen: PNG, JPG, BMP, GIF).";

uint32_t BigEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
uint32_t BigEndian16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t LittleEndian16(const uint8_t* p) { return static_cast<uint32_t>(p[1]) << 8 | p[0]; }
uint32_t LittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 |
           p[0];
}

// The signature, then IHDR as the first chunk with a colour type / bit depth pair that PNG defines. Its CRC
// is not looked at: the system decoder reads a picture whose header CRC is wrong.
bool PngSize(const std::vector<uint8_t>& b, uint32_t* width, uint32_t* height) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 33) return false;
    for (int i = 0; i < 8; ++i)
        if (b[i] != kSignature[i]) return false;
    if (BigEndian32(&b[8]) != 13 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return false;
    const uint8_t depth = b[24];
    const uint8_t colour = b[25];
    bool pair_ok = false;
    switch (colour) {
        case 0: pair_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16; break;
        case 3: pair_ok = depth == 1 || depth == 2 || depth == 4 || depth == 8; break;
        case 2:
        case 4:
        case 6: pair_ok = depth == 8 || depth == 16; break;
        default: break;
    }
    if (!pair_ok || b[26] != 0 || b[27] != 0 || b[28] > 1) return false;
    *width = BigEndian32(&b[16]);
    *height = BigEndian32(&b[20]);
    return true;
}

// Walks the marker segments up to the first frame header. Baseline, extended sequential and progressive
// Huffman frames are the ones the system decoder reads; bytes between segments are skipped as a lenient
// decoder does.
bool JpegSize(const std::vector<uint8_t>& b, uint32_t* width, uint32_t* height) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
    size_t pos = 2;
    for (;;) {
        while (pos < b.size() && b[pos] != 0xFF) ++pos;
        while (pos < b.size() && b[pos] == 0xFF) ++pos;
        if (pos >= b.size()) return false;
        const uint8_t marker = b[pos++];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return false;  // no frame before the scan
        if (b.size() - pos < 2) return false;
        const uint32_t length = BigEndian16(&b[pos]);
        if (length < 2 || b.size() - pos < length) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (marker > 0xC2 || length < 8) return false;  // lossless, hierarchical or arithmetic frames
            const uint8_t precision = b[pos + 2];
            const uint8_t components = b[pos + 7];
            if (precision != 8 || (components != 1 && components != 3 && components != 4)) return false;
            *height = BigEndian16(&b[pos + 3]);
            *width = BigEndian16(&b[pos + 5]);
            return true;
        }
        pos += length;
    }
}

// The file header "BM" and one of the known info headers; a negative height means top-down rows.
bool BmpSize(const std::vector<uint8_t>& b, uint32_t* width, uint32_t* height) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return false;
    const uint32_t header_size = LittleEndian32(&b[14]);
    uint32_t planes = 0;
    uint32_t bits = 0;
    uint32_t compression = 0;
    if (header_size == 12) {
        *width = LittleEndian16(&b[18]);
        *height = LittleEndian16(&b[20]);
        planes = LittleEndian16(&b[22]);
        bits = LittleEndian16(&b[24]);
    } else if (header_size == 40 || header_size == 52 || header_size == 56 || header_size == 64 ||
               header_size == 108 || header_size == 124) {
        if (b.size() < 34) return false;
        const int64_t w = static_cast<int32_t>(LittleEndian32(&b[18]));
        const int64_t h = static_cast<int32_t>(LittleEndian32(&b[22]));
        if (w <= 0) return false;
        *width = w > kMaxImageSide ? kMaxImageSide + 1 : static_cast<uint32_t>(w);
        const int64_t rows = h < 0 ? -h : h;
        *height = rows > kMaxImageSide ? kMaxImageSide + 1 : static_cast<uint32_t>(rows);
        planes = LittleEndian16(&b[26]);
        bits = LittleEndian16(&b[28]);
        compression = LittleEndian32(&b[30]);
    } else {
        return false;
    }
    const bool bits_ok = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    const bool compression_ok = compression <= 3 || compression == 6;  // not the JPEG and PNG wrappers
    return planes == 1 && bits_ok && compression_ok;
}

// The logical screen size of a GIF87a or GIF89a file.
bool GifSize(const std::vector<uint8_t>& b, uint32_t* width, uint32_t* height) {
    if (b.size() < 13 || b[0] != 'G' || b[1] != 'I' || b[2] != 'F' || b[3] != '8' || (b[4] != '7' && b[4] != '9') ||
        b[5] != 'a')
        return false;
    *width = LittleEndian16(&b[6]);
    *height = LittleEndian16(&b[8]);
    return true;
}

}  // namespace

bool DecodeImage(const std::vector<uint8_t>& bytes, SkinImage* image, std::wstring* error, bool* out_of_memory) {
    if (out_of_memory) *out_of_memory = false;
    *image = SkinImage();
    if (bytes.empty()) {
        *error = L"Bos gorsel.";
        return false;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    const bool known = PngSize(bytes, &width, &height) || JpegSize(bytes, &width, &height) ||
                       BmpSize(bytes, &width, &height) || GifSize(bytes, &width, &height);
    if (!known || width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
        *error = kUndecodable;
        return false;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    return true;
}

}  // namespace qn
