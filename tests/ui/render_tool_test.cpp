// Reference renders of the shipped skins through the skinrender tool, run as its own process. The
// pictures are kept in the test's folder ("renders") for a person to look at; the checks are about
// geometry: transparent corners, the gauge's filled columns, and which area a state change touches.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/handles.h"
#include "base/text.h"
#include "skin/gdiplus_draw.h"
#include "skin/image.h"
#include "support/desktop_win.h"
#include "support/temp_dir.h"

namespace qn {
namespace {

std::wstring RendersDir() {
    const std::wstring dir = JoinPath(ExeDir(), L"renders");
    CreateDirectories(dir);
    return dir;
}

// A skin of the repository; the empty name is the scale tests' skin.
std::wstring SkinDir(const char* name) {
    return *name ? Utf8ToWide(std::string(QN_SOURCE_DIR "/skins/") + name) : Utf8ToWide(QN_SOURCE_DIR "/tests/ui/dpi_skin");
}

// Runs skinrender with `arguments` and returns its exit code (-1 when it could not be started).
int RunTool(const std::wstring& arguments) {
    std::wstring command = L"\"" + Utf8ToWide(QN_SKINRENDER_EXE) + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    UniqueHandle process_handle(process.hProcess);
    UniqueHandle thread_handle(process.hThread);
    if (WaitForSingleObject(process_handle.get(), 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_handle.get(), &code);
    return static_cast<int>(code);
}

// Renders `skin` with `options` into renders/<name>.png and decodes the result.
SkinImage Render(const char* skin, const std::wstring& name, const std::wstring& options) {
    const std::wstring output = JoinPath(RendersDir(), name + L".png");
    DeleteFileW(output.c_str());
    EXPECT_EQ(RunTool(L"\"" + SkinDir(skin) + L"\" \"" + output + L"\" " + options), 0) << WideToUtf8(name);
    std::vector<uint8_t> bytes;
    SkinImage image;
    std::wstring error;
    if (!ReadWholeFile(output, &bytes, 64u << 20) || !DecodeImage(bytes, &image, &error))
        ADD_FAILURE() << "no picture for " << WideToUtf8(name);
    return image;
}

uint32_t At(const SkinImage& image, int x, int y) { return image.pixels[static_cast<size_t>(y) * image.width + x]; }

std::wstring DpiSkin() { return SkinDir(""); }

SkinImage ReadPicture(const std::wstring& path) {
    std::vector<uint8_t> bytes;
    SkinImage image;
    std::wstring error;
    if (!ReadWholeFile(path, &bytes, 64u << 20) || !DecodeImage(bytes, &image, &error))
        ADD_FAILURE() << "cannot read " << WideToUtf8(path);
    return image;
}

// Pixels where some channel (alpha included) differs by more than `tolerance`; text anti-aliasing and the
// float rounding of the resampler may move a channel by a step or two between builds.
int DifferingPixels(const SkinImage& a, const SkinImage& b, int tolerance) {
    if (a.width != b.width || a.height != b.height) return -1;
    int count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = static_cast<int>((a.pixels[i] >> shift) & 0xFF) - static_cast<int>((b.pixels[i] >> shift) & 0xFF);
            if (d > tolerance || -d > tolerance) {
                ++count;
                break;
            }
        }
    }
    return count;
}

TEST(SkinRenderTool, SampleFrames) {
    const SkinImage start = Render("sample", L"sample_start", L"--window");
    ASSERT_EQ(start.width, 1280);
    ASSERT_EQ(start.height, 760);
    EXPECT_EQ(At(start, 0, 0) >> 24, 0u);  // rounded, transparent corners
    EXPECT_EQ(At(start, 1279, 759) >> 24, 0u);
    EXPECT_EQ(At(start, 640, 380) >> 24, 255u);

    // PROGRESS_MAIN's picture is 788 pixels wide at x 44: half of it is 394 columns, x 44 to 437.
    const SkinImage half = Render("sample", L"sample_downloading",
                                  L"--window --gauge PROGRESS_MAIN=0.5 --text TEXT_MAIN=\"İndiriliyor...  %50\" "
                                  L"--text TEXT_SUB=\"data\\maps\\north.pak  •  3,2 MB/sn  •  Kalan: 1 dk\"");
    ASSERT_EQ(half.width, 1280);
    const int row = 694;  // the middle of the bar
    EXPECT_NE(At(half, 60, row), At(start, 60, row));
    EXPECT_NE(At(half, 437, row), At(start, 437, row));
    for (int x = 438; x < 840; ++x) ASSERT_EQ(At(half, x, row), At(start, x, row)) << x;

    // Hovering EXIT changes only the pixels of its 40 x 40 picture at (1210, 22).
    const SkinImage hover = Render("sample", L"sample_hover_exit", L"--window --hover EXIT");
    const RECT changed = test::DifferenceBox(start, hover);
    EXPECT_GE(changed.left, 1210);
    EXPECT_GE(changed.top, 22);
    EXPECT_LE(changed.right, 1250);
    EXPECT_LE(changed.bottom, 62);
    EXPECT_LT(changed.left, changed.right);

    // Finished, START enabled and hovered, preview placeholders over the frame.
    const SkinImage done = Render("sample", L"sample_finished_preview",
                                  L"--placeholders --hover START --gauge PROGRESS_MAIN=1 "
                                  L"--text TEXT_MAIN=\"Güncelleme tamamlandı!\"");
    EXPECT_EQ(done.width, 1280);
}

TEST(SkinRenderTool, ShowcaseFrames) {
    const SkinImage idle = Render("showcase", L"showcase_start", L"--window");
    ASSERT_EQ(idle.width, 1100);
    EXPECT_EQ(At(idle, 0, 0) >> 24, 0u);
    const std::wstring feed =
        L"--shown FEED_DOT_ON --text FEED_STATUS=\"Sunucu Çevrimiçi\" --text FEED_ONLINE=\"1.234.567 oyuncu\" "
        L"--text FEED_BANNER_TAG=ETKİNLİK --text FEED_BANNER_DATE=\"14 Aralık\" "
        L"--text FEED_BANNER_TITLE=\"Kış Festivali başladı: çifte deneyim\" "
        L"--text FEED_1_TAG=GÜNCELLEME --color FEED_1_TAG=#e8b460 "
        L"--text FEED_1_TITLE=\"Yama 2.4: yeni zindan ve sınıf dengesi\" --text FEED_1_DATE=12.12 "
        L"--text FEED_2_TAG=DUYURU --color FEED_2_TAG=#d4c08a "
        L"--text FEED_2_TITLE=\"Bakım çalışması Salı 06:00-08:00\" --text FEED_2_DATE=10.12 "
        L"--text FEED_3_TAG=BİLGİ --color FEED_3_TAG=#8fc4dc "
        L"--text FEED_3_TITLE=\"Hesap güvenliği için iki adımlı doğrulama\" --text FEED_3_DATE=08.12 ";
    const SkinImage busy = Render(
        "showcase", L"showcase_downloading",
        L"--window " + feed +
            L"--hover NEWS_2 --text TEXT_MAIN=\"İndiriliyor...  %63\" --text TEXT_PERCENT=%63 "
            L"--gauge PROGRESS_MAIN=0.63 --gauge PROGRESS_SUB=0.35 --text TEXT_SUB=\"data\\sound\\music_winter.pak\" "
            L"--text TEXT_SPEED=\"3,2 MB/sn\" --text TEXT_ETA=\"Kalan: 1 dk\" --text TEXT_SIZE=\"412,5 MB\" "
            L"--text TEXT_TOTAL=\"655,0 MB\" --text TEXT_DNSPEED=\"İndirme Hızı: 3,2 MB/sn\" --text TEXT_RILVANE= "
            L"--text TEXT_VERSION=v1.0.0");
    ASSERT_EQ(busy.width, 1100);
    // PROGRESS_SUB: 600 columns at x 32, y 482; 0.35 fills 210 of them over its empty picture.
    for (int x = 32; x < 32 + 210; ++x) ASSERT_NE(At(busy, x, 484), At(idle, x, 484)) << x;
    for (int x = 32 + 210; x < 32 + 600; ++x) ASSERT_EQ(At(busy, x, 484), At(idle, x, 484)) << x;
    const SkinImage done = Render("showcase", L"showcase_finished_preview",
                                  L"--window --placeholders --enabled START --hover START " + feed +
                                      L"--text TEXT_MAIN=\"Her şey güncel. İyi oyunlar!\" --text TEXT_PERCENT=%100 "
                                      L"--gauge PROGRESS_MAIN=1 --gauge PROGRESS_SUB=1 --text TEXT_VERSION=v1.0.0");
    EXPECT_EQ(done.width, 1100);
}

// The scale tests' skin at 150 % and 200 % against reference pictures kept in the repository
// (tests/ui/references, made by this renderer and looked at): window, text, gauge, the focus ring and the
// button's sharper @2x picture must all land where they did. A new reference is the render left in renders/.
TEST(SkinRenderTool, ScaledFramesMatchTheirReferences) {
    struct Case {
        const wchar_t* name;
        const wchar_t* scale;
        int width;
        int height;
    };
    const Case cases[] = {{L"dpi_150", L"1.5", 180, 96}, {L"dpi_200", L"2", 240, 128}};
    for (const Case& c : cases) {
        const std::wstring output = JoinPath(RendersDir(), std::wstring(c.name) + L".png");
        DeleteFileW(output.c_str());
        ASSERT_EQ(RunTool(L"\"" + DpiSkin() + L"\" \"" + output + L"\" --scale " + c.scale +
                          L" --gauge PROGRESS_MAIN=0.42 --focus START"),
                  0);
        const SkinImage frame = ReadPicture(output);
        const SkinImage reference =
            ReadPicture(Utf8ToWide(QN_SOURCE_DIR "/tests/ui/references/") + c.name + L".png");
        ASSERT_EQ(frame.width, c.width) << WideToUtf8(c.name);
        ASSERT_EQ(frame.height, c.height) << WideToUtf8(c.name);
        EXPECT_EQ(DifferingPixels(frame, reference, 4), 0) << WideToUtf8(c.name) << ": see " << WideToUtf8(output);
        if (c.width == 240) {
            // START at (40, 36) becomes (80, 72); its @2x picture has a one-pixel checker at (4..11, 4..11) that
            // no enlargement of the normal picture could give.
            EXPECT_EQ(At(frame, 84, 76), 0xFFFFFFFFu);
            EXPECT_EQ(At(frame, 85, 76), 0xFFE68C1Eu);
        }
    }
    // 100 % is the skin's own pixels: the background's frame line at the edge, the button where it is.
    const SkinImage plain = Render("", L"dpi_100", L"");
    EXPECT_EQ(plain.width, 120);
}

// A skin with only the keys of today looks exactly as before, whatever the interface language: sample's own
// files without its English locale and without a fallback, drawn for English, Turkish and no language.
// With the English locale the status text changes and nothing else does.
TEST(SkinRenderTool, LanguagesChooseTheLocaleFile) {
    test::TempDir today;
    const std::wstring sample = SkinDir("sample");
    WIN32_FIND_DATAW found = {};
    FindHandle find(FindFirstFileW(JoinPath(sample, L"*").c_str(), &found));
    ASSERT_TRUE(find);
    do {
        const std::wstring name = found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (name == L"rilvanepatch.en.locale.xml") continue;
        ASSERT_TRUE(CopyFileW(JoinPath(sample, name).c_str(), today.File(name).c_str(), FALSE));
    } while (FindNextFileW(find.get(), &found));
    std::string url = test::ReadTestFile(today.File(L"rilvanepatch.url.xml"));
    const std::string attribute = " fallbackLanguage=\"en\"";
    const size_t fallback = url.find(attribute);
    ASSERT_NE(fallback, std::string::npos);
    url.erase(fallback, attribute.size());
    ASSERT_TRUE(test::WriteTestFile(today.File(L"rilvanepatch.url.xml"), url));

    std::vector<SkinImage> frames;
    for (const wchar_t* language : {L"", L"--language en-US", L"--language tr-TR", L"--language de-DE"}) {
        const std::wstring output = JoinPath(RendersDir(), L"today_language.png");
        DeleteFileW(output.c_str());
        ASSERT_EQ(RunTool(L"\"" + today.path() + L"\" \"" + output + L"\" --window " + language), 0);
        frames.push_back(ReadPicture(output));
    }
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[i].pixels, frames[0].pixels) << i;

