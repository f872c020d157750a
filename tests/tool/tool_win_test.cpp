// quenlor-tool.exe under Wine beside the Linux quenlor-tool: keys, signatures and published trees made by one
// are read by the other, and both write the same bytes from the same input; check-server against nginx on
// loopback; the skin commands on real programs.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/text.h"
#include "files.h"
#include "run_program.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/wine_host.h"

namespace qn::test {
namespace {

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

std::string Describe(const ToolRun& run) { return "exit " + std::to_string(run.exit_code) + ":\n" + run.output; }

// The Windows tool, started as an operator starts it.
ToolRun WinTool(const std::vector<std::string>& args) {
    std::vector<std::string> command = {WideToUtf8(WindowsPath(QN_TOOL_WIN_EXE))};
    command.insert(command.end(), args.begin(), args.end());
    const tool::ProgramResult result = tool::RunProgram(command);
    return {result.started ? result.exit_code : -1, result.output};
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string LinuxStateHome();

// The Linux tool; every path argument given to it must be a Unix path (Unix()). Its publish states stay in
// the test's own folder, not the user's.
ToolRun LinuxTool(const std::vector<std::string>& args) {
    std::string script = "XDG_STATE_HOME=" + ShellQuote(LinuxStateHome()) + " " + ShellQuote(QN_TOOL_LINUX_EXE);
    for (const std::string& arg : args) script += " " + ShellQuote(arg);
    ToolRun run;
    run.exit_code = RunLinuxShell(script + " 2>&1", &run.output, 120000);
    return run;
}

std::string Unix(const std::string& windows_path) { return UnixPath(Utf8ToWide(windows_path)); }

// A test folder with UTF-8 paths.
class Folder {
public:
    std::string path() const { return WideToUtf8(dir_.path()); }
    std::string operator/(const std::string& relative) const { return tool::JoinPath(path(), relative); }

private:
    TempDir dir_;
};

std::string LinuxStateHome() {
    static const Folder home;
    return Unix(home.path());
}

void Put(const std::string& path, const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(tool::MakeDirectories(tool::ParentOf(path), &error)) << path << ": " << error;
    ASSERT_TRUE(WriteTestFile(Utf8ToWide(path), bytes)) << path;
}

std::string Get(const std::string& path) { return ReadTestFile(Utf8ToWide(path)); }

// relative path -> bytes of every file under `root`.
void Snapshot(const std::string& root, const std::string& relative, std::map<std::string, std::string>* files) {
    const std::wstring folder = Utf8ToWide(relative.empty() ? root : root + "/" + relative);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = WideToUtf8(found.cFileName);
        if (name == "." || name == "..") continue;
        const std::string path = relative.empty() ? name : relative + "/" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Snapshot(root, path, files);
        else (*files)[path] = Get(root + "/" + path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    Snapshot(root, "", &files);
    return files;
}

// Bytes that compress like game data.
std::string GameBytes(size_t size, uint32_t seed) {
    std::string bytes;
    uint32_t state = seed * 2654435761u + 1;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes += "line " + std::to_string(state % 1000) + " of the game data\n";
    }
    bytes.resize(size);
    return bytes;
}

// A small game: nested folders, a name beyond ASCII, an empty file, a file large enough for a block index.
void WriteGame(const std::string& dir) {
    Put(dir + "/game.exe", GameBytes(70000, 1));
    Put(dir + "/data/levels/level1.dat", GameBytes(300000, 2));
    Put(dir + "/data/\xC3\xA7" "ay/\xC4\x9F\xC3\xBC.txt", "merhaba\n");
    Put(dir + "/empty.cfg", "");
    Put(dir + "/big/archive.pak", GameBytes(5 << 20, 3));
}

TEST(ToolWindows, KeysAndSignaturesCrossSystems) {
    Folder dir;
    Put(dir / "doc.xml", "<config serial=\"1\"/>\n");
    Put(dir / "doc2.xml", "<config serial=\"2\"/>\n");

    // A key made on Windows signs on Linux; the Windows tool checks that signature.
    ToolRun run = WinTool({"keygen", dir / "win.pem"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    run = LinuxTool({"sign", "--key", Unix(dir / "win.pem"), Unix(dir / "doc.xml")});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    run = WinTool({"verify", "--pub", dir / "win.pem.pub", dir / "doc.xml"});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);

    // A key made on Linux signs on Windows; the Linux tool checks that one, and both add to one .sig.
    run = LinuxTool({"keygen", Unix(dir / "linux.pem")});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    run = WinTool({"sign", "--key", dir / "linux.pem", dir / "doc2.xml"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    run = WinTool({"sign", "--key", dir / "win.pem", dir / "doc2.xml"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    run = LinuxTool({"verify", "--pub", Unix(dir / "linux.pem.pub"), "--pub", Unix(dir / "win.pem.pub"),
                     "--threshold", "2", Unix(dir / "doc2.xml")});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);
    // The public key texts agree: each tool derives the same one from the other's private key file.
    run = WinTool({"verify", "--pub", dir / "linux.pem", dir / "doc2.xml"});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);

    // A changed document fails on both.
    Put(dir / "doc2.xml", "<config serial=\"3\"/>\n");
    EXPECT_EQ(WinTool({"verify", "--pub", dir / "linux.pem.pub", dir / "doc2.xml"}).exit_code, 1);
    EXPECT_EQ(LinuxTool({"verify", "--pub", Unix(dir / "win.pem.pub"), Unix(dir / "doc2.xml")}).exit_code, 1);
    // keygen never overwrites a key.
    run = WinTool({"keygen", dir / "win.pem"});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
}

TEST(ToolWindows, PublishWritesTheLinuxToolsBytes) {
    Folder dir;
    WriteGame(dir / "game");
    ASSERT_EQ(LinuxTool({"keygen", Unix(dir / "key.pem")}).exit_code, 0);
    const std::vector<std::string> options = {"--base-url", "http://127.0.0.1:1/game", "--run-path", "game.exe",
                                              "--jobs", "2", "--serial", "5"};
    std::vector<std::string> win = {"publish", dir / "game", dir / "win", "--key", dir / "key.pem"};
    win.insert(win.end(), options.begin(), options.end());
    std::vector<std::string> linux = {"publish", Unix(dir / "game"), Unix(dir / "linux"), "--key", Unix(dir / "key.pem")};
    linux.insert(linux.end(), options.begin(), options.end());
    ToolRun run = WinTool(win);
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    run = LinuxTool(linux);
    ASSERT_EQ(run.exit_code, 0) << Describe(run);

    // Every served file is the same; ECDSA signatures differ by their random nonce, so each system checks
    // the other's instead.
    std::map<std::string, std::string> a = Snapshot(dir / "win"), b = Snapshot(dir / "linux");
    std::vector<std::string> signatures;
    for (auto* tree : {&a, &b})
        for (auto it = tree->begin(); it != tree->end();) {
            if (it->first.rfind(".quenlor-publish", 0) == 0) {
                it = tree->erase(it);
            } else if (EndsWithNoCaseAscii(it->first, ".sig")) {
                if (tree == &a) signatures.push_back(it->first.substr(0, it->first.size() - 4));
                it = tree->erase(it);
            } else {
                ++it;
            }
        }
    ASSERT_GE(a.size(), 8u);
    EXPECT_TRUE(a.count("v5/data/\xC3\xA7" "ay/\xC4\x9F\xC3\xBC.txt.lz"));
    EXPECT_TRUE(a.count("v5/big/archive.pak.qnd"));
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [path, bytes] : a) {
        ASSERT_TRUE(b.count(path)) << path;
        EXPECT_TRUE(bytes == b[path]) << path << " differs";
    }
    ASSERT_EQ(signatures.size(), 2u);  // the configuration and the list
    for (const std::string& document : signatures) {
        run = LinuxTool({"verify", "--pub", Unix(dir / "key.pem.pub"), Unix(dir / "win/" + document)});
        EXPECT_EQ(run.exit_code, 0) << Describe(run);
        run = WinTool({"verify", "--pub", dir / "key.pem.pub", dir / "linux/" + document});
        EXPECT_EQ(run.exit_code, 0) << Describe(run);
    }

    // A republish with one changed file: only that file is new, the rest linked from v5.
    Put(dir / "game/empty.cfg", "changed\n");
    win[win.size() - 1] = "6";
    run = WinTool(win);
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    std::map<std::string, std::string> next = Snapshot(dir / "win");
    EXPECT_EQ(next["v6/empty.cfg.lz"].empty(), false);
    EXPECT_EQ(next["v6/game.exe.lz"], a["v5/game.exe.lz"]);
    EXPECT_TRUE(tool::SameFile(dir / "win/v6/game.exe.lz", dir / "win/v5/game.exe.lz"));
}

TEST(ToolWindows, CheckServerAgainstNginx) {
    TestServers& servers = SharedTestServers();
    ASSERT_TRUE(servers.ok()) << servers.error_utf8();
    Folder dir;
    WriteGame(dir / "game");
    ASSERT_EQ(WinTool({"keygen", dir / "key.pem"}).exit_code, 0);
    const std::string out = WideToUtf8(servers.www_dir()) + "/wintool";
    const std::string base = WideToUtf8(servers.nginx_url()) + "/wintool";
    ToolRun run = WinTool({"publish", dir / "game", out, "--base-url", base, "--key", dir / "key.pem", "--jobs", "2"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);

    run = WinTool({"check-server", base + "/rilvane_config.xml", "--key", dir / "key.pem.pub"});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);

    // One damaged file on the server, and a wrong key: each named.
    std::map<std::string, std::string> tree = Snapshot(out);
    const std::string victim = "v1/data/levels/level1.dat.lz";
    ASSERT_TRUE(tree.count(victim));
    std::string damaged = tree[victim];
    damaged[damaged.size() / 2] ^= 0x55;
    Put(out + "/" + victim, damaged);
    run = WinTool({"check-server", base + "/rilvane_config.xml", "--key", dir / "key.pem.pub"});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    EXPECT_NE(run.output.find("level1.dat"), std::string::npos) << run.output;
    ASSERT_EQ(WinTool({"keygen", dir / "other.pem"}).exit_code, 0);
    Put(out + "/" + victim, tree[victim]);
    run = WinTool({"check-server", base + "/rilvane_config.xml", "--key", dir / "other.pem.pub"});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    // Nothing listens here.
    run = WinTool({"check-server", "http://127.0.0.1:9/rilvane_config.xml"});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
}

TEST(ToolWindows, SkinCommands) {
    Folder dir;
    const std::string sample = WideToUtf8(WindowsPath(QN_SOURCE_DIR "/skins/sample"));
    ToolRun run = WinTool({"skin", "check", sample});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);

    run = WinTool({"skin", "new", dir / "starter", "--size", "640x400", "--title", "Deneme \xC3\x87"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    ASSERT_EQ(LinuxTool({"skin", "new", Unix(dir / "starter-linux"), "--size", "640x400", "--title",
                         "Deneme \xC3\x87"}).exit_code, 0);
    EXPECT_EQ(Snapshot(dir / "starter"), Snapshot(dir / "starter-linux"));
    run = WinTool({"skin", "check", dir / "starter", "--strict"});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);
    Put(dir / "starter/quenlor.ini", Get(dir / "starter/quenlor.ini") + "\n[patcher]\ntilte=x\n");
    run = WinTool({"skin", "check", dir / "starter", "--strict"});
    EXPECT_EQ(run.exit_code, 1) << Describe(run);
    EXPECT_NE(run.output.find("tilte"), std::string::npos) << run.output;

    // Embedding into the real patcher: the same program from both tools, and its skin reads back.
    const std::string patcher = WideToUtf8(WindowsPath(QN_PATCHER_EXE));
    run = WinTool({"skin", "embed", patcher, sample, "-o", dir / "win.exe"});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    run = LinuxTool({"skin", "embed", QN_PATCHER_EXE, Unix(sample), "-o", Unix(dir / "linux.exe")});
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    EXPECT_TRUE(Get(dir / "win.exe") == Get(dir / "linux.exe"));
    run = WinTool({"skin", "check", dir / "win.exe"});
    EXPECT_EQ(run.exit_code, 0) << Describe(run);
}

TEST(ToolWindows, MissingHelperProgramsAreNamed) {
    Folder dir;
    Put(dir / "out/rilvane_config.xml", "<x/>");
    Put(dir / "c.pem", "certificate");
    Put(dir / "k.pem", "key");
    // A PATH without them: neither rclone nor osslsigncode can be found.
    wchar_t saved[32768];
    const DWORD length = GetEnvironmentVariableW(L"PATH", saved, 32768);
    SetEnvironmentVariableW(L"PATH", L"C:\\nothing-here");
    const ToolRun upload = WinTool({"upload", dir / "out", "remote:games"});
    const ToolRun sign = WinTool({"sign-exe", WideToUtf8(WindowsPath(QN_PATCHER_EXE)), "--cert", dir / "c.pem", "--key",
                              dir / "k.pem", "-o", dir / "signed.exe"});
    SetEnvironmentVariableW(L"PATH", length ? saved : nullptr);
    EXPECT_EQ(upload.exit_code, 1) << Describe(upload);
    EXPECT_NE(upload.output.find("rclone"), std::string::npos) << upload.output;
    EXPECT_EQ(sign.exit_code, 1) << Describe(sign);
    EXPECT_NE(sign.output.find("osslsigncode"), std::string::npos) << sign.output;
}

}  // namespace
}  // namespace qn::test
