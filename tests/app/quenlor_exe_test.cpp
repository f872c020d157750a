// quenlor.exe as a user starts it: copies in game folders with skin packages of the test's choosing, the
// roles of the command line, one patcher per folder, the skin error box, preview mode and the leftovers of a
// self-update.
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/crc32.h"
#include "base/handles.h"
#include "base/text.h"
#include "skin/package.h"
#include "skin_folder.h"
#include "support/desktop_win.h"
#include "support/picture_fixtures.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace qn::test {
namespace {

std::string U8(const std::wstring& text) { return WideToUtf8(text); }

// EnumResourceLanguagesW callback: stores the first language found in the WORD at `out` and stops.
BOOL CALLBACK FirstResourceLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR out) {
    *reinterpret_cast<WORD*>(out) = found;
    return FALSE;
}

// Polls `done` in short slices for up to `timeout_ms`.
template <typename Done>
bool WaitUntil(Done done, DWORD timeout_ms) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!done()) {
        if (GetTickCount64() > deadline) return false;
        Sleep(20);
    }
    return true;
}

// One started patcher process.
struct Patcher {
    UniqueHandle process;
    DWORD pid = 0;

    HWND Window() const {
        const std::vector<HWND> windows = ProcessWindows(pid, L"QuenlorWnd");
        return windows.empty() ? nullptr : windows[0];
    }
    HWND WaitForWindow(DWORD timeout_ms = 20000) const {
        HWND window = nullptr;
        WaitUntil([&] { return (window = Window()) != nullptr && IsWindowVisible(window); }, timeout_ms);
        return window;
    }
    bool Ended(DWORD timeout_ms) const { return WaitForSingleObject(process.get(), timeout_ms) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = 259;
        GetExitCodeProcess(process.get(), &code);
        return code;
    }
    // Closes the window as its close button would and waits for the process; its exit code.
    DWORD Close() {
        HWND window = Window();
        if (window) PostMessageW(window, WM_CLOSE, 0, 0);
        if (!Ended(20000)) {
            ADD_FAILURE() << "window " << window << " still there: " << IsWindow(window) << " windows now "
                          << ProcessWindows(pid, nullptr).size();
            return 9999;
        }
        return ExitCode();
    }
};

class QuenlorExeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u) << "these tests need DISPLAY";
        ASSERT_TRUE(servers.ok()) << servers.error_utf8();
        folder = Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        for (Patcher& p : started)
            if (p.process && !p.Ended(0)) TerminateProcess(p.process.get(), 77);
    }

    // The sample skin with its configuration address pointing at this test's (missing) configuration, and
    // `changes` (an empty value removes an entry).
    std::vector<uint8_t> Package(std::map<std::string, std::string> changes = {}) {
        SkinPackage package;
        std::wstring error;
        EXPECT_TRUE(ReadSkinFolder(JoinPath(Utf8ToWide(QN_SOURCE_DIR), L"skins\\sample"), &package, &error));
        // These tests read the patcher's Turkish texts: the sample's English locale would be chosen under an
        // English Windows (Wine's default), so it goes unless a case names it.
        if (!changes.count("rilvanepatch.en.locale.xml")) changes["rilvanepatch.en.locale.xml"] = "";
        if (!changes.count("rilvanepatch.url.xml"))
            changes["rilvanepatch.url.xml"] = "<url remoteConfigPath=\"" + U8(servers.nginx_url()) + "/" +
                                              U8(folder) + "/rilvane_config.xml\" />";
        for (const auto& change : changes) {
            for (size_t i = 0; i < package.entries.size(); ++i) {
                if (package.entries[i].name == change.first) {
                    package.entries.erase(package.entries.begin() + i);
                    break;
                }
            }
            if (!change.second.empty())
                package.entries.push_back(
                    {change.first, std::vector<uint8_t>(change.second.begin(), change.second.end())});
        }
        return SerializeSkinPackage(package.entries);
    }

    // A copy of quenlor.exe named `name` in `dir` carrying `package`, the way the builder stores a skin.
    std::wstring Install(const std::wstring& dir, const std::vector<uint8_t>& package,
                         const wchar_t* name = L"Rilvane Yama.exe") {
        EXPECT_TRUE(CreateDirectories(dir));
        const std::wstring exe = JoinPath(dir, name);
        EXPECT_TRUE(CopyFileW(Utf8ToWide(QN_QUENLOR_EXE).c_str(), exe.c_str(), FALSE));
        WORD language = 0;
        {
            LibraryHandle image(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
            EnumResourceLanguagesW(image.get(), MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(kSkinResourceId),
                                   FirstResourceLanguage, reinterpret_cast<LONG_PTR>(&language));
        }
        HANDLE update = BeginUpdateResourceW(exe.c_str(), FALSE);
        EXPECT_NE(update, nullptr);
        EXPECT_TRUE(UpdateResourceW(update, MAKEINTRESOURCEW(10), MAKEINTRESOURCEW(kSkinResourceId), language,
                                    const_cast<uint8_t*>(package.data()), static_cast<DWORD>(package.size())));
        EXPECT_TRUE(EndUpdateResourceW(update, FALSE));
        return exe;
    }

    Patcher& Start(const std::wstring& exe, const std::wstring& arguments = L"") {
        std::wstring command = L"\"" + exe + L"\"" + (arguments.empty() ? L"" : L" " + arguments);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info = {};
        started.emplace_back();
        Patcher& patcher = started.back();
        EXPECT_TRUE(CreateProcessW(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   scratch.path().c_str(), &startup, &info));
        UniqueHandle thread(info.hThread);
        patcher.process.reset(info.hProcess);
        patcher.pid = info.dwProcessId;
        return patcher;
    }

    TestServers& servers = SharedTestServers();
    std::wstring folder;
    TempDir scratch;
    TempDir games;
    std::deque<Patcher> started;  // a deque: references to earlier patchers stay valid
};

