// Runs in both builds: on Windows the pictures go through GDI+, natively through the header reader that
// the operators' tool and the fuzzers use. The same expectations hold for both, so the native skin check
// reports what the patcher would; the one known difference (a sound header over a broken body) is a row
// of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"
#include "support/picture_fixtures.h"
#include "skin/image.h"
#include "skin/package.h"
#include "skin/skin.h"

namespace qn {
namespace {

using namespace test;

const wchar_t kUndecodable[] = L"Gorsel cozulemedi (desteklenen: PNG, JPG, BMP, GIF).";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
    for (size_t i = 0; i < with.size(); ++i) bytes[at + i] = with[i];
    return bytes;
}

TEST(DecodeImageBothBuilds, FormatsSizesAndRefusals) {
    const std::vector<uint8_t> png = SolidPng(7, 5, 0xFF204060);
    const std::vector<uint8_t> bmp = Bmp24();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int width, height;   // 0: refused
        const wchar_t* error;
    };
    const Case cases[] = {
        {"PNG", png, 7, 5, nullptr},
        {"PNG 8192 wide", SolidPng(8192, 1, 0xFF000000), 8192, 1, nullptr},
        {"PNG 8193 wide", SolidPng(8193, 1, 0xFF000000), 0, 0, kUndecodable},
        {"PNG 8193 high", SolidPng(1, 8193, 0xFF000000), 0, 0, kUndecodable},
        {"baseline JPEG", BaselineJpeg(), 5, 3, nullptr},
        {"progressive JPEG", ProgressiveJpeg(), 4, 2, nullptr},
        {"GIF", TwoColourGif(), 6, 4, nullptr},
        {"BMP", bmp, 3, 2, nullptr},
        // Height -2: the same rows stored top-down.
        {"top-down BMP", Patched(bmp, 22, {0xFE, 0xFF, 0xFF, 0xFF}), 3, 2, nullptr},
        {"empty", {}, 0, 0, L"Bos gorsel."},
        {"text", Bytes("no picture here"), 0, 0, kUndecodable},
        {"PNG cut inside its header", Cut(png, 20), 0, 0, kUndecodable},
        // The system decoder does not check the header's CRC, so neither may the header reader.
        {"PNG header with a wrong CRC", Patched(png, 29, {0, 0, 0, 0}), 7, 5, nullptr},
        {"PNG with colour type 5", Patched(png, 25, {5}), 0, 0, kUndecodable},
        {"PNG 0 wide", Patched(SolidPng(1, 1, 0), 16, {0, 0, 0, 0}), 0, 0, kUndecodable},
        {"JPEG without its frame header", Cut(BaselineJpeg(), 20), 0, 0, kUndecodable},
        {"GIF cut inside its header", Cut(TwoColourGif(), 9), 0, 0, kUndecodable},
        {"BMP with an unknown info header", Patched(bmp, 14, {99}), 0, 0, kUndecodable},
    };
    for (const Case& c : cases) {
        SkinImage image;
        image.width = 9;  // leftovers must not survive
        std::wstring error;
        const bool ok = DecodeImage(c.bytes, &image, &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

TEST(DecodeImageBothBuilds, BrokenBodyBehindASoundHeaderOnlyGdiPlusSees) {
    // The PNG's image data chunk cut short: the header reader cannot tell.
    const std::vector<uint8_t> png = SolidPng(4, 4, 0xFF000000);
    SkinImage image;
    std::wstring error;
    const bool ok = DecodeImage(Cut(png, 45), &image, &error);
#ifdef _WIN32
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, kUndecodable);
#else
    EXPECT_TRUE(ok);
    EXPECT_EQ(image.width, 4);
    EXPECT_TRUE(image.pixels.empty());
#endif
}

SkinPackage Package(std::vector<SkinPackageEntry> entries) {
    SkinPackage package;
    package.entries = std::move(entries);
    return package;
}

TEST(SkinLoadBothBuilds, LocaleFileStoredWithCapitalsIsReadByItsStoredName) {
    const std::vector<uint8_t> url = Bytes("<url languagePath='yok.locale.xml'/>");
    const std::vector<uint8_t> layout = Bytes("<skin><control type='text' id='T' text='QN_NEWS'/></skin>");
    const std::vector<uint8_t> locale = Bytes("<l><string key='QN_NEWS'>Duyurular</string></l>");
    struct Case {
        const char* name;
        const char* locale_name;
        const char* locale_file;  // what the skin reports
        const wchar_t* text;
    };
    const Case cases[] = {
        {"lower case", "game.locale.xml", "game.locale.xml", L"Duyurular"},
        {"capitals", "Game.Locale.xml", "Game.Locale.xml", L"Duyurular"},
        {"chosen by the url file", "yok.locale.xml", "yok.locale.xml", L"Duyurular"},
    };
    for (const Case& c : cases) {
        const SkinPackage package = Package({{"rilvanepatch.url.xml", url},
                                             {"main.png", SolidPng(8, 6, 0xFF000000)},
                                             {c.locale_name, locale},
                                             {"skin.xml", layout}});
        Skin skin;
        std::wstring error;
        ASSERT_TRUE(skin.Load(package, &error)) << c.name << ": " << WideToUtf8(error);
        EXPECT_EQ(skin.locale_file, c.locale_file) << c.name;
        ASSERT_EQ(skin.controls.size(), 1u) << c.name;
        EXPECT_EQ(skin.controls[0].text, c.text) << c.name;
        EXPECT_TRUE(skin.warnings.empty()) << c.name;
    }

    // A broken locale file stored with capitals is now read, so its warning names it.
    const SkinPackage broken = Package({{"rilvanepatch.url.xml", url},
                                        {"main.png", SolidPng(8, 6, 0xFF000000)},
                                        {"Game.Locale.xml", Bytes("<l><string key='A'>x</l>")},
                                        {"skin.xml", layout}});
    Skin skin;
    std::wstring error;
    ASSERT_TRUE(skin.Load(broken, &error));
    ASSERT_EQ(skin.warnings.size(), 1u);
    EXPECT_EQ(skin.warnings[0].rfind(L"Game.Locale.xml okunamadı: ", 0), 0u) << WideToUtf8(skin.warnings[0]);
    EXPECT_EQ(skin.controls[0].text, L"Haberler");
}

// A misspelled key or section is read as absent, so the loader says so in its log: signing above all must
// not be switched off by a typo without a word.
TEST(SkinLoadBothBuilds, UnknownSettingsNamesAreWarned) {
    struct Case {
        const char* name;
        const char* ini;
        std::vector<std::wstring> warnings;
    };
    const Case cases[] = {
        {"every name known", "; comment\n[patcher]\ntitle=A\nupdate_key=\nrequire_https=0\n", {}},
        {"misspelled key", "[patcher]\ntilte=A\n",
         {L"quenlor.ini satır 2: bilinmeyen ayar tilte, okunmuyor (doğrusu title mi?)"}},
        {"key written in capitals is the same key", "[Patcher]\nTitle=A\n", {}},
        {"unknown section and its keys", "[Patcher settings]\nupdate_key=x\n[patcher]\nupdate_kye=y\n",
         {L"quenlor.ini satır 1: bilinmeyen bölüm [Patcher settings], içindeki ayarlar okunmuyor (doğrusu [patcher] mi?)",
          L"quenlor.ini satır 4: bilinmeyen ayar update_kye, okunmuyor (doğrusu update_key mi?)"}},
        {"key before any section", "title=A\n",
         {L"quenlor.ini satır 1: bilinmeyen ayar title, okunmuyor (doğrusu title mi?)"}},
        {"nothing near", "[patcher]\nzzzzzzzz=1\n", {L"quenlor.ini satır 2: bilinmeyen ayar zzzzzzzz, okunmuyor"}},
    };
    for (const Case& c : cases) {
        const SkinPackage package = Package({{"rilvanepatch.url.xml", Bytes("<url/>")},
                                             {"main.png", SolidPng(8, 6, 0xFF000000)},
                                             {"quenlor.ini", Bytes(c.ini)},
                                             {"skin.xml", Bytes("<skin/>")}});
        Skin skin;
        std::wstring error;
        ASSERT_TRUE(skin.Load(package, &error)) << c.name << ": " << WideToUtf8(error);
        EXPECT_EQ(skin.warnings, c.warnings) << c.name;
    }
}

}  // namespace
}  // namespace qn
