/*
 * Builds picture files for tests. PngBytes stores raw RGBA rows in uncompressed deflate blocks.
 * SolidPng feeds filtered rows of one colour to FixedDeflate, which codes them with the fixed
 * Huffman table and sends runs of zeros as back-references. Both wrap their zlib stream with
 * PngFile, which adds the signature and the IHDR, IDAT and IEND chunks through PutChunk. The other
 * functions return fixed byte arrays in other formats.
 */
#include "support/picture_fixtures.h"

#include <algorithm>

#include "base/crc32.h"

namespace qn::test {
namespace {

// Both Adler-32 sums are kept modulo this prime.
constexpr uint32_t kAdlerModulus = 65521;

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data only; the CRC-32 covers type and data; all three numbers are
// big-endian.
void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutU32(out, Crc32(body.data(), body.size()));
}

std::vector<uint8_t> PngFile(int width, int height, const std::vector<uint8_t>& zlib_stream) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    PutU32(header, static_cast<uint32_t>(width));
    PutU32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA, deflate, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib_stream);
    PutChunk(png, "IEND", {});
    return png;
}

// A zlib stream of one deflate block with the fixed codes: literals, and runs of zeros as matches.
class FixedDeflate {
public:
    FixedDeflate() {
        // zlib header: deflate with a 32 KiB window, and check bits that make 0x7801 a multiple of
        // 31 (991 × 31).
        out_ = {0x78, 0x01};
        Bits(1, 1);  // the last block
        Bits(1, 2);  // fixed codes
    }
    // Every byte, whether sent as a literal or inside a match, must also advance the Adler-32
    // sums.
    void Literal(uint8_t byte) {
        Symbol(byte);
        a_ = (a_ + byte) % kAdlerModulus;
        b_ = (b_ + a_) % kAdlerModulus;
    }
    // `count` more zero bytes after a zero byte: matches of distance 1.
    void MoreZeros(uint64_t count) {
        // A match must be 3 to 258 bytes long, so a remainder below 3 goes out as literals; 260
        // zeros become one match of 258 and two literal zeros. Distance 1 repeats the previous
        // byte, so the caller must have written a zero just before.
        for (uint64_t left = count; left > 0;) {
            if (left < 3) {
                Literal(0);
                --left;
                continue;
            }
            const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(left, 258));
            Length(length);
            Bits(0, 5);  // distance code 0: distance 1
            left -= length;
            // Zeros leave a as it is and add a to b once each.
            b_ = static_cast<uint32_t>((b_ + uint64_t{length} * a_) % kAdlerModulus);
        }
    }
    std::vector<uint8_t> Finish() {
        // Symbol 256 ends the block; a partly filled byte is flushed, padded with zero bits,
        // before the big-endian Adler-32 trailer.
        Symbol(256);
        if (bit_count_ > 0) out_.push_back(static_cast<uint8_t>(bit_buffer_));
        PutU32(out_, (b_ << 16) | a_);
        return std::move(out_);
    }

private:
    void Bits(uint32_t value, int count) {
        // Deflate fills each byte from its lowest bit upward; whole bytes leave as soon as eight
        // bits are gathered, so at most 7 stay buffered between calls.
        bit_buffer_ |= value << bit_count_;
        bit_count_ += count;
        while (bit_count_ >= 8) {
            out_.push_back(static_cast<uint8_t>(bit_buffer_));
            bit_buffer_ >>= 8;
            bit_count_ -= 8;
        }
    }
    // Huffman codes go out from their highest bit on.
    void Code(uint32_t code, int length) {
        uint32_t reversed = 0;
        // The 7-bit code 0000001 goes out as 1000000, so its leading bit is written first.
        for (int i = 0; i < length; ++i) reversed |= ((code >> i) & 1) << (length - 1 - i);
        Bits(reversed, length);
    }
    void Symbol(uint32_t symbol) {
        // The fixed Huffman table: 0 to 143 take 8 bits from 0x30, 144 to 255 take 9 bits from
        // 0x190, 256 to 279 take 7 bits from 0, and 280 to 287 take 8 bits from 0xC0.
        if (symbol < 144) Code(0x30 + symbol, 8);
        else if (symbol < 256) Code(0x190 + symbol - 144, 9);
        else if (symbol < 280) Code(symbol - 256, 7);
        else Code(0xC0 + symbol - 280, 8);
    }
    void Length(uint32_t length) {
        static const uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        // Picks the largest base not above `length` and sends the rest as extra bits. For 100,
        // base 99 at index 22 gives symbol 279 and the value 1 in 4 extra bits; 258 has its own
        // code with no extra bits.
        int code = 28;
        while (kBase[code] > length) --code;
        Symbol(257 + code);
        Bits(length - kBase[code], kExtra[code]);
    }

    std::vector<uint8_t> out_;
    // Bits not yet written, lowest first; bit_count_ of them are valid.
    uint32_t bit_buffer_ = 0;
    int bit_count_ = 0;
    uint32_t a_ = 1;  // Adler-32 of the uncompressed bytes
    uint32_t b_ = 0;
};

}  // namespace

