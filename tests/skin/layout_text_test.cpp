// Fonts and text boxes, checked by where the text draws rather than by glyph shapes.
#include <gtest/gtest.h>

#include "layout_fixtures_win.h"
#include "skin/gdiplus_draw.h"

namespace qn {
namespace {

namespace gp = Gdiplus::DllExports;
using test::Ink;
using test::TextSurface;

std::wstring FamilyName(Gdiplus::GpFont* font) {
    GdipFontFamily family;
    if (gp::GdipGetFamily(font, family.put()) != Gdiplus::Ok) return L"?";
    WCHAR name[LF_FACESIZE] = {};
    gp::GdipGetFamilyName(family.get(), name, LANG_NEUTRAL);
    return name;
}

float EmSize(Gdiplus::GpFont* font) {
    Gdiplus::REAL size = 0;
    gp::GdipGetFontSize(font, &size);
    return size;
}

TEST(FontCache, SameKeySameFontAndFallbackToTahoma) {
    FontCache fonts;
    Gdiplus::GpFont* bold = fonts.Get(L"Tahoma", 12, true);
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(fonts.Get(L"TAHOMA", 12, true), bold);  // the key ignores the name's case
    EXPECT_NE(fonts.Get(L"Tahoma", 12, false), bold);
    EXPECT_NE(fonts.Get(L"Tahoma", 13, true), bold);

    struct Case {
        const char* name;
        const wchar_t* family;
        int size;
    };
    const Case cases[] = {{"unknown family", L"No Such Family 7", 12}, {"empty name", L"", 17}};
    for (const Case& c : cases) {
        Gdiplus::GpFont* font = fonts.Get(c.family, c.size, false);
        ASSERT_NE(font, nullptr) << c.name;
        EXPECT_EQ(FamilyName(font), L"Tahoma") << c.name;
        EXPECT_EQ(EmSize(font), static_cast<float>(c.size)) << c.name;
        EXPECT_EQ(fonts.Get(c.family, c.size, false), font) << c.name;
    }
}

bool GdiPlusWorks() {
    GdipSolidBrush brush;
    return gp::GdipCreateSolidFill(0xFF000000, brush.put()) == Gdiplus::Ok;
}

TEST(GdiPlus, CountedStartAndStop) {
    // The test program already holds one start.
    ASSERT_TRUE(StartGdiPlus());
    StopGdiPlus();
    EXPECT_TRUE(GdiPlusWorks());
    StopGdiPlus();   // the program's own start: GDI+ is shut down
    StopGdiPlus();   // unmatched: must not push the count below zero
    ASSERT_TRUE(StartGdiPlus());  // so this one really starts it again
    EXPECT_TRUE(GdiPlusWorks());
    FontCache fonts;
    EXPECT_NE(fonts.Get(L"", 12, false), nullptr);  // the fallback family after a restart
}

class DrawTextBoxTest : public ::testing::Test {
protected:
    FontCache fonts;
    Gdiplus::GpFont* font() { return fonts.Get(L"Tahoma", 16, false); }
};

TEST_F(DrawTextBoxTest, NothingForEmptyTextOrMissingFont) {
    TextSurface surface(120, 40);
    DrawTextBox(surface.graphics(), font(), L"", 0, 0, 120, 40, TextAlign::Left, 0xFFFFFFFF, true, 0xFF000000, 0);
    DrawTextBox(surface.graphics(), nullptr, L"Oyna", 0, 0, 120, 40, TextAlign::Left, 0xFFFFFFFF, false, 0, 0);
    EXPECT_FALSE(surface.InkIn().any());
}

TEST_F(DrawTextBoxTest, HorizontalAlignmentWithinTheBox) {
    // Box from x 40 to 240 in a 280-pixel surface.
    struct Case {
        const char* name;
        TextAlign align;
    };
    const Case cases[] = {{"left", TextAlign::Left}, {"center", TextAlign::Center}, {"right", TextAlign::Right}};
    for (const Case& c : cases) {
        TextSurface surface(280, 40);
        DrawTextBox(surface.graphics(), font(), L"Mm", 40, 8, 200, 0, c.align, 0xFFFFFFFF, false, 0, 0);
        const Ink ink = surface.InkIn();
        ASSERT_TRUE(ink.any()) << c.name;
        EXPECT_GE(ink.left, 40) << c.name;
        EXPECT_LT(ink.right, 240) << c.name;
        EXPECT_GE(ink.top, 8) << c.name;
        const int middle = (ink.left + ink.right) / 2;
        switch (c.align) {
            case TextAlign::Left: EXPECT_LE(ink.left, 44) << c.name; break;
            case TextAlign::Center: EXPECT_NEAR(middle, 140, 3) << c.name; break;
            case TextAlign::Right: EXPECT_GE(ink.right, 235) << c.name; break;
        }
    }
}

TEST_F(DrawTextBoxTest, VerticalAlignmentTopOrMiddle) {
    TextSurface top(100, 80);
    DrawTextBox(top.graphics(), font(), L"Hx", 0, 10, 100, 60, TextAlign::Left, 0xFFFFFFFF, false, 0, 0);
    TextSurface middle(100, 80);
    DrawTextBox(middle.graphics(), font(), L"Hx", 0, 10, 100, 60, TextAlign::Left, 0xFFFFFFFF, false, 0, 1);
    const Ink a = top.InkIn();
    const Ink b = middle.InkIn();
    ASSERT_TRUE(a.any() && b.any());
    EXPECT_LT(a.bottom, 10 + 22);
    EXPECT_NEAR((b.top + b.bottom) / 2, 40, 4);
}

TEST_F(DrawTextBoxTest, TooWideTextEndsInEllipsisInsideTheBox) {
    const std::wstring text(30, L'H');  // capitals fill the whole cap height; the dots of "..." do not
    TextSurface unbounded(600, 40);
    DrawTextBox(unbounded.graphics(), font(), text, 10, 5, 0, 0, TextAlign::Left, 0xFFFFFFFF, false, 0, 0);
    TextSurface boxed(600, 40);
    DrawTextBox(boxed.graphics(), font(), text, 10, 5, 120, 0, TextAlign::Left, 0xFFFFFFFF, false, 0, 0);
    const Ink wide = unbounded.InkIn();
    const Ink cut = boxed.InkIn();
    ASSERT_TRUE(wide.any() && cut.any());
    EXPECT_GT(wide.right, 130);  // without a width the text runs on
    EXPECT_LT(cut.right, 130);
    EXPECT_GT(cut.right, 100);
    // The last few columns hold only the low dots of the ellipsis: nothing in the upper half of the letters.
    const int upper_half_end = (cut.top + cut.bottom) / 2;
    EXPECT_FALSE(boxed.InkIn(cut.right - 6, 0, 7, upper_half_end).any());
    EXPECT_TRUE(boxed.InkIn(cut.right - 6, upper_half_end, 7, 40).any());
}

TEST_F(DrawTextBoxTest, ShadowOnePixelRightAndDown) {
    TextSurface plain(100, 40);
    DrawTextBox(plain.graphics(), font(), L"Il", 10, 5, 0, 0, TextAlign::Left, 0xFFFFFFFF, false, 0, 0);
    TextSurface shadowed(100, 40);
    DrawTextBox(shadowed.graphics(), font(), L"Il", 10, 5, 0, 0, TextAlign::Left, 0xFFFFFFFF, true, 0xFFFF0000, 0);
    const Ink a = plain.InkIn();
    const Ink b = shadowed.InkIn();
    EXPECT_EQ(b.left, a.left);
    EXPECT_EQ(b.top, a.top);
    EXPECT_EQ(b.right, a.right + 1);
    EXPECT_EQ(b.bottom, a.bottom + 1);
    // Pure shadow colour shows at the lower right of the white strokes.
    int red = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x)
            if (shadowed.at(x, y) == 0xFFFF0000u) ++red;
    EXPECT_GT(red, 5);
}

}  // namespace
}  // namespace qn
