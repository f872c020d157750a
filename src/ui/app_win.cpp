// The main window: creation, the surface and how it reaches the screen, hit-testing, the mouse and keyboard,
// the button actions, the status poll and the message loop.
#include "ui/app.h"

#include <windowsx.h>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/values.h"
#include "base/window.h"
#include "ui/accessible.h"

namespace qn {
namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && ToLowerWide(text.substr(0, prefix.size())) == prefix;
}

// CS_DBLCLKS makes Windows send WM_LBUTTONDBLCLK for a quick second click, which HandleMessage
// needs to tell a double click on START apart. The large icon comes from icon resource 1 at the
// system's icon size.
bool RegisterMainClass(HINSTANCE instance) {
    WindowClassOptions options;
    options.name = kMainWindowClass;
    options.procedure = App::WindowProc;
    options.style = CS_DBLCLKS;
    // Shared icons belong to the system; a missing icon resource leaves the default one.
    options.icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), LR_SHARED));
    // The small icon comes from the same resource, at the small-icon size of the title bar and
    // taskbar.
    options.small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                    LR_SHARED));
    // When this fails, Create returns false before any window exists.
    return RegisterWindowClass(options);
}

// True when this process was started by a self-update: "--qn-updated" after the program name.
bool StartedBySelfUpdate() {
    // Argument 0 is the program name and is skipped; the match ignores case, so "--QN-UPDATED"
    // also counts. If the command line cannot be split, the answer is false.
    std::vector<std::wstring> arguments;
    if (!SplitCommandLine(GetCommandLineW(), &arguments)) return false;
    for (size_t i = 1; i < arguments.size(); ++i)
        if (ToLowerWide(arguments[i]) == L"--qn-updated") return true;
    return false;
}

// The DPI functions of Windows 8.1 and 10; Windows 7 has only the system DPI of the screen.
UINT SystemDpi() {
    // Reads LOGPIXELSX of the whole screen; if no screen DC can be had or it reports nothing
    // positive, 96 (100 %) is used.
    WindowDc screen(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSX) : 0;
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// GetDpiForWindow is looked up once by name, so a system without it gets a null pointer and the
// system DPI instead; a null window or a zero answer falls back the same way.
UINT DpiOfWindow(HWND window) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    const UINT dpi = window && get_dpi_for_window ? get_dpi_for_window(window) : 0;
    return dpi > 0 ? dpi : SystemDpi();
}

