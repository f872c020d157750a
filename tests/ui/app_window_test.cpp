// The main window on the test display: how it appears, a real update to the end, the mouse and keyboard
// through the system's input queue, and what the screen shows.
#include <gtest/gtest.h>

#include "app_fixture.h"

namespace qn::test {
namespace {

class AppWindowTest : public AppFixture {
protected:
    // The sample skin with its url file pointing at `config`, and settings of the test.
    void LoadSample(const std::wstring& config, const std::string& settings,
                    std::map<std::string, std::string> changes = {}) {
        changes["rilvanepatch.url.xml"] = UrlFile(config);
        changes["quenlor.ini"] = "[patcher]\r\ntitle=Rilvane Online\r\n" + settings;
        LoadSkin(L"sample", changes);
    }
    // A configuration the server does not have: the run fails at once.
    std::wstring MissingConfig() const { return servers.nginx_url() + L"/" + folder + L"/missing.xml"; }

    // The sample background made opaque, as the bytes of a PNG.
    std::string OpaqueBackground() {
        SkinImage picture;
        std::wstring error;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(ReadWholeFile(JoinPath(Utf8ToWide(QN_SOURCE_DIR), L"skins\\sample\\main.png"), &bytes, 1 << 26));
        EXPECT_TRUE(DecodeImage(bytes, &picture, &error));
        for (uint32_t& pixel : picture.pixels) pixel |= 0xFF000000u;
        const std::wstring path = scratch.File(L"opaque.png");
        EXPECT_TRUE(WritePng(path, picture.pixels.data(), picture.width, picture.height, &error)) << U8(error);
        return ReadTestFile(path);
    }

    // The rectangle (screen coordinates) of the pixels that differ between two screenshots.
    RECT ScreenRect(const char* id) const {
        const SkinControl& c = skin->controls[Index(id)];
        RECT window_rect = {};
        GetWindowRect(app->window, &window_rect);
        return {window_rect.left + c.x, window_rect.top + c.y, window_rect.left + c.x + c.width,
                window_rect.top + c.y + c.height};
    }
    static bool Inside(const RECT& inner, const RECT& outer) {
        return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
               inner.bottom <= outer.bottom && inner.right > inner.left;
    }
};

TEST_F(AppWindowTest, FollowsAnUpdateToTheEndAndEnterStartsTheGame) {
    LoadSample(ServeUpToDateGame(), "close_on_start=1\r\nrun_args=-login \"Ali Veli\"  --lang=tr\r\n");
    MakeApp();
    ASSERT_TRUE(app->Create());

    // The sample background has transparent corners: a layered popup, centred, titled from the settings.
    const HWND window = app->window;
    EXPECT_TRUE(app->layered);
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION, 0);
    EXPECT_EQ(WindowText(window), L"Rilvane Online");
    EXPECT_EQ(FindWindowW(L"QuenlorWnd", nullptr), window);
    RECT rect = {}, work = {};
    GetWindowRect(window, &rect);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    EXPECT_EQ(rect.left, work.left + (work.right - work.left - 1280) / 2);
    EXPECT_EQ(rect.top, work.top + (work.bottom - work.top - 760) / 2);
    EXPECT_EQ(rect.right - rect.left, 1280);
    EXPECT_FALSE(State("START").enabled);

    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    EXPECT_TRUE(app->start_allowed);
    EXPECT_TRUE(State("START").enabled);
    EXPECT_TRUE(State("OPTION").enabled);
    EXPECT_EQ(U8(State("TEXT_MAIN").text), "Güncelleme tamamlandı!");
    EXPECT_EQ(U8(State("TEXT_SUB").text), "Oyun güncel.");
    EXPECT_EQ(State("PROGRESS_MAIN").gauge_value, 1.0f);

    // The display shows exactly the drawn surface, and the status text is drawn over the background.
    const SkinImage screen = SettledScreenshot(L"sample_finished");
    EXPECT_EQ(ScreenSurfaceMismatches(screen), 0);
    const SkinControl& text = skin->controls[Index("TEXT_MAIN")];
    int text_pixels = 0;
    for (int y = text.y; y < text.y + text.height; ++y)
        for (int x = text.x; x < text.x + 200; ++x)
            text_pixels += PixelAt(screen, rect.left + x, rect.top + y) !=
                           (skin->background->pixels[static_cast<size_t>(y) * 1280 + x] & 0xFFFFFF);
    EXPECT_GT(text_pixels, 100);