TEST(CommandLine, FlagsAreWholeArgumentsInAnyCase) {
    struct Case {
        const wchar_t* line;
        bool has;
    };
    const Case cases[] = {
        {L"quenlor.exe --qn-run", true},
        {L"quenlor.exe --QN-RUN \"game.exe\"", true},
        {L"\"C:\\Oyun\\quenlor.exe\" -a \"--Qn-Run\"", true},
        {L"quenlor.exe --qn-run=1", false},
        {L"quenlor.exe --qn-runner", false},
        {L"--qn-run", false},  // the program name is not an argument
        {L"quenlor.exe", false},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandLineHasFlag(c.line, L"--qn-run"), c.has) << U8(c.line);
}

TEST(CommandLine, OptionValuesInBothShapes) {
    struct Case {
        const wchar_t* line;
        bool found;
        const wchar_t* value;
    };
    const Case cases[] = {
        {L"quenlor.exe --max-kbps=2048", true, L"2048"},
        {L"quenlor.exe --MAX-KBPS 512 --repair", true, L"512"},
        {L"quenlor.exe --max-kbps=1 --max-kbps=3", true, L"3"},  // the last one wins
        {L"quenlor.exe --max-kbps", true, L""},                   // no value: the caller refuses it
        {L"quenlor.exe --max-kbps= --repair", true, L""},
        {L"quenlor.exe \"--max-kbps=1 000\"", true, L"1 000"},
        {L"quenlor.exe --max-kbpsx=5", false, L"unchanged"},
        {L"--max-kbps=5", false, L"unchanged"},  // the program name is not an argument
        {L"quenlor.exe", false, L"unchanged"},
    };
    for (const Case& c : cases) {
        std::wstring value = L"unchanged";
        EXPECT_EQ(CommandLineValue(c.line, L"--max-kbps", &value), c.found) << U8(c.line);
        EXPECT_EQ(value, c.value) << U8(c.line);
    }
}

TEST(CommandLine, MutexNameFollowsTheFolderNotItsCase) {
    // CRC-32 of the lower-cased folder's UTF-8 bytes, worked out with an independent implementation.
    EXPECT_EQ(U8(InstanceMutexName(L"C:\\Games\\Rilvane")), "Local\\Quenlor_34138dd1");
    EXPECT_EQ(U8(InstanceMutexName(L"c:\\GAMES\\rilVANE")), "Local\\Quenlor_34138dd1");
    EXPECT_EQ(U8(InstanceMutexName(L"C:\\Oyunlar\\ŞÖLEN")), "Local\\Quenlor_95071f92");
    EXPECT_EQ(U8(InstanceMutexName(L"")), "Local\\Quenlor_00000000");
}