// The lambda runs once, on the first call. Type 0 asks GetDpiForMonitor for the effective DPI;
// only the horizontal value is used, and any failure, null monitor or zero result gives the system
// DPI.
UINT DpiOfMonitor(HMONITOR monitor) {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get_dpi_for_monitor = [] {
        HMODULE shcore = LoadLibraryW(L"shcore.dll");  // kept for the process: the pointer must stay valid
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    UINT x = 0, y = 0;
    if (monitor && get_dpi_for_monitor && SUCCEEDED(get_dpi_for_monitor(monitor, 0, &x, &y)) && x > 0) return x;
    return SystemDpi();
}

// A top-down 32-bit DIB section of `width` x `height` selected into a new memory DC. On failure nothing is
// changed.
bool MakeSurface(int width, int height, MemoryDc* dc, GdiObject<HBITMAP>* surface, HBITMAP* old_bitmap,
                 uint32_t** bits_out) {
    // Both new GDI objects are made before any output is touched, so an early return leaves the
    // old DC, surface and bits pointer as they were.
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, like the renderer's buffer
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    WindowDc screen(nullptr);
    void* bits = nullptr;
    // A DIB section hands back a pointer to its pixels, which Render writes directly as 32-bit
    // values.
    GdiObject<HBITMAP> new_surface(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!new_surface || !bits) return false;
    MemoryDc new_dc(CreateCompatibleDC(screen.get()));
    if (!new_dc) return false;
    // The old DC gets its original bitmap back first, so the old surface is no longer selected
    // when it is replaced below.
    if (*dc && *old_bitmap) SelectObject(dc->get(), *old_bitmap);
    *old_bitmap = static_cast<HBITMAP>(SelectObject(new_dc.get(), new_surface.get()));
    *dc = std::move(new_dc);
    *surface = std::move(new_surface);
    *bits_out = static_cast<uint32_t*>(bits);
    return true;
}

// An opaque plain ARGB colour from a system COLORREF (0x00BBGGRR).
uint32_t ArgbOf(COLORREF colour) {
    // Swaps the byte order and adds full alpha: COLORREF 0x00332211 has R 0x11, G 0x22, B 0x33 and
    // becomes 0xFF112233.
    return 0xFF000000u | static_cast<uint32_t>(GetRValue(colour)) << 16 | static_cast<uint32_t>(GetGValue(colour)) << 8 |
           GetBValue(colour);
}

// A negative height asks GDI for that character height in pixels, not cell height; callers pass
// the scaled length negated so the text follows the display scale.
HFONT MakeFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

// The message box on screen gets the skin's button texts when it activates: its own ones speak the
// language of Windows, which need not be the skin's.
struct MessageBoxButtons {
    // Kept so the hook procedure can pass each event on with CallNextHookEx.
    HHOOK hook = nullptr;
    // The table of the box being opened; cleared after its first activation.
    const LocaleTable* locale = nullptr;
};
// A hook procedure gets no user data of its own, so its state lives here, one copy per thread,
// matching the thread-local hook.
thread_local MessageBoxButtons message_box_buttons;

// On HCBT_ACTIVATE, wparam is the window about to activate, which is the message box. Only buttons
// the box really has are renamed, and a key with empty text keeps the system's caption. Every
// event, renamed or not, goes on to the next hook.
LRESULT CALLBACK RenameMessageBoxButtons(int code, WPARAM wparam, LPARAM lparam) {
    // Read before any work, so the hook handle passed on is the one this call was installed under.
    const HHOOK hook = message_box_buttons.hook;
    if (code == HCBT_ACTIVATE && message_box_buttons.locale) {
        HWND box = reinterpret_cast<HWND>(wparam);
        static const struct {
            int id;
            const char* key;
        } kButtons[] = {{IDOK, "QN_BTN_OK"},       {IDCANCEL, "QN_BTN_CANCEL"}, {IDYES, "QN_BTN_YES"},
                        {IDNO, "QN_BTN_NO"},       {IDRETRY, "QN_BTN_RETRY"}};
        for (const auto& button : kButtons) {
            const std::wstring text = message_box_buttons.locale->Text(button.key);
            if (!text.empty() && GetDlgItem(box, button.id)) SetDlgItemTextW(box, button.id, text.c_str());
        }
        message_box_buttons.locale = nullptr;  // once: a box opened from inside this one keeps its own
    }
    return CallNextHookEx(hook, code, wparam, lparam);
}

}  // namespace

// Saves the outer state first: a box opened while another box's loop runs installs its own hook
// and, when it returns, restores the outer box's hook and table. If the hook cannot be installed,
// the box still opens with the system's button texts; the answer is the ID of the button pressed.
int LocalizedMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type,
                        const LocaleTable& locale) {
    const MessageBoxButtons outer = message_box_buttons;
    message_box_buttons.locale = &locale;
    message_box_buttons.hook = SetWindowsHookExW(WH_CBT, RenameMessageBoxButtons, nullptr, GetCurrentThreadId());
    const int answer = MessageBoxW(owner, text.c_str(), caption.c_str(), type);
    if (message_box_buttons.hook) UnhookWindowsHookEx(message_box_buttons.hook);
    message_box_buttons = outer;
    return answer;
}

// The default seams capture `this` and read `window` when called, not when made, so a box shown
// before Create has no owner; tests replace these before Create.
App::App(const Skin& skin_in, const std::wstring& game_dir_in, bool preview_in)
    : skin(skin_in), game_dir(game_dir_in), preview(preview_in) {
    message_box = [this](const std::wstring& text, const std::wstring& caption, UINT type) {
        return LocalizedMessageBox(window, text, caption, type, skin.locale);
    };
    open_in_browser = [this](const std::wstring& url) { ShellOpenAddress(window, url); };
    // False when the setting cannot be read or high contrast is off; the colours are written only
    // when it is on.
    read_high_contrast = [](uint32_t* text, uint32_t* back) {
        HIGHCONTRASTW contrast = {};
        contrast.cbSize = sizeof(contrast);
        if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) ||
            !(contrast.dwFlags & HCF_HIGHCONTRASTON))
            return false;
        *text = ArgbOf(GetSysColor(COLOR_WINDOWTEXT));
        *back = ArgbOf(GetSysColor(COLOR_WINDOW));
        return true;
    };
}