    PressKey(VK_RETURN);
    GameRecord record;
    ASSERT_TRUE(WaitForGame(&record));
    const std::wstring full = JoinPath(game.path(), L"game.exe");
    EXPECT_EQ(U8(record.command_line), U8(L"\"" + full + L"\" -login \"Ali Veli\"  --lang=tr"));
    EXPECT_EQ(U8(record.directory), U8(game.path()));
    EXPECT_TRUE(log.Contains("Oyun baslatildi: " + U8(full)));
    // close_on_start: the window goes after the start.
    EXPECT_TRUE(PumpUntil([&] { return app->window == nullptr; }, 10000));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AppWindowTest, OpaqueBackgroundMouseHoverPressAndRelease) {
    LoadSample(MissingConfig(), "", {{"main.png", OpaqueBackground()}});
    MakeApp();
    ASSERT_TRUE(app->Create());
    EXPECT_FALSE(app->layered);
    EXPECT_FALSE(GetWindowLongPtrW(app->window, GWL_EXSTYLE) & WS_EX_LAYERED);
    ASSERT_TRUE(WaitForPhase(EnginePhase::Failed));
    // The failure asks whether to try again (the recorder does not).
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }, 5000));
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING | MB_RETRYCANCEL));
    boxes.clear();
    // Failed without allow_start_on_error: START and the button that waits for the update stay disabled.
    EXPECT_FALSE(State("START").enabled);
    EXPECT_FALSE(State("OPTION").enabled);

    RECT rect = {};
    GetWindowRect(app->window, &rect);
    const POINT background = {rect.left + 640, rect.top + 40};
    ASSERT_TRUE(MouseMoveTo(background.x, background.y));
    const SkinImage before = SettledScreenshot(L"sample_opaque");
    EXPECT_EQ(ScreenSurfaceMismatches(before), 0);

    // Hovering EXIT changes its own rectangle and nothing else.
    const POINT exit = ScreenCenter("EXIT");
    ASSERT_TRUE(MouseMoveTo(exit.x, exit.y));
    ASSERT_TRUE(PumpUntil([&] { return app->hover_index == Index("EXIT"); }, 5000));
    const SkinImage hovered = SettledScreenshot(L"sample_opaque_hover_exit");
    EXPECT_EQ(ScreenSurfaceMismatches(hovered), 0);
    const RECT changed = DifferenceBox(before, hovered);
    EXPECT_TRUE(Inside(changed, ScreenRect("EXIT")))
        << changed.left << "," << changed.top << " - " << changed.right << "," << changed.bottom;

    // Pressed, moved off and released elsewhere: nothing happens.
    MouseButton(true);
    ASSERT_TRUE(PumpUntil([&] { return app->pressed_index == Index("EXIT"); }, 5000));
    EXPECT_EQ(GetCapture(), app->window);
    ASSERT_TRUE(MouseMoveTo(background.x, background.y));
    ASSERT_TRUE(PumpUntil([&] { return app->hover_index == -1; }, 5000));
    EXPECT_EQ(app->pressed_index, Index("EXIT"));  // still held, outside
    MouseButton(false);
    ASSERT_TRUE(PumpUntil([&] { return app->pressed_index == -1; }, 5000));
    EXPECT_FALSE(app->closing);
    EXPECT_NE(app->window, nullptr);

    // A disabled button is hit (no dragging there) but does not take the press.
    const POINT start = ScreenCenter("START");
    EXPECT_EQ(SendMessageW(app->window, WM_NCHITTEST, 0, MAKELPARAM(start.x, start.y)), HTCLIENT);
    EXPECT_EQ(SendMessageW(app->window, WM_NCHITTEST, 0, MAKELPARAM(background.x, background.y)), HTCAPTION);
    EXPECT_EQ(SendMessageW(app->window, WM_NCHITTEST, 0, MAKELPARAM(rect.left - 1, rect.top + 5)), HTNOWHERE);
    ASSERT_TRUE(MouseMoveTo(start.x, start.y));
    MouseButton(true);
    MouseButton(false);
    PumpUntil([&] { return app->hover_index == Index("START"); }, 5000);
    EXPECT_EQ(app->pressed_index, -1);
    PressKey(VK_RETURN);
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(boxes.empty());

    // Pressed, moved off, back on and released there: EXIT closes the window.
    ASSERT_TRUE(MouseMoveTo(exit.x, exit.y));
    MouseButton(true);
    ASSERT_TRUE(PumpUntil([&] { return app->pressed_index == Index("EXIT"); }, 5000));
    ASSERT_TRUE(MouseMoveTo(background.x, background.y));
    ASSERT_TRUE(MouseMoveTo(exit.x, exit.y));
    MouseButton(false);
    EXPECT_TRUE(PumpUntil([&] { return app->window == nullptr; }, 5000));
}