TEST(Executable, GuiProgramWithIconManifestAndSkin) {
    const std::wstring exe = Utf8ToWide(QN_QUENLOR_EXE);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ReadWholeFile(exe, &bytes, 256u << 20));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(bytes.data() + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);

    LibraryHandle image(LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(image);
    auto resource = [&](LPCWSTR type, int id) -> std::string {
        HRSRC found = FindResourceW(image.get(), MAKEINTRESOURCEW(id), type);
        if (!found) return std::string();
        HGLOBAL loaded = LoadResource(image.get(), found);
        const char* data = static_cast<const char*>(LockResource(loaded));
        return data ? std::string(data, SizeofResource(image.get(), found)) : std::string();
    };
    EXPECT_FALSE(resource(MAKEINTRESOURCEW(14), 1).empty());  // the icon group the window class loads

    const std::string manifest = resource(MAKEINTRESOURCEW(24), 1);
    for (const char* part : {"level=\"asInvoker\"", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "name=\"Microsoft.Windows.Common-Controls\"",
                             "version=\"6.0.0.0\""})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;

    const std::string package = resource(MAKEINTRESOURCEW(10), kSkinResourceId);
    SkinPackage parsed;
    std::wstring error;
    ASSERT_TRUE(parsed.Parse(reinterpret_cast<const uint8_t*>(package.data()), package.size(), &error)) << U8(error);
    EXPECT_NE(parsed.Find("skin.xml"), nullptr);
    EXPECT_NE(parsed.Find("main.png"), nullptr);
}

TEST_F(QuenlorExeTest, SecondStartInOneFolderRaisesTheFirstAnotherFolderRunsItsOwn) {
    const std::vector<uint8_t> package = Package();
    const std::wstring exe = Install(games.File(L"Oyun A"), package);
    Patcher& first = Start(exe);
    const HWND window = first.WaitForWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowText(window), L"Rilvane Online");

    // Another game's patcher runs on its own, and its window, the newer one, comes first in the z-order.
    Patcher& other = Start(Install(games.File(L"Oyun B"), package));
    const HWND other_window = other.WaitForWindow();
    EXPECT_NE(other_window, nullptr);
    EXPECT_FALSE(first.Ended(0));
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(WaitUntil([&] { return IsIconic(window) != FALSE; }, 5000));

    // Started again in the first folder: the first folder's window comes up, not the other game's.
    Patcher& second = Start(exe);
    ASSERT_TRUE(second.Ended(20000));
    EXPECT_EQ(second.ExitCode(), 0u);
    EXPECT_TRUE(WaitUntil([&] { return !IsIconic(window) && GetForegroundWindow() == window; }, 5000));
    EXPECT_EQ(second.Window(), nullptr);
    EXPECT_FALSE(first.Ended(0));

    // The same folder reached with other letter case is the same folder.
    std::wstring shouted = exe;
    const size_t at = shouted.find(L"Oyun A");
    shouted.replace(at, 6, L"OYUN a");
    Patcher& third = Start(shouted);
    ASSERT_TRUE(third.Ended(20000));
    EXPECT_EQ(third.ExitCode(), 0u);

    EXPECT_EQ(other.Close(), 0u);
    EXPECT_EQ(first.Close(), 0u);
}

TEST_F(QuenlorExeTest, UpdatedStartWaitsForThePreviousInstance) {
    const std::wstring exe = Install(games.File(L"Oyun"), Package());
    Patcher& old_one = Start(exe);
    ASSERT_NE(old_one.WaitForWindow(), nullptr);

    Patcher& new_one = Start(exe, L"--QN-UPDATED");
    // It waits instead of giving up, and shows nothing meanwhile.
    EXPECT_FALSE(new_one.Ended(1500));
    EXPECT_EQ(new_one.Window(), nullptr);

    EXPECT_EQ(old_one.Close(), 0u);
    EXPECT_NE(new_one.WaitForWindow(), nullptr);
    EXPECT_EQ(new_one.Close(), 0u);
}