// Workers stop first so no thread is left using the App while the rest goes; the accessibility
// object is cut off and the web views destroyed before the window and the surface.
App::~App() {
    ShutdownWorkers();
    ReleaseAccessible();
    web_views.clear();
    web_view_controls.clear();
    shown_question.view.reset();
    if (window) {
        // Only when Create failed half-way or the loop never ran: the window goes without ending a loop
        // that another window of this thread may still need.
        closing = true;
        // DestroyWindow runs WM_DESTROY, which posts a quit message; it is removed at once so a
        // message loop of another window on this thread keeps running.
        DestroyWindow(window);
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    // The system's bitmap goes back into the DC before the DC is deleted, so the surface is not
    // selected anywhere when it is freed.
    if (memory_dc && old_bitmap) SelectObject(memory_dc.get(), old_bitmap);
    memory_dc.reset();
    surface.reset();
    font_normal.reset();
    font_bold.reset();
}

// Each pointer is reset after its worker stops, which is why a second call finds nothing to do.
void App::ShutdownWorkers() {
    if (engine) {
        engine->Shutdown();
        engine.reset();
    }
    if (feed) {
        feed->Stop();
        feed.reset();
    }
}

EngineSettings App::EngineSettingsFromSkin() const {
    EngineSettings settings;
    settings.game_dir = game_dir;
    settings.remote_config_path = skin.remote_config_path;
    settings.local_config_path = skin.local_config_path;
    settings.connections = skin.settings.connections;
    settings.segment_mb = skin.settings.segment_mb;
    // A command-line value of 0 or more wins over the skin's; "--max-kbps=500" gives 500 * 1024 =
    // 512000 bytes per second.
    const int max_kbps = max_kbps_override >= 0 ? max_kbps_override : skin.settings.max_kbps;
    settings.max_bytes_per_second = static_cast<uint64_t>(max_kbps) * 1024;
    settings.locale = skin.locale;
    settings.preview = preview;
    settings.update_keys = skin.settings.update_keys;
    settings.require_https = skin.settings.require_https;
    settings.update_report = skin.settings.update_report;
    settings.update_threshold = skin.settings.update_threshold;
    settings.channel = skin.settings.channel;
    settings.min_serial = skin.settings.min_serial;
    // Read from the command line on every call, not stored.
    settings.started_after_update = StartedBySelfUpdate();
    return settings;
}

// With the title "Game" in preview mode the result is "Game - " followed by the locale's
// QN_PREVIEW text, or the built-in text when the locale has none.
std::wstring App::WindowTitle() const {
    std::wstring title = skin.settings.title.empty() ? FileStem(ExePath()) : skin.settings.title;
    if (preview) title += L" - " + skin.locale.TextOr("QN_PREVIEW", L"Önizleme");
    return title;
}

// The window gets `this` as its creation parameter; WindowProc stores it at WM_NCCREATE and sets
// `window`, so the check below tells whether creation worked even though the returned handle is
// not kept. Any early false after that leaves the window for the destructor to destroy.
bool App::Create() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!RegisterMainClass(instance)) return false;
    // The frame size comes from the background, so without one, or with a zero size, nothing is
    // created.
    if (!skin.background || skin.background_width <= 0 || skin.background_height <= 0) return false;
    // A background with transparency needs per-pixel alpha, which only a layered window can show.
    layered = skin.background->has_transparency;

    // The window opens on the primary monitor's work area, at that monitor's scale.
    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // The first DPI is the one of the monitor holding the work area's top-left corner; the primary
    // monitor is the fallback.
    dpi = dpi_override ? dpi_override : DpiOfMonitor(MonitorFromPoint(POINT{work.left, work.top}, MONITOR_DEFAULTTOPRIMARY));
    scale = ScaleForDpi(dpi);
    scaled_pictures.SetScale(scale);
    FrameOptions frame;
    frame.pictures = &scaled_pictures;
    frame_width = FrameWidth(skin, frame);
    frame_height = FrameHeight(skin, frame);
    const int width = frame_width;
    const int height = frame_height;
    // Centres in the work area: a 1920-pixel-wide area starting at 0 and an 800-pixel frame give x
    // = 560. A frame larger than the area is pinned to its top-left corner.
    int x = work.left + (work.right - work.left - width) / 2;
    int y = work.top + (work.bottom - work.top - height) / 2;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;

    const DWORD ex_style = WS_EX_APPWINDOW | (layered ? WS_EX_LAYERED : 0);
    // WS_POPUP gives no system frame or caption, as the skin draws everything; WS_CLIPCHILDREN
    // keeps child web views from being overdrawn by the frame.
    CreateWindowExW(ex_style, kMainWindowClass, WindowTitle().c_str(),
                    WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr,
                    nullptr, instance, this);
    if (!window) return false;

    if (!MakeSurface(width, height, &memory_dc, &surface, &old_bitmap, &surface_bits)) return false;

    // One state per skin control, so an index into skin.controls also indexes control_states;
    // images whose id starts with FEED_DOT_ start hidden.
    control_states.assign(skin.controls.size(), ControlState());
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& control = skin.controls[i];
        if (control.kind == ControlKind::Button)
            control_states[i].enabled = ButtonEnabledAtOpen(control);
        if (control.kind == ControlKind::Image && control.id.rfind("FEED_DOT_", 0) == 0)
            control_states[i].visible = false;
    }

    font_normal.reset(MakeFont(-Px(13), FW_NORMAL));
    font_bold.reset(MakeFont(-Px(16), FW_SEMIBOLD));
    // Read before the first Render so the very first frame already uses high-contrast colours.
    RefreshContrast();

    // The first frame is drawn before the window is shown: a layered window shows only what
    // UpdateLayeredWindow gave it, so Present must run before SW_SHOW; a normal window paints from
    // the surface in WM_PAINT.
    Render();
    dirty = false;
    if (layered) {
        Present();
        ShowWindow(window, SW_SHOW);
    } else {
        ShowWindow(window, SW_SHOW);
        UpdateWindow(window);
    }
    SetForegroundWindow(window);
    // Windows may have put the window on a monitor of another scale than the one guessed above.
    if (!dpi_override && DpiOfWindow(window) != dpi) ApplyDpi(DpiOfWindow(window));

    // Made after the DPI correction so their rectangles use the final scale; the timer and the
    // engine follow, so the first status poll has an engine to ask.
    CreateWebViews();
    SetTimer(window, kTickTimerId, kStatusPollMs, nullptr);

    // The engine gets the window handle and is started at once, as a repair when "--repair" was
    // given.
    engine = std::make_unique<UpdateEngine>(EngineSettingsFromSkin(), window, engine_seams);
    StartRun(repair_on_start);

    // No feed in preview mode or without an address; with require_https, an address that is not
    // https is logged and skipped.
    if (!preview && !skin.feed_url.empty() && skin.settings.require_https && !IsHttpsUrl(skin.feed_url)) {
        // The panel keeps its no-data state: a feed is no reason to fail the window.
        Log(L"Duyuru akisi alinmiyor: https zorunlu, adres http: %ls", skin.feed_url.c_str());
    } else if (!preview && !skin.feed_url.empty()) {
        feed = std::make_unique<FeedFetcher>(skin.feed_url, skin.feed_refresh, window);
        // Only a positive test interval replaces the skin's.
        if (feed_interval_ms > 0) feed->OverrideIntervalMs(feed_interval_ms);
        feed->Start();
    }
    return true;
}

