// The questions to the user: the notice page, the files-in-use dialog, the elevation question and the
// retry question, asked one at a time. A question that arrives while another is on screen waits for it, so
// none ever opens inside another's message loop. The dialog windows are modal to the main window through
// one owner (OpenQuestionWindow, CloseQuestionWindow); the engine thread that asked waits on its event until
// one of the answers below reaches it.
#include "ui/app.h"

#include <algorithm>

#include "base/log.h"
#include "base/text.h"
#include "base/window.h"

namespace qn {
namespace {

constexpr wchar_t kNoticeClass[] = L"QuenlorNotice";
constexpr wchar_t kInUseClass[] = L"QuenlorInUse";

constexpr int kNoticeAcceptId = 101;
constexpr int kNoticeRefuseId = 102;
constexpr int kInUseCloseId = 103;
constexpr int kInUseRetryId = 104;
constexpr int kInUseCancelId = 105;

constexpr int kButtonStripHeight = 52;
constexpr int kInUseClientWidth = 560;
constexpr int kInUseTextLeft = 62;
constexpr int kInUseTextWidth = 482;
constexpr int kIconPosition = 16;
constexpr int kIconSize = 32;
constexpr size_t kListedFiles = 4;
constexpr size_t kListedPrograms = 5;

constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kDialogExStyle = WS_EX_DLGMODALFRAME;
// Static texts wrap like an edit control and show '&' as it is: file and program names are not mnemonics.
constexpr UINT kMeasureFormat = DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
constexpr DWORD kStaticStyle = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_EDITCONTROL | SS_NOPREFIX;

App* AppOf(HWND dialog) { return reinterpret_cast<App*>(GetWindowLongPtrW(dialog, GWLP_USERDATA)); }

// Keeps the App pointer that CreateWindowEx carried; false for messages before it.
bool TakeAppAtCreation(HWND dialog, UINT message, LPARAM lparam) {
    if (message != WM_NCCREATE) return false;
    SetWindowLongPtrW(dialog, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams));
    return true;
}

LRESULT CALLBACK NoticeWindowProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    TakeAppAtCreation(dialog, message, lparam);
    App* app = AppOf(dialog);
    if (app && app->QuestionWindow(UserQuestion::Notice) == dialog) {
        if (message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED) {
            if (LOWORD(wparam) == kNoticeAcceptId) {
                app->CloseNoticeDialog(true);
                return 0;
            }
            if (LOWORD(wparam) == kNoticeRefuseId) {
                app->CloseNoticeDialog(false);
                return 0;
            }
        } else if (message == WM_CLOSE) {
            app->CloseNoticeDialog(false);
            return 0;
        }
    }
    return DefWindowProcW(dialog, message, wparam, lparam);
}

// The answer of a command id of the in-use dialog; false for ids that are no answer.
bool InUseAnswerOf(int id, InUseAnswer* answer) {
    switch (id) {
        case kInUseCloseId:
            *answer = InUseAnswer::Close;
            return true;
        case kInUseRetryId:
        case IDOK:  // Enter
            *answer = InUseAnswer::Retry;
            return true;
        case kInUseCancelId:
        case IDCANCEL:  // Escape
            *answer = InUseAnswer::Stop;
            return true;
        default:
            return false;
    }
}

