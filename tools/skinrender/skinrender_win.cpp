// skinrender: draws a skin folder's window frame, with chosen control states, into a PNG without opening
// a window, so a skin can be reviewed as a picture.
//
//   skinrender <skin folder> <output.png> [options]
//     --window            start from the states the window starts with (START, REPAIR, PAUSE and enable_on_complete
//                         buttons disabled, FEED_DOT_ pictures hidden)
//     --placeholders      draw frame placeholders, as preview mode does without a live browser
//     --hover ID          mouse over ID            --pressed ID   mouse held down on ID
//     --disabled ID       ID disabled              --enabled ID   ID enabled
//     --hidden ID         ID not drawn             --shown ID     ID drawn
//     --gauge ID=VALUE    gauge fill 0..1          --text ID=TEXT dynamic text (UTF-8)
//     --color ID=#RRGGBB  dynamic text colour
//     --focus ID          keyboard focus ring on ID
//     --scale FACTOR      display scale (1.5 = 150 %): sizes, fonts and pictures (name@2x where the skin has it)
//     --dpi DPI           the same as a DPI (144 = 150 %); "system" takes the screen's (Wine: LogPixels)
//     --language TAG      the interface language that picks the locale file ("en-US"; default: the skin's
//                         languagePath file)
//     --high-contrast     texts on plates in white on black, as with the system's high contrast on
// ID applies to every control with that id (ignoring case). Prints the warnings of the load; exits 0 on
// success, 1 when the skin does not load or the PNG cannot be written, 2 on a bad command line.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/values.h"
#include "skin/gdiplus_draw.h"
#include "skin/skin.h"
#include "skin_folder.h"
#include "ui/render.h"

namespace {

using namespace qn;

void Print(const std::wstring& line) {
    const std::string bytes = WideToUtf8(line) + "\n";
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

int Usage(const std::wstring& problem) {
    Print(L"skinrender: " + problem);
    Print(L"usage: skinrender <skin folder> <output.png> [--window] [--placeholders] [--hover ID] [--pressed ID]"
          L" [--disabled ID] [--enabled ID] [--hidden ID] [--shown ID] [--gauge ID=VALUE] [--text ID=TEXT]"
          L" [--color ID=#RRGGBB] [--focus ID] [--scale FACTOR | --dpi DPI|system] [--language TAG]"
          L" [--high-contrast]");
    return 2;
}

// Calls `change` for every control whose id is `id` (ignoring ASCII case); false when there is none.
template <typename Change>
bool ForEachControl(const Skin& skin, std::vector<ControlState>& states, const std::string& id, Change change) {
    bool any = false;
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        if (EqualsNoCaseAscii(skin.controls[i].id, id)) {
            change(states[i]);
            any = true;
        }
    }
    return any;
}

void ApplyWindowStart(const Skin& skin, std::vector<ControlState>& states) {
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& c = skin.controls[i];
        if (c.kind == ControlKind::Button) states[i].enabled = ButtonEnabledAtOpen(c);
        if (c.kind == ControlKind::Image && c.id.rfind("FEED_DOT_", 0) == 0) states[i].visible = false;
    }
}