TEST_F(AppWindowTest, DraggingByTheBackgroundMovesTheWindowAndItsWebView) {
    LoadSample(MissingConfig(), "");
    MakeApp();
    ASSERT_TRUE(app->Create());
    ASSERT_EQ(app->web_views.size(), 1u);
    EXPECT_EQ(app->web_view_controls[0], Index("IFRAME_MAIN"));
    // Over a layered window the page is an owned top-level window at the frame's place.
    const HWND host = app->web_views[0]->HostWindow();
    EXPECT_EQ(GetWindow(host, GW_OWNER), app->window);
    RECT before = {}, view = {};
    GetWindowRect(app->window, &before);
    GetWindowRect(host, &view);
    EXPECT_EQ(view.left, before.left + 46);
    EXPECT_EQ(view.top, before.top + 88);
    EXPECT_EQ(view.right - view.left, 1188);

    // All of the gesture is queued before anything is dispatched: the press starts the system's modal move
    // loop, which returns only when it has seen the release.
    ASSERT_TRUE(MouseMoveTo(before.left + 640, before.top + 40));
    MouseButton(true);
    ASSERT_TRUE(MouseMoveTo(before.left + 660, before.top + 52));
    ASSERT_TRUE(MouseMoveTo(before.left + 680, before.top + 65));
    MouseButton(false);
    RECT after = {};
    ASSERT_TRUE(PumpUntil(
        [&] {
            GetWindowRect(app->window, &after);
            return after.left == before.left + 40 && after.top == before.top + 25;
        },
        5000))
        << after.left - before.left << "," << after.top - before.top;
    GetWindowRect(host, &view);
    EXPECT_EQ(view.left, after.left + 46);
    EXPECT_EQ(view.top, after.top + 88);
}

TEST_F(AppWindowTest, AHeldStartIsReleasedWithoutFiringWhenItBecomesDisabled) {
    // The configuration names a game that is not there: a start would show a box.
    LoadSample(ServeUpToDateGame(), "");
    MakeApp();
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    DeleteFileW(JoinPath(game.path(), L"game.exe").c_str());

    const POINT start = ScreenCenter("START");
    ASSERT_TRUE(MouseMoveTo(start.x, start.y));
    MouseButton(true);
    ASSERT_TRUE(PumpUntil([&] { return app->pressed_index == Index("START"); }, 5000));
    EXPECT_TRUE(State("START").pressed);

    // The phase falls back (a new run started): START is disabled under the held button.
    EngineStatus checking = app->status;
    checking.phase = EnginePhase::Checking;
    app->ApplyStatus(checking);
    EXPECT_EQ(app->pressed_index, -1);
    EXPECT_FALSE(State("START").pressed);
    EXPECT_FALSE(State("START").enabled);
    EXPECT_NE(GetCapture(), app->window);

    MouseButton(false);
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(GameStarted());
}

TEST_F(AppWindowTest, ClosingTakesOpenDialogsAlongAndCancelsTheUpdate) {
    LoadSample(MissingConfig(), "");
    MakeApp();
    ASSERT_TRUE(app->Create());
    // A stand-in for the notice dialog on screen, owned by the main window, which it disabled; the files-in-use
    // question waits behind it.
    const HWND notice = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 50, app->window, nullptr, nullptr,
                                        nullptr);
    ASSERT_NE(notice, nullptr);
    app->OpenQuestionWindow(UserQuestion::Notice, notice, nullptr);
    app->Ask(UserQuestion::InUse);
    EXPECT_FALSE(IsWindowEnabled(app->window));
    EXPECT_TRUE(app->QuestionWaiting(UserQuestion::InUse));
    const EngineCore& engine = EngineInternals::Core(*app->engine);

    PostMessageW(app->window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return app->window == nullptr; }, 5000));
    EXPECT_TRUE(app->closing);
    EXPECT_TRUE(engine.IsCancelled());
    EXPECT_FALSE(IsWindow(notice));
    EXPECT_EQ(app->QuestionWindow(UserQuestion::Notice), nullptr);
    EXPECT_FALSE(app->QuestionWaiting(UserQuestion::InUse));
}

TEST_F(AppWindowTest, TheEnginesExitMessageEndsTheWindow) {
    // Sent once the new patcher runs: the window goes at once.
    LoadSample(MissingConfig(), "");
    MakeApp();
    ASSERT_TRUE(app->Create());
    PostMessageW(app->window, WM_QN_EXIT, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return app->window == nullptr; }, 5000));
    EXPECT_TRUE(app->closing);
}