LRESULT CALLBACK InUseWindowProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    TakeAppAtCreation(dialog, message, lparam);
    App* app = AppOf(dialog);
    const bool open = app && app->QuestionWindow(UserQuestion::InUse) == dialog;
    switch (message) {
        case WM_COMMAND:
            if (open && HIWORD(wparam) == BN_CLICKED) {
                InUseAnswer answer = InUseAnswer::Stop;
                if (InUseAnswerOf(LOWORD(wparam), &answer)) app->AnswerInUseDialog(answer);
            }
            return 0;
        case WM_CLOSE:
            if (open) app->AnswerInUseDialog(InUseAnswer::Stop);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(dialog, &paint);
            RECT client = {};
            GetClientRect(dialog, &client);
            RECT strip = client;
            const auto px = [app](int length) { return app ? app->Px(length) : length; };
            strip.top = client.bottom - px(kButtonStripHeight);
            FillRect(dc, &strip, GetSysColorBrush(COLOR_BTNFACE));
            DrawIconEx(dc, px(kIconPosition), px(kIconPosition), LoadIconW(nullptr, IDI_WARNING), px(kIconSize),
                       px(kIconSize), 0,
                       nullptr, DI_NORMAL);
            EndPaint(dialog, &paint);
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(wparam);
            SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
            SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<LRESULT>(GetStockObject(WHITE_BRUSH));
        }
        default:
            break;
    }
    return DefWindowProcW(dialog, message, wparam, lparam);
}

bool RegisterDialogClass(const wchar_t* name, WNDPROC procedure, HBRUSH background) {
    WindowClassOptions options;
    options.name = name;
    options.procedure = procedure;
    options.background = background;
    return RegisterWindowClass(options);
}

// The outer size of a dialog whose client area is `width` by `height`.
SIZE DialogSize(int width, int height) {
    RECT rect = {0, 0, width, height};
    AdjustWindowRectEx(&rect, kDialogStyle, FALSE, kDialogExStyle);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

POINT CentredOn(HWND window, SIZE size) {
    RECT rect = {};
    GetWindowRect(window, &rect);
    return {rect.left + (rect.right - rect.left - size.cx) / 2, rect.top + (rect.bottom - rect.top - size.cy) / 2};
}

HWND MakeChild(HWND parent, const wchar_t* window_class, const std::wstring& text, DWORD style, int x, int y,
               int width, int height, int id, HFONT font) {
    HWND child = CreateWindowExW(0, window_class, text.c_str(), style, x, y, width, height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                                 nullptr);
    if (child) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return child;
}

// Height of `text` wrapped at `width`, the in-use dialog's text width at the window's scale.
int MeasureWrapped(const std::wstring& text, HFONT font, int width) {
    WindowDc screen(nullptr);
    SelectGuard select(screen.get(), font);
    RECT rect = {0, 0, width, 0};
    DrawTextW(screen.get(), text.c_str(), static_cast<int>(text.size()), &rect, kMeasureFormat);
    return rect.bottom - rect.top;
}

// Where a dialog of `size` goes: centred on the main window, but inside the work area of the monitor that
// window is on, its top-left corner first (a long report must not push the buttons off the screen). A
// minimised main window is restored first: centred on it, the dialog would sit at (-32000, -32000), off
// screen, while the window it blocks waits for an answer nobody sees.
POINT PlaceDialog(HWND window, SIZE size) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    POINT position = CentredOn(window, size);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    RECT work = {};
    if (GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
        work = monitor.rcWork;
    else
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    if (position.x + size.cx > work.right) position.x = work.right - size.cx;
    if (position.y + size.cy > work.bottom) position.y = work.bottom - size.cy;
    if (position.x < work.left) position.x = work.left;
    if (position.y < work.top) position.y = work.top;
    return position;
}

}  // namespace

// ---- One question at a time ----

void App::Ask(UserQuestion question) {
    if (closing) return;
    // A question on screen or waiting is not asked twice.
    if ((shown_question.shown && shown_question.question == question) || QuestionWaiting(question)) return;
    waiting_questions.push_back(question);
    ShowNextQuestion();
}

void App::ShowNextQuestion() {
    while (!shown_question.shown && !waiting_questions.empty()) {
        const UserQuestion next = waiting_questions.front();
        waiting_questions.pop_front();
        if (closing) continue;
        switch (next) {
            case UserQuestion::Notice:
                ShowNoticeDialog();
                break;
            case UserQuestion::InUse:
                ShowInUseDialog();
                break;
            case UserQuestion::Elevation:
                AskElevation();
                break;
            case UserQuestion::Retry:
                AskRetry();
                break;
            case UserQuestion::DiskSpace:
                AskDiskSpace();
                break;
        }
    }
}

