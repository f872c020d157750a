#pragma once
// The application object: the skinned main window and everything behind it (the drawing surface, the state
// of every skin control, the web views of the frame controls, the update engine, the news feed and the two
// dialog windows). The application run constructs it, calls Create and Run, and destroys it when the
// message loop ends. UI thread only. Windows build only.

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/handles.h"
#include "engine/engine.h"
#include "engine/records.h"
#include "feed/feed.h"
#include "inuse/inuse.h"
#include "skin/gdiplus_draw.h"
#include "skin/skin.h"
#include "ui/launch.h"
#include "ui/render.h"
#include "webview/webview.h"

namespace qn {

constexpr wchar_t kMainWindowClass[] = L"QuenlorWnd";
// A screen reader pressed button wParam (a control index); posted so that its call returns first.
constexpr UINT WM_QN_PRESS = WM_APP + 40;

class WindowAccessible;
constexpr UINT_PTR kTickTimerId = 1;
constexpr UINT kStatusPollMs = 30;

// The questions the window asks the user.
enum class UserQuestion { Notice, InUse, Elevation, Retry, DiskSpace };

// A message box whose buttons read the locale's QN_BTN_ texts instead of the system's. UI thread.
int LocalizedMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type,
                        const LocaleTable& locale);

class App {
public:
    // Stores the three values; creates nothing on screen. `skin` must outlive the App.
    App(const Skin& skin, const std::wstring& game_dir, bool preview);
    // Shuts the workers down, then releases the views, the surface and the fonts.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Builds the window and starts the engine (and the feed unless in preview). False when the window, the
    // surface or the memory DC cannot be created; nothing is shown then.
    bool Create();
    // The message loop; 0 when the quit message arrives.
    int Run();
    // Shuts the engine down and stops the feed, each waiting a bounded time; a worker that outlives its wait
    // ends on its own and touches nothing of the App's or the skin's. Safe to call twice.
    void ShutdownWorkers();
    // What the engine takes from the skin: game folder, configuration paths, connections, segment size,
    // bandwidth limit (the command line's over the skin's), the locale table, the preview flag, the update
    // keys and require_https; and from the command line whether a self-update started this process.
    EngineSettings EngineSettingsFromSkin() const;

    // The window title and the caption of every message box: the skin's title (else the executable's
    // stem), with the preview marker in preview mode.
    std::wstring WindowTitle() const;
    // Status poll (when the revision moved) and redraw (when dirty).
    void Tick();
    void MarkDirty() { dirty = true; }
    // Every Text control whose id is `id` shows `text`.
    void SetControlText(const std::string& id, const std::wstring& text);
    // Opens an http or https address in the user's browser; anything else is only logged.
    void OpenUrl(const std::wstring& url);

    // The control under a client point (the last drawn button wins), or -1.
    int HitTest(int x, int y) const;
    void SetHover(int index);
    void OnButton(int index);
    // Starts an update run, or a repair run (every file read and hashed); a retry repeats the same kind.
    void StartRun(bool repair);
    void Render();
    void Present();
    void CreateWebViews();
    // The page rectangle of frame control `index` at the current scale, in screen coordinates over a layered
    // window, else in client coordinates.
    RECT WebViewRect(int index) const;

    // Display scale. The DPI of the monitor the window is on (dpi_override when set); 96 is 100 %.
    UINT CurrentDpi() const;
    // Draws at `dpi`: the surface, the window size, the pictures and the dialog fonts follow. False when the
    // surface cannot be made (the old one stays).
    bool ApplyDpi(UINT dpi);
    // A length of the skin or of a dialog at the current scale.
    int Px(int length) const { return ScaleLength(length, scale); }
    // The control under a point of the client area (frame pixels), or -1.
    int HitTestClient(int x, int y) const;

    // Maps the engine's status onto the controls, and tells screen readers what changed.
    void ApplyStatus(const EngineStatus& new_status);
    // Value, name and state changes of the accessible controls since `before`, and a new phase as an alert.
    void TellScreenReaders(const std::vector<ControlState>& before);

    // Keyboard and screen readers. The keyboard focus among the buttons (-1: none); the ring is drawn and
    // screen readers are told.
    void SetFocusIndex(int index);
    // Tab, Shift+Tab, Enter and Space; true when the key was taken.
    bool OnKey(WPARAM key, LPARAM flags);
    // Control `index`'s rectangle in client pixels at the current scale.
    FrameRect ControlFrameRect(int index) const;
    // WM_GETOBJECT: the accessibility object of the client area.
    LRESULT AnswerGetObject(WPARAM wparam, LPARAM lparam);
    // Cuts the accessibility object off from the App (clients may hold it longer) and drops our reference.
    void ReleaseAccessible();
    // NotifyWinEvent for control `control_index` (-1: the client area itself).
    void NotifyAccessible(DWORD event, int control_index);
    // Reads the high-contrast setting and its colours; true when something changed.
    bool RefreshContrast();

    // Starting programs of the game folder.
    void StartGame();
    void RunButtonProgram(const std::wstring& path);

    // The news panel.
    void RefreshFeedPanel();
    void FillNewsRow(const std::string& prefix, const std::string& row_id, const FeedItem* item,
                     const std::wstring& feed_link);

