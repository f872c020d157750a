/*
 * Draws the text layer of a skin frame into a caller's 32-bit pixel buffer after the pictures are
 * in place. RenderSkinFrame paints the pictures, wraps the same buffer in a GDI+ bitmap and
 * graphics context, then walks the skin's controls in order and draws text controls, button
 * captions and frame placeholders, each with the matching entry of `states` or a default state.
 * TextPainter draws each text either plainly or, in high contrast, as an opaque plate written
 * straight into the pixels with the text on top. Both write to the one buffer, so GDI+ is flushed
 * before each plate and once at the end.
 */
#include "ui/render.h"

#include <algorithm>

#include "base/text.h"
#include "skin/gdiplus_draw.h"

namespace qn {

namespace gp = Gdiplus::DllExports;

namespace {

// Without a picture set the frame is drawn at scale 1.0.
double ScaleOf(const FrameOptions& options) { return options.pictures ? options.pictures->scale() : 1.0; }

// A text drawn as the options want it: plain, or in high contrast on a plate as wide as the text (or its box)
// and one line high, without a shadow.
struct TextPainter {
    uint32_t* buffer;
    int width;
    int height;
    Gdiplus::GpGraphics* graphics;
    const FrameOptions& options;

    void Draw(Gdiplus::GpFont* font, const std::wstring& text, int x, int y, int box_width, int box_height,
              TextAlign align, uint32_t argb, bool has_shadow, uint32_t shadow_argb, int vertical_align,
              int line_height) const {
        // The shadow is offset by at least one pixel, even when scaling would round it down to
        // zero.
        const int shadow_offset = std::max(1, ScaleLength(1, ScaleOf(options)));
        if (!options.high_contrast) {
            DrawTextBox(graphics, font, text, x, y, box_width, box_height, align, argb, has_shadow, shadow_argb,
                        vertical_align, shadow_offset);
            return;
        }
        // In high contrast a caption of only whitespace draws neither plate nor text.
        if (TrimWide(text).empty()) return;
        const int text_width = MeasureTextWidth(graphics, font, text);
        // The plate is as wide as the text, clamped to the box when there is one; a box of 200
        // with text 120 wide gives a plate of 120, which centred starts at x + 40.
        const int plate_width = box_width > 0 ? std::min(box_width, text_width) : text_width;
        int plate_x = x;
        if (box_width > 0 && align == TextAlign::Center) plate_x = x + (box_width - plate_width) / 2;
        if (box_width > 0 && align == TextAlign::Right) plate_x = x + box_width - plate_width;
        int plate_y = y;
        if (vertical_align == 1 && box_height > line_height) plate_y = y + (box_height - line_height) / 2;
        const int pad = std::max(1, ScaleLength(2, ScaleOf(options)));
        // The plate goes under the text in the pixels; GDI+ must have drawn everything before it first.
        gp::GdipFlush(graphics, Gdiplus::FlushIntentionSync);
        // The plate reaches `pad` past the text on each side and `pad / 2` above it, one line plus
        // `pad` high; OR-ing 0xFF000000 makes the contrast colour fully opaque.
        FillRectBlend(buffer, width, height, plate_x - pad, plate_y - pad / 2, plate_width + 2 * pad,
                      line_height + pad, options.contrast_back | 0xFF000000u);
        DrawTextBox(graphics, font, text, x, y, box_width, box_height, align, options.contrast_text | 0xFF000000u,
                    false, 0, vertical_align);
    }
};

}  // namespace

// Default options apart from the placeholder flag.
void RenderSkinFrame(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                     bool show_frame_placeholders, FontCache& fonts) {
    FrameOptions options;
    options.show_frame_placeholders = show_frame_placeholders;
    RenderSkinFrame(buffer, skin, states, options, fonts);
}

void RenderSkinFrame(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                     const FrameOptions& options, FontCache& fonts) {
    // Without a buffer or a non-empty background nothing is drawn, pictures included.
    if (!buffer || !skin.background || skin.background_width <= 0 || skin.background_height <= 0) return;
    DrawSkinPictures(buffer, skin, states, options);

    const double scale = ScaleOf(options);
    const int width = FrameWidth(skin, options);
    const int height = FrameHeight(skin, options);
    GdipBitmap bitmap;
    // The bitmap wraps the caller's pixels with a stride of four bytes per pixel, so the buffer
    // must hold the scaled frame's width × height; if it cannot be made, the frame keeps its
    // pictures but gets no text.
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
    // The painter shares the buffer and the graphics, so plates and text land in the same pixels.
    const TextPainter painter{buffer, width, height, graphics.get(), options};
    auto px = [scale](int length) { return ScaleLength(length, scale); };

    const ControlState default_state;
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& c = skin.controls[i];
        // Controls beyond the end of `states` use a default-constructed state.
        const ControlState& state = i < states.size() ? states[i] : default_state;
        if (!state.visible) continue;
        const std::wstring& text = state.text_override ? state.text : c.text;
        const int font_px = px(c.font_size);
        switch (c.kind) {
            case ControlKind::Text:
                // Plain text is top-aligned with no box height, its line as high as the scaled
                // control height, and it takes the state's colour override.
                painter.Draw(fonts.Get(c.font, font_px, c.bold), text, px(c.x), px(c.y), px(c.text_width), 0, c.align,
                             state.color_override ? state.color : c.color, c.has_shadow, c.shadow_color, 0,
                             px(c.height));
                break;
            case ControlKind::Button: {
                // A button without an up image or with a blank caption gets no text.
                if (!c.image_up || TrimWide(text).empty()) break;
                // A disabled button's caption is drawn at half alpha; the colour override is not for buttons.
                const uint32_t colour = state.enabled ? c.color : (c.color & 0x00FFFFFFu) | 0x80000000u;
                const FrameRect r = ControlRect(c, options);
                painter.Draw(fonts.Get(c.font, font_px, c.bold), text, r.x, r.y, r.width, r.height, TextAlign::Center,
                             colour, c.has_shadow, c.shadow_color, 1, font_px + px(6));
                break;
            }
            case ControlKind::Frame:
                // The size limit is tested on the unscaled control; the title sits 16 scaled
                // pixels above the middle and the link 4 below it, inset 8 on each side.
                if (options.show_frame_placeholders && c.width > 40 && c.height > 30) {
                    const FrameRect r = ControlRect(c, options);
                    painter.Draw(fonts.Get(L"Tahoma", px(13), true), skin.locale.TextOr("QN_NEWS", L"Haberler"), r.x,
                                 r.y + r.height / 2 - px(16), r.width, px(16), TextAlign::Center, 0xFFFFFFFFu, false, 0,
                                 0, px(16));
                    painter.Draw(fonts.Get(L"Tahoma", px(11), false), c.link, r.x + px(8), r.y + r.height / 2 + px(4),
                                 r.width - px(16), px(14), TextAlign::Center, 0xFFBFBFBFu, false, 0, 0, px(14));
                }
                break;
            default:
                break;
        }
    }
    // Everything GDI+ queued must reach the buffer before the caller uses it.
    gp::GdipFlush(graphics.get(), Gdiplus::FlushIntentionSync);
}

}  // namespace qn
