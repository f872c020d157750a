#pragma once
// Composing one frame of the main window: the background, every visible control in its current state,
// then the texts, into a buffer of the background's size (premultiplied ARGB, top-down, no row padding).
// UI thread only.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "skin/skin.h"

namespace qn {

class FontCache;

// The run-time state of one skin control; the window keeps one per control, same index as
// Skin::controls. A control without a record is drawn with this default.
struct ControlState {
    bool visible = true;
    bool enabled = true;
    bool hover = false;
    bool pressed = false;
    float gauge_value = 0.0f;  // 0..1, clamped when drawn
    bool text_override = false;
    std::wstring text;
    bool color_override = false;
    uint32_t color = 0;  // plain ARGB
    bool focused = false;  // has the keyboard focus: drawn with a focus ring
};

// A length of the skin (position, size, font size) at a display scale, rounded to whole pixels.
int ScaleLength(int length, double scale);
// The display scale of a monitor's DPI: 96 is 1.0 (100 %), 144 is 1.5; 0 (unknown) counts as 96.
double ScaleForDpi(unsigned dpi);

// The skin's pictures at one display scale (1.0 = 100 %), each resampled once and kept: at 100 % the skin's
// own pictures, above it the sharper "@2x" picture where the skin has one, else the normal one, scaled
// smoothly. Pointers stay valid until the scale changes. UI thread only.
class ScaledPictures {
public:
    explicit ScaledPictures(double scale = 1.0) : scale_(scale) {}
    double scale() const { return scale_; }
    // Forgets every resampled picture when the scale changes.
    void SetScale(double scale);
    // `image` at this scale (its size times the scale, rounded); null for null.
    const SkinImage* Get(const SkinImage* image);

private:
    double scale_;
    std::map<const SkinImage*, SkinImage> cache_;
};

// How a frame is drawn besides the control states.
struct FrameOptions {
    bool show_frame_placeholders = false;
    // The display scale and its pictures; null draws at 100 %.
    ScaledPictures* pictures = nullptr;
    // High contrast: texts in `contrast_text` on a plate of `contrast_back`, without shadows, and the focus ring
    // in `contrast_text`, so they stay readable over any picture.
    bool high_contrast = false;
    uint32_t contrast_text = 0xFFFFFFFFu;  // plain ARGB
    uint32_t contrast_back = 0xFF000000u;
};

// The frame's size at the options' scale.
int FrameWidth(const Skin& skin, const FrameOptions& options);
int FrameHeight(const Skin& skin, const FrameOptions& options);
// A control's rectangle in frame pixels at the options' scale (a button's is its up picture's).
struct FrameRect {
    int x, y, width, height;
};
FrameRect ControlRect(const SkinControl& control, const FrameOptions& options);

// Whether a button is usable when the window opens, before the engine's first status: START, the buttons
// that wait for the update, REPAIR and PAUSE are not; every other button is.
bool ButtonEnabledAtOpen(const SkinControl& control);

// Disabled buttons without a picture of their own are drawn with their up picture at this opacity.
constexpr int kDisabledButtonOpacity = 150;

// Steps up to the text pass: copies the background into `buffer` (FrameWidth x FrameHeight pixels) and draws
// the pictures of the visible controls (button states, gauges, pictures, frame placeholders) and the focus
// ring. Nothing happens without a background.
void DrawSkinPictures(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                      const FrameOptions& options);
void DrawSkinPictures(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                      bool show_frame_placeholders);

// The whole frame: DrawSkinPictures, then the texts of text controls, button captions and frame
// placeholders with fonts from `fonts`. Windows build only (GDI+ draws the text); GDI+ must be started.
void RenderSkinFrame(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                     const FrameOptions& options, FontCache& fonts);
void RenderSkinFrame(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                     bool show_frame_placeholders, FontCache& fonts);

}  // namespace qn