TEST_F(AppWindowTest, OverlappingButtonsTheLaterOneGetsTheClick) {
    const std::string layout =
        "<skin background_image='main'>"
        "<control type='button' id='FIRST' x='300' y='300' image='btn_option' link_url='http://first.example/' />"
        "<control type='button' id='SECOND' x='320' y='300' image='btn_option' link_url='http://second.example/' />"
        "</skin>";
    LoadSample(MissingConfig(), "", {{"skin.xml", layout}});
    MakeApp();
    ASSERT_TRUE(app->Create());
    RECT rect = {};
    GetWindowRect(app->window, &rect);
    EXPECT_EQ(app->HitTest(310, 310), Index("FIRST"));
    EXPECT_EQ(app->HitTest(330, 310), Index("SECOND"));
    ASSERT_TRUE(MouseMoveTo(rect.left + 330, rect.top + 310));
    MouseButton(true);
    MouseButton(false);
    ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, 5000));
    EXPECT_EQ(U8(opened[0]), "http://second.example/");
}

TEST_F(AppWindowTest, CursorDoubleClickLostCaptureAndLeavingTheWindow) {
    // START without enable_on_complete: it starts disabled all the same.
    const std::string layout =
        "<skin background_image='main'>"
        "<control type='button' id='LINKED' x='300' y='300' image='btn_option' link_url='http://linked.example/' />"
        "<control type='button' id='START' x='300' y='400' image='btn_option' />"
        "</skin>";
    LoadSample(MissingConfig(), "", {{"skin.xml", layout}});
    MakeApp();
    ASSERT_TRUE(app->Create());
    EXPECT_FALSE(State("START").enabled);
    EXPECT_TRUE(State("LINKED").enabled);
    ASSERT_TRUE(WaitForPhase(EnginePhase::Failed));
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }, 5000));  // the retry question, not taken
    boxes.clear();
    EXPECT_FALSE(State("START").enabled);

    // The hand only over a button that takes clicks.
    const HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    const LPARAM client_move = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
    const POINT start = ScreenCenter("START");
    ASSERT_TRUE(MouseMoveTo(start.x, start.y));
    ASSERT_TRUE(PumpUntil([&] { return app->hover_index == Index("START"); }, 5000));
    SendMessageW(app->window, WM_SETCURSOR, reinterpret_cast<WPARAM>(app->window), client_move);
    EXPECT_NE(GetCursor(), hand);
    const POINT linked = ScreenCenter("LINKED");
    ASSERT_TRUE(MouseMoveTo(linked.x, linked.y));
    ASSERT_TRUE(PumpUntil([&] { return app->hover_index == Index("LINKED"); }, 5000));
    EXPECT_EQ(SendMessageW(app->window, WM_SETCURSOR, reinterpret_cast<WPARAM>(app->window), client_move), TRUE);
    EXPECT_EQ(GetCursor(), hand);

    // A double click is two clicks.
    MouseButton(true);
    MouseButton(false);
    MouseButton(true);
    MouseButton(false);
    ASSERT_TRUE(PumpUntil([&] { return opened.size() == 2; }, 5000)) << opened.size();
    opened.clear();

    // Losing the capture while held cancels the press: the release on the button does nothing.
    MouseButton(true);
    ASSERT_TRUE(PumpUntil([&] { return app->pressed_index == Index("LINKED"); }, 5000));
    ReleaseCapture();
    ASSERT_TRUE(PumpUntil([&] { return app->pressed_index == -1; }, 5000));
    EXPECT_FALSE(State("LINKED").pressed);
    MouseButton(false);
    PumpUntil([] { return false; }, 200);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(app->hover_index, Index("LINKED"));

    // Straight from the button to outside the window: the hover goes.
    RECT rect = {};
    GetWindowRect(app->window, &rect);
    ASSERT_TRUE(MouseMoveTo(rect.left - 40, rect.top + 300));
    EXPECT_TRUE(PumpUntil([&] { return app->hover_index == -1 && !State("LINKED").hover; }, 5000));
    EXPECT_TRUE(opened.empty());
}