HWND App::QuestionWindow(UserQuestion question) const {
    return shown_question.shown && shown_question.question == question ? shown_question.window : nullptr;
}

bool App::QuestionWaiting(UserQuestion question) const {
    return std::find(waiting_questions.begin(), waiting_questions.end(), question) != waiting_questions.end();
}

void App::OpenQuestionWindow(UserQuestion question, HWND dialog, std::unique_ptr<WebView> view) {
    shown_question.shown = true;
    shown_question.question = question;
    shown_question.window = dialog;
    shown_question.view = std::move(view);
    EnableWindow(window, FALSE);
    for (auto& web_view : web_views) EnableWindow(web_view->HostWindow(), FALSE);
    ShowWindow(dialog, SW_SHOW);
}

void App::CloseQuestionWindow() {
    if (!shown_question.window) return;
    EnableWindow(window, TRUE);
    for (auto& web_view : web_views) EnableWindow(web_view->HostWindow(), TRUE);
    shown_question.view.reset();
    HWND dialog = shown_question.window;
    shown_question = ShownQuestion();
    DestroyWindow(dialog);
    SetForegroundWindow(window);
}

void App::DropQuestions() {
    waiting_questions.clear();
    if (!shown_question.window) return;
    // The main window goes next; it only has to take input again for that.
    EnableWindow(window, TRUE);
    shown_question.view.reset();
    HWND dialog = shown_question.window;
    shown_question = ShownQuestion();
    DestroyWindow(dialog);
}

int App::AskInMessageBox(UserQuestion question, const std::wstring& text, UINT type) {
    shown_question.shown = true;
    shown_question.question = question;
    const int answer = message_box(text, WindowTitle(), type);
    shown_question = ShownQuestion();
    return answer;
}

bool App::RouteQuestionKeys(MSG* message) {
    if (!shown_question.window) return false;
    if (shown_question.view && shown_question.view->PreTranslate(*message)) return true;
    return IsDialogMessageW(shown_question.window, message) != FALSE;
}

// ---- The questions ----

void App::ShowNoticeDialog() {
    if (!engine) return;
    const RemoteConfig config = engine->GetConfig();
    // The page keeps the size the operator chose at 100 %; the dialog grows with the monitor's scale.
    const int width = Px(config.notice_width);
    const int height = Px(config.notice_height);

    const SIZE size = DialogSize(width, height + Px(kButtonStripHeight));
    const POINT position = PlaceDialog(window, size);
    const std::wstring title = skin.locale.TextOr("RILVANE_NOTICE_TITLE", L"Duyuru");
    HWND dialog = nullptr;
    if (RegisterDialogClass(kNoticeClass, NoticeWindowProc, GetSysColorBrush(COLOR_BTNFACE)))
        dialog = CreateWindowExW(kDialogExStyle, kNoticeClass, title.c_str(), kDialogStyle, position.x, position.y,
                                 size.cx, size.cy, window, nullptr, GetModuleHandleW(nullptr), this);
    if (!dialog) {
        // Without a dialog nobody could ever answer; the update must not hang on it.
        engine->AnswerNotice(true);
        return;
    }

    auto view = std::make_unique<WebView>(browser_factory);
    if (view->Create(dialog, false, RECT{0, 0, width, height}))
        view->Navigate(config.notice_url);
    else
        view.reset();

    const int button_y = height + Px(11);
    HWND accept = MakeChild(dialog, L"BUTTON", skin.locale.TextOr("RILVANE_NOTICE_ACCEPT", L"Kabul et"),
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, width - Px(264), button_y, Px(120),
                            Px(30), kNoticeAcceptId, font_normal.get());
    MakeChild(dialog, L"BUTTON", skin.locale.TextOr("RILVANE_NOTICE_REFUSE", L"İptal et"),
              WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, width - Px(132), button_y, Px(120), Px(30),
              kNoticeRefuseId, font_normal.get());

    OpenQuestionWindow(UserQuestion::Notice, dialog, std::move(view));
    SetFocus(accept);
}