std::vector<uint8_t> PngBytes(int width, int height, const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> raw;  // filter byte 0, then RGBA per pixel, per row
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = argb[static_cast<size_t>(y) * width + x];
            // Each 0xAARRGGBB pixel goes out as R, G, B, A.
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
            raw.push_back(static_cast<uint8_t>(p >> 24));
        }
    }
    // zlib stream of stored deflate blocks.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // The do-while gives even an empty picture one final block. Each stored block holds at most
    // 65535 bytes. Its first byte has the lowest bit set only on the last block and zero type bits
    // for stored data, followed by LEN and its one's complement, little-endian.
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back(static_cast<uint8_t>(n));
        z.push_back(static_cast<uint8_t>(n >> 8));
        z.push_back(static_cast<uint8_t>(~n));
        z.push_back(static_cast<uint8_t>(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    // Adler-32 runs over all of `raw`, filter bytes included, because the checksum covers the
    // uncompressed stream.
    for (uint8_t c : raw) {
        a = (a + c) % kAdlerModulus;
        b = (b + a) % kAdlerModulus;
    }
    PutU32(z, (b << 16) | a);
    return PngFile(width, height, z);
}

std::vector<uint8_t> SolidPng(int width, int height, uint32_t argb) {
    // The first row with the "sub" filter (each byte minus the one four to its left): the pixel, then zeros;
    // every later row with the "up" filter (minus the byte above): all zeros.
    FixedDeflate deflate;
    // Computed in 64 bits so width × 4 cannot overflow int.
    const uint64_t row_bytes = static_cast<uint64_t>(width) * 4;
    // Filter type 1 (sub) opens the first row.
    deflate.Literal(1);
    for (int shift : {16, 8, 0, 24}) deflate.Literal(static_cast<uint8_t>(argb >> shift));
    // Row 0 is the four pixel bytes, one zero and row_bytes - 5 more zeros; a 3-pixel row (12
    // bytes) is 4 + 1 + 7, and a 1-pixel row is only the four pixel bytes.
    if (row_bytes > 4) {
        deflate.Literal(0);
        deflate.MoreZeros(row_bytes - 5);
    }
    for (int y = 1; y < height; ++y) {
        // Filter type 2 (up); the literal zero gives MoreZeros the zero it repeats.
        deflate.Literal(2);
        deflate.Literal(0);
        deflate.MoreZeros(row_bytes - 1);
    }
    return PngFile(width, height, deflate.Finish());
}

}  // namespace qn::test

namespace qn::test {
namespace {

std::vector<uint8_t> Bytes(const char* data, size_t length) {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + length);
}

}  // namespace

std::vector<uint8_t> BaselineJpeg() {
    static const char kBytes[] =
        "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00\x28"
        "\x1c\x1e\x23\x1e\x19\x28\x23\x21\x23\x2d\x2b\x28\x30\x3c\x64\x41\x3c\x37\x37\x3c\x7b\x58\x5d\x49\x64\x91"
        "\x80\x99\x96\x8f\x80\x8c\x8a\xa0\xb4\xe6\xc3\xa0\xaa\xda\xad\x8a\x8c\xc8\xff\xcb\xda\xee\xf5\xff\xff\xff"
        "\x9b\xc1\xff\xff\xff\xfa\xff\xe6\xfd\xff\xf8\xff\xc0\x00\x0b\x08\x00\x03\x00\x05\x01\x01\x11\x00\xff\xc4"
        "\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x04\xff\xc4\x00\x14\x10\x01"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00"
        "\x3b\xff\xd9";
    // The arrays hold embedded zero bytes, so the length comes from sizeof, less the null the
    // string literal adds, not from strlen.
    return Bytes(kBytes, sizeof(kBytes) - 1);
}

std::vector<uint8_t> ProgressiveJpeg() {
    static const char kBytes[] =
        "\xff\xd8\xff\xe0\x00\x10\x4a\x46\x49\x46\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xff\xdb\x00\x43\x00\x28"
        "\x1c\x1e\x23\x1e\x19\x28\x23\x21\x23\x2d\x2b\x28\x30\x3c\x64\x41\x3c\x37\x37\x3c\x7b\x58\x5d\x49\x64\x91"
        "\x80\x99\x96\x8f\x80\x8c\x8a\xa0\xb4\xe6\xc3\xa0\xaa\xda\xad\x8a\x8c\xc8\xff\xcb\xda\xee\xf5\xff\xff\xff"
        "\x9b\xc1\xff\xff\xff\xfa\xff\xe6\xfd\xff\xf8\xff\xc2\x00\x0b\x08\x00\x02\x00\x04\x01\x01\x11\x00\xff\xc4"
        "\x00\x14\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x01"
        "\x00\x00\x00\x01\x7f\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\xff\xda\x00\x08\x01\x01\x00\x01\x05\x02\x7f\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x01\x00\x06\x3f\x02\x7f\xff\xc4\x00\x14\x10\x01\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x21\x7f"
        "\xff\xda\x00\x08\x01\x01\x00\x00\x00\x10\x7f\xff\xc4\x00\x14\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x10\x7f\xff\xd9";
    return Bytes(kBytes, sizeof(kBytes) - 1);
}

std::vector<uint8_t> TwoColourGif() {
    static const char kBytes[] =
        "\x47\x49\x46\x38\x37\x61\x06\x00\x04\x00\x81\x00\x00\x0a\x14\x1e\xc8\x64\x00\x00\x00\x00\x00\x00\x00\x2c"
        "\x00\x00\x00\x00\x06\x00\x04\x00\x00\x08\x0b\x00\x01\x08\x1c\x48\xb0\xa0\xc1\x81\x01\x01\x00\x3b";
    return Bytes(kBytes, sizeof(kBytes) - 1);
}

std::vector<uint8_t> Bmp24() {
    static const char kBytes[] =
        "\x42\x4d\x4e\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00\x28\x00\x00\x00\x03\x00\x00\x00\x02\x00\x00\x00"
        "\x01\x00\x18\x00\x00\x00\x00\x00\x18\x00\x00\x00\xc4\x0e\x00\x00\xc4\x0e\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x03\x02\x01\x03\x02\x01\x03\x02\x01\x00\x00\x00\x03\x02\x01\x03\x02\x01\x03\x02\x01\x00\x00\x00";
    return Bytes(kBytes, sizeof(kBytes) - 1);
}

}  // namespace qn::test
