/*
 * Composes the picture part of a frame: it copies the background, draws each visible control by
 * kind, then draws focus rings on top. Skin coordinates go through ScaleLength and pictures go
 * through AtScale. With a ScaledPictures in FrameOptions, both follow the same scale, so each
 * picture lands where its scaled position puts it. ScaledPictures resamples each source picture
 * once per scale and keys it by the source pointer. ControlRect takes a button's size from its
 * scaled up picture, so focus rings and placeholders match what was drawn.
 */
#include "ui/render.h"

#include <algorithm>
#include <cmath>

namespace qn {

namespace {

constexpr uint32_t kPlaceholderFill = 0x8C101010u;
constexpr uint32_t kPlaceholderBorder = 0xC0FFFFFFu;
// The focus ring: a light band with a dark line inside it, visible on light and dark pictures alike.
constexpr uint32_t kFocusOuter = 0xFFFFFFFFu;
constexpr uint32_t kFocusInner = 0xFF000000u;

// Disabled wins over every other state. The down picture needs both pressed and hover, so a press
// dragged off the button shows the up picture. A missing picture falls back to the up one.
const SkinImage* ButtonPicture(const SkinControl& control, const ControlState& state) {
    const SkinImage* picture = !state.enabled              ? control.image_disabled
                               : state.pressed && state.hover ? control.image_down
                               : state.hover                ? control.image_over
                                                            : control.image_up;
    return picture ? picture : control.image_up;
}

// Without ScaledPictures the frame is drawn at 1.0.
double ScaleOf(const FrameOptions& options) { return options.pictures ? options.pictures->scale() : 1.0; }

const SkinImage* AtScale(const FrameOptions& options, const SkinImage* image) {
    return options.pictures ? options.pictures->Get(image) : image;
}

// A rectangle outline `thickness` pixels wide, inside (x, y, width, height).
void Outline(uint32_t* buffer, int buffer_width, int buffer_height, const FrameRect& r, int thickness,
             uint32_t argb) {
    FillRectBlend(buffer, buffer_width, buffer_height, r.x, r.y, r.width, thickness, argb);
    FillRectBlend(buffer, buffer_width, buffer_height, r.x, r.y + r.height - thickness, r.width, thickness, argb);
    FillRectBlend(buffer, buffer_width, buffer_height, r.x, r.y, thickness, r.height, argb);
    FillRectBlend(buffer, buffer_width, buffer_height, r.x + r.width - thickness, r.y, thickness, r.height, argb);
}

}  // namespace

int ScaleLength(int length, double scale) {
    // An exact 1.0 returns the length untouched. Otherwise std::lround rounds halves away from
    // zero: 15 at 1.5 is 22.5, which becomes 23.
    if (scale == 1.0) return length;
    return static_cast<int>(std::lround(length * scale));
}

// For example, 120 DPI gives 1.25.
double ScaleForDpi(unsigned dpi) { return dpi == 0 ? 1.0 : dpi / 96.0; }

void ScaledPictures::SetScale(double scale) {
    // An unchanged scale keeps the cache. A change empties it, which invalidates every pointer Get
    // returned before.
    if (scale == scale_) return;
    scale_ = scale;
    cache_.clear();
}

const SkinImage* ScaledPictures::Get(const SkinImage* image) {
    // At 1.0, or for null, the caller gets the skin's own picture and nothing is cached.
    if (!image || scale_ == 1.0) return image;
    auto found = cache_.find(image);
    if (found != cache_.end()) return &found->second;
    // The @2x picture is used only above 1.0, but the target size still comes from the normal
    // picture: a 100x40 picture at 1.5 becomes 150x60, resampled from its 200x80 sharper copy when
    // it has one.
    const SkinImage* source = scale_ > 1.0 && image->sharper ? image->sharper : image;
    // std::map nodes do not move when others are added, so the returned pointer lasts until the
    // cache is cleared.
    return &cache_.emplace(image, ScaleImage(*source, ScaleLength(image->width, scale_),
                                             ScaleLength(image->height, scale_)))
                .first->second;
}

int FrameWidth(const Skin& skin, const FrameOptions& options) {
    return ScaleLength(skin.background_width, ScaleOf(options));
}

int FrameHeight(const Skin& skin, const FrameOptions& options) {
    return ScaleLength(skin.background_height, ScaleOf(options));
}

FrameRect ControlRect(const SkinControl& control, const FrameOptions& options) {
    const double scale = ScaleOf(options);
    // A button's picture is resampled to its size times the scale: the rectangle must be that very size.
    const SkinImage* picture = control.kind == ControlKind::Button ? AtScale(options, control.image_up) : nullptr;
    return {ScaleLength(control.x, scale), ScaleLength(control.y, scale),
            picture ? picture->width : ScaleLength(control.width, scale),
            picture ? picture->height : ScaleLength(control.height, scale)};
}

bool ButtonEnabledAtOpen(const SkinControl& control) {
    // Buttons marked enable_on_complete, and the three named ones, start disabled.
    return !control.enable_on_complete && control.id != "START" && control.id != "REPAIR" && control.id != "PAUSE";
}

void DrawSkinPictures(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                      bool show_frame_placeholders) {
    FrameOptions options;
    options.show_frame_placeholders = show_frame_placeholders;
    DrawSkinPictures(buffer, skin, states, options);
}

void DrawSkinPictures(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                      const FrameOptions& options) {
    // The skin's recorded background size must equal the image's own size. Otherwise nothing is
    // drawn and the buffer is left untouched.
    if (!buffer || !skin.background || skin.background->width <= 0 || skin.background->height <= 0) return;
    if (skin.background_width != skin.background->width || skin.background_height != skin.background->height) return;
    const SkinImage* background = AtScale(options, skin.background);
    const int width = FrameWidth(skin, options);
    const int height = FrameHeight(skin, options);
    // The scaled background must fill exactly FrameWidth x FrameHeight pixels, because it is
    // copied straight into the buffer, which must hold that many.
    if (!background || background->width != width || background->height != height ||
        background->pixels.size() != static_cast<size_t>(width) * height)
        return;
    std::copy(background->pixels.begin(), background->pixels.end(), buffer);
    const double scale = ScaleOf(options);

    // Controls beyond the end of `states` are drawn visible, enabled and idle.
    const ControlState default_state;
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& c = skin.controls[i];
        const ControlState& state = i < states.size() ? states[i] : default_state;
        if (!state.visible) continue;
        const int x = ScaleLength(c.x, scale);
        const int y = ScaleLength(c.y, scale);
        switch (c.kind) {
            case ControlKind::Button: {
                const SkinImage* picture = ButtonPicture(c, state);
                if (!picture) break;
                // Only the up picture standing in for a missing disabled one is dimmed.
                const int opacity = !state.enabled && picture == c.image_up ? kDisabledButtonOpacity : 255;
                BlitImage(buffer, width, height, *AtScale(options, picture), x, y, 0, 0, -1, -1, opacity);
                break;
            }
            case ControlKind::Gauge: {
                if (c.gauge_empty)
                    BlitImage(buffer, width, height, *AtScale(options, c.gauge_empty), x, y, 0, 0, -1, -1, 255);
                if (c.gauge_full) {
                    const SkinImage& full = *AtScale(options, c.gauge_full);
                    float value = state.gauge_value;
                    // The comparison is false for NaN, so NaN and negative values both become 0.
                    if (!(value > 0.0f)) value = 0.0f;  // also NaN
                    if (value > 1.0f) value = 1.0f;
                    // The filled width is rounded to whole columns: a 200-pixel gauge at 0.333
                    // gives 66.6 + 0.5, truncated to 67. A result of 0 draws nothing of the full
                    // picture.
                    const int columns = static_cast<int>(static_cast<float>(full.width) * value + 0.5f);
                    if (columns >= 1) BlitImage(buffer, width, height, full, x, y, 0, 0, columns, -1, 255);
                }
                break;
            }
            case ControlKind::Frame:
                // Frames with no size in the skin get no placeholder; the border is at least one
                // pixel at any scale.
                if (options.show_frame_placeholders && c.width > 0 && c.height > 0) {
                    const FrameRect r = ControlRect(c, options);
                    FillRectBlend(buffer, width, height, r.x, r.y, r.width, r.height, kPlaceholderFill);
                    Outline(buffer, width, height, r, std::max(1, ScaleLength(1, scale)), kPlaceholderBorder);
                }
                break;
            case ControlKind::Image:
                if (c.image_up)
                    BlitImage(buffer, width, height, *AtScale(options, c.image_up), x, y, 0, 0, -1, -1, 255);
                break;
            case ControlKind::Text:
            case ControlKind::Other:
                break;
        }
    }

