// quenlor-tool skin render: a faithful picture of a skin's window needs the patcher's own renderer (GDI+
// text and pictures), so this runs skinrender.exe, the patcher's renderer as a console program, under Wine.
#ifndef _WIN32
#include <unistd.h>

#include <climits>
#endif
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands/commands.h"
#include "files.h"
#include "pe_image.h"
#include "run_program.h"
#include "skin_tool.h"

namespace qn::tool {
namespace {

// Long enough for a first Wine start that creates its prefix; a renderer that takes longer has hung.
constexpr int kRenderTimeoutSeconds = 300;

// Printed as it stands when WantsHelp matches. The options it lists have to stay in step with the
// option lists in TakesValue and in SkinRenderCommand's parser.
const char kRenderHelp[] =
    "Usage: quenlor-tool skin render SKIN_DIR -o FRAME.png [--renderer SKINRENDER_EXE] [STATES]\n"
    "\n"
    "Draws the skin's window into a PNG with the patcher's own renderer, skinrender.exe, a Windows program\n"
    "that runs under Wine on Linux. It is looked for in --renderer, then in $QN_SKINRENDER, then beside\n"
    "quenlor-tool. Wine is taken from $QN_WINE, else wine64 (for a 64-bit renderer) or wine on the PATH;\n"
    "$WINEPREFIX applies as usual (the prefix needs the Tahoma font for texts to show).\n"
    "\n"
    "STATES, applied in order (ID: a control id, any letter case):\n"
    "  --window           the states the window starts with\n"
    "  --placeholders     frames drawn as placeholders, as preview mode shows them\n"
    "  --hover ID   --pressed ID   --disabled ID   --enabled ID   --hidden ID   --shown ID\n"
    "  --gauge ID=0..1    --text ID=TEXT    --color ID=#RRGGBB    --focus ID\n"
    "  --scale FACTOR     display scale (1.5 = 150 %; name@2x pictures where the skin has them)\n"
    "  --language TAG     the interface language that picks the locale file (en-US)\n"
    "  --high-contrast    texts as the system's high-contrast mode shows them\n";

#ifndef _WIN32
// The path as a Windows program under Wine sees it: Wine's drive Z: is the root of the Unix tree.
std::string WinePath(const std::string& path) {
    // A relative path is made absolute against the current directory; for example "skins/a" run
    // from "/work" becomes "Z:\work\skins\a". If getcwd fails, the path stays relative.
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd))) absolute = std::string(cwd) + "/" + path;
    }
    for (char& c : absolute)
        if (c == '/') c = '\\';
    return "Z:" + absolute;
}

// Only fills in a variable the user has not set, so a value already in the environment wins. The
// change is made in this process's environment before RunProgram starts Wine.
void SetDefault(const char* name, const char* value) {
    if (!std::getenv(name)) setenv(name, value, 1);
}
#endif

// Options of skinrender that take a value, and those that do not.
bool TakesValue(const std::string& option) {
    // These options are passed on to skinrender as an option and value pair. --dpi is accepted
    // here even though the help text does not list it.
    static const char* const kWithValue[] = {"--hover", "--pressed", "--disabled", "--enabled", "--hidden",
                                             "--shown", "--gauge",   "--text",     "--color",   "--focus",
                                             "--scale", "--dpi",     "--language"};
    for (const char* known : kWithValue)
        if (option == known) return true;
    return false;
}

}  // namespace