    // The sample as shipped: English for English and for German (its fallback), Turkish for Turkish.
    const SkinImage turkish = Render("sample", L"sample_tr", L"--window --language tr-TR");
    const SkinImage english = Render("sample", L"sample_en", L"--window --language en-US");
    const SkinImage german = Render("sample", L"sample_de", L"--window --language de-DE");
    EXPECT_EQ(turkish.pixels, frames[0].pixels);
    EXPECT_EQ(german.pixels, english.pixels);
    const RECT changed = test::DifferenceBox(turkish, english);
    // Only TEXT_MAIN (x 48, y 658, 770 wide) reads differently.
    EXPECT_GE(changed.left, 48);
    EXPECT_GE(changed.top, 650);
    EXPECT_LE(changed.bottom, 690);
    EXPECT_LT(changed.left, changed.right);
}

TEST(SkinRenderTool, Failures) {
    const std::wstring output = JoinPath(RendersDir(), L"never.png");
    struct Case {
        const char* name;
        std::wstring arguments;
        int exit_code;
    };
    const Case cases[] = {
        {"no arguments", L"", 2},
        {"unknown option", L"\"" + SkinDir("sample") + L"\" \"" + output + L"\" --bogus X", 2},
        {"no such control", L"\"" + SkinDir("sample") + L"\" \"" + output + L"\" --hover NOPE", 2},
        {"bad gauge value", L"\"" + SkinDir("sample") + L"\" \"" + output + L"\" --gauge PROGRESS_MAIN=half", 2},
        {"not a skin folder", L"\"" + SkinDir("no_such_skin") + L"\" \"" + output + L"\"", 1},
        {"a folder without a skin", L"\"" + Utf8ToWide(QN_SOURCE_DIR "/skins/art") + L"\" \"" + output + L"\"", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(RunTool(c.arguments), c.exit_code) << c.name;
    EXPECT_FALSE(FileExists(output));
}

}  // namespace
}  // namespace qn
