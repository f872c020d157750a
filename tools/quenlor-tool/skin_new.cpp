// quenlor-tool skin new: a small starter skin of a chosen window size that loads, renders and embeds as it
// is: a background, START, MINIMIZE and EXIT with all four pictures, a progress gauge, two status texts, the
// settings, url and locale files. Operators replace the pictures and texts with their own.
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "skin/skin.h"
#include "skin_tool.h"

namespace qn::tool {
namespace {

// Printed for --help; the size range it gives matches the ParseCount bounds in SkinNewCommand.
const char kHelp[] =
    "Usage: quenlor-tool skin new SKIN_DIR [--size WIDTHxHEIGHT] [--title TEXT]\n"
    "\n"
    "Writes a starter skin into SKIN_DIR (a new or empty folder): background main.png of the given size\n"
    "(default 800x500, from 320x200 to 4096x4096), the buttons START, MINIMIZE and EXIT with their four\n"
    "pictures each (_up, _on, _dn, _ds), the gauge PROGRESS_MAIN, the texts TEXT_MAIN and TEXT_SUB,\n"
    "quenlor.ini, rilvanepatch.url.xml (point remoteConfigPath at your server) and rilvanepatch.locale.xml.\n"
    "It loads with the patcher's loader as written; docs/skins.md describes every file.\n";

using Pixels = std::vector<uint32_t>;  // plain ARGB, top-down

// A picture of width x height ARGB pixels, row by row from the top, filled with one colour at the
// start.
struct Canvas {
    int width, height;
    Pixels pixels;
    Canvas(int w, int h, uint32_t colour) : width(w), height(h), pixels(static_cast<size_t>(w) * h, colour) {}
    // Fill clips the rectangle to the canvas, so parts outside it, or a negative width or height,
    // draw nothing.
    void Fill(int x, int y, int w, int h, uint32_t colour) {
        for (int row = std::max(0, y); row < std::min(height, y + h); ++row)
            for (int col = std::max(0, x); col < std::min(width, x + w); ++col)
                pixels[static_cast<size_t>(row) * width + col] = colour;
    }
};

// Appends value as four bytes, most significant first, as PNG wants: 13 becomes 00 00 00 0D.
void Put32(std::string* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}

// One PNG chunk: the data length, the four-letter type, the data, then a CRC-32 over type and data
// but not the length.
void Chunk(std::string* png, const char* type, const std::string& data) {
    Put32(png, static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png->append(body);
    Put32(png, Crc32(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

// An RGBA PNG, filter "none" on every row.
bool EncodePng(const Canvas& canvas, std::string* png, std::string* error) {
    // Each row starts with filter byte 0, then four bytes per pixel reordered from ARGB to RGBA,
    // so an 800x500 picture takes 500 rows of 3201 bytes.
    std::string raw;
    raw.reserve(static_cast<size_t>(canvas.height) * (canvas.width * 4 + 1));
    for (int y = 0; y < canvas.height; ++y) {
        raw.push_back(0);
        for (int x = 0; x < canvas.width; ++x) {
            const uint32_t p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
            raw.push_back(static_cast<char>(p >> 16));
            raw.push_back(static_cast<char>(p >> 8));
            raw.push_back(static_cast<char>(p));
            raw.push_back(static_cast<char>(p >> 24));
        }
    }
    // compressBound gives the worst-case size, so compress2 cannot run out of room; packed_size
    // then becomes the real size.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK) {
        *error = "cannot compress a picture";
        return false;
    }
    packed.resize(packed_size);
    *png = std::string("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    Put32(&header, static_cast<uint32_t>(canvas.width));
    Put32(&header, static_cast<uint32_t>(canvas.height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
    // The chunks follow the PNG order IHDR, IDAT, IEND, with all image data in one IDAT.
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", "");
    return true;
}

// Moves each of the four channels of a, alpha included, num/den of the way toward b, rounding
// toward zero: Mix(0xFF000000, 0xFFFFFFFF, 1, 4) gives 0xFF3F3F3F, since 255 * 1 / 4 = 63.
uint32_t Mix(uint32_t a, uint32_t b, int num, int den) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 24; shift += 8) {
        const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= static_cast<uint32_t>(ca + (cb - ca) * num / den) << shift;
    }
    return out;
}

// A button face: a framed rectangle whose shade tells the state.
Canvas Button(int w, int h, uint32_t face, bool sunken) {
    // The base gets full alpha, whatever face holds in its top byte.
    Canvas c(w, h, 0xFF000000 | (face & 0xFFFFFF));
    // Row y moves toward white (raised) or black (sunken) by (h - y) / 3h: for h = 48 the top row
    // takes 48/144, a third, and the bottom row 1/144.
    for (int y = 0; y < h; ++y) c.Fill(0, y, w, 1, Mix(face, sunken ? 0xFF000000 : 0xFFFFFFFF, h - y, h * 3));
    // A one-pixel dark frame on all four edges, drawn over the shading.
    c.Fill(0, 0, w, 1, 0xFF101010);
    c.Fill(0, h - 1, w, 1, 0xFF101010);
    c.Fill(0, 0, 1, h, 0xFF101010);
    c.Fill(w - 1, 0, 1, h, 0xFF101010);
    return c;
}

// Text files get mode 0644 and no verify step.
bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    return WriteFileVerified(path, std::vector<uint8_t>(text.begin(), text.end()), 0644, nullptr, error);
}

bool WritePng(const std::string& path, const Canvas& canvas, std::string* error) {
    std::string png;
    if (!EncodePng(canvas, &png, error)) return false;
    return WriteFileVerified(path, std::vector<uint8_t>(png.begin(), png.end()), 0644, nullptr, error);
}

}  // namespace

// Parses the options, makes sure the target folder is new or empty, writes the pictures and text
// files, then loads the result with ReadSkinInput and a strict CheckSkin before reporting success.
int SkinNewCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    // When ParseCommand returns false, exit_code holds the code to return.
    if (!ParseCommand(args, "skin new", kHelp, {{"--size", true, false}, {"--title", true, false}}, &line, &exit_code))
        return exit_code;
    std::string error;
    if (line.positional().size() != 1) return UsageError("skin new", "give the folder to write the skin into");
    const std::string folder = line.positional()[0];
    long long width = 800, height = 500;
    if (line.Has("--size")) {
        const std::string size = line.Value("--size");
        // Either x or X splits the two numbers, so 1024x600 and 1024X600 both give 1024 by 600.
        // The bounds keep the window at least 320x200, where w - 200 and the offsets below still
        // fall inside it.
        const size_t x = size.find_first_of("xX");
        if (x == std::string::npos || !ParseCount(size.substr(0, x), 320, 4096, &width) ||
            !ParseCount(size.substr(x + 1), 200, 4096, &height))
            return UsageError("skin new", "--size takes WIDTHxHEIGHT, each from 320x200 to 4096x4096, such as 1024x600");
    }
    const std::string title = line.Value("--title", "My Game");
    // The title goes straight into a quenlor.ini line, where a line break would begin a new key.
    if (title.find_first_of("\r\n") != std::string::npos) return UsageError("skin new", "--title must be one line");

    struct stat info;
    // An existing path must be a folder with nothing in it: regular files and skipped items such
    // as subfolders both count.
    if (stat(folder.c_str(), &info) == 0) {
        std::vector<SkinPackageEntry> entries;
        std::vector<std::string> skipped;
        if (!S_ISDIR(info.st_mode)) return Failure(folder + ": not a folder");
        if (!ReadSkinFolderEntries(folder, &entries, &skipped, &error)) return Failure(error);
        if (!entries.empty() || !skipped.empty())
            return Failure(folder + ": not empty; skin new writes only into a new or empty folder");
    } else if (mkdir(folder.c_str(), 0755) != 0) {
        // mkdir makes one level only, so the parent folder must already exist.
        return Failure(folder + ": cannot create: " + std::strerror(errno));
    }

    // The casts are exact, since both sizes were held to at most 4096.
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    Canvas background(w, h, 0xFF1B2330);
    // Vertical gradient: row y is y/h of the way from the top colour to the bottom one, so row 0
    // is exactly the top colour.
    for (int y = 0; y < h; ++y) background.Fill(0, y, w, 1, Mix(0xFF26344A, 0xFF10141C, y, h));
    background.Fill(0, 0, w, 40, 0xFF0C1018);       // title bar, where MINIMIZE and EXIT sit
    // The dark track spans x 20 to w - 180 at y = h - 62, the same place and width as the gauge
    // control and progress.png.
    background.Fill(20, h - 62, w - 200, 14, 0xFF0A0D12);  // the gauge's track
    const std::string f = folder + "/";
    bool ok = WritePng(f + "main.png", background, &error);

    // Three buttons share one recipe. START is 140x48, while MINIMIZE and EXIT are 28x24 so that
    // they fit the 40-pixel title bar at y 8.
    const struct {
        const char* name;
        int w, h;
        uint32_t face;
    } buttons[] = {{"btn_start", 140, 48, 0xFF3C8A3C}, {"btn_min", 28, 24, 0xFF505A6A}, {"btn_exit", 28, 24, 0xFF8A3C3C}};
    for (const auto& b : buttons) {
        // Four states per button: up is the face, hover a quarter lighter, pressed a quarter
        // darker and sunken, disabled a flat grey. ok && stops at the first failed write and keeps
        // its error.
        ok = ok && WritePng(f + b.name + "_up.png", Button(b.w, b.h, b.face, false), &error) &&
             WritePng(f + b.name + "_on.png", Button(b.w, b.h, Mix(b.face, 0xFFFFFFFF, 1, 4), false), &error) &&
             WritePng(f + b.name + "_dn.png", Button(b.w, b.h, Mix(b.face, 0xFF000000, 1, 4), true), &error) &&
             WritePng(f + b.name + "_ds.png", Button(b.w, b.h, 0xFF3A3A3A, false), &error);
    }
    // The gauge picture is as wide and tall as its track, shaded from top to bottom.
    Canvas gauge(w - 200, 14, 0xFFE0A030);
    for (int y = 0; y < 14; ++y) gauge.Fill(0, y, w - 200, 1, Mix(0xFFF0C050, 0xFFB07010, y, 14));
    ok = ok && WritePng(f + "progress.png", gauge, &error);

    // n and hs are used only in the closing message.
    const std::string n = std::to_string(w), hs = std::to_string(h);
    // Positions for the default 800x500: MINIMIZE at x 732 and EXIT at x 764, both at y 8; texts
    // at y 410 and 460; gauge at y 438; START at 640, 424, ending 20 pixels from the right and 28
    // from the bottom.
    ok = ok && WriteText(f + "skin.xml",
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<skin background_image=\"main\">\n"
                         "  <control type=\"button\" id=\"MINIMIZE\" x=\"" + std::to_string(w - 68) + "\" y=\"8\" image=\"btn_min\" />\n"
                         "  <control type=\"button\" id=\"EXIT\" x=\"" + std::to_string(w - 36) + "\" y=\"8\" image=\"btn_exit\" />\n"
                         "  <control type=\"text\" id=\"TEXT_MAIN\" x=\"20\" y=\"" + std::to_string(h - 90) + "\" width=\"" +
                         std::to_string(w - 200) + "\" text=\"RILVANE_MAIN\" color=\"#e8e0d0\" size=\"15\" shadow=\"#000000\" />\n"
                         "  <control type=\"gauge\" id=\"PROGRESS_MAIN\" x=\"20\" y=\"" + std::to_string(h - 62) +
                         "\" image=\"progress\" />\n"
                         "  <control type=\"text\" id=\"TEXT_SUB\" x=\"20\" y=\"" + std::to_string(h - 40) + "\" width=\"" +
                         std::to_string(w - 200) + "\" text=\"RILVANE_SUB\" color=\"#a8a090\" size=\"12\" />\n"
                         "  <control type=\"button\" id=\"START\" x=\"" + std::to_string(w - 160) + "\" y=\"" +
                         std::to_string(h - 76) + "\" image=\"btn_start\" enable_on_complete=\"true\" />\n"
                         "</skin>\n",
                         &error);
    // update_key is left commented out, so the starter skin reports unsigned updates until a key
    // from keygen is filled in.
    ok = ok && WriteText(f + "quenlor.ini",
                         "; Quenlor settings (docs/skins.md lists every key)\n"
                         "[patcher]\n"
                         "title=" + title + "\n"
                         "connections=4\n"
                         "segment_mb=4\n"
                         "close_on_start=1\n"
                         "auto_start=0\n"
                         "allow_start_on_error=0\n"
                         "browser_emulation=1\n"
                         "run_args=\n"
                         "; update_key=ecdsa-p256:...   (the line of KEY.pub that quenlor-tool keygen wrote)\n",
                         &error);
    // remoteConfigPath holds a placeholder for the operator to replace; languagePath names the
    // locale file written next.
    ok = ok && WriteText(f + "rilvanepatch.url.xml",
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<url remoteConfigPath=\"https://cdn.example.com/mygame/rilvane_config.xml\" "
                         "localConfigPath=\"varkelrilvane.config.xml\" languagePath=\"RilvanePatch.locale.xml\" />\n",
                         &error);
    // Holds the two keys that skin.xml's texts use, plus RILVANE_STATE_FINISHED.
    ok = ok && WriteText(f + "rilvanepatch.locale.xml",
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<rilvane_locale>\n"
                         "  <string key=\"RILVANE_MAIN\">Hazırlanıyor...</string>\n"
                         "  <string key=\"RILVANE_SUB\"></string>\n"
                         "  <string key=\"RILVANE_STATE_FINISHED\">Oyun hazır!</string>\n"
                         "</rilvane_locale>\n",
                         &error);
    // Files written before a failure stay in the folder.
    if (!ok) return Failure(error);

    SkinInput input;
    // Strict mode turns any warning into a failure, so the starter skin must load with no warnings
    // at all.
    if (!ReadSkinInput(folder, &input, &error) || !CheckSkin(input, true, &error))
        return Failure("the starter skin does not check out (a fault of the tool): " + error);
    std::printf("%s: a starter skin of %s x %s; set remoteConfigPath in rilvanepatch.url.xml, then `quenlor-tool skin "
                "embed quenlor.exe %s -o MyPatcher.exe`\n",
                folder.c_str(), n.c_str(), hs.c_str(), folder.c_str());
    return kExitOk;
}

}  // namespace qn::tool