// ControlRect gives client pixels at the current scale. Over a layered window they are shifted by
// the window's screen origin: a control at (20, 30) in a window at (100, 200) gives a page at
// (120, 230).
RECT App::WebViewRect(int index) const {
    const SkinControl& control = skin.controls[index];
    FrameOptions frame;
    frame.pictures = const_cast<ScaledPictures*>(&scaled_pictures);
    const FrameRect r = ControlRect(control, frame);
    RECT rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    // Over a layered window the page is an owned top-level window, placed in screen coordinates.
    if (layered && window) {
        RECT window_rect = {};
        GetWindowRect(window, &window_rect);
        OffsetRect(&rect, window_rect.left, window_rect.top);
    }
    return rect;
}

// Frame controls with no size or no link get no view. web_views and web_view_controls are appended
// together, so entry k of one belongs to entry k of the other; a view that fails to create is
// destroyed and kept in neither.
void App::CreateWebViews() {
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& control = skin.controls[i];
        if (control.kind != ControlKind::Frame || control.width <= 0 || control.height <= 0 || control.link.empty())
            continue;
        if (skin.settings.require_https && !IsHttpsUrl(control.link)) {
            // https only covers every address the patcher opens, the skin's own pages as well.
            Log(L"Gomulu sayfa acilmadi: https zorunlu, adres http: %ls", control.link.c_str());
            continue;
        }
        const RECT rect = WebViewRect(static_cast<int>(i));
        auto view = std::make_unique<WebView>(browser_factory);
        if (view->Create(window, layered, rect)) {
            view->Navigate(control.link);
            web_views.push_back(std::move(view));
            web_view_controls.push_back(static_cast<int>(i));
        } else {
            view->Destroy();
            Log(L"Gomulu sayfa olusturulamadi.");
        }
    }
    // In preview mode a frame without a live view draws a placeholder, so the frame must be
    // redrawn now that the views are known.
    dirty = true;
}

