#include "ui/render.h"

#include <algorithm>

namespace qn {

namespace {

constexpr uint32_t kPlaceholderFill = 0x8C101010u;
constexpr uint32_t kPlaceholderBorder = 0xC0FFFFFFu;

const SkinImage* ButtonPicture(const SkinControl& control, const ControlState& state) {
    const SkinImage* picture = !state.enabled              ? control.image_disabled
                               : state.pressed && state.hover ? control.image_down
                               : state.hover                ? control.image_over
                                                            : control.image_up;
    return picture ? picture : control.image_up;
}

}  // namespace

bool ButtonEnabledAtOpen(const SkinControl& control) {
    return !control.enable_on_complete && control.id != "START" && control.id != "REPAIR" && control.id != "PAUSE";
}

void DrawSkinPictures(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                      bool show_frame_placeholders) {
    const SkinImage* background = skin.background;
    if (!buffer || !background || background->width <= 0 || background->height <= 0) return;
    const int width = skin.background_width;
    const int height = skin.background_height;
    if (width != background->width || height != background->height) return;
    std::copy(background->pixels.begin(), background->pixels.end(), buffer);

    const ControlState default_state;
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& c = skin.controls[i];
        const ControlState& state = i < states.size() ? states[i] : default_state;
        if (!state.visible) continue;
        switch (c.kind) {
            case ControlKind::Button: {
                const SkinImage* picture = ButtonPicture(c, state);
                if (!picture) break;
                // Only the up picture standing in for a missing disabled one is dimmed.
                const int opacity = !state.enabled && picture == c.image_up ? kDisabledButtonOpacity : 255;
                BlitImage(buffer, width, height, *picture, c.x, c.y, 0, 0, -1, -1, opacity);
                break;
            }
            case ControlKind::Gauge: {
                if (c.gauge_empty) BlitImage(buffer, width, height, *c.gauge_empty, c.x, c.y, 0, 0, -1, -1, 255);
                if (c.gauge_full) {
                    float value = state.gauge_value;
                    if (!(value > 0.0f)) value = 0.0f;  // also NaN
                    if (value > 1.0f) value = 1.0f;
                    const int columns = static_cast<int>(static_cast<float>(c.gauge_full->width) * value + 0.5f);
                    if (columns >= 1)
                        BlitImage(buffer, width, height, *c.gauge_full, c.x, c.y, 0, 0, columns, -1, 255);
                }
                break;
            }
            case ControlKind::Frame:
                if (show_frame_placeholders && c.width > 0 && c.height > 0) {
                    FillRectBlend(buffer, width, height, c.x, c.y, c.width, c.height, kPlaceholderFill);
                    FillRectBlend(buffer, width, height, c.x, c.y, c.width, 1, kPlaceholderBorder);
                    FillRectBlend(buffer, width, height, c.x, c.y + c.height - 1, c.width, 1, kPlaceholderBorder);
                    FillRectBlend(buffer, width, height, c.x, c.y, 1, c.height, kPlaceholderBorder);
                    FillRectBlend(buffer, width, height, c.x + c.width - 1, c.y, 1, c.height, kPlaceholderBorder);
                }
                break;
            case ControlKind::Image:
                if (c.image_up) BlitImage(buffer, width, height, *c.image_up, c.x, c.y, 0, 0, -1, -1, 255);
                break;
            case ControlKind::Text:
            case ControlKind::Other:
                break;
        }
    }
}

}  // namespace qn