// Parses the arguments, finds and checks the renderer, picks Wine when not on Windows, and runs
// the renderer with a timeout. It returns kExitOk only when the renderer exits 0 and the output
// file exists.
int SkinRenderCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args)) return std::printf("%s", kRenderHelp), kExitOk;
    std::string skin_dir;
    std::string output;
    std::string renderer;
    std::vector<std::string> states;
    // States keep their command-line order because the renderer applies them in that order; for
    // example "--window --enabled START" re-enables START after --window has disabled it.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // -o, --output and --renderer are consumed by this tool; every other option that takes a
        // value is forwarded to the renderer.
        if (arg == "-o" || arg == "--output" || arg == "--renderer" || TakesValue(arg)) {
            if (i + 1 >= args.size()) return UsageError("skin render", arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--renderer") {
                renderer = value;
            } else if (arg == "-o" || arg == "--output") {
                output = value;
            } else {
                // The option and its value are pushed together, so they stay next to each other in
                // the renderer's argv.
                states.push_back(arg);
                states.push_back(value);
            }
        } else if (arg == "--window" || arg == "--placeholders" || arg == "--high-contrast") {
            states.push_back(arg);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("skin render", "unknown option " + arg);
        } else if (skin_dir.empty()) {
            skin_dir = arg;
        } else {
            return UsageError("skin render", "give one skin folder");
        }
    }
    if (skin_dir.empty()) return UsageError("skin render", "give a skin folder");
    if (output.empty()) return UsageError("skin render", "give the PNG to write with -o FRAME.png");
    if (!IsDirectory(skin_dir)) return Failure(skin_dir + ": no such skin folder");

    // The renderer is looked for in this order: --renderer, then $QN_SKINRENDER, then
    // skinrender.exe in this program's folder.
    if (renderer.empty() && std::getenv("QN_SKINRENDER")) renderer = std::getenv("QN_SKINRENDER");
    if (renderer.empty()) renderer = JoinPath(ProgramFolder(), "skinrender.exe");
    if (!IsRegularFile(renderer))
        return Failure("cannot find the patcher's renderer " + renderer +
                       ": put skinrender.exe beside quenlor-tool, pass --renderer PATH or set QN_SKINRENDER");
    std::vector<uint8_t> bytes;
    std::string error;
    PeInfo pe;
    std::string why;
    // Reads at most 1 GiB. The bytes are needed only to read the PE header.
    if (!ReadBinaryFile(renderer, 1ull << 30, &bytes, &error)) return Failure(error);
    // Fails early on a file that is not a PE image. pe.pe32_plus then decides whether Wine is run
    // as wine64.
    if (!ReadPeInfo(bytes, &pe, &why)) return Failure(renderer + ": not the renderer: " + why);

#ifdef _WIN32
    // On Windows the renderer is a program of the system's own.
    const std::string runner = renderer;
    // On Windows the renderer runs directly and gets native paths.
    std::vector<std::string> command = {renderer, skin_dir, output};
#else
    std::string wine;
    // $QN_WINE is resolved through FindOnPath. A name that cannot be resolved is an error; there
    // is no fallback to the defaults.
    if (const char* chosen = std::getenv("QN_WINE")) {
        wine = FindOnPath(chosen);
        if (wine.empty()) return Failure(std::string("QN_WINE names ") + chosen + ", which cannot be run");
    } else {
        // For a 64-bit renderer, wine64 on the PATH is tried first, then /usr/lib/wine/wine64, and
        // plain wine comes last for every renderer.
        if (pe.pe32_plus) wine = FindOnPath("wine64");
        if (wine.empty() && pe.pe32_plus && access("/usr/lib/wine/wine64", X_OK) == 0) wine = "/usr/lib/wine/wine64";
        if (wine.empty()) wine = FindOnPath("wine");
        if (wine.empty())
            return Failure("skin render runs the patcher's renderer, a Windows program, under Wine, and Wine is not "
                           "installed: install it (Debian: apt-get install wine64) or set QN_WINE");
    }

    // Quiet Wine, no downloads of browser or .NET parts that nothing here needs.
    SetDefault("WINEDEBUG", "-all");
    // "=d" disables each listed DLL or program inside Wine.
    SetDefault("WINEDLLOVERRIDES", "mshtml=d;mscoree=d;winemenubuilder.exe=d");
    // For a 64-bit renderer, Wine is told to load with the same binary that runs it.
    if (pe.pe32_plus) SetDefault("WINELOADER", wine.c_str());
    const std::string runner = wine;
    // Every path the Windows program sees, including the PNG it writes, is turned into a Z: path.
    std::vector<std::string> command = {wine, WinePath(renderer), WinePath(skin_dir), WinePath(output)};
#endif
    // States go after the three positional arguments, matching the order in skinrender's usage
    // line.
    command.insert(command.end(), states.begin(), states.end());
    RunOptions options;
    // With echo on, the renderer's own messages appear on this tool's output; the exit-code
    // message below refers to them.
    options.echo = true;
    options.timeout_seconds = kRenderTimeoutSeconds;
    const ProgramResult run = RunProgram(command, options);
    // run.output carries the reason the process could not be started.
    if (!run.started) return Failure("cannot start " + runner + ": " + run.output);
    const bool timed_out = run.timed_out;
    if (timed_out)
        return Failure("the renderer did not finish within " + std::to_string(kRenderTimeoutSeconds) + " seconds under " +
                       runner + "; it was stopped");
    // The "under <runner>" part is added only when runner differs from renderer, that is, when
    // Wine ran the renderer.
    if (run.exit_code != 0)
        return Failure(renderer + " could not render " + skin_dir + " (exit " + std::to_string(run.exit_code) +
                       (runner == renderer ? std::string() : " under " + runner) + "; its messages are above)");
    // An exit code of 0 is not enough on its own; the PNG must also exist.
    if (!IsRegularFile(output)) return Failure(renderer + " ended without writing " + output);
    std::printf("%s: written by %s\n", output.c_str(), renderer.c_str());
    return kExitOk;
}

}  // namespace qn::tool