TEST_F(QuenlorExeTest, SkinThatCannotLoadShowsTheErrorBoxAndEndsWithOne) {
    const std::string tail = "\n\nBu exe Quenlor Oluşturucu ile hazırlanmalıdır.";
    const std::string builtin = "Düzenleme mevcut değil.";
    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;
        std::string heading;  // the no-skin text the box starts with
        std::string error;
    };
    const Case cases[] = {
        {"no url file", {{"rilvanepatch.url.xml", ""}}, builtin, "Skin içinde RilvanePatch.url.xml yok."},
        {"broken layout",
         {{"skin.xml", "<skin background_image='main'><control type='button' id='START'></skin>"}},
         builtin,
         "skin.xml okunamadı: Kapanis etiketi uyusmuyor (satir 1)"},
        {"no background", {{"main.png", ""}}, builtin, builtin + " (arka plan görseli yok: main)"},
        // The package's locale file was read before the layout failed: its own text heads the box.
        {"no background, own no-skin text",
         {{"main.png", ""},
          {"rilvanepatch.locale.xml",
           "<rilvane_locale><string key='ERROR_NO_SKIN'>Görünüm paketi eksik.</string></rilvane_locale>"}},
         "Görünüm paketi eksik.",
         "Görünüm paketi eksik. (arka plan görseli yok: main)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring dir = games.File(Utf8ToWide(c.name));
        Patcher& patcher = Start(Install(dir, Package(c.changes)));
        HWND box = nullptr;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<HWND> boxes = ProcessWindows(patcher.pid, L"#32770");
                box = boxes.empty() ? nullptr : boxes[0];
                return box != nullptr && IsWindowVisible(box);
            },
            20000));
        EXPECT_EQ(U8(WindowText(box)), "Rilvane Yama");  // the executable's name without extension
        EXPECT_EQ(U8(MessageBoxText(box)), c.heading + "\n\n" + c.error + tail);
        EXPECT_EQ(patcher.Window(), nullptr);
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(patcher.Ended(20000));
        EXPECT_EQ(patcher.ExitCode(), 1u);
        const std::string log = ReadTestFile(JoinPath(dir, L"temp\\Quenlor.log"));
        EXPECT_NE(log.find("  Skin yuklenemedi: " + c.error), std::string::npos) << log;
    }
}

TEST_F(QuenlorExeTest, SkinThatDoesNotFitInMemoryShowsTheErrorBox) {
    // A picture at the size limit is 256 MiB once decoded; eight of them do not fit in the 2 GiB of a 32-bit
    // process. Running out of memory must end like any other skin that cannot load, with the box, not
    // silently.
    if (sizeof(void*) != 4) GTEST_SKIP() << "a 64-bit process has room for every picture";
    const std::string png = [] {
        const std::vector<uint8_t> bytes = SolidPng(8192, 8192, 0xFF204060);
        return std::string(bytes.begin(), bytes.end());
    }();
    std::map<std::string, std::string> changes;
    std::string layout = "<skin background_image='main'>";
    for (int i = 1; i <= 8; ++i) {
        const std::string name = "huge" + std::to_string(i);
        changes[name + ".png"] = png;
        layout += "<control type='image' id='" + name + "' x='0' y='0' image='" + name + "' />";
    }
    changes["skin.xml"] = layout + "</skin>";
    const std::wstring dir = games.File(L"Oyun");
    Patcher& patcher = Start(Install(dir, Package(changes)));
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<HWND> boxes = ProcessWindows(patcher.pid, L"#32770");
            box = boxes.empty() ? nullptr : boxes[0];
            return (box != nullptr && IsWindowVisible(box)) || patcher.Ended(0);
        },
        300000));  // several pictures of 256 MiB decoded, emulated on some hosts
    ASSERT_NE(box, nullptr) << "ended with " << patcher.ExitCode() << " and no box";
    // Which picture finds no room depends on how the address space was used before; the text names it.
    const std::string head = "Düzenleme mevcut değil.\n\nBellek yetersiz: huge";
    const std::string tail = ".png görseli belleğe sığmadı.\n\nBu exe Quenlor Oluşturucu ile hazırlanmalıdır.";
    const std::string text = U8(MessageBoxText(box));
    EXPECT_EQ(text.substr(0, head.size()), head) << text;
    ASSERT_GT(text.size(), head.size() + tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(patcher.Window(), nullptr);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(patcher.Ended(20000));
    EXPECT_EQ(patcher.ExitCode(), 1u);
    const std::string log = ReadTestFile(JoinPath(dir, L"temp\\Quenlor.log"));
    EXPECT_NE(log.find("  Skin yuklenemedi: Bellek yetersiz: huge"), std::string::npos) << log;
}

