#include "ui/render.h"

#include "base/text.h"
#include "skin/gdiplus_draw.h"

namespace qn {

namespace gp = Gdiplus::DllExports;

void RenderSkinFrame(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                     bool show_frame_placeholders, FontCache& fonts) {
    if (!buffer || !skin.background || skin.background_width <= 0 || skin.background_height <= 0) return;
    DrawSkinPictures(buffer, skin, states, show_frame_placeholders);

    const int width = skin.background_width;
    const int height = skin.background_height;
    GdipBitmap bitmap;
    if (gp::GdipCreateBitmapFromScan0(width, height, width * 4, PixelFormat32bppPARGB,
                                      reinterpret_cast<BYTE*>(buffer), bitmap.put()) != Gdiplus::Ok) {
        bitmap.release();
        return;
    }
    GdipGraphics graphics;
    if (gp::GdipGetImageGraphicsContext(bitmap.get(), graphics.put()) != Gdiplus::Ok) {
        graphics.release();
        return;
    }
    gp::GdipSetTextRenderingHint(graphics.get(), Gdiplus::TextRenderingHintAntiAliasGridFit);
    gp::GdipSetCompositingQuality(graphics.get(), Gdiplus::CompositingQualityHighQuality);

    const ControlState default_state;
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& c = skin.controls[i];
        const ControlState& state = i < states.size() ? states[i] : default_state;
        if (!state.visible) continue;
        const std::wstring& text = state.text_override ? state.text : c.text;
        switch (c.kind) {
            case ControlKind::Text:
                DrawTextBox(graphics.get(), fonts.Get(c.font, c.font_size, c.bold), text, c.x, c.y, c.text_width, 0,
                            c.align, state.color_override ? state.color : c.color, c.has_shadow, c.shadow_color, 0);
                break;
            case ControlKind::Button: {
                if (!c.image_up || TrimWide(text).empty()) break;
                // A disabled button's caption is drawn at half alpha; the colour override is not for buttons.
                const uint32_t colour = state.enabled ? c.color : (c.color & 0x00FFFFFFu) | 0x80000000u;
                DrawTextBox(graphics.get(), fonts.Get(c.font, c.font_size, c.bold), text, c.x, c.y, c.width,
                            c.height, TextAlign::Center, colour, c.has_shadow, c.shadow_color, 1);
                break;
            }
            case ControlKind::Frame:
                if (show_frame_placeholders && c.width > 40 && c.height > 30) {
                    DrawTextBox(graphics.get(), fonts.Get(L"Tahoma", 13, true),
                                skin.locale.TextOr("QN_NEWS", L"Haberler"), c.x, c.y + c.height / 2 - 16, c.width,
                                16, TextAlign::Center, 0xFFFFFFFFu, false, 0, 0);
                    DrawTextBox(graphics.get(), fonts.Get(L"Tahoma", 11, false), c.link, c.x + 8,
                                c.y + c.height / 2 + 4, c.width - 16, 14, TextAlign::Center, 0xFFBFBFBFu, false, 0,
                                0);
                }
                break;
            default:
                break;
        }
    }
    gp::GdipFlush(graphics.get(), Gdiplus::FlushIntentionSync);
}

}  // namespace qn