    // The focus ring goes round the control, outside its picture, over everything drawn so far.
    for (size_t i = 0; i < skin.controls.size() && i < states.size(); ++i) {
        if (!states[i].focused || !states[i].visible) continue;
        // At least 2 pixels; at 1.5 the band is 3.
        const int band = std::max(2, ScaleLength(2, scale));
        FrameRect r = ControlRect(skin.controls[i], options);
        // A control with no area gets no ring.
        if (r.width <= 0 || r.height <= 0) continue;
        // The rectangle is grown by one band on each side, so the outer band lies wholly outside
        // the control.
        r = {r.x - band, r.y - band, r.width + 2 * band, r.height + 2 * band};
        // In high contrast the alpha is forced to full, so a translucent colour setting still
        // draws an opaque ring.
        Outline(buffer, width, height, r, band, options.high_contrast ? options.contrast_text | 0xFF000000u : kFocusOuter);
        // After the band is taken back off, `inner` is the control's own rectangle, so the
        // one-pixel line runs along its outermost pixels.
        const FrameRect inner = {r.x + band, r.y + band, r.width - 2 * band, r.height - 2 * band};
        Outline(buffer, width, height, inner, 1, options.high_contrast ? options.contrast_back | 0xFF000000u : kFocusInner);
    }
}

}  // namespace qn
