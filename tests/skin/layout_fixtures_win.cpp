#include "layout_fixtures_win.h"

#include <gtest/gtest.h>

#include "base/crc32.h"

namespace qn::test {

namespace gp = Gdiplus::DllExports;

namespace {

class GdiPlusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(StartGdiPlus()); }
    void TearDown() override { StopGdiPlus(); }
};
::testing::Environment* const g_gdiplus = ::testing::AddGlobalTestEnvironment(new GdiPlusEnvironment);

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutU32(out, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutU32(out, Crc32(body.data(), body.size()));
}

}  // namespace

std::vector<uint8_t> PngBytes(int width, int height, const std::vector<uint32_t>& argb) {
    std::vector<uint8_t> raw;  // filter byte 0, then RGBA per pixel, per row
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < width; ++x) {
            const uint32_t p = argb[static_cast<size_t>(y) * width + x];
            raw.push_back(static_cast<uint8_t>(p >> 16));
            raw.push_back(static_cast<uint8_t>(p >> 8));
            raw.push_back(static_cast<uint8_t>(p));
            raw.push_back(static_cast<uint8_t>(p >> 24));
        }
    }
    // zlib stream of stored deflate blocks.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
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
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutU32(z, (b << 16) | a);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    PutU32(header, static_cast<uint32_t>(width));
    PutU32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> SolidPng(int width, int height, uint32_t argb) {
    return PngBytes(width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height, argb));
}

std::vector<uint8_t> EncodedPicture(const wchar_t* mime_type, int width, int height, uint32_t argb) {
    UINT count = 0, bytes = 0;
    if (gp::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return {};
    std::vector<uint8_t> storage(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    if (gp::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return {};
    const CLSID* clsid = nullptr;
    for (UINT i = 0; i < count; ++i)
        if (codecs[i].MimeType && std::wstring(codecs[i].MimeType) == mime_type) clsid = &codecs[i].Clsid;
    if (!clsid) return {};

    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, argb);
    GdipBitmap bitmap;
    if (gp::GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppRGB,
                                      reinterpret_cast<BYTE*>(pixels.data()), bitmap.put()) != Gdiplus::Ok)
        return {};
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return {};
    if (gp::GdipSaveImageToStream(bitmap.get(), stream.get(), clsid, nullptr) != Gdiplus::Ok) return {};
    HGLOBAL memory = nullptr;  // owned by the stream
    STATSTG stat = {};
    if (FAILED(GetHGlobalFromStream(stream.get(), &memory)) || FAILED(stream->Stat(&stat, STATFLAG_NONAME)))
        return {};
    const auto* data = static_cast<const uint8_t*>(GlobalLock(memory));
    if (!data) return {};
    std::vector<uint8_t> result(data, data + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return result;
}

Ink InkOf(const std::vector<uint32_t>& pixels, int width, int height, uint32_t fill, int x, int y, int w, int h) {
    Ink ink;
    if (w < 0) w = width - x;
    if (h < 0) h = height - y;
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
        for (int col = std::max(x, 0); col < std::min(x + w, width); ++col) {
            if (pixels[static_cast<size_t>(row) * width + col] == fill) continue;
            if (ink.count == 0) {
                ink.left = ink.right = col;
                ink.top = ink.bottom = row;
            }
            ink.left = std::min(ink.left, col);
            ink.right = std::max(ink.right, col);
            ink.top = std::min(ink.top, row);
            ink.bottom = std::max(ink.bottom, row);
            ++ink.count;
        }
    }
    return ink;
}

TextSurface::TextSurface(int width, int height, uint32_t fill)
    : width_(width), height_(height), fill_(fill), pixels_(static_cast<size_t>(width) * height, fill) {
    if (gp::GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB,
                                      reinterpret_cast<BYTE*>(pixels_.data()), bitmap_.put()) != Gdiplus::Ok ||
        gp::GdipGetImageGraphicsContext(bitmap_.get(), graphics_.put()) != Gdiplus::Ok) {
        ADD_FAILURE() << "no GDI+ surface";
        return;
    }
    gp::GdipSetTextRenderingHint(graphics_.get(), Gdiplus::TextRenderingHintAntiAliasGridFit);
}

TextSurface::~TextSurface() { graphics_.reset(); }

void TextSurface::Flush() const { gp::GdipFlush(graphics_.get(), Gdiplus::FlushIntentionSync); }

Ink TextSurface::InkIn(int x, int y, int w, int h) const {
    Flush();
    return InkOf(pixels_, width_, height_, fill_, x, y, w, h);
}

}  // namespace qn::test
