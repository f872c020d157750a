// quenlor-tool skin render: a faithful picture of a skin's window needs the patcher's own renderer (GDI+
// text and pictures), so this runs skinrender.exe, the patcher's renderer as a console program, under Wine.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pe_image.h"
#include "skin_tool.h"
#include "tool.h"

extern char** environ;

namespace qn::tool {
namespace {

// Long enough for a first Wine start that creates its prefix; a renderer that takes longer has hung.
constexpr int kRenderTimeoutSeconds = 300;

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

bool IsFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string SelfFolder() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0) return std::string();
    std::string path(buffer, static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// A program found on the PATH (or `name` itself when it holds a slash), or empty.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0 && IsFile(candidate)) return candidate;
        start = end + 1;
    }
    return std::string();
}

// The path as a Windows program under Wine sees it: Wine's drive Z: is the root of the Unix tree.
std::string WinePath(const std::string& path) {
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd))) absolute = std::string(cwd) + "/" + path;
    }
    for (char& c : absolute)
        if (c == '/') c = '\\';
    return "Z:" + absolute;
}

void SetDefault(const char* name, const char* value) {
    if (!std::getenv(name)) setenv(name, value, 1);
}

// Options of skinrender that take a value, and those that do not.
bool TakesValue(const std::string& option) {
    static const char* const kWithValue[] = {"--hover", "--pressed", "--disabled", "--enabled", "--hidden",
                                             "--shown", "--gauge",   "--text",     "--color",   "--focus",
                                             "--scale", "--dpi",     "--language"};
    for (const char* known : kWithValue)
        if (option == known) return true;
    return false;
}

}  // namespace

int SkinRenderCommand(const std::vector<std::string>& args) {
    if (WantsHelp(args)) return std::printf("%s", kRenderHelp), kExitOk;
    std::string skin_dir;
    std::string output;
    std::string renderer;
    std::vector<std::string> states;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-o" || arg == "--output" || arg == "--renderer" || TakesValue(arg)) {
            if (i + 1 >= args.size()) return UsageError("skin render", arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--renderer") {
                renderer = value;
            } else if (arg == "-o" || arg == "--output") {
                output = value;
            } else {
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
    struct stat info;
    if (stat(skin_dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return Failure(skin_dir + ": no such skin folder");

    if (renderer.empty() && std::getenv("QN_SKINRENDER")) renderer = std::getenv("QN_SKINRENDER");
    if (renderer.empty()) renderer = SelfFolder() + "/skinrender.exe";
    if (!IsFile(renderer))
        return Failure("cannot find the patcher's renderer " + renderer +
                       ": put skinrender.exe beside quenlor-tool, pass --renderer PATH or set QN_SKINRENDER");
    std::vector<uint8_t> bytes;
    std::string error;
    PeInfo pe;
    std::string why;
    if (!ReadBinaryFile(renderer, 1ull << 30, &bytes, &error)) return Failure(error);
    if (!ReadPeInfo(bytes, &pe, &why)) return Failure(renderer + ": not the renderer: " + why);

    std::string wine;
    if (const char* chosen = std::getenv("QN_WINE")) {
        wine = FindProgram(chosen);
        if (wine.empty()) return Failure(std::string("QN_WINE names ") + chosen + ", which cannot be run");
    } else {
        if (pe.pe32_plus) wine = FindProgram("wine64");
        if (wine.empty() && pe.pe32_plus && access("/usr/lib/wine/wine64", X_OK) == 0) wine = "/usr/lib/wine/wine64";
        if (wine.empty()) wine = FindProgram("wine");
        if (wine.empty())
            return Failure("skin render runs the patcher's renderer, a Windows program, under Wine, and Wine is not "
                           "installed: install it (Debian: apt-get install wine64) or set QN_WINE");
    }

    // Quiet Wine, no downloads of browser or .NET parts that nothing here needs.
    SetDefault("WINEDEBUG", "-all");
    SetDefault("WINEDLLOVERRIDES", "mshtml=d;mscoree=d;winemenubuilder.exe=d");
    if (pe.pe32_plus) SetDefault("WINELOADER", wine.c_str());

    std::vector<std::string> command = {wine, WinePath(renderer), WinePath(skin_dir), WinePath(output)};
    command.insert(command.end(), states.begin(), states.end());
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(&part[0]);
    argv.push_back(nullptr);

    // The renderer's output comes through a pipe that is read only while the renderer runs: Wine may leave
    // its server and services running, and they inherit whatever the renderer had; a caller reading this
    // tool's output must not wait for them.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return Failure(std::string("cannot start the renderer: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::fflush(stdout);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, wine.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return Failure("cannot start " + wine + ": " + std::strerror(spawned));
    }
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    const auto forward = [&] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) fwrite(buffer, 1, static_cast<size_t>(got), stdout);
        std::fflush(stdout);
    };
    int status = 0;
    bool timed_out = false;
    const time_t deadline = std::time(nullptr) + kRenderTimeoutSeconds;
    for (;;) {
        pollfd readable = {pipe_fds[0], POLLIN, 0};
        poll(&readable, 1, 50);
        forward();
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) break;
        if (std::time(nullptr) > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            timed_out = true;
            break;
        }
    }
    forward();
    close(pipe_fds[0]);
    if (timed_out)
        return Failure("the renderer did not finish within " + std::to_string(kRenderTimeoutSeconds) + " seconds under " +
                       wine + "; it was stopped");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Failure(renderer + " could not render " + skin_dir + " (exit " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + " under " + wine +
                       "; its messages are above)");
    if (!IsFile(output)) return Failure(renderer + " ended without writing " + output);
    std::printf("%s: written by %s\n", output.c_str(), renderer.c_str());
    return kExitOk;
}

}  // namespace qn::tool
