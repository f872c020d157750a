/*
 * Windows test helpers on the flat GDI+ API. A global gtest environment starts GDI+ before the
 * tests and stops it afterwards. EncodedPicture makes encoded picture bytes of one solid colour,
 * and TextSurface wraps its own pixel vector in a premultiplied bitmap that GDI+ draws into, whose
 * inked area InkOf measures after a flush.
 */
#include "layout_fixtures_win.h"

#include <gtest/gtest.h>

namespace qn::test {

namespace gp = Gdiplus::DllExports;

namespace {

// Registered during static initialisation, so SetUp runs once before any test; ASSERT_TRUE makes a
// failed start a fatal failure.
class GdiPlusEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(StartGdiPlus()); }
    void TearDown() override { StopGdiPlus(); }
};
::testing::Environment* const g_gdiplus = ::testing::AddGlobalTestEnvironment(new GdiPlusEnvironment);

}  // namespace

// Finds the encoder whose MIME type equals mime_type, wraps a vector filled with argb as a 32bpp
// RGB bitmap, saves it into a memory stream and copies the stream's bytes out. Any failing step,
// an unknown MIME type included, returns an empty vector.
std::vector<uint8_t> EncodedPicture(const wchar_t* mime_type, int width, int height, uint32_t argb) {
    UINT count = 0, bytes = 0;
    if (gp::GdipGetImageEncodersSize(&count, &bytes) != Gdiplus::Ok || bytes == 0) return {};
    std::vector<uint8_t> storage(bytes);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    if (gp::GdipGetImageEncoders(count, bytes, codecs) != Gdiplus::Ok) return {};
    const CLSID* clsid = nullptr;
    // When several encoders share the MIME type, the last one wins.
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
    // The byte count comes from Stat's cbSize rather than the size of the global block.
    const auto* data = static_cast<const uint8_t*>(GlobalLock(memory));
    if (!data) return {};
    std::vector<uint8_t> result(data, data + stat.cbSize.QuadPart);
    GlobalUnlock(memory);
    return result;
}

// Counts pixels that differ from fill inside the rectangle clipped to the buffer, and tracks their
// bounding box; a negative w or h runs to the buffer's edge, so x=2, w=-1 on width 10 scans
// columns 2 to 9. With no inked pixel, count stays 0.
Ink InkOf(const std::vector<uint32_t>& pixels, int width, int height, uint32_t fill, int x, int y, int w, int h) {
    Ink ink;
    if (w < 0) w = width - x;
    if (h < 0) h = height - y;
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
        for (int col = std::max(x, 0); col < std::min(x + w, width); ++col) {
            if (pixels[static_cast<size_t>(row) * width + col] == fill) continue;
            // The first inked pixel seeds the box so the min and max updates start from a real
            // pixel.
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

// With PixelFormat32bppPARGB, GDI+ writes premultiplied values straight into pixels_; if setup
// fails, a nonfatal failure is recorded and the surface has no graphics.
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

// The graphics context is released explicitly, before the bitmap and pixels it draws into.
TextSurface::~TextSurface() { graphics_.reset(); }

// A synchronous flush makes pending drawing land in pixels_ before InkIn reads them.
void TextSurface::Flush() const { gp::GdipFlush(graphics_.get(), Gdiplus::FlushIntentionSync); }

Ink TextSurface::InkIn(int x, int y, int w, int h) const {
    Flush();
    return InkOf(pixels_, width_, height_, fill_, x, y, w, h);
}

}  // namespace qn::test