UINT App::CurrentDpi() const { return dpi_override ? dpi_override : DpiOfWindow(window); }

// The new surface is built with a temporary picture set at the new scale; only after it exists are
// dpi, scale, the pictures and the frame size changed, so a failure leaves every member at the old
// scale together.
bool App::ApplyDpi(UINT new_dpi) {
    const double new_scale = ScaleForDpi(new_dpi);
    ScaledPictures pictures(new_scale);
    FrameOptions frame;
    frame.pictures = &pictures;
    const int width = FrameWidth(skin, frame);
    const int height = FrameHeight(skin, frame);
    if (!MakeSurface(width, height, &memory_dc, &surface, &old_bitmap, &surface_bits)) return false;
    dpi = new_dpi;
    scale = new_scale;
    scaled_pictures.SetScale(new_scale);
    frame_width = width;
    frame_height = height;
    font_normal.reset(MakeFont(-Px(13), FW_NORMAL));
    font_bold.reset(MakeFont(-Px(16), FW_SEMIBOLD));
    if (window) {
        // Resizes without moving; the caller decides any move, as WM_DPICHANGED does with the
        // suggested rectangle.
        SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        for (size_t k = 0; k < web_views.size(); ++k) web_views[k]->Move(WebViewRect(web_view_controls[k]));
    }
    dirty = true;
    return true;
}

FrameRect App::ControlFrameRect(int index) const {
    FrameOptions frame;
    frame.pictures = const_cast<ScaledPictures*>(&scaled_pictures);
    return ControlRect(skin.controls[index], frame);
}

// Reports a change only when the on/off state moved, or it stayed on with new colours. When it
// turns off, the last colours stay stored but are not used while high_contrast is false; with no
// seam set, high contrast counts as off.
bool App::RefreshContrast() {
    uint32_t text = 0xFFFFFFFFu, back = 0xFF000000u;
    const bool on = read_high_contrast && read_high_contrast(&text, &back);
    if (on == high_contrast && (!on || (text == contrast_text && back == contrast_back))) return false;
    high_contrast = on;
    if (on) {
        contrast_text = text;
        contrast_back = back;
    }
    return true;
}

// Any index outside the controls becomes -1, and an unchanged focus returns early, so screen
// readers get one focus event per real move; -1 reports the client area itself.
void App::SetFocusIndex(int index) {
    if (index < -1 || index >= static_cast<int>(control_states.size())) index = -1;
    if (index == focus_index) return;
    if (focus_index >= 0) control_states[focus_index].focused = false;
    focus_index = index;
    if (index >= 0) control_states[index].focused = true;
    dirty = true;
    NotifyAccessible(EVENT_OBJECT_FOCUS, index);
}

bool App::OnKey(WPARAM key, LPARAM flags) {
    // Bit 30: the key was already down. A held key repeats; only its first press acts.
    const bool repeat = (flags & (1 << 30)) != 0;
    if (key == VK_TAB) {
        // GetKeyState's high bit is set while the key is down, which makes the value negative.
        const bool backwards = GetKeyState(VK_SHIFT) < 0;
        SetFocusIndex(NextFocus(skin, control_states, focus_index, backwards));
        // Draws the focus ring now instead of waiting for the next timer tick.
        Tick();
        return true;
    }
    // Tab acts on every repeat so a held Tab keeps stepping; Enter and Space act once and still
    // report their repeats as taken, so DefWindowProc never sees them.
    if (key != VK_RETURN && key != VK_SPACE) return false;
    if (repeat) return true;
    if (focus_index >= 0 && Focusable(skin.controls[focus_index], control_states[focus_index])) {
        OnButton(focus_index);
        return true;
    }
    if (key == VK_RETURN) {
        // Without a focused button Enter is the shortcut for START.
        for (size_t i = 0; i < skin.controls.size(); ++i) {
            // Only the first START control that is enabled acts; with none enabled, Enter does
            // nothing but is still taken.
            if (skin.controls[i].id == "START" && control_states[i].enabled) {
                StartGame();
                break;
            }
        }
    }
    return true;
}

// Client pixels are divided back to skin pixels with truncation: at scale 1.5, client point (150,
// 90) tests skin point (100, 60).
int App::HitTestClient(int x, int y) const {
    if (x < 0 || y < 0 || x >= frame_width || y >= frame_height) return -1;
    // Back to the skin's own pixels; the button pictures were scaled from there.
    return HitTest(static_cast<int>(x / scale), static_cast<int>(y / scale));
}

