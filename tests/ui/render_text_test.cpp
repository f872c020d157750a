// The text pass of a frame, checked by where text lands and how strong its colour is, not by glyphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "skin/gdiplus_draw.h"
#include "ui/render.h"
#include "../skin/solid_image.h"

namespace qn {
namespace {

constexpr int kWidth = 400;
constexpr int kHeight = 200;
constexpr uint32_t kBlack = 0xFF000000;

struct Box {
    int left = -1, top = -1, right = -1, bottom = -1;
    int count = 0;
    int brightest = 0;  // largest red channel seen
};

using test::Solid;

class TextPass : public ::testing::Test {
protected:
    TextPass() : background(Solid(kWidth, kHeight, kBlack)) {
        skin.background = &background;
        skin.background_width = kWidth;
        skin.background_height = kHeight;
    }
    ~TextPass() override { skin.controls.clear(); }

    SkinControl& Add(ControlKind kind, int x, int y) {
        skin.controls.emplace_back();
        SkinControl& c = skin.controls.back();
        c.kind = kind;
        c.x = x;
        c.y = y;
        return c;
    }

    // Renders, then measures the pixels that differ from `reference` (default: the plain background).
    Box Changed(const std::vector<ControlState>& states, bool placeholders = false, int x = 0, int y = 0,
                int w = kWidth, int h = kHeight) {
        frame.assign(kWidth * kHeight, 0);
        RenderSkinFrame(frame.data(), skin, states, placeholders, fonts);
        std::vector<uint32_t> plain(kWidth * kHeight, 0);
        DrawSkinPictures(plain.data(), skin, states, placeholders);
        Box box;
        for (int row = y; row < y + h; ++row) {
            for (int col = x; col < x + w; ++col) {
                const uint32_t p = frame[row * kWidth + col];
                if (p == plain[row * kWidth + col]) continue;
                if (box.count == 0) box.left = box.right = col, box.top = box.bottom = row;
                box.left = std::min(box.left, col);
                box.right = std::max(box.right, col);
                box.top = std::min(box.top, row);
                box.bottom = std::max(box.bottom, row);
                box.brightest = std::max(box.brightest, static_cast<int>((p >> 16) & 0xFF));
                ++box.count;
            }
        }
        return box;
    }

    SkinImage background;
    Skin skin;
    FontCache fonts;
    std::vector<uint32_t> frame;
};

TEST_F(TextPass, TextControlUsesOverridesAndItsBox) {
    SkinControl& label = Add(ControlKind::Text, 20, 30);
    label.text = L"Hazırlanıyor";
    label.color = 0xFF00FF00;  // green
    label.font_size = 16;
    ControlState state;
    const Box own = Changed({state});
    ASSERT_GT(own.count, 0);
    EXPECT_GE(own.left, 20);
    EXPECT_GE(own.top, 30);
    EXPECT_EQ(own.brightest, 0);  // green text: no red anywhere

    state.color_override = true;
    state.color = 0xFFFF0000;
    EXPECT_EQ(Changed({state}).brightest, 255);

    state.text_override = true;
    state.text = L"";
    EXPECT_EQ(Changed({state}).count, 0);  // an overriding empty text draws nothing
    state.text = L"WWWWWWWWWWWWWWWWWWWWWWWWWWWW";
    label.text_width = 0;
    EXPECT_GT(Changed({state}).right, 250);
    label.text_width = 120;  // too wide for its box: cut with an ellipsis inside it
    const Box cut = Changed({state});
    EXPECT_LT(cut.right, 20 + 120);
    EXPECT_GT(cut.right, 20 + 90);

    state.visible = false;
    EXPECT_EQ(Changed({state}).count, 0);
}

TEST_F(TextPass, ButtonCaptionCentredAndHalfStrengthWhenDisabled) {
    const SkinImage up = Solid(160, 40, 0xFF000000);
    SkinControl& button = Add(ControlKind::Button, 100, 60);
    button.image_up = &up;
    button.image_disabled = &up;
    button.width = 160;
    button.height = 40;
    button.text = L"OYNA";
    button.font_size = 20;
    button.color = 0xFFFFFFFF;
    ControlState state;
    state.color_override = true;  // not used for buttons
    state.color = 0xFF00FF00;
    const Box enabled = Changed({state});
    ASSERT_GT(enabled.count, 0);
    EXPECT_EQ(enabled.brightest, 255);
    EXPECT_NEAR((enabled.left + enabled.right) / 2, 180, 3);
    EXPECT_NEAR((enabled.top + enabled.bottom) / 2, 80, 4);
    EXPECT_GE(enabled.left, 100);
    EXPECT_LT(enabled.right, 260);

    // Disabled: the up picture is dimmed (black stays black) and the caption drawn with alpha 0x80.
    state.enabled = false;
    const Box disabled = Changed({state});
    ASSERT_GT(disabled.count, 0);
    EXPECT_LE(disabled.brightest, 0x81);
    EXPECT_GE(disabled.brightest, 0x70);

    state.enabled = true;
    state.text_override = true;
    state.text = L"  \t ";
    EXPECT_EQ(Changed({state}).count, 0);  // blank after trimming
    state.text_override = false;
    button.image_up = nullptr;  // no up picture, no caption
    button.image_disabled = nullptr;
    EXPECT_EQ(Changed({state}).count, 0);
}

TEST_F(TextPass, FramePlaceholderTitleAndLink) {
    SkinControl& web = Add(ControlKind::Frame, 40, 40);
    web.width = 300;
    web.height = 120;
    web.link = L"http://127.0.0.1/haber.html";
    EXPECT_EQ(Changed({}, false).count, 0);
    // The title sits in (x, y + h/2 - 16, w, 16), the link in (x + 8, y + h/2 + 4, w - 16, 14); their
    // ink stays inside the placeholder's border.
    const Box all = Changed({}, true, 41, 41, 298, 118);
    const Box title = Changed({}, true, 41, 41, 298, 60);
    const Box link = Changed({}, true, 41, 104, 298, 56);
    ASSERT_GT(title.count, 0);
    ASSERT_GT(link.count, 0);
    EXPECT_EQ(all.count, title.count + link.count);
    EXPECT_GE(title.top, 84);
    EXPECT_LE(title.bottom, 100 + 3);
    EXPECT_NEAR((title.left + title.right) / 2, 190, 3);
    EXPECT_GE(link.top, 104);
    EXPECT_NEAR((link.left + link.right) / 2, 190, 3);
    EXPECT_GE(link.left, 48);

    // Too small for text: only the rectangle is drawn.
    web.width = 40;
    EXPECT_EQ(Changed({}, true, 0, 0, kWidth, kHeight).count, 0);
    web.width = 300;
    web.height = 30;
    EXPECT_EQ(Changed({}, true, 0, 0, kWidth, kHeight).count, 0);
}

}  // namespace
}  // namespace qn
