// What the window does for its buttons: the actions by id, addresses, starting the game and button
// programs, with their message boxes and log lines.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "base/format.h"

namespace qn::test {
namespace {

class AppActionsTest : public AppFixture {
protected:
    // HasFatalFailure is checked because an ASSERT in the base SetUp only returns from that
    // function. Without the check, this one would go on without servers or GDI+.
    void SetUp() override {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        // CopyFileW makes no folders, so PutProgram(L"tools\\run.exe") needs tools to exist first.
        ASSERT_TRUE(CreateDirectories(JoinPath(game.path(), L"tools")));
        // The same test game that ServeUpToDateGame copies. When started, it reports through the
        // event and record file that the fixture names in the environment.
        stand_in = JoinPath(ExeDir(), L"qn_test_game.exe");
    }
    void PutProgram(const wchar_t* relative) {
        ASSERT_TRUE(CopyFileW(stand_in.c_str(), JoinPath(game.path(), relative).c_str(), FALSE));
    }

    // An App without a window whose engine remembers `run_path`; the launch calls are recorded and answer
    // with `launch_ok` / `launch_error`.
    void MakeWindowlessApp(const std::wstring& run_path, bool preview = false) {
        MakeApp(preview);
        // The engine is built from the skin's settings but never run. With no window, no update
        // sets run_path, so the lines below set it by hand.
        app->engine = std::make_unique<UpdateEngine>(app->EngineSettingsFromSkin(), nullptr);
        EngineCore& core = EngineInternals::Core(*app->engine);
        {
            // The engine's config is written under state_lock, as the engine's own code reads it.
            Lock lock(core.state_lock);
            core.config.run_path = run_path;
        }
        // As at the end of a run, so that a status poll keeps the start allowed.
        core.status.Finish(L"", L"");
        // Set directly, since no update run happens here to allow the start.
        app->start_allowed = true;
        // Records "full|arguments|directory", so a launch with no arguments shows as
        // "path||folder". The error is written only on failure, as a real start would.
        app->launch_calls.start_direct = [this](const std::wstring& full, const std::wstring& arguments,
                                                const std::wstring& directory, uint32_t* error) {
            launches.push_back(full + L"|" + arguments + L"|" + directory);
            if (!launch_ok) *error = launch_error;
            return launch_ok;
        };
    }