// The status is read on every 30 ms tick but applied only when its revision moved. dirty is
// cleared before Render, so a change marked during the render is drawn on the next tick instead of
// being lost.
void App::Tick() {
    if (engine) {
        const EngineStatus current = engine->GetStatus();
        if (current.revision != last_revision) {
            last_revision = current.revision;
            ApplyStatus(current);
        }
    }
    if (dirty) {
        dirty = false;
        Render();
        Present();
    }
}

void App::SetControlText(const std::string& id, const std::wstring& text) {
    // Every matching Text control changes, not just the first; the bound on both vectors keeps a
    // call before Create from indexing missing states.
    for (size_t i = 0; i < skin.controls.size() && i < control_states.size(); ++i) {
        if (skin.controls[i].kind != ControlKind::Text || skin.controls[i].id != id) continue;
        control_states[i].text_override = true;
        control_states[i].text = text;
    }
}

void App::Render() {
    if (!surface_bits) return;
    // Placeholders are drawn only in preview, and only when at least one frame control has no web
    // view.
    bool show_frame_placeholders = false;
    if (preview) {
        for (size_t i = 0; i < skin.controls.size(); ++i) {
            if (skin.controls[i].kind != ControlKind::Frame) continue;
            bool has_view = false;
            for (int index : web_view_controls) has_view = has_view || index == static_cast<int>(i);
            if (!has_view) show_frame_placeholders = true;
        }
    }
    FrameOptions options;
    options.show_frame_placeholders = show_frame_placeholders;
    options.pictures = &scaled_pictures;
    options.high_contrast = high_contrast;
    options.contrast_text = contrast_text;
    options.contrast_back = contrast_back;
    RenderSkinFrame(surface_bits, skin, control_states, options, font_cache);
    // The pixels were written behind GDI's back; it must see them before it copies the surface.
    GdiFlush();
}

void App::Present() {
    if (!window) return;
    if (!layered) {
        InvalidateRect(window, nullptr, FALSE);
        return;
    }
    RECT rect = {};
    GetWindowRect(window, &rect);
    POINT destination = {rect.left, rect.top};
    SIZE size = {frame_width, frame_height};
    POINT source = {0, 0};
    // With AC_SRC_ALPHA and a constant alpha of 255, UpdateLayeredWindow takes each pixel's own
    // alpha, reading the surface as premultiplied colour.
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window, nullptr, &destination, &size, memory_dc.get(), &source, 0, &blend, ULW_ALPHA);
}

// Runs from the last control to the first, so where buttons overlap the one drawn last, on top,
// wins. Hidden buttons are skipped, disabled ones still hit; before Create, when no states exist,
// every button counts as visible.
int App::HitTest(int x, int y) const {
    for (size_t i = skin.controls.size(); i-- > 0;) {
        const SkinControl& control = skin.controls[i];
        if (control.kind != ControlKind::Button) continue;
        if (i < control_states.size() && !control_states[i].visible) continue;
        if (control.HitTest(x, y)) return static_cast<int>(i);
    }
    return -1;
}

void App::SetHover(int index) {
    if (index == hover_index) return;
    if (hover_index >= 0) control_states[hover_index].hover = false;
    hover_index = index;
    if (index >= 0) control_states[index].hover = true;
    // The pressed picture follows pressed_index, not the pointer, so a held button stays drawn
    // pressed while the pointer is off it.
    for (size_t i = 0; i < control_states.size(); ++i) control_states[i].pressed = static_cast<int>(i) == pressed_index;
    dirty = true;
    Tick();
}

// Out-of-range and disabled buttons do nothing. The built-in ids are checked first, then a link
// from link_map, then the control's program, then OPTION's default program, then the skin's own
// link; so an EXIT or START button never runs its exec_path.
void App::OnButton(int index) {
    if (index < 0 || index >= static_cast<int>(skin.controls.size()) || !control_states[index].enabled) return;
    const SkinControl& control = skin.controls[index];
    const std::string& id = control.id;
    if (id == "EXIT" || id == "QUIT" || id == "CLOSE") {
        // Posted, so the window closes after the current message handler has returned.
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
    }
    if (id == "MINIMIZE") {
        ShowWindow(window, SW_MINIMIZE);
        return;
    }
    if (id == "START") {
        StartGame();
        return;
    }
    if (id == "PAUSE") {
        // The status says what the engine last showed; a press asks for the other state.
        if (engine && !closing) engine->SetPaused(!status.paused);
        return;
    }
    if (id == "REPAIR") {
        // Enabled only while no run is going; the engine ignores a start during one anyway.
        if (engine && !closing) StartRun(true);
        return;
    }
    const auto link = link_map.find(id);
    if (link != link_map.end() && !link->second.empty()) {
        OpenUrl(link->second);
        return;
    }
    if (!control.exec_path.empty()) {
        RunButtonProgram(control.exec_path);
        return;
    }
    if (id == "OPTION") {
        RunButtonProgram(L"config.exe");
        return;
    }
    if (!control.link.empty()) OpenUrl(control.link);
}

