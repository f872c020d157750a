// The main window: creation, the surface and how it reaches the screen, hit-testing, the mouse and keyboard,
// the button actions, the status poll and the message loop.
#include "ui/app.h"

#include <windowsx.h>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/values.h"
#include "base/window.h"

namespace qn {
namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && ToLowerWide(text.substr(0, prefix.size())) == prefix;
}

bool RegisterMainClass(HINSTANCE instance) {
    WindowClassOptions options;
    options.name = kMainWindowClass;
    options.procedure = App::WindowProc;
    options.style = CS_DBLCLKS;
    // Shared icons belong to the system; a missing icon resource leaves the default one.
    options.icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                              GetSystemMetrics(SM_CYICON), LR_SHARED));
    options.small_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                    LR_SHARED));
    return RegisterWindowClass(options);
}

// True when this process was started by a self-update: "--qn-updated" after the program name.
bool StartedBySelfUpdate() {
    std::vector<std::wstring> arguments;
    if (!SplitCommandLine(GetCommandLineW(), &arguments)) return false;
    for (size_t i = 1; i < arguments.size(); ++i)
        if (ToLowerWide(arguments[i]) == L"--qn-updated") return true;
    return false;
}

HFONT MakeFont(int height, int weight) {
    return CreateFontW(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Segoe UI");
}

}  // namespace

App::App(const Skin& skin_in, const std::wstring& game_dir_in, bool preview_in)
    : skin(skin_in), game_dir(game_dir_in), preview(preview_in) {
    message_box = [this](const std::wstring& text, const std::wstring& caption, UINT type) {
        return MessageBoxW(window, text.c_str(), caption.c_str(), type);
    };
    open_in_browser = [this](const std::wstring& url) { ShellOpenAddress(window, url); };
}

App::~App() {
    ShutdownWorkers();
    web_views.clear();
    web_view_controls.clear();
    shown_question.view.reset();
    if (window) {
        // Only when Create failed half-way or the loop never ran: the window goes without ending a loop
        // that another window of this thread may still need.
        closing = true;
        DestroyWindow(window);
        MSG quit;
        PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    }
    if (memory_dc && old_bitmap) SelectObject(memory_dc.get(), old_bitmap);
    memory_dc.reset();
    surface.reset();
    font_normal.reset();
    font_bold.reset();
}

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
    settings.started_after_update = StartedBySelfUpdate();
    return settings;
}

std::wstring App::WindowTitle() const {
    std::wstring title = skin.settings.title.empty() ? FileStem(ExePath()) : skin.settings.title;
    if (preview) title += L" - " + skin.locale.TextOr("QN_PREVIEW", L"Önizleme");
    return title;
}

bool App::Create() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (!RegisterMainClass(instance)) return false;
    if (!skin.background || skin.background_width <= 0 || skin.background_height <= 0) return false;
    const int width = skin.background_width;
    const int height = skin.background_height;
    layered = skin.background->has_transparency;

    RECT work = {};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    int x = work.left + (work.right - work.left - width) / 2;
    int y = work.top + (work.bottom - work.top - height) / 2;
    if (x < work.left) x = work.left;
    if (y < work.top) y = work.top;

    const DWORD ex_style = WS_EX_APPWINDOW | (layered ? WS_EX_LAYERED : 0);
    CreateWindowExW(ex_style, kMainWindowClass, WindowTitle().c_str(),
                    WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, x, y, width, height, nullptr,
                    nullptr, instance, this);
    if (!window) return false;

    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, like the renderer's buffer
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    {
        WindowDc screen(nullptr);
        void* bits = nullptr;
        surface.reset(CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (!surface || !bits) return false;
        memory_dc.reset(CreateCompatibleDC(screen.get()));
        if (!memory_dc) return false;
        surface_bits = static_cast<uint32_t*>(bits);
    }
    old_bitmap = static_cast<HBITMAP>(SelectObject(memory_dc.get(), surface.get()));

    control_states.assign(skin.controls.size(), ControlState());
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& control = skin.controls[i];
        if (control.kind == ControlKind::Button)
            control_states[i].enabled = ButtonEnabledAtOpen(control);
        if (control.kind == ControlKind::Image && control.id.rfind("FEED_DOT_", 0) == 0)
            control_states[i].visible = false;
    }

    font_normal.reset(MakeFont(-13, FW_NORMAL));
    font_bold.reset(MakeFont(-16, FW_SEMIBOLD));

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

    CreateWebViews();
    SetTimer(window, kTickTimerId, kStatusPollMs, nullptr);

    engine = std::make_unique<UpdateEngine>(EngineSettingsFromSkin(), window, engine_seams);
    StartRun(repair_on_start);

    if (!preview && !skin.feed_url.empty() && skin.settings.require_https && !IsHttpsUrl(skin.feed_url)) {
        // The panel keeps its no-data state: a feed is no reason to fail the window.
        Log(L"Duyuru akisi alinmiyor: https zorunlu, adres http: %ls", skin.feed_url.c_str());
    } else if (!preview && !skin.feed_url.empty()) {
        feed = std::make_unique<FeedFetcher>(skin.feed_url, skin.feed_refresh, window);
        if (feed_interval_ms > 0) feed->OverrideIntervalMs(feed_interval_ms);
        feed->Start();
    }
    return true;
}

