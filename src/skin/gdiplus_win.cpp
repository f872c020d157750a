/*
 * Brings GDI+ up and down for the whole process under a use count, keeps fonts, and measures and
 * draws single lines of text. StartGdiPlus and StopGdiPlus bracket all other calls, and the last
 * stop releases the shared sans-serif family before shutting GDI+ down. FontCache::Get resolves a
 * font through the named family, then Tahoma, then the generic sans-serif family. DrawTextBox and
 * MeasureTextWidth both use a copy of the generic typographic format with no wrapping and trailing
 * spaces counted, so a measured width matches the drawn one. DrawTextBox shortens text with
 * FitWithEllipsis, a binary search over prefix lengths that calls MeasureWidth at each step.
 */
#include "skin/gdiplus_draw.h"

#include <cmath>

#include <atomic>

#include "base/format.h"
#include "base/text.h"

namespace qn {

namespace gp = Gdiplus::DllExports;

namespace {

// Number of StartGdiPlus calls not yet matched by a stop; only the step from 0 to 1 starts GDI+
// and only the step from 1 to 0 shuts it down.
std::atomic<long> g_gdiplus_users{0};
std::atomic<ULONG_PTR> g_gdiplus_token{0};
// The system's generic sans-serif family, the last font fallback; obtained once per GDI+ session and
// released by the last StopGdiPlus. Only the UI thread asks for it.
GdipFontFamily g_sans_serif;
// Set on the first request even if the lookup fails, so a failing lookup is not retried until the
// last StopGdiPlus clears it.
bool g_sans_serif_tried = false;

Gdiplus::GpFontFamily* SansSerifFamily() {
    if (!g_sans_serif_tried) {
        g_sans_serif_tried = true;
        gp::GdipGetGenericFontFamilySansSerif(g_sans_serif.put());
    }
    return g_sans_serif.get();
}

GdipFont CreateFont(Gdiplus::GpFontFamily* family, int size_px, int style) {
    GdipFont font;
    if (gp::GdipCreateFont(family, static_cast<Gdiplus::REAL>(size_px), style, Gdiplus::UnitPixel, font.put()) !=
        Gdiplus::Ok)
        font.release();  // nothing valid to delete
    return font;
}

GdipFontFamily CreateFamily(const std::wstring& name) {
    GdipFontFamily family;
    if (gp::GdipCreateFontFamilyFromName(name.c_str(), nullptr, family.put()) != Gdiplus::Ok) family.release();
    return family;
}

float MeasureWidth(Gdiplus::GpGraphics* graphics, Gdiplus::GpFont* font, Gdiplus::GpStringFormat* format,
                   const std::wstring& text) {
    // A very large layout box, so measuring neither wraps nor clips the text.
    const Gdiplus::RectF layout(0, 0, 100000, 100000);
    Gdiplus::RectF bounds(0, 0, 0, 0);
    if (gp::GdipMeasureString(graphics, text.c_str(), static_cast<INT>(text.size()), font, &layout, format, &bounds,
                              nullptr, nullptr) != Gdiplus::Ok)
        return 0;
    return bounds.Width;
}

// The text cut to the longest start that, followed by an ellipsis, fits `width`. Some GDI+
// implementations only clip instead of drawing the ellipsis, so the trimming is done here, the same on
// every system.
std::wstring FitWithEllipsis(Gdiplus::GpGraphics* graphics, Gdiplus::GpFont* font, Gdiplus::GpStringFormat* format,
                             const std::wstring& text, int width) {
    const float limit = static_cast<float>(width);
    if (MeasureWidth(graphics, font, format, text) <= limit) return text;
    const std::wstring ellipsis = L"\u2026";
    auto shortened = [&](size_t length) {
        std::wstring start = text.substr(0, length);
        // Never split a surrogate pair; no space right before the ellipsis.
        if (!start.empty() && start.back() >= 0xD800 && start.back() <= 0xDBFF) start.pop_back();
        while (!start.empty() && (start.back() == L' ' || start.back() == L'\t')) start.pop_back();
        return start + ellipsis;
    };
    // The search runs over prefix lengths 1 to size - 1, since the full text is already known to
    // be too wide. If no prefix fits, fits stays 0 and the result is the ellipsis alone.
    size_t fits = 0;  // the longest start known to fit
    size_t low = 1;
    size_t high = text.size() - 1;
    // This assumes width grows with prefix length. For 10 characters the first probe is 5; if that
    // fits, low becomes 6, otherwise high becomes 4. Because middle is never below 1, high =
    // middle - 1 cannot wrap below zero.
    while (low <= high) {
        const size_t middle = low + (high - low) / 2;
        if (MeasureWidth(graphics, font, format, shortened(middle)) <= limit) {
            fits = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return shortened(fits);
}

}  // namespace

bool StartGdiPlus() {
    // fetch_add returns the count before the increment, so only the first user starts GDI+.
    if (g_gdiplus_users.fetch_add(1) == 0) {
        Gdiplus::GdiplusStartupInput input;  // version 1, no debug callback, no suppression
        ULONG_PTR token = 0;
        if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
            // Undoing the count lets a later StartGdiPlus try again.
            g_gdiplus_users.fetch_sub(1);
            g_gdiplus_token = 0;
            return false;
        }
        g_gdiplus_token = token;
    }
    return true;
}

void StopGdiPlus() {
    // An unmatched stop must not drive the count below zero, or the next start would not start.
    long users = g_gdiplus_users.load();
    do {
        if (users <= 0) return;
    } while (!g_gdiplus_users.compare_exchange_weak(users, users - 1));
    // users holds the value before the decrement, so 1 means this call was the last user.
    if (users != 1) return;
    // The family is a GDI+ object, so it is released before GdiplusShutdown. Clearing the tried
    // flag lets the next session fetch it again.
    g_sans_serif.reset();
    g_sans_serif_tried = false;
    // exchange clears the token, so it is never shut down twice.
    const ULONG_PTR token = g_gdiplus_token.exchange(0);
    if (token != 0) Gdiplus::GdiplusShutdown(token);
}

Gdiplus::GpFont* FontCache::Get(const std::wstring& name, int size_px, bool bold) {
    // The key folds case in the name. For example, "Arial" at 12 px bold gives "arial|12|b".
    const std::wstring key = ToLowerWide(name) + L"|" + FormatInt64(size_px) + (bold ? L"|b" : L"|n");
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second.get();

    const int style = bold ? Gdiplus::FontStyleBold : Gdiplus::FontStyleRegular;
    GdipFont font;
    {
        // The family lives only inside this block. Style availability is checked first, so a
        // family without the requested style falls through to the fallbacks.
        GdipFontFamily family = CreateFamily(name.empty() ? L"Tahoma" : name);
        BOOL available = FALSE;
        if (family && gp::GdipIsStyleAvailable(family.get(), style, &available) == Gdiplus::Ok && available)
            font = CreateFont(family.get(), size_px, style);
    }
    if (!font) {
        GdipFontFamily tahoma = CreateFamily(L"Tahoma");
        // The sans-serif family belongs to the globals and is not released here, unlike tahoma.
        Gdiplus::GpFontFamily* family = tahoma ? tahoma.get() : SansSerifFamily();
        if (family) font = CreateFont(family, size_px, style);
    }
    Gdiplus::GpFont* result = font.get();
    // A null font is stored too, so a failed lookup is not repeated. The pointer is read before
    // the move.
    fonts_.emplace(key, std::move(font));
    return result;
}

void DrawTextBox(Gdiplus::GpGraphics* graphics, Gdiplus::GpFont* font, const std::wstring& text, int x, int y,
                 int width, int height, TextAlign align, uint32_t argb, bool has_shadow, uint32_t shadow_argb,
                 int vertical_align, int shadow_offset) {
    if (text.empty() || !graphics || !font) return;

    // The generic format is cloned, so the flag and alignment changes below affect only this copy.
    Gdiplus::GpStringFormat* typographic = nullptr;  // owned by GDI+, never deleted
    GdipStringFormat format;
    if (gp::GdipStringFormatGetGenericTypographic(&typographic) != Gdiplus::Ok ||
        gp::GdipCloneStringFormat(typographic, format.put()) != Gdiplus::Ok) {
        format.release();
        return;
    }
    INT flags = 0;
    gp::GdipGetStringFormatFlags(format.get(), &flags);
    // The existing typographic flags are kept and NoWrap added, so the text stays on one line.
    gp::GdipSetStringFormatFlags(format.get(),
                                 flags | Gdiplus::StringFormatFlagsNoWrap | Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
    const Gdiplus::StringAlignment horizontal = align == TextAlign::Center  ? Gdiplus::StringAlignmentCenter
                                                : align == TextAlign::Right ? Gdiplus::StringAlignmentFar
                                                                            : Gdiplus::StringAlignmentNear;
    gp::GdipSetStringFormatAlign(format.get(), horizontal);
    gp::GdipSetStringFormatLineAlign(format.get(),
                                     vertical_align == 1 ? Gdiplus::StringAlignmentCenter : Gdiplus::StringAlignmentNear);
    const std::wstring shown = width > 0 ? FitWithEllipsis(graphics, font, format.get(), text, width) : text;
    // FitWithEllipsis has already shortened the text, and GDI+ trimming is also set for the same
    // box.
    if (width > 0) gp::GdipSetStringFormatTrimming(format.get(), Gdiplus::StringTrimmingEllipsisCharacter);

    const Gdiplus::REAL box_width = static_cast<Gdiplus::REAL>(width < 1 ? 4000 : width);
    const Gdiplus::REAL box_height = static_cast<Gdiplus::REAL>(height < 1 ? 200 : height);
    const int length = static_cast<int>(shown.size());
    // The shadow is drawn before the main text, so the text lands on top of it. If its brush
    // cannot be made, only the shadow is skipped.
    if (has_shadow) {
        GdipSolidBrush shadow;
        if (gp::GdipCreateSolidFill(shadow_argb, shadow.put()) == Gdiplus::Ok) {
            const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(x + shadow_offset),
                                     static_cast<Gdiplus::REAL>(y + shadow_offset), box_width, box_height);
            gp::GdipDrawString(graphics, shown.c_str(), length, font, &box, format.get(), shadow.get());
        } else {
            shadow.release();
        }
    }
    GdipSolidBrush brush;
    if (gp::GdipCreateSolidFill(argb, brush.put()) != Gdiplus::Ok) {
        brush.release();
        return;
    }
    const Gdiplus::RectF box(static_cast<Gdiplus::REAL>(x), static_cast<Gdiplus::REAL>(y), box_width, box_height);
    gp::GdipDrawString(graphics, shown.c_str(), length, font, &box, format.get(), brush.get());
}

int MeasureTextWidth(Gdiplus::GpGraphics* graphics, Gdiplus::GpFont* font, const std::wstring& text) {
    if (text.empty() || !graphics || !font) return 0;
    Gdiplus::GpStringFormat* typographic = nullptr;  // owned by GDI+, never deleted
    GdipStringFormat format;
    if (gp::GdipStringFormatGetGenericTypographic(&typographic) != Gdiplus::Ok ||
        gp::GdipCloneStringFormat(typographic, format.put()) != Gdiplus::Ok) {
        format.release();
        return 0;
    }
    INT flags = 0;
    gp::GdipGetStringFormatFlags(format.get(), &flags);
    gp::GdipSetStringFormatFlags(format.get(),
                                 flags | Gdiplus::StringFormatFlagsNoWrap | Gdiplus::StringFormatFlagsMeasureTrailingSpaces);
    // Rounding up keeps the full text inside the result; for example, 41.2 becomes 42.
    return static_cast<int>(std::ceil(MeasureWidth(graphics, font, format.get(), text)));
}

}  // namespace qn