int Run(int argc, wchar_t** argv) {
    if (argc < 3) return Usage(L"a skin folder and an output file are needed");
    const std::wstring folder = argv[1];
    const std::wstring output = argv[2];

    SkinPackage package;
    std::wstring error;
    if (!ReadSkinFolder(folder, &package, &error)) {
        Print(L"skinrender: " + error);
        return 1;
    }
    Skin skin;
    // The language must be known before the load: it picks the locale file.
    for (int a = 3; a + 1 < argc; ++a)
        if (std::wstring(argv[a]) == L"--language") skin.ui_language = WideToUtf8(argv[a + 1]);
    if (!skin.Load(package, &error)) {
        Print(L"skinrender: " + error);
        return 1;
    }
    for (const std::wstring& warning : skin.warnings) Print(L"Uyari: " + warning);
    Print(L"controls: " + std::to_wstring(skin.controls.size()) + L", size " + std::to_wstring(skin.background_width) +
          L"x" + std::to_wstring(skin.background_height));

    std::vector<ControlState> states(skin.controls.size());
    FrameOptions options;
    double scale = 1.0;
    for (int a = 3; a < argc; ++a) {
        const std::wstring option = argv[a];
        if (option == L"--window") {
            ApplyWindowStart(skin, states);
            continue;
        }
        if (option == L"--placeholders") {
            options.show_frame_placeholders = true;
            continue;
        }
        if (option == L"--high-contrast") {
            options.high_contrast = true;
            continue;
        }
        if (a + 1 >= argc) return Usage(L"missing value after " + option);
        const std::string value = WideToUtf8(argv[++a]);
        if (option == L"--language") continue;  // taken before the load
        if (option == L"--scale" || option == L"--dpi") {
            char* end = nullptr;
            double number = 0;
            if (option == L"--dpi" && value == "system") {
                HDC screen = GetDC(nullptr);
                number = GetDeviceCaps(screen, LOGPIXELSX);
                ReleaseDC(nullptr, screen);
            } else {
                number = std::strtod(value.c_str(), &end);
                if (value.empty() || *end != '\0') number = 0;
            }
            scale = option == L"--dpi" ? ScaleForDpi(static_cast<unsigned>(number)) : number;
            if (!(scale >= 0.5 && scale <= 4.0)) return Usage(L"bad scale in " + Utf8ToWide(value));
            continue;
        }
        const size_t equals = value.find('=');
        const std::string id = equals == std::string::npos ? value : value.substr(0, equals);
        const std::string argument = equals == std::string::npos ? std::string() : value.substr(equals + 1);
        bool found = false;
        if (option == L"--hover") {
            found = ForEachControl(skin, states, id, [](ControlState& s) { s.hover = true; });
        } else if (option == L"--pressed") {
            found = ForEachControl(skin, states, id, [](ControlState& s) { s.hover = s.pressed = true; });
        } else if (option == L"--disabled" || option == L"--enabled") {
            const bool enabled = option == L"--enabled";
            found = ForEachControl(skin, states, id, [&](ControlState& s) { s.enabled = enabled; });
        } else if (option == L"--hidden" || option == L"--shown") {
            const bool visible = option == L"--shown";
            found = ForEachControl(skin, states, id, [&](ControlState& s) { s.visible = visible; });
        } else if (option == L"--gauge") {
            char* end = nullptr;
            const float fill = std::strtof(argument.c_str(), &end);
            if (argument.empty() || *end != '\0') return Usage(L"bad gauge value in " + Utf8ToWide(value));
            found = ForEachControl(skin, states, id, [&](ControlState& s) { s.gauge_value = fill; });
        } else if (option == L"--text") {
            const std::wstring text = Utf8ToWide(argument);
            found = ForEachControl(skin, states, id, [&](ControlState& s) {
                s.text_override = true;
                s.text = text;
            });
        } else if (option == L"--focus") {
            found = ForEachControl(skin, states, id, [](ControlState& s) { s.focused = true; });
        } else if (option == L"--color") {
            uint32_t colour = 0;
            if (!ParseColor(argument, &colour)) return Usage(L"bad colour in " + Utf8ToWide(value));
            found = ForEachControl(skin, states, id, [&](ControlState& s) {
                s.color_override = true;
                s.color = colour;
            });
        } else {
            return Usage(L"unknown option " + option);
        }
        if (!found) return Usage(L"no control with id " + Utf8ToWide(id));
    }

    ScaledPictures pictures(scale);
    options.pictures = &pictures;
    const int width = FrameWidth(skin, options);
    const int height = FrameHeight(skin, options);
    Print(L"scale " + std::to_wstring(static_cast<int>(scale * 100 + 0.5)) + L" %, frame " + std::to_wstring(width) +
          L"x" + std::to_wstring(height) + L", locale " + Utf8ToWide(skin.locale_file));
    std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
    {
        FontCache fonts;  // released before GDI+ stops
        RenderSkinFrame(frame.data(), skin, states, options, fonts);
    }
    if (!WritePng(output, frame.data(), width, height, &error)) {
        Print(L"skinrender: " + error);
        return 1;
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (!qn::StartGdiPlus()) {
        Print(L"skinrender: GDI+ baslatilamadi.");
        return 1;
    }
    const int result = Run(argc, argv);  // every GDI+ object of the run is gone when it returns
    qn::StopGdiPlus();
    return result;
}