void App::CreateWebViews() {
    RECT window_rect = {};
    if (layered) GetWindowRect(window, &window_rect);
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& control = skin.controls[i];
        if (control.kind != ControlKind::Frame || control.width <= 0 || control.height <= 0 || control.link.empty())
            continue;
        if (skin.settings.require_https && !IsHttpsUrl(control.link)) {
            // https only covers every address the patcher opens, the skin's own pages as well.
            Log(L"Gomulu sayfa acilmadi: https zorunlu, adres http: %ls", control.link.c_str());
            continue;
        }
        // Over a layered window the page is an owned top-level window, placed in screen coordinates.
        RECT rect = {control.x, control.y, control.x + control.width, control.y + control.height};
        OffsetRect(&rect, window_rect.left, window_rect.top);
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
    dirty = true;
}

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
    for (size_t i = 0; i < skin.controls.size() && i < control_states.size(); ++i) {
        if (skin.controls[i].kind != ControlKind::Text || skin.controls[i].id != id) continue;
        control_states[i].text_override = true;
        control_states[i].text = text;
    }
}

void App::Render() {
    if (!surface_bits) return;
    bool show_frame_placeholders = false;
    if (preview) {
        for (size_t i = 0; i < skin.controls.size(); ++i) {
            if (skin.controls[i].kind != ControlKind::Frame) continue;
            bool has_view = false;
            for (int index : web_view_controls) has_view = has_view || index == static_cast<int>(i);
            if (!has_view) show_frame_placeholders = true;
        }
    }
    RenderSkinFrame(surface_bits, skin, control_states, show_frame_placeholders, font_cache);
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
    SIZE size = {skin.background_width, skin.background_height};
    POINT source = {0, 0};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(window, nullptr, &destination, &size, memory_dc.get(), &source, 0, &blend, ULW_ALPHA);
}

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
    for (size_t i = 0; i < control_states.size(); ++i) control_states[i].pressed = static_cast<int>(i) == pressed_index;
    dirty = true;
    Tick();
}

void App::OnButton(int index) {
    if (index < 0 || index >= static_cast<int>(skin.controls.size()) || !control_states[index].enabled) return;
    const SkinControl& control = skin.controls[index];
    const std::string& id = control.id;
    if (id == "EXIT" || id == "QUIT" || id == "CLOSE") {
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
    Log(L"Baglanti aciliyor: %ls", address.c_str());
    // The shell puts the address into the browser's command line: a server's address must not add arguments.
    if (StartsWithNoCase(address, L"http://") || StartsWithNoCase(address, L"https://"))
        open_in_browser(UrlEscapeForShell(address));
}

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
            if (point.x < 0 || point.y < 0 || point.x >= skin.background_width || point.y >= skin.background_height)
                return HTNOWHERE;
            return HitTest(point.x, point.y) >= 0 ? HTCLIENT : HTCAPTION;
        }
        case WM_SETCURSOR:
            if (LOWORD(lparam) == HTCLIENT && hover_index >= 0 && control_states[hover_index].enabled) {
                SetCursor(LoadCursorW(nullptr, IDC_HAND));
                return TRUE;
            }
            break;
        case WM_MOUSEMOVE:
            if (!mouse_tracking) {
                TRACKMOUSEEVENT track = {sizeof(track), TME_LEAVE, window, 0};
                mouse_tracking = TrackMouseEvent(&track) != FALSE;
            }
            SetHover(HitTest(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            const int index = HitTest(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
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
            const int index = HitTest(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            const int was = pressed_index;
            pressed_index = -1;
            if (GetCapture() == window) ReleaseCapture();
            for (ControlState& state : control_states) state.pressed = false;
            SetHover(index);
            dirty = true;
            Tick();
            // A double click on START is one start: its second click is no new press there.
            const bool second_start_click = pressed_by_double_click && was >= 0 && skin.controls[was].id == "START";
            if (was >= 0 && index == was && !second_start_click) OnButton(index);
            return 0;
        }
        case WM_CAPTURECHANGED:
            if (pressed_index >= 0) {
                pressed_index = -1;
                for (ControlState& state : control_states) state.pressed = false;
                dirty = true;
            }
            return 0;
        case WM_MOUSELEAVE:
            mouse_tracking = false;
            if (pressed_index < 0) SetHover(-1);
            return 0;
        case WM_NCMOUSEMOVE:
            if (hover_index >= 0 && pressed_index < 0) SetHover(-1);
            break;
        case WM_KEYDOWN:
            if (wparam == VK_RETURN) {
                // Bit 30: the key was already down. A held Enter repeats; only its first press starts the game.
                if (lparam & (1 << 30)) return 0;
                for (size_t i = 0; i < skin.controls.size(); ++i) {
                    if (skin.controls[i].id == "START" && control_states[i].enabled) {
                        StartGame();
                        break;
                    }
                }
                return 0;
            }
            break;
        case WM_TIMER:
            if (wparam == kTickTimerId) Tick();
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            if (!layered) {
                PAINTSTRUCT paint;
                HDC dc = BeginPaint(window, &paint);
                BitBlt(dc, 0, 0, skin.background_width, skin.background_height, memory_dc.get(), 0, 0, SRCCOPY);
                EndPaint(window, &paint);
                return 0;
            }
            break;
        case WM_MOVE:
            if (layered) {
                RECT rect = {};
                GetWindowRect(window, &rect);
                for (size_t k = 0; k < web_views.size(); ++k) {
                    const SkinControl& control = skin.controls[web_view_controls[k]];
                    const RECT view = {rect.left + control.x, rect.top + control.y,
                                       rect.left + control.x + control.width, rect.top + control.y + control.height};
                    web_views[k]->Move(view);
                }
            }
            break;
        case WM_ACTIVATE:
            if (LOWORD(wparam) != WA_INACTIVE && shown_question.window) SetForegroundWindow(shown_question.window);
            break;
        case WM_CLOSE:
            closing = true;
            if (engine) engine->Cancel();
            DropQuestions();
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            KillTimer(window, kTickTimerId);
            for (auto& view : web_views) view->Destroy();
            if (shown_question.view) shown_question.view->Destroy();
            PostQuitMessage(0);
            return 0;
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
