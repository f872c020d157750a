#pragma once
// A real main window in the test process: a skin folder of the repository (with entries replaced by the
// test), a game folder, the loopback servers for the update and the feed, GDI+ and OLE, the log, and
// recorders in place of the message boxes, the browser and (where asked) the launch calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/format.h"
#include "base/handles.h"
#include "base/log.h"
#include "base/text.h"
#include "engine/core.h"
#include "engine/log_capture.h"
#include "skin/gdiplus_draw.h"
#include "skin/package.h"
#include "skin/skin.h"
#include "skin_folder.h"
#include "support/desktop_win.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "test_game.h"
#include "ui/app.h"

namespace qn::test {

inline std::string U8(const std::wstring& text) { return WideToUtf8(text); }

struct RecordedBox {
    std::wstring text;
    std::wstring caption;
    UINT type = 0;
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GetEnvironmentVariableW(L"DISPLAY", nullptr, 0), 0u) << "the window tests need DISPLAY";
        ASSERT_TRUE(StartGdiPlus());
        gdiplus_started = true;
        ole_started = SUCCEEDED(OleInitialize(nullptr));
        ASSERT_TRUE(servers.ok()) << servers.error_utf8();
        folder = Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());

        record_path = scratch.File(L"game-record.txt");
        static int counter = 0;
        const std::wstring event_name =
            L"Local\\qn_app_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        game_reported.reset(CreateEventW(nullptr, TRUE, FALSE, event_name.c_str()));
        SetEnvironmentVariableW(L"QN_TEST_GAME_OUT", record_path.c_str());
        SetEnvironmentVariableW(L"QN_TEST_GAME_EVENT", event_name.c_str());
    }
    void TearDown() override {
        app.reset();
        skin.reset();
        if (ole_started) OleUninitialize();
        if (gdiplus_started) StopGdiPlus();
    }

    // Serves `bytes` as `name` below this test's folder on nginx; returns its address.
    std::wstring Serve(const std::wstring& name, const std::string& bytes) {
        EXPECT_TRUE(servers.PutFile(folder + L"\\" + name, bytes));
        std::wstring path = name;
        for (wchar_t& c : path)
            if (c == L'\\') c = L'/';
        return servers.nginx_url() + L"/" + folder + L"/" + path;
    }

    static std::string UrlFile(const std::wstring& remote_config, const char* locale = "RilvanePatch.locale.xml") {
        return "<url remoteConfigPath=\"" + U8(remote_config) + "\" localConfigPath=\"notice.xml\" languagePath=\"" +
               locale + "\" />";
    }

    // A game folder that is already up to date: a data file and the stand-in game as `run_path`, listed in a
    // served "crclist", and a configuration naming that list. Returns the configuration's address.
    std::wstring ServeUpToDateGame(const std::wstring& run_path = L"game.exe") {
        EXPECT_TRUE(CreateDirectories(JoinPath(game.path(), L"data")));
        EXPECT_TRUE(WriteTestFile(JoinPath(game.path(), L"data\\a.bin"), "123456789"));
        const std::wstring exe = JoinPath(game.path(), run_path);
        EXPECT_TRUE(CopyFileW(JoinPath(ExeDir(), L"qn_test_game.exe").c_str(), exe.c_str(), FALSE));
        uint32_t crc = 0;
        uint64_t size = 0;
        EXPECT_TRUE(FileCrc32(exe, &crc, &size));
        const std::string list = "cbf43926 9 data/a.bin\r\n" + FormatHex32(crc) + " " + std::to_string(size) + " " +
                                 U8(run_path) + "\r\n";
        const std::wstring source = Serve(L"src\\crclist", list);
        return Serve(L"rilvane_config.xml", "<rilvane_config run_path=\"" + U8(run_path) +
                                                "\"><foreground_patch crcpatch_url=\"" +
                                                U8(source.substr(0, source.size() - 7)) + "\"/></rilvane_config>");
    }

    // Loads skins/<name>; `changes` replaces or adds entries, an empty value removes one.
    void LoadSkin(const wchar_t* name, const std::map<std::string, std::string>& changes) {
        SkinPackage package;
        std::wstring error;
        ASSERT_TRUE(ReadSkinFolder(JoinPath(Utf8ToWide(QN_SOURCE_DIR), std::wstring(L"skins\\") + name), &package,
                                   &error))
            << U8(error);
        for (const auto& change : changes) {
            auto& entries = package.entries;
            for (size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].name == change.first) {
                    entries.erase(entries.begin() + i);
                    break;
                }
            }
            if (!change.second.empty())
                entries.push_back({change.first, std::vector<uint8_t>(change.second.begin(), change.second.end())});
        }
        skin = std::make_unique<Skin>();
        skin->ui_language = ui_language;
        ASSERT_TRUE(skin->Load(package, &error)) << U8(error);
    }
    static std::string ReadSkinEntry(const wchar_t* skin_name, const wchar_t* file) {
        return ReadTestFile(
            JoinPath(Utf8ToWide(QN_SOURCE_DIR), std::wstring(L"skins\\") + skin_name + L"\\" + file));
    }

    // The App with recorders for the message boxes and the browser. The update worker never sleeps (its
    // pauses are the preview's pacing and the retry back-off).
    void MakeApp(bool preview = false) {
        app = std::make_unique<App>(*skin, game.path(), preview);
        app->message_box = [this](const std::wstring& text, const std::wstring& caption, UINT type) {
            boxes.push_back({text, caption, type});
            return IDOK;
        };
        app->open_in_browser = [this](const std::wstring& url) { opened.push_back(url); };
        app->engine_seams.pause_hook = [](uint32_t) { return true; };
    }

    int Index(const char* id) const {
        for (size_t i = 0; i < skin->controls.size(); ++i)
            if (skin->controls[i].id == id) return static_cast<int>(i);
        ADD_FAILURE() << "no control " << id;
        return 0;
    }
    const ControlState& State(const char* id) const { return app->control_states[Index(id)]; }
    // The screen point at the middle of a control (its picture for buttons).
    POINT ScreenCenter(const char* id) const {
        const SkinControl& c = skin->controls[Index(id)];
        RECT rect = {};
        GetWindowRect(app->window, &rect);
        return {rect.left + c.x + c.width / 2, rect.top + c.y + c.height / 2};
    }
    bool WaitForPhase(EnginePhase phase, DWORD timeout_ms = 30000) {
        if (PumpUntil([&] { return app->status.phase == phase && !app->dirty; }, timeout_ms)) return true;
        std::string messages;
        for (const std::string& line : log.Messages()) messages += "  " + line + "\n";
        ADD_FAILURE() << "phase " << static_cast<int>(app->status.phase) << " (" << U8(app->status.phase_text)
                      << "), log:\n" << messages;
        return false;
    }
    // Lets the window draw what is pending, then a little longer so the X server shows it too.
    void Settle() {
        PumpUntil([&] { return !app->dirty; }, 2000);
        PumpUntil([] { return false; }, 150);
    }

    // Waits for the stand-in game to report, then for it to end.
    bool WaitForGame(GameRecord* record, DWORD timeout_ms = 20000) {
        if (!PumpUntil([&] { return WaitForSingleObject(game_reported.get(), 0) == WAIT_OBJECT_0; }, timeout_ms))
            return false;
        return TakeGameRecord(game_reported.get(), record_path, record);
    }
    bool GameStarted() { return WaitForSingleObject(game_reported.get(), 0) == WAIT_OBJECT_0; }

    // Screen pixels of the window that differ from its surface (premultiplied, so what the display shows
    // over black), outside the rectangles of the web views, which are windows of their own.
    int ScreenSurfaceMismatches(const SkinImage& screen) const {
        RECT window_rect = {};
        GetWindowRect(app->window, &window_rect);
        int mismatches = 0;
        for (int y = 0; y < skin->background_height; ++y) {
            for (int x = 0; x < skin->background_width; ++x) {
                bool in_view = false;
                for (int index : app->web_view_controls) {
                    const SkinControl& c = skin->controls[index];
                    in_view = in_view || (x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height);
                }
                if (in_view) continue;
                const uint32_t surface = app->surface_bits[static_cast<size_t>(y) * skin->background_width + x];
                mismatches += PixelAt(screen, window_rect.left + x, window_rect.top + y) != (surface & 0xFFFFFF);
            }
        }
        return mismatches;
    }

    // A screenshot once the display shows what the window drew; the X server may lag behind a busy machine,
    // so a few tries are allowed. Compare with ScreenSurfaceMismatches to see whether it ever got there.
    SkinImage SettledScreenshot(const wchar_t* name) {
        SkinImage picture;
        for (int attempt = 0; attempt < 5; ++attempt) {
            Settle();
            picture = Screenshot(name);
            if (ScreenSurfaceMismatches(picture) == 0) break;
        }
        return picture;
    }
    // A screenshot of the display, also kept in tests/ui/screens for looking at.
    SkinImage Screenshot(const wchar_t* name) {
        CreateDirectories(JoinPath(ExeDir(), L"screens"));
        const std::wstring path = JoinPath(JoinPath(ExeDir(), L"screens"), std::wstring(name) + L".png");
        SkinImage picture;
        std::string error;
        EXPECT_TRUE(TakeScreenshot(path, &picture, &error)) << error;
        return picture;
    }
    TestServers& servers = SharedTestServers();
    std::wstring folder;
    TempDir scratch;
    TempDir game;
    LogCapture log;
    std::unique_ptr<Skin> skin;
    std::string ui_language;  // the interface language LoadSkin loads for; empty: languagePath's file
    std::unique_ptr<App> app;
    std::vector<RecordedBox> boxes;
    std::vector<std::wstring> opened;
    std::wstring record_path;
    UniqueHandle game_reported;
    bool gdiplus_started = false;
    bool ole_started = false;
};

}  // namespace qn::test
