#pragma once
// Composing one frame of the main window: the background, every visible control in its current state,
// then the texts, into a buffer of the background's size (premultiplied ARGB, top-down, no row padding).
// UI thread only.

#include <cstdint>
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
};

// Whether a button is usable when the window opens, before the engine's first status: START, the buttons
// that wait for the update, REPAIR and PAUSE are not; every other button is.
bool ButtonEnabledAtOpen(const SkinControl& control);

// Disabled buttons without a picture of their own are drawn with their up picture at this opacity.
constexpr int kDisabledButtonOpacity = 150;

// Steps up to the text pass: copies the background into `buffer` and draws the pictures of the visible
// controls (button states, gauges, pictures, frame placeholders). Nothing happens without a background.
void DrawSkinPictures(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                      bool show_frame_placeholders);

// The whole frame: DrawSkinPictures, then the texts of text controls, button captions and frame
// placeholders with fonts from `fonts`. Windows build only (GDI+ draws the text); GDI+ must be started.
void RenderSkinFrame(uint32_t* buffer, const Skin& skin, const std::vector<ControlState>& states,
                     bool show_frame_placeholders, FontCache& fonts);

}  // namespace qn