// Reads and removes the browser emulation value kept under an executable name; -1 when there is none.
int64_t TakeEmulationValue(const std::wstring& exe_name) {
    RegKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER,
                      L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION", 0,
                      KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()) != ERROR_SUCCESS)
        return -1;
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), exe_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS)
        return -1;
    RegDeleteValueW(key.get(), exe_name.c_str());  // one test's executable name, not needed again
    return type == REG_DWORD ? static_cast<int64_t>(value) : -2;
}

TEST_F(QuenlorExeTest, SkinWarningsAreLoggedBeforeTheRunAndEmulationFollowsTheSetting) {
    std::string ini = ReadTestFile(JoinPath(Utf8ToWide(QN_SOURCE_DIR), L"skins\\sample\\quenlor.ini"));
    const size_t at = ini.find("browser_emulation=1");
    ASSERT_NE(at, std::string::npos);
    for (bool emulation : {false, true}) {
        SCOPED_TRACE(emulation ? "browser_emulation=1" : "browser_emulation=0");
        ini[at + 18] = emulation ? '1' : '0';
        // A button without its picture and a picture that does not decode: two warnings, the skin still loads.
        const std::wstring name = L"Uyari " + std::to_wstring(GetCurrentProcessId()) + (emulation ? L" 1" : L" 0");
        const std::wstring dir = games.File(name);
        TakeEmulationValue(name + L".exe");
        Patcher& patcher = Start(Install(
            dir, Package({{"quenlor.ini", ini}, {"btn_option_up.png", ""}, {"btn_quit_up.png", "no picture"}}),
            (name + L".exe").c_str()));
        ASSERT_NE(patcher.WaitForWindow(), nullptr);
        EXPECT_EQ(patcher.Close(), 0u);

        const std::string log = ReadTestFile(JoinPath(dir, L"temp\\Quenlor.log"));
        const size_t missing = log.find("  Skin uyarisi: Buton görseli yok: btn_option_up\r\n");
        const size_t broken = log.find("  Skin uyarisi: btn_quit_up.png: ");
        const size_t run = log.find("  Quenlor basladi.");
        EXPECT_NE(missing, std::string::npos) << log;
        EXPECT_NE(broken, std::string::npos) << log;
        ASSERT_NE(run, std::string::npos) << log;
        EXPECT_LT(missing, run) << log;
        EXPECT_LT(broken, run) << log;

        // This host's engine is version 11.
        EXPECT_EQ(TakeEmulationValue(name + L".exe"), emulation ? 11001 : -1);
    }
}

TEST_F(QuenlorExeTest, PreviewKeepsNoLogNoMutexAndTheLeftoversANormalRunCleansUp) {
    const std::wstring dir = games.File(L"Önizleme Oyunu");
    const std::wstring exe = Install(dir, Package());
    ASSERT_TRUE(CreateDirectories(JoinPath(dir, L"temp")));
    const std::wstring leftovers[] = {JoinPath(dir, L"temp\\Rilvane Yama.exe.old"), exe + L".old"};
    for (const std::wstring& path : leftovers) ASSERT_TRUE(WriteTestFile(path, "MZ old patcher"));
    const std::wstring stale_log = JoinPath(dir, L"Quenlor.log");
    ASSERT_TRUE(WriteTestFile(stale_log, "old log"));
    const std::wstring mutex_name = InstanceMutexName(dir);

    Patcher& preview = Start(exe, L"--preview");
    const HWND window = preview.WaitForWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(U8(WindowText(window)), "Rilvane Online - Önizleme");
    EXPECT_EQ(UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str())).get(), nullptr);
    EXPECT_EQ(preview.Close(), 0u);
    EXPECT_FALSE(FileExists(JoinPath(dir, L"temp\\Quenlor.log")));
    for (const std::wstring& path : leftovers) EXPECT_TRUE(FileExists(path)) << U8(path);
    EXPECT_TRUE(FileExists(stale_log));

    Patcher& normal = Start(exe);
    ASSERT_NE(normal.WaitForWindow(), nullptr);
    EXPECT_NE(UniqueHandle(OpenMutexW(SYNCHRONIZE, FALSE, mutex_name.c_str())).get(), nullptr);
    for (const std::wstring& path : leftovers) EXPECT_FALSE(FileExists(path)) << U8(path);
    EXPECT_FALSE(FileExists(stale_log));
    EXPECT_EQ(normal.Close(), 0u);
    const std::string log = ReadTestFile(JoinPath(dir, L"temp\\Quenlor.log"));
    EXPECT_NE(log.find("  Quenlor basladi. Klasor: " + U8(dir)), std::string::npos) << log;
}