void App::StartRun(bool repair) {
    // Stored so a retry can start the same kind of run. The engine must already exist, which
    // Create guarantees before its first call.
    repairing = repair;
    if (repair) {
        Log(L"Onarim istendi.");
        engine->Repair();
    } else {
        engine->Start();
    }
}

void App::OpenUrl(const std::wstring& url) {
    const std::wstring address = TrimWide(url);
    // https only covers the pages the player opens from the window too: a button's or a feed item's link.
    if (skin.settings.require_https && !IsHttpsUrl(address)) {
        Log(L"Baglanti acilmadi: https zorunlu, adres http: %ls", address.c_str());
        return;
    }
    Log(L"Baglanti aciliyor: %ls", address.c_str());
    // The shell puts the address into the browser's command line: a server's address must not add arguments.
    if (StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://"))
        open_in_browser(UrlEscapeForShell(address));
}

// The App pointer arrives with WM_NCCREATE and lives in GWLP_USERDATA; messages before it go to
// DefWindowProc. At WM_NCDESTROY the link is cut and `window` becomes null, which tells the
// destructor the window is already gone.
LRESULT CALLBACK App::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* app = static_cast<App*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
        app->window = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(app));
    }
    auto* app = reinterpret_cast<App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!app) return DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        app->window = nullptr;
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return app->HandleMessage(message, wparam, lparam);
}