void App::CloseNoticeDialog(bool accepted) {
    if (!QuestionWindow(UserQuestion::Notice)) return;
    CloseQuestionWindow();
    if (engine) engine->AnswerNotice(accepted);
    ShowNextQuestion();
}

void App::ShowInUseDialog() {
    if (!engine) return;
    const InUseReport report = engine->GetInUseReport();
    bool any_closable = false;
    for (const LockingProgram& program : report.programs) any_closable = any_closable || program.closable;

    const std::wstring body = ComposeInUseText(report, any_closable);
    const std::wstring heading = skin.locale.Text("QN_INUSE_TITLE");
    const int heading_height = MeasureWrapped(heading, font_bold.get(), Px(kInUseTextWidth));
    const int body_height = MeasureWrapped(body, font_normal.get(), Px(kInUseTextWidth));

    const SIZE size = DialogSize(Px(kInUseClientWidth), heading_height + body_height + Px(92));
    const POINT position = PlaceDialog(window, size);

    HWND dialog = nullptr;
    if (RegisterDialogClass(kInUseClass, InUseWindowProc, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))))
        dialog = CreateWindowExW(kDialogExStyle, kInUseClass, WindowTitle().c_str(), kDialogStyle, position.x,
                                 position.y, size.cx, size.cy, window, nullptr, GetModuleHandleW(nullptr), this);
    if (!dialog) {
        // Nobody could answer; retrying keeps waiting for the files instead of stopping the update.
        engine->AnswerInUse(InUseAnswer::Retry);
        return;
    }

    MakeChild(dialog, L"STATIC", heading, kStaticStyle, Px(kInUseTextLeft), Px(16), Px(kInUseTextWidth),
              heading_height, -1, font_bold.get());
    MakeChild(dialog, L"STATIC", body, kStaticStyle, Px(kInUseTextLeft), heading_height + Px(24),
              Px(kInUseTextWidth), body_height, -1, font_normal.get());
    const int button_y = heading_height + Px(24) + body_height + Px(27);
    const DWORD button_style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    HWND close = MakeChild(dialog, L"BUTTON", skin.locale.Text("QN_INUSE_BTN_CLOSE"), button_style | BS_PUSHBUTTON,
                           Px(192), button_y, Px(112), Px(30), kInUseCloseId, font_normal.get());
    HWND retry = MakeChild(dialog, L"BUTTON", skin.locale.Text("QN_INUSE_BTN_RETRY"),
                           button_style | BS_DEFPUSHBUTTON, Px(312), button_y, Px(112), Px(30), kInUseRetryId,
                           font_normal.get());
    MakeChild(dialog, L"BUTTON", skin.locale.Text("QN_INUSE_BTN_CANCEL"), button_style | BS_PUSHBUTTON, Px(432),
              button_y, Px(112), Px(30), kInUseCancelId, font_normal.get());
    if (!any_closable && close) EnableWindow(close, FALSE);

    OpenQuestionWindow(UserQuestion::InUse, dialog, nullptr);
    SetForegroundWindow(dialog);
    // The question may come while the user plays or works elsewhere; the taskbar button blinks until the
    // dialog is looked at.
    FLASHWINFO flash = {};
    flash.cbSize = sizeof(flash);
    flash.hwnd = dialog;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    FlashWindowEx(&flash);
    SetFocus(retry);
}

void App::AnswerInUseDialog(InUseAnswer answer) {
    if (!QuestionWindow(UserQuestion::InUse)) return;
    CloseQuestionWindow();
    if (engine) engine->AnswerInUse(answer);
    ShowNextQuestion();
}

