#pragma once
// GDI+ for the two jobs it does here: decoding pictures (skin/image.h) and drawing text. Owners for the
// GDI+ objects, the process-wide start/stop, a font cache and one text-in-a-box call. Windows build only;
// every GDI+ object must be released before the last StopGdiPlus.

#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <cstdint>
#include <map>
#include <string>

#include "base/handles.h"
#include "skin/skin.h"

namespace qn {

// Counted: only the first call starts GDI+ and only the matching last StopGdiPlus shuts it down, so the
// pair may be used from anywhere. False (and nothing to undo) when GDI+ cannot start.
bool StartGdiPlus();
void StopGdiPlus();

struct GdipFontTraits {
    using Type = Gdiplus::GpFont*;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return Gdiplus::DllExports::GdipDeleteFont(h) == Gdiplus::Ok; }
};
struct GdipFontFamilyTraits {
    using Type = Gdiplus::GpFontFamily*;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return Gdiplus::DllExports::GdipDeleteFontFamily(h) == Gdiplus::Ok; }
};
struct GdipBitmapTraits {
    using Type = Gdiplus::GpBitmap*;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return Gdiplus::DllExports::GdipDisposeImage(h) == Gdiplus::Ok; }
};
struct GdipGraphicsTraits {
    using Type = Gdiplus::GpGraphics*;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return Gdiplus::DllExports::GdipDeleteGraphics(h) == Gdiplus::Ok; }
};
struct GdipSolidBrushTraits {
    using Type = Gdiplus::GpSolidFill*;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return Gdiplus::DllExports::GdipDeleteBrush(h) == Gdiplus::Ok; }
};
struct GdipStringFormatTraits {
    using Type = Gdiplus::GpStringFormat*;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return Gdiplus::DllExports::GdipDeleteStringFormat(h) == Gdiplus::Ok; }
};
// A movable global memory block, the backing store of a memory stream until the stream takes it over.
struct GlobalMemoryTraits {
    using Type = HGLOBAL;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return GlobalFree(h) == nullptr; }
};

using GdipFont = UniqueResource<GdipFontTraits>;
using GdipFontFamily = UniqueResource<GdipFontFamilyTraits>;
using GdipBitmap = UniqueResource<GdipBitmapTraits>;
using GdipGraphics = UniqueResource<GdipGraphicsTraits>;
using GdipSolidBrush = UniqueResource<GdipSolidBrushTraits>;
using GdipStringFormat = UniqueResource<GdipStringFormatTraits>;
using GlobalMemory = UniqueResource<GlobalMemoryTraits>;

// Fonts by lower-cased family name, pixel size and weight, created once each. Owns its fonts; destroy it
// before the last StopGdiPlus. UI thread only.
class FontCache {
public:
    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The font, or null when not even the fallbacks (Tahoma, then the system's sans-serif family) could
    // be created; a miss is remembered like a hit. An empty name means Tahoma.
    Gdiplus::GpFont* Get(const std::wstring& name, int size_px, bool bold);

private:
    std::map<std::wstring, GdipFont> fonts_;
};

// Draws one line of `text` in the box (x, y, width, height) with `align` horizontally and
// `vertical_align` 0 (top) or 1 (middle). A width below 1 means 4000 and turns trimming off; otherwise a
// text too wide for the box ends in an ellipsis. A height below 1 means 200. With `has_shadow` the text
// is first drawn `shadow_offset` pixels (one at 100 %) right and down in `shadow_argb`. Colours are plain ARGB.
void DrawTextBox(Gdiplus::GpGraphics* graphics, Gdiplus::GpFont* font, const std::wstring& text, int x, int y,
                 int width, int height, TextAlign align, uint32_t argb, bool has_shadow, uint32_t shadow_argb,
                 int vertical_align, int shadow_offset = 1);
// The width in pixels one line of `text` takes in `font`, as DrawTextBox lays it out (0 without a font).
int MeasureTextWidth(Gdiplus::GpGraphics* graphics, Gdiplus::GpFont* font, const std::wstring& text);

}  // namespace qn