LRESULT App::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCHITTEST: {
            POINT point = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            ScreenToClient(window, &point);
            if (point.x < 0 || point.y < 0 || point.x >= frame_width || point.y >= frame_height) return HTNOWHERE;
            // Only buttons are client area; every other pixel of the frame reports caption, so the
            // window can be dragged from any spot that is not a button.
            return HitTestClient(point.x, point.y) >= 0 ? HTCLIENT : HTCAPTION;
        }
        case WM_SETCURSOR:
            // The hand shows only over an enabled button; otherwise the default cursor handling
            // runs.
            if (LOWORD(lparam) == HTCLIENT && hover_index >= 0 && control_states[hover_index].enabled) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE:
            // Tracking is asked for once per entry and re-armed after each WM_MOUSELEAVE; without
            // it no leave message arrives and the last hover would stay lit.
            if (!mouse_tracking) {
                TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, window, 0};
                mouse_tracking = TrackMouseEvent(&track) != FALSE;
            }
            SetHover(HitTestClient(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const int index = HitTestClient(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            // Only an enabled button takes a press; capture keeps the button-up coming here even
            // when it happens outside the window.
            if (index >= 0 && control_states[index].enabled) {
                pressed_index = index;
                pressed_by_double_click = message == WM_LBUTTONDBLCLK;
                SetCapture(window);
                control_states[index].pressed = true;
                dirty = true;
                Tick();
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            const int index = HitTestClient(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            // pressed_index is cleared before ReleaseCapture, so the WM_CAPTURECHANGED this causes
            // finds no press to cancel.
            const int was = pressed_index;
            pressed_index = -1;
            if (GetCapture() == window) ReleaseCapture();
            for (ControlState& state : control_states) state.pressed = false;
            SetHover(index);
            dirty = true;
            Tick();
            // A double click on START is one start: its second click is no new press there.
            const bool second_start_click = pressed_by_double_click && was >= 0 && skin.controls[was].id == "START";
            // A press acts only when released over the button it started on. Double click on
            // START: first down and up start the game; the second down arrives as
            // WM_LBUTTONDBLCLK, and its up is skipped.
            if (was >= 0 && index == was && !second_start_click) OnButton(index);
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Capture taken away by another window ends the press without acting on it.
            if (pressed_index >= 0) {
                pressed_index = -1;
                for (ControlState& state : control_states) state.pressed = false;
                dirty = true;
            }
            return 0;
        case WM_MOUSELEAVE:
            mouse_tracking = false;
            // While a press holds capture the hover stays on the pressed button.
            if (pressed_index < 0) SetHover(-1);
            return 0;
        case WM_NCMOUSEMOVE:
            // Moves over the caption part of the frame arrive as non-client messages, not
            // WM_MOUSEMOVE, so the hover is cleared here; the message then goes on to
            // DefWindowProc.
            if (hover_index >= 0 && pressed_index < 0) SetHover(-1);
            break;
        case WM_KEYDOWN:
            if (OnKey(wparam, lparam)) return 0;
            break;
        case WM_GETOBJECT:
            return AnswerGetObject(wparam, lparam);
        case WM_SETTINGCHANGE:
        case WM_SYSCOLORCHANGE:
        case WM_THEMECHANGED:
            // Only a real change of high contrast or its colours redraws; the message still
            // reaches DefWindowProc.
            if (RefreshContrast()) {
                dirty = true;
                Tick();
            }
            break;
        case WM_QN_PRESS: {
            const int index = static_cast<int>(wparam);
            // Checked again when the posted message arrives, since the control may have been
            // disabled after the screen reader pressed it.
            if (index >= 0 && index < static_cast<int>(control_states.size()) && control_states[index].enabled)
                OnButton(index);
            return 0;
        }
        case WM_TIMER:
            if (wparam == kTickTimerId) Tick();
            return 0;
        case WM_ERASEBKGND:
            // Claims the erase is done: WM_PAINT copies the whole frame, so erasing first would
            // only flicker.
            return 1;
        case WM_PAINT:
            if (!layered) {
                PAINTSTRUCT paint;
                HDC dc = BeginPaint(window, &paint);
                BitBlt(dc, 0, 0, frame_width, frame_height, memory_dc.get(), 0, 0, SRCCOPY);
                EndPaint(window, &paint);
                return 0;
            }
            break;
        case WM_MOVE:
            // Over a layered window the pages are separate top-level windows and must be moved by
            // hand; child pages move with their parent.
            if (layered)
                for (size_t k = 0; k < web_views.size(); ++k) web_views[k]->Move(WebViewRect(web_view_controls[k]));
            break;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: redraw at its scale where Windows suggests.
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            // LOWORD(wparam) is the new horizontal DPI. If the new surface cannot be made, the
            // window keeps its size and place and is redrawn at the old scale.
            if (ApplyDpi(LOWORD(wparam)) && suggested)
                SetWindowPos(window, nullptr, suggested->left, suggested->top, frame_width, frame_height,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            Render();
            Present();
            return 0;
        }
        case WM_ACTIVATE:
            // Activating the main window while a dialog is up brings the dialog forward instead.
            if (LOWORD(wparam) != WA_INACTIVE && shown_question.window) SetForegroundWindow(shown_question.window);
            break;
        case WM_CLOSE:
            // closing is set first so PAUSE and REPAIR presses stop acting; the engine is
            // cancelled and the questions dropped while the window still exists. Workers are shut
            // down later, in the destructor.
            closing = true;
            if (engine) engine->Cancel();
            DropQuestions();
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            // The timer goes first so no Tick runs on a window being torn down; the views are
            // destroyed while their parent still exists, and the quit message ends Run.
            KillTimer(window, kTickTimerId);
            ReleaseAccessible();
            for (auto& view : web_views) view->Destroy();
            if (shown_question.view) shown_question.view->Destroy();
            PostQuitMessage(0);
            return 0;
        // Each of these becomes a question through Ask, so they queue behind one on screen instead
        // of opening inside its loop.
        case WM_QN_NOTICE:
            Ask(UserQuestion::Notice);
            return 0;
        case WM_QN_DONE:
            OnUpdateDone(wparam != 0);
            return 0;
        case WM_QN_ASK_ELEVATION:
            Ask(UserQuestion::Elevation);
            return 0;
        case WM_QN_EXIT:
            // Unlike WM_CLOSE, this ends the window without cancelling the engine or dropping the
            // questions first.
            closing = true;
            DestroyWindow(window);
            return 0;
        case WM_QN_INUSE:
            Ask(UserQuestion::InUse);
            return 0;
        case WM_QN_DISK_SPACE:
            Ask(UserQuestion::DiskSpace);
            return 0;
        case WM_QN_INUSE_CLEARED:
            CloseInUseDialog();
            return 0;
        case WM_QN_FEED:
            RefreshFeedPanel();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Each message is offered first to the web views, then to the dialog on screen, and only then
// translated and dispatched. A GetMessage error ends the loop like the quit message, and both
// return 0.
int App::Run() {
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        bool handled = false;
        for (auto& view : web_views) {
            if (view->PreTranslate(message)) {
                handled = true;
                break;
            }
        }
        if (handled) continue;
        if (RouteQuestionKeys(&message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

}  // namespace qn