void App::CloseInUseDialog() {
    // The engine has gone on without an answer: a question still waiting is stale too.
    waiting_questions.erase(std::remove(waiting_questions.begin(), waiting_questions.end(), UserQuestion::InUse),
                            waiting_questions.end());
    if (!QuestionWindow(UserQuestion::InUse)) return;
    CloseQuestionWindow();
    ShowNextQuestion();
}

std::wstring App::ComposeInUseText(const InUseReport& report, bool any_closable) const {
    const LocaleTable& locale = skin.locale;
    const std::wstring indent = L"    ";
    std::wstring text = locale.Text("QN_INUSE_HEAD") + L"\n\n" + locale.Text("QN_INUSE_FILES") + L"\n";
    for (size_t i = 0; i < report.files.size() && i < kListedFiles; ++i) text += indent + report.files[i] + L"\n";
    if (report.files.size() > kListedFiles)
        text += indent + locale.Format("QN_INUSE_MORE", {std::to_wstring(report.files.size() - kListedFiles)}) + L"\n";

    if (!report.programs.empty()) {
        text += L"\n" + locale.Text("QN_INUSE_PROGRAMS") + L"\n";
        for (size_t i = 0; i < report.programs.size() && i < kListedPrograms; ++i) {
            const LockingProgram& program = report.programs[i];
            text += indent + program.name + L" (PID " + std::to_wstring(program.pid) + L")";
            if (!program.closable) text += L" - " + locale.Text("QN_INUSE_SYSTEM_TAG");
            text += L"\n";
            if (!program.image_path.empty()) text += indent + program.image_path + L"\n";
        }
        if (report.programs.size() > kListedPrograms)
            text += indent +
                    locale.Format("QN_INUSE_MORE", {std::to_wstring(report.programs.size() - kListedPrograms)}) +
                    L"\n";
    }
    text += L"\n";
    if (!report.note.empty()) text += report.note + L"\n\n";

    if (report.programs.empty())
        text += locale.Text("QN_INUSE_UNKNOWN");
    else if (any_closable)
        text += locale.Text("QN_INUSE_QUESTION");
    else
        text += locale.Text("QN_INUSE_SYSTEM");
    return text;
}

void App::AskElevation() {
    const int answer =
        AskInMessageBox(UserQuestion::Elevation, skin.locale.Text("QN_ADMIN_QUESTION"), MB_ICONQUESTION | MB_YESNO);
    if (answer != IDYES) return;
    uint32_t error = 0;
    if (launch_calls.shell_run(window, L"runas", ExePath(), L"--qn-elevated", game_dir, &error)) {
        // The elevated instance waits for this one to end before it takes the game folder; nothing more is
        // asked here.
        closing = true;
        PostMessageW(window, WM_CLOSE, 0, 0);
        return;
    }
    Log(L"Yonetici olarak yeniden baslatilamadi (%u)", static_cast<unsigned>(error));
}

void App::AskDiskSpace() {
    if (!engine) return;
    const int answer = AskInMessageBox(UserQuestion::DiskSpace, engine->GetDiskSpaceQuestion(),
                                       MB_ICONWARNING | MB_RETRYCANCEL);
    if (engine) engine->AnswerDiskSpace(answer == IDRETRY);
}

void App::AskRetry() {
    // The run's final status first: it says why it failed, and whether the user stopped it himself.
    Tick();
    if (status.stopped_by_user) return;
    const std::wstring reason =
        status.error_text.empty() ? skin.locale.Text("FAILED_DOWNLOAD_FILE") : status.error_text;
    const int answer = AskInMessageBox(UserQuestion::Retry, skin.locale.Format("QN_RETRY", {reason}),
                                       MB_ICONWARNING | MB_RETRYCANCEL);
    if (answer == IDRETRY && engine && !closing) StartRun(repairing);
}

void App::OnUpdateDone(bool success) {
    Tick();
    if (success) {
        if (skin.settings.auto_start && !preview) StartGame();
        return;
    }
    Ask(UserQuestion::Retry);
}

}  // namespace qn