    std::wstring stand_in;
    std::vector<std::wstring> launches;
    // Read by the recorder at each call, so a test may change the outcome between calls.
    bool launch_ok = true;
    uint32_t launch_error = 0;
};

// For one click, a button's link_map entry wins over its exec_path, and exec_path wins over its
// link_url. OPTION with neither starts config.exe. enable_on_complete holds a button back until
// the update finishes.
TEST_F(AppActionsTest, ButtonsActByIdInOrder) {
    const std::string layout =
        "<skin background_image='main'>"
        "<control type='button' id='NEWS_1' x='10' y='10' image='btn_option' exec_path='tools/run.exe'"
        "  link_url='http://own.example/' />"
        "<control type='button' id='RUNNER' x='10' y='60' image='btn_option' exec_path='tools/run.exe'"
        "  link_url='http://own.example/' />"
        "<control type='button' id='OPTION' x='10' y='110' image='btn_option' />"
        "<control type='button' id='LINKED' x='10' y='160' image='btn_option' link_url=' https://site.example/a ' />"
        "<control type='button' id='MAILTO' x='10' y='210' image='btn_option' link_url='mailto:destek@example.com' />"
        "<control type='button' id='WAITING' x='10' y='260' image='btn_option' link_url='http://wait.example/'"
        "  enable_on_complete='true' />"
        "<control type='button' id='MINIMIZE' x='10' y='310' image='btn_minimize' />"
        "<control type='button' id='QUIT' x='10' y='360' image='btn_quit' />"
        "</skin>";
    // The url file names none.xml under this test's folder, which the test never serves.
    LoadSkin(L"sample", {{"skin.xml", layout},
                         {"rilvanepatch.url.xml", UrlFile(servers.nginx_url() + L"/" + folder + L"/none.xml")}});
    PutProgram(L"tools\\run.exe");
    PutProgram(L"config.exe");
    // Preview mode: button programs start there too.
    MakeApp(true);
    ASSERT_TRUE(app->Create());
    // Stands in for a feed item's link under the button's id.
    app->link_map["NEWS_1"] = L"https://feed.example/haber";
    app->OnButton(Index("WAITING"));  // disabled until the update ends
    EXPECT_TRUE(opened.empty());

    GameRecord record;
    // NEWS_1 also has exec_path and link_url, yet only the feed address is opened and no game
    // reports.
    app->OnButton(Index("NEWS_1"));  // the feed's address comes before the program and the own link
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(U8(opened[0]), "https://feed.example/haber");
    EXPECT_FALSE(GameStarted());

    app->OnButton(Index("RUNNER"));  // the program comes before the own link
    // exec_path is written with a forward slash, yet the command line is the quoted full path with
    // a backslash, started from the game folder.
    ASSERT_TRUE(WaitForGame(&record));
    EXPECT_EQ(U8(record.command_line), U8(L"\"" + JoinPath(game.path(), L"tools\\run.exe") + L"\""));
    EXPECT_EQ(U8(record.directory), U8(game.path()));

    app->OnButton(Index("OPTION"));
    ASSERT_TRUE(WaitForGame(&record));
    EXPECT_EQ(U8(record.command_line), U8(L"\"" + JoinPath(game.path(), L"config.exe") + L"\""));

    // LINKED's spaces are trimmed before opening. The mailto address is logged but not opened, so
    // only one address is added and no box appears.
    app->OnButton(Index("LINKED"));
    app->OnButton(Index("MAILTO"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(U8(opened[1]), "https://site.example/a");
    EXPECT_TRUE(log.Contains("Baglanti aciliyor: https://site.example/a"));
    EXPECT_TRUE(log.Contains("Baglanti aciliyor: mailto:destek@example.com"));
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    // Once the phase is Finished, the same WAITING click that did nothing before opens its link.
    app->OnButton(Index("WAITING"));
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(U8(opened[2]), "http://wait.example/");

    app->OnButton(Index("MINIMIZE"));
    EXPECT_TRUE(IsIconic(app->window));
    app->OnButton(Index("QUIT"));
    // QUIT closes the window asynchronously, so messages are pumped until app->window is cleared,
    // for up to 5000 ms.
    EXPECT_TRUE(PumpUntil([&] { return app->window == nullptr; }, 5000));
}

TEST_F(AppActionsTest, OnlyHttpAndHttpsAddressesAreOpened) {
    LoadSkin(L"sample", {});
    MakeApp();
    const std::pair<const wchar_t*, const char*> cases[] = {
        {L"https://a.example/x", "https://a.example/x"},
        {L"\t HTTP://B.example/ \r\n", "HTTP://B.example/"},
        {L"Https://c.example", "Https://c.example"},
        // Quotes and spaces cannot reach the browser's command line as such.
        {L"https://a.example/x\" --new-window file:///C:/x", "https://a.example/x%22%20--new-window%20file:///C:/x"},
        {L"ftp://d.example/", nullptr},
        {L"javascript:alert(1)", nullptr},
        {L"file:///C:/Windows/notepad.exe", nullptr},
        {L"http:/e.example", nullptr},
        {L"", nullptr},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the size check counts this case's opening alone.
        opened.clear();
        app->OpenUrl(c.first);
        if (c.second) {
            ASSERT_EQ(opened.size(), 1u) << U8(c.first);
            EXPECT_EQ(U8(opened[0]), c.second);
        } else {
            EXPECT_TRUE(opened.empty()) << U8(c.first);
        }
        EXPECT_TRUE(log.Contains("Baglanti aciliyor: " + U8(TrimWide(c.first))));
    }
}

// With require_https, plain http links are refused both from a button's own link_url and from a
// link_map entry. Each refusal leaves a log line, while https still opens.
TEST_F(AppActionsTest, UnderHttpsOnlyNoPlainHttpLinkIsOpened) {
    const std::string layout =
        "<skin background_image='main'>"
        "<control type='button' id='PLAIN' x='10' y='10' image='btn_option' link_url='http://site.example/a' />"
        "<control type='button' id='SECURE' x='10' y='60' image='btn_option' link_url='https://site.example/b' />"
        "<control type='button' id='NEWS_1' x='10' y='110' image='btn_option' />"
        "</skin>";
    LoadSkin(L"sample", {{"skin.xml", layout},
                         {"rilvanepatch.url.xml", UrlFile(servers.nginx_url() + L"/" + folder + L"/none.xml")}});
    // Set after Load and before MakeApp, so the App sees it when built.
    skin->settings.require_https = true;
    MakeApp(true);
    ASSERT_TRUE(app->Create());
    // A button's own link and a feed item's link over plain http: not opened, with a line in the log.
    app->OnButton(Index("PLAIN"));
    app->link_map["NEWS_1"] = L"http://feed.example/haber";
    app->OnButton(Index("NEWS_1"));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(log.Contains("Baglanti acilmadi: https zorunlu, adres http: http://site.example/a"));
    EXPECT_TRUE(log.Contains("Baglanti acilmadi: https zorunlu, adres http: http://feed.example/haber"));
    // No "opening" line for any http address shows that the refusal is checked before the opening
    // is logged.
    EXPECT_FALSE(log.Contains("Baglanti aciliyor: http://"));
    app->OnButton(Index("SECURE"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(U8(opened[0]), "https://site.example/b");
}

TEST_F(AppActionsTest, StartGameAnswersEveryOutcome) {
    LoadSkin(L"sample", {});
    PutProgram(L"game.exe");
    const std::wstring full = JoinPath(game.path(), L"game.exe");
    const std::wstring title = L"Rilvane Online";
    struct Case {
        const char* name;
        const wchar_t* run_path;
        bool launch_ok;
        uint32_t launch_error;
        std::wstring box;  // empty: no box
        UINT icon;
        std::string log_line;  // empty: none expected
    };
    // An empty, parent-relative or absolute run path gives the same warning without any launch. A
    // relative path to a missing file names its full path. A failed start with 5 shows an error
    // box with that code's text and logs it in parentheses. 1223 leaves only a log line.
    const Case cases[] = {
        {"started", L"game.exe", true, 0, L"", 0, "Oyun baslatildi: " + U8(full)},
        {"empty run path", L"", true, 0, L"Program, girilen dosyayı bulamıyor.", MB_ICONWARNING, ""},
        {"parent folder", L"..\\game.exe", true, 0, L"Program, girilen dosyayı bulamıyor.", MB_ICONWARNING, ""},
        {"absolute", L"C:\\Windows\\notepad.exe", true, 0, L"Program, girilen dosyayı bulamıyor.", MB_ICONWARNING,
         ""},
        {"missing file", L"bin\\missing.exe", true, 0,
         L"Çalıştırılabilir dosya bulunamıyor\n" + JoinPath(game.path(), L"bin\\missing.exe"), MB_ICONWARNING, ""},
        {"start failed", L"game.exe", false, 5, L"Program düzgün şekilde çalışmıyor.\n" + Win32ErrorText(5),
         MB_ICONERROR, "Oyun baslatilamadi: " + U8(full) + " (5)"},
        {"elevation refused", L"game.exe", false, 1223, L"", 0,
         "Oyun baslatma iptal edildi (yonetici izni verilmedi): " + U8(full)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new App, but launches, boxes and the log belong to the fixture. That is
        // why the first two are cleared here, and why each log line differs from case to case.
        MakeWindowlessApp(c.run_path);
        launches.clear();
        boxes.clear();
        launch_ok = c.launch_ok;
        launch_error = c.launch_error;
        app->StartGame();
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(U8(boxes[0].text), U8(c.box));
            EXPECT_EQ(U8(boxes[0].caption), U8(title));
            // Masked so the button flags of the box do not matter, only its icon.
            EXPECT_EQ(boxes[0].type & MB_ICONMASK, c.icon);
        }
        if (!c.log_line.empty()) {
            EXPECT_TRUE(log.Contains(c.log_line)) << c.log_line;
        }
    }

    // The run arguments pass unchanged, from the game folder; nothing at all before the start is allowed.
    MakeWindowlessApp(L"game.exe");
    launches.clear();
    // With the start not allowed, StartGame returns before reaching the launch call at all.
    app->start_allowed = false;
    app->StartGame();
    EXPECT_TRUE(launches.empty());
    app->start_allowed = true;
    app->StartGame();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(U8(launches[0]), U8(full + L"||" + game.path()));
}

// For close_on_start 1 and 0, a real window runs an update of an up-to-date game to Finished.
// StartGame is then tried with each outcome. WM_CLOSE is expected only for 1 together with a
// successful start.
TEST_F(AppActionsTest, CloseOnStartClosesOnlyAfterAStartedGame) {
    // A refused elevation or a failed start must leave the patcher open for another try.
    struct Outcome {
        const char* name;
        bool launch_ok;
        uint32_t launch_error;
    };
    const Outcome outcomes[] = {{"elevation refused", false, 1223}, {"start failed", false, 5}, {"started", true, 0}};
    for (const bool close_on_start : {true, false}) {
        SCOPED_TRACE(close_on_start ? "close_on_start=1" : "close_on_start=0");
        // The old App and its window go before LoadSkin replaces the skin it was built from.
        app.reset();
        LoadSkin(L"sample", {{"rilvanepatch.url.xml", UrlFile(ServeUpToDateGame())},
                             {"quenlor.ini", close_on_start ? "[patcher]\r\nclose_on_start=1\r\n"
                                                            : "[patcher]\r\nclose_on_start=0\r\n"}});
        MakeApp();
        // Only the outcome matters here, so this recorder keeps no launches.
        app->launch_calls.start_direct = [this](const std::wstring&, const std::wstring&, const std::wstring&,
                                                uint32_t* error) {
            if (!launch_ok) *error = launch_error;
            return launch_ok;
        };
        ASSERT_TRUE(app->Create());
        ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
        for (const Outcome& outcome : outcomes) {
            SCOPED_TRACE(outcome.name);
            launch_ok = outcome.launch_ok;
            launch_error = outcome.launch_error;
            app->StartGame();
            // A close request is posted at once, so the queue shows it without waiting.
            MSG close;
            // PM_REMOVE takes the close request out of the queue. The outcome list ends with the
            // successful start, so its close cannot be seen by the failing ones.
            const bool closes = PeekMessageW(&close, app->window, WM_CLOSE, WM_CLOSE, PM_REMOVE) != 0;
            EXPECT_EQ(closes, close_on_start && outcome.launch_ok);
        }
    }
}

TEST_F(AppActionsTest, ButtonProgramsAndTheAutomaticStart) {
    LoadSkin(L"sample", {{"quenlor.ini", "[patcher]\r\nauto_start=1\r\nrun_args=-x\r\n"}});
    PutProgram(L"game.exe");
    PutProgram(L"config.exe");

    MakeWindowlessApp(L"game.exe");
    // Unlike StartGame, which shows a warning, paths leaving the game folder are refused here with
    // no box.
    app->RunButtonProgram(L"..\\outside.exe");  // refused silently
    app->RunButtonProgram(L"C:\\Windows\\notepad.exe");
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(boxes.empty());

    // "tools/missing.exe" is joined into a backslash path for the warning.
    app->RunButtonProgram(L"tools/missing.exe");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(U8(boxes[0].text),
              U8(L"Çalıştırılabilir dosya bulunamıyor\n" + JoinPath(game.path(), L"tools\\missing.exe")));
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));

    boxes.clear();
    launch_ok = false;
    launch_error = 1223;  // refused elevation: nothing more
    app->RunButtonProgram(L"config.exe");
    EXPECT_TRUE(boxes.empty());
    // Any code other than 1223 gives an error box with Win32ErrorText and a log line with the
    // code.
    launch_error = 2;
    app->RunButtonProgram(L"config.exe");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(U8(boxes[0].text), U8(L"Program düzgün şekilde çalışmıyor.\n" + Win32ErrorText(2)));
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_TRUE(log.Contains("Calistirilamadi: " + U8(JoinPath(game.path(), L"config.exe")) + " (2)"));
    // Both failing calls reached the launcher. A button program gets empty arguments even though
    // run_args is set.
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(U8(launches[1]), U8(JoinPath(game.path(), L"config.exe") + L"||" + game.path()));

    // auto_start: a successful update starts the game with its arguments; a failed one or preview does not.
    launch_ok = true;
    launches.clear();
    // auto_start needs the update to have succeeded. Then the game gets run_args (-x) and the game
    // folder.
    app->OnUpdateDone(false);
    EXPECT_TRUE(launches.empty());
    app->OnUpdateDone(true);
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(U8(launches[0]), U8(JoinPath(game.path(), L"game.exe") + L"|-x|" + game.path()));

    // A preview App with the same ini starts nothing and shows no box after a successful update.
    MakeWindowlessApp(L"game.exe", true);
    boxes.clear();
    launches.clear();
    app->OnUpdateDone(true);
    EXPECT_TRUE(launches.empty());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AppActionsTest, EngineTakesTheSkinsUpdateKeysAndHttpsRule) {
    // A window that dropped the keys on the way would switch signed updates off without a word.
    const std::string key =
        "ecdsa-p256:axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2sxXs7LtkBoN79R9Q==";
    // Appended to the sample's own ini so its other settings stay as they are.
    LoadSkin(L"sample", {{"quenlor.ini", ReadSkinEntry(L"sample", L"quenlor.ini") + "\nupdate_key=" + key +
                                             "\nrequire_https=1\n"}});
    ASSERT_EQ(skin->settings.update_keys.size(), 1u);
    MakeApp();
    const EngineSettings settings = app->EngineSettingsFromSkin();
    ASSERT_EQ(settings.update_keys.size(), 1u);
    // The key is compared by its xy member.
    EXPECT_TRUE(settings.update_keys[0].xy == skin->settings.update_keys[0].xy);
    EXPECT_TRUE(settings.require_https);
    EXPECT_FALSE(settings.started_after_update);  // this test program was not started with --qn-updated
}

}  // namespace
}  // namespace qn::test