TEST_F(AppWindowTest, OneStartPerPress) {
    // The patcher stays open after a start, so every press could start the game once more.
    LoadSample(ServeUpToDateGame(), "close_on_start=0\r\n");
    MakeApp();
    int launches = 0;
    app->launch_calls.start_direct = [&](const std::wstring&, const std::wstring&, const std::wstring&, uint32_t*) {
        ++launches;
        if (launches == 1) {
            // Presses that a loop inside the start (a message box, the elevation prompt) would hand over.
            SendMessageW(app->window, WM_KEYDOWN, VK_RETURN, 0x1C0001);
            app->OnButton(Index("START"));
        }
        return true;
    };
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    ASSERT_TRUE(State("START").enabled);
    const auto settle = [&] { PumpUntil([] { return false; }, 300); };

    // A double click on START: one start.
    const POINT start = ScreenCenter("START");
    ASSERT_TRUE(MouseMoveTo(start.x, start.y));
    MouseButton(true);
    MouseButton(false);
    MouseButton(true);
    MouseButton(false);
    ASSERT_TRUE(PumpUntil([&] { return launches >= 1 && app->pressed_index == -1; }, 5000));
    settle();
    EXPECT_EQ(launches, 1);

    // Enter held down: the key repeats, the game starts once.
    INPUT keys[4] = {};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = VK_RETURN;
    }
    keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, keys, sizeof(INPUT));
    ASSERT_TRUE(PumpUntil([&] { return launches >= 2; }, 5000));
    settle();
    EXPECT_EQ(launches, 2);

    // A new press is a new start.
    PressKey(VK_RETURN);
    ASSERT_TRUE(PumpUntil([&] { return launches >= 3; }, 5000));
    settle();
    EXPECT_EQ(launches, 3);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AppWindowTest, TheStatusIsAppliedAndDrawnOnlyWhenItChanges) {
    LoadSample(MissingConfig(), "");
    MakeApp();
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(WaitForPhase(EnginePhase::Failed));
    ASSERT_TRUE(PumpUntil([&] { return !boxes.empty(); }, 5000));
    Settle();

    // Marks that a re-applied status or a redraw would wipe out. Tick is called directly, so nothing else
    // (feed, timer) runs in between.
    const int main_text = Index("TEXT_MAIN");
    app->control_states[main_text].text = L"marker";
    const uint32_t background = app->surface_bits[0];
    app->surface_bits[0] = background ^ 0x00FFFFFFu;
    app->Tick();
    EXPECT_EQ(U8(app->control_states[main_text].text), "marker");
    EXPECT_NE(app->surface_bits[0], background);

    // Dirty alone redraws without applying the status again.
    app->MarkDirty();
    app->Tick();
    EXPECT_EQ(app->surface_bits[0], background);
    EXPECT_FALSE(app->dirty);
    EXPECT_EQ(U8(app->control_states[main_text].text), "marker");

    // A new revision is applied (and drawn).
    EngineInternals::Core(*app->engine).status.Touch();
    app->Tick();
    EXPECT_EQ(app->control_states[main_text].text, app->status.phase_text);
    EXPECT_FALSE(app->dirty);
}

TEST_F(AppWindowTest, PreviewDrawsPlaceholdersWhereNoPageCouldBeCreated) {
    LoadSample(MissingConfig(), "");
    MakeApp(true);
    app->browser_factory = [](IOleObject** object) -> HRESULT {
        *object = nullptr;
        return E_FAIL;
    };
    ASSERT_TRUE(app->Create());
    EXPECT_TRUE(app->web_views.empty());
    EXPECT_TRUE(log.Contains("Gomulu sayfa olusturulamadi."));
    EXPECT_EQ(WindowText(app->window), L"Rilvane Online - Önizleme");
    EXPECT_EQ(app->feed, nullptr);
    // The preview's simulated update ends finished without any server.
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    EXPECT_EQ(U8(State("TEXT_SUB").text), "Önizleme");

    // The frame's border row is drawn light over the dark background.
    const SkinControl& frame = skin->controls[Index("IFRAME_MAIN")];
    const size_t at = static_cast<size_t>(frame.y) * skin->background_width + frame.x + frame.width / 2;
    EXPECT_NE(app->surface_bits[at], skin->background->pixels[at]);
    EXPECT_GT(app->surface_bits[at] & 0xFF, 0xB0u);
    EXPECT_EQ(ScreenSurfaceMismatches(SettledScreenshot(L"sample_preview")), 0);

    // START in preview mode only says that it does not start games.
    app->StartGame();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(U8(boxes[0].text), "Önizleme modunda oyun başlatılmaz.");
    EXPECT_EQ(U8(boxes[0].caption), "Rilvane Online - Önizleme");
    EXPECT_EQ(boxes[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
}

}  // namespace
}  // namespace qn::test