TEST_F(QuenlorExeTest, TheRunAfterASelfUpdateAppendsToTheLog) {
    const std::wstring dir = games.File(L"Oyun");
    const std::wstring exe = Install(dir, Package());
    const std::wstring log_path = JoinPath(dir, L"temp\\Quenlor.log");
    const auto run = [&](const std::wstring& arguments) {
        Patcher& patcher = Start(exe, arguments);
        ASSERT_NE(patcher.WaitForWindow(), nullptr);
        EXPECT_EQ(patcher.Close(), 0u);
    };
    const auto count = [](const std::string& text, const std::string& part) {
        int found = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    run(L"");
    // What the run that swapped the patcher wrote last, as a line the new run must keep.
    std::string log = ReadTestFile(log_path);
    ASSERT_TRUE(WriteTestFile(log_path, log + "12:00:00.000  Patcher guncellendi, yeni surum baslatildi.\r\n"));
    run(L"--qn-updated");
    log = ReadTestFile(log_path);
    EXPECT_EQ(count(log, "  Quenlor basladi."), 2) << log;
    const size_t swap = log.find("  Patcher guncellendi, yeni surum baslatildi.\r\n");
    const size_t goes_on = log.find("  Yeni patcher basladi (kendini guncelleme sonrasi)");
    ASSERT_NE(swap, std::string::npos) << log;
    ASSERT_NE(goes_on, std::string::npos) << log;
    EXPECT_LT(swap, goes_on) << log;
    // An ordinary start begins a new log.
    run(L"");
    log = ReadTestFile(log_path);
    EXPECT_EQ(count(log, "  Quenlor basladi."), 1) << log;
    EXPECT_EQ(log.find("Patcher guncellendi"), std::string::npos) << log;
}

TEST_F(QuenlorExeTest, AuxiliaryRolesComeFirst) {
    const std::wstring dir = games.File(L"Oyun");
    const std::wstring exe = Install(dir, Package());
    ASSERT_TRUE(CopyFileW(Utf8ToWide(QN_TEST_GAME_EXE).c_str(), JoinPath(dir, L"game.exe").c_str(),
                          FALSE));
    const std::wstring record = scratch.File(L"record.txt");
    const std::wstring event_name = L"Local\\qn_exe_test_" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle reported(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
    SetEnvironmentVariableW(L"QN_TEST_GAME_OUT", record.c_str());
    SetEnvironmentVariableW(L"QN_TEST_GAME_EVENT", event_name.c_str());

    // The launch flag in capitals, with the close flag too: only the launch runs, with the rest as arguments.
    Patcher& relay = Start(exe, L"--QN-RUN \"game.exe\" -x --qn-close");
    ASSERT_TRUE(relay.Ended(20000));
    EXPECT_EQ(relay.ExitCode(), 0u);
    ASSERT_EQ(WaitForSingleObject(reported.get(), 20000), WAIT_OBJECT_0);
    const std::vector<std::string> lines = SplitLines(ReadTestFile(record));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], U8(L"\"" + JoinPath(dir, L"game.exe") + L"\" -x --qn-close"));
    EXPECT_EQ(lines[2], U8(dir));
    EXPECT_FALSE(FileExists(JoinPath(dir, L"temp\\Quenlor.log")));  // no log, no skin, no window

    // The close role without any program to close.
    Patcher& closer = Start(exe, L"--qn-close");
    ASSERT_TRUE(closer.Ended(20000));
    EXPECT_EQ(closer.ExitCode(), 2u);
    EXPECT_FALSE(FileExists(JoinPath(dir, L"temp\\Quenlor.log")));
}

}  // namespace
}  // namespace qn::test
