// The picture pass of a frame: background copy, button states, gauge columns, frame placeholders and
// pictures. Expected pixels are worked out by hand from the blending rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ui/render.h"
#include "../skin/solid_image.h"

namespace qn {
namespace {

using test::Solid;

class PicturePass : public ::testing::Test {
protected:
    static constexpr int kWidth = 300;
    static constexpr int kHeight = 60;

    PicturePass() : background(Solid(kWidth, kHeight, 0xFF000000)) {
        skin.background = &background;
        skin.background_width = kWidth;
        skin.background_height = kHeight;
    }

    SkinControl& AddControl(ControlKind kind, int x, int y) {
        skin.controls.emplace_back();
        SkinControl& c = skin.controls.back();
        c.kind = kind;
        c.x = x;
        c.y = y;
        c.index = static_cast<int>(skin.controls.size()) - 1;
        return c;
    }

    std::vector<uint32_t> Render(const std::vector<ControlState>& states, bool placeholders = false) {
        std::vector<uint32_t> frame(kWidth * kHeight, 0x12345678);
        DrawSkinPictures(frame.data(), skin, states, placeholders);
        return frame;
    }

    static uint32_t At(const std::vector<uint32_t>& frame, int x, int y) { return frame[y * kWidth + x]; }

    SkinImage background;
    Skin skin;
};

TEST_F(PicturePass, BackgroundIsCopiedNotBlended) {
    background.pixels[0] = 0x00000000;  // a transparent corner stays transparent
    background.pixels[1] = 0x80404040;
    const std::vector<uint32_t> frame = Render({});
    EXPECT_EQ(At(frame, 0, 0), 0x00000000u);
    EXPECT_EQ(At(frame, 1, 0), 0x80404040u);
    EXPECT_EQ(At(frame, 299, 59), 0xFF000000u);

    // Without a background (or with an empty one) the buffer is left alone.
    skin.background = nullptr;
    EXPECT_EQ(At(Render({}), 5, 5), 0x12345678u);
    SkinImage empty;
    skin.background = &empty;
    EXPECT_EQ(At(Render({}), 5, 5), 0x12345678u);
}

TEST_F(PicturePass, ButtonPictureByState) {
    const SkinImage up = Solid(4, 4, 0xFF0000AA);
    const SkinImage over = Solid(4, 4, 0xFF00AA00);
    const SkinImage down = Solid(4, 4, 0xFFAA0000);
    const SkinImage disabled = Solid(4, 4, 0xFF555555);
    SkinControl& button = AddControl(ControlKind::Button, 10, 10);
    button.image_up = &up;
    button.image_over = &over;
    button.image_down = &down;
    button.image_disabled = &disabled;

    struct Case {
        const char* name;
        bool visible, enabled, hover, pressed;
        uint32_t expected;
    };
    const Case cases[] = {
        {"idle", true, true, false, false, 0xFF0000AA},
        {"hovered", true, true, true, false, 0xFF00AA00},
        {"hovered and pressed", true, true, true, true, 0xFFAA0000},
        {"pressed but the mouse moved off", true, true, false, true, 0xFF0000AA},
        {"disabled", true, false, true, true, 0xFF555555},
        {"invisible", false, true, false, false, 0xFF000000},
    };
    for (const Case& c : cases) {
        ControlState state;
        state.visible = c.visible;
        state.enabled = c.enabled;
        state.hover = c.hover;
        state.pressed = c.pressed;
        const std::vector<uint32_t> frame = Render({state});
        EXPECT_EQ(At(frame, 10, 10), c.expected) << c.name;
        EXPECT_EQ(At(frame, 13, 13), c.expected) << c.name;
        EXPECT_EQ(At(frame, 14, 13), 0xFF000000u) << c.name;
    }
}

TEST_F(PicturePass, DisabledButtonWithoutItsOwnPictureIsDimmed) {
    // The loader points the disabled picture at the up picture when the skin has none; a missing over
    // or down picture falls back to the up picture at full strength.
    const SkinImage up = Solid(4, 4, 0xFFFFFFFF);
    SkinControl& button = AddControl(ControlKind::Button, 0, 0);
    button.image_up = &up;
    button.image_disabled = &up;
    ControlState disabled;
    disabled.enabled = false;
    // 150/255 of white over black.
    EXPECT_EQ(At(Render({disabled}), 2, 2), 0xFF969696u);
    button.image_disabled = nullptr;
    EXPECT_EQ(At(Render({disabled}), 2, 2), 0xFF969696u);
    ControlState hovered;
    hovered.hover = true;
    EXPECT_EQ(At(Render({hovered}), 2, 2), 0xFFFFFFFFu);
    button.image_up = nullptr;
    EXPECT_EQ(At(Render({hovered}), 2, 2), 0xFF000000u);
}

TEST_F(PicturePass, GaugeColumns) {
    const SkinImage full = Solid(201, 3, 0xFFFF8000);
    const SkinImage empty = Solid(250, 3, 0xFF202020);
    SkinControl& gauge = AddControl(ControlKind::Gauge, 20, 5);
    gauge.gauge_full = &full;
    gauge.width = 7;  // the control's own size plays no part
    gauge.height = 1;

    struct Case {
        const char* name;
        float value;
        int columns;
    };
    const Case cases[] = {
        {"half of 201 rounds up to 101", 0.5f, 101}, {"0.001 draws nothing", 0.001f, 0},
        {"0.0025 rounds to one column", 0.0025f, 1}, {"above 1 is clamped", 1.7f, 201},
        {"below 0 is clamped", -0.3f, 0},            {"not a number draws nothing", std::nanf(""), 0},
    };
    for (const Case& c : cases) {
        ControlState state;
        state.gauge_value = c.value;
        const std::vector<uint32_t> frame = Render({state});
        int drawn = 0;
        for (int x = 0; x < kWidth; ++x) drawn += At(frame, x, 7) == 0xFFFF8000u;
        EXPECT_EQ(drawn, c.columns) << c.name;
        if (c.columns > 0) {
            EXPECT_EQ(At(frame, 20, 5), 0xFFFF8000u) << c.name;
            EXPECT_EQ(At(frame, 20 + c.columns - 1, 7), 0xFFFF8000u) << c.name;
        }
        EXPECT_EQ(At(frame, 20, 8), 0xFF000000u) << c.name;  // full picture height only
    }

    // The empty picture is drawn whole underneath.
    gauge.gauge_empty = &empty;
    ControlState half;
    half.gauge_value = 0.5f;
    const std::vector<uint32_t> frame = Render({half});
    EXPECT_EQ(At(frame, 20 + 100, 6), 0xFFFF8000u);
    EXPECT_EQ(At(frame, 20 + 101, 6), 0xFF202020u);
    EXPECT_EQ(At(frame, 20 + 249, 6), 0xFF202020u);
    EXPECT_EQ(At(frame, 20 + 250, 6), 0xFF000000u);
    // A control without a state record is drawn with the default state: an empty gauge.
    EXPECT_EQ(At(Render({}), 20, 6), 0xFF202020u);
}

TEST_F(PicturePass, FramePlaceholder) {
    SkinControl& frame_control = AddControl(ControlKind::Frame, 10, 20);
    frame_control.width = 50;
    frame_control.height = 30;
    // Over opaque black: the fill 0x8C101010 gives 0xFF090909, the border 0xC0FFFFFF over that gives
    // 0xFFC2C2C2, and the corners, where two border lines cross, 0xFFF0F0F0.
    const std::vector<uint32_t> shown = Render({}, true);
    EXPECT_EQ(At(shown, 30, 35), 0xFF090909u);
    EXPECT_EQ(At(shown, 30, 20), 0xFFC2C2C2u);  // top row
    EXPECT_EQ(At(shown, 30, 49), 0xFFC2C2C2u);  // bottom row, y + height - 1
    EXPECT_EQ(At(shown, 10, 35), 0xFFC2C2C2u);  // left column
    EXPECT_EQ(At(shown, 59, 35), 0xFFC2C2C2u);  // right column, x + width - 1
    EXPECT_EQ(At(shown, 10, 20), 0xFFF0F0F0u);
    EXPECT_EQ(At(shown, 59, 49), 0xFFF0F0F0u);
    EXPECT_EQ(At(shown, 60, 35), 0xFF000000u);
    EXPECT_EQ(At(shown, 30, 50), 0xFF000000u);
    EXPECT_EQ(At(shown, 9, 35), 0xFF000000u);

    EXPECT_EQ(At(Render({}, false), 30, 35), 0xFF000000u);
    frame_control.height = 0;
    EXPECT_EQ(At(Render({}, true), 30, 20), 0xFF000000u);
}

TEST_F(PicturePass, PicturesInDocumentOrderAndHiddenOnes) {
    const SkinImage half = Solid(2, 2, 0x80404040);
    const SkinImage red = Solid(2, 2, 0xFFFF0000);
    AddControl(ControlKind::Image, 5, 5).image_up = &red;
    AddControl(ControlKind::Image, 5, 5).image_up = &half;  // later controls are drawn on top
    AddControl(ControlKind::Image, 40, 5).image_up = &red;
    SkinControl& text = AddControl(ControlKind::Text, 60, 5);  // no picture pass for texts
    text.image_up = &red;
    SkinControl& other = AddControl(ControlKind::Other, 70, 5);
    other.image_up = &red;
    ControlState hidden;
    hidden.visible = false;
    const std::vector<uint32_t> frame = Render({ControlState(), ControlState(), hidden});
    // 0x80404040 over opaque red: red 255 * 127/255 = 127, + 0x40 = 0xBF; green and blue 0x40.
    EXPECT_EQ(At(frame, 5, 5), 0xFFBF4040u);
    EXPECT_EQ(At(frame, 40, 5), 0xFF000000u);
    EXPECT_EQ(At(frame, 60, 5), 0xFF000000u);
    EXPECT_EQ(At(frame, 70, 5), 0xFF000000u);
}

}  // namespace
}  // namespace qn
