#include "skin/image.h"

#include <cstring>
#include <new>

#include "skin/gdiplus_draw.h"

namespace qn {

namespace gp = Gdiplus::DllExports;

namespace {

constexpr int kMaxImageSide = 8192;
const wchar_t kUndecodable[] = L"Gorsel cozulemedi (desteklenen: PNG, JPG, BMP, GIF).";

}  // namespace

bool DecodeImage(const std::vector<uint8_t>& bytes, SkinImage* image, std::wstring* error, bool* out_of_memory) {
    *image = SkinImage();
    if (out_of_memory) *out_of_memory = false;
    const auto memory_ran_out = [&] {
        *image = SkinImage();
        *error = L"Bellek yetersiz.";
        if (out_of_memory) *out_of_memory = true;
        return false;
    };
    if (bytes.empty()) {
        *error = L"Bos gorsel.";
        return false;
    }

    GlobalMemory block(GlobalAlloc(GMEM_MOVEABLE, bytes.size()));
    void* block_bytes = block ? GlobalLock(block.get()) : nullptr;
    if (!block_bytes) return memory_ran_out();
    std::memcpy(block_bytes, bytes.data(), bytes.size());
    GlobalUnlock(block.get());

    // Declared before the bitmap: GDI+ reads the stream lazily, so the stream must outlive the bitmap.
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(block.get(), TRUE, stream.put())) || !stream) {
        *error = L"Akis olusturulamadi.";
        return false;
    }
    block.release();  // the stream frees it now

    GdipBitmap bitmap;
    UINT width = 0;
    UINT height = 0;
    if (gp::GdipCreateBitmapFromStream(stream.get(), bitmap.put()) != Gdiplus::Ok) bitmap.release();
    if (!bitmap || gp::GdipGetImageWidth(bitmap.get(), &width) != Gdiplus::Ok ||
        gp::GdipGetImageHeight(bitmap.get(), &height) != Gdiplus::Ok || width < 1 || height < 1 ||
        width > kMaxImageSide || height > kMaxImageSide) {
        *error = kUndecodable;
        return false;
    }

    // Taken before the bits are locked, so running out of memory leaves nothing locked. In a 32-bit process
    // a few pictures at the size limit use up the address space.
    try {
        image->pixels.resize(static_cast<size_t>(width) * height);
    } catch (const std::bad_alloc&) {
        return memory_ran_out();
    }
    const Gdiplus::GpRect rect(0, 0, static_cast<INT>(width), static_cast<INT>(height));
    Gdiplus::BitmapData data = {};
    const Gdiplus::Status locked =
        gp::GdipBitmapLockBits(bitmap.get(), &rect, Gdiplus::ImageLockModeRead, PixelFormat32bppPARGB, &data);
    // Locking a decoded bitmap in another format needs a converted copy: OutOfMemory here is memory. (When
    // creating the bitmap GDI+ also answers OutOfMemory for files it does not understand.)
    if (locked == Gdiplus::OutOfMemory) return memory_ran_out();
    if (locked != Gdiplus::Ok || !data.Scan0) {
        *image = SkinImage();
        *error = kUndecodable;
        return false;
    }
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    bool transparent = false;
    for (UINT row = 0; row < height; ++row) {
        const auto* source = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(data.Scan0) +
                                                               static_cast<ptrdiff_t>(row) * data.Stride);
        uint32_t* target = image->pixels.data() + static_cast<size_t>(row) * width;
        std::memcpy(target, source, static_cast<size_t>(width) * 4);
        if (!transparent) {
            for (UINT col = 0; col < width; ++col) {
                if (target[col] < 0xFF000000u) {
                    transparent = true;
                    break;
                }
            }
        }
    }
    image->has_transparency = transparent;
    gp::GdipBitmapUnlockBits(bitmap.get(), &data);
    return true;
}

}  // namespace qn