    // Questions to the user, one at a time: one that arrives while another is on screen waits its turn, so no
    // question ever opens inside another's message loop; one on screen or waiting already is not asked twice.
    // A new question needs its UserQuestion, its line in ShowNextQuestion, and the function that shows it.
    void Ask(UserQuestion question);
    // Shows the waiting questions in turn while none is on screen.
    void ShowNextQuestion();
    // The dialog window on screen when the question on screen is `question`, else null.
    HWND QuestionWindow(UserQuestion question) const;
    bool QuestionWaiting(UserQuestion question) const;
    // The one owner of the modal dialogs: `dialog` goes on screen with the main window and its web views
    // disabled until CloseQuestionWindow enables them again and brings the main window back to the front.
    void OpenQuestionWindow(UserQuestion question, HWND dialog, std::unique_ptr<WebView> view);
    void CloseQuestionWindow();
    // The window is closing: the dialog on screen goes without an answer, the waiting questions are dropped.
    void DropQuestions();
    // A question asked in a message box; the others wait while it is up.
    int AskInMessageBox(UserQuestion question, const std::wstring& text, UINT type);
    // The keyboard of the dialog on screen (its page first); true when the message was taken.
    bool RouteQuestionKeys(MSG* message);

    void ShowNoticeDialog();
    void CloseNoticeDialog(bool accepted);
    void ShowInUseDialog();
    void AnswerInUseDialog(InUseAnswer answer);
    // The files became free: the in-use question ends without an answer, on screen or waiting.
    void CloseInUseDialog();
    std::wstring ComposeInUseText(const InUseReport& report, bool any_closable) const;
    void AskElevation();
    // The engine's disk-space question: Retry measures again, Cancel ends the run.
    void AskDiskSpace();
    void AskRetry();
    void OnUpdateDone(bool success);

    // The main window's procedure and the App's handler behind it.
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

    // ---- State, in this order ----

    const Skin& skin;
    std::wstring game_dir;
    bool preview;
    HWND window = nullptr;
    bool layered = false;
    MemoryDc memory_dc;
    GdiObject<HBITMAP> surface;
    HBITMAP old_bitmap = nullptr;  // owned by the system; put back before memory_dc goes
    uint32_t* surface_bits = nullptr;
    double scale = 1.0;  // the monitor's DPI / 96
    UINT dpi = 96;
    ScaledPictures scaled_pictures;
    int frame_width = 0;   // the surface and window size: the background's at `scale`
    int frame_height = 0;
    FontCache font_cache;
    std::vector<ControlState> control_states;
    std::unique_ptr<UpdateEngine> engine;
    EngineStatus status;
    int last_revision = -1;
    int hover_index = -1;
    int focus_index = -1;  // the button with the keyboard focus, -1 none
    WindowAccessible* accessible = nullptr;  // made on the first WM_GETOBJECT; one reference held
    std::wstring announced_phase;  // the phase text screen readers were last told
    bool high_contrast = false;
    uint32_t contrast_text = 0xFFFFFFFFu;  // plain ARGB of the system's window text and window colours
    uint32_t contrast_back = 0xFF000000u;
    int pressed_index = -1;
    bool pressed_by_double_click = false;  // the press is the second click of a double click
    bool mouse_tracking = false;
    bool start_allowed = false;
    bool repairing = false;  // the last run started was a repair
    bool game_starting = false;  // inside StartGame: a press that arrives meanwhile (a nested loop) is ignored
    bool dirty = true;
    bool closing = false;
    std::vector<std::unique_ptr<WebView>> web_views;
    std::vector<int> web_view_controls;
    // The question on screen, and the ones waiting for it.
    struct ShownQuestion {
        bool shown = false;
        UserQuestion question = UserQuestion::Notice;
        HWND window = nullptr;          // its dialog; null for a message box
        std::unique_ptr<WebView> view;  // the notice page
    };
    ShownQuestion shown_question;
    std::deque<UserQuestion> waiting_questions;
    GdiObject<HFONT> font_normal;
    GdiObject<HFONT> font_bold;
    std::unique_ptr<FeedFetcher> feed;
    std::map<std::string, std::wstring> link_map;

    // ---- Seams: the defaults are the real calls; tests replace them before Create ----

    // A message box owned by the main window; returns the button pressed.
    std::function<int(const std::wstring& text, const std::wstring& caption, UINT type)> message_box;
    // The shell's "open" of an http(s) address.
    std::function<void(const std::wstring& url)> open_in_browser;
    // The system calls of LaunchProgram.
    LaunchCalls launch_calls;
    // Makes the browser control of every web view.
    BrowserFactory browser_factory = CreateWebBrowserControl;
    // The feed's pause between fetches in milliseconds; 0 keeps the skin's (at least 15 s).
    int feed_interval_ms = 0;
    // What the engine is made with: the real calls, unless a test replaces some.
    EngineSeams engine_seams;
    // The first run is a repair ("--repair" on the command line).
    bool repair_on_start = false;
    // The bandwidth limit in KiB per second from the command line ("--max-kbps=N"); -1 keeps the skin's.
    int max_kbps_override = -1;
    // The display DPI at creation instead of the monitor's (0: the monitor's); WM_DPICHANGED still applies.
    UINT dpi_override = 0;
    // Reads the high-contrast setting: true and the text and back colours when it is on.
    std::function<bool(uint32_t* text, uint32_t* back)> read_high_contrast;
};

}  // namespace qn
