// The questions to the user on the test display: the notice page and the files-in-use dialog (their
// windows, answers, keys and pixels), dialogs that cannot be created, and the order of the elevation and
// retry questions against real update runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "../inuse/child_process.h"
#include "app_fixture.h"
#include "support/wine_host.h"

namespace qn::test {
namespace {

// Without a window manager on the test display, Wine waits 2 s for one at every hiding of a captioned
// window (each dialog closed). Drawing the frames itself (unmanaged windows) spares that and puts the
// captions into the screenshots. Read when the display driver loads, so this runs before any window.
[[maybe_unused]] const bool unmanaged_windows = [] {
    // The lambda runs while this file's globals are initialised, before any test body creates a
    // window; the bool it returns only forces the call and nothing reads it.
    HKEY key = nullptr;
    // The key names the test executable, ui_dialog_tests.exe, so the setting applies only to a
    // binary of that name; if the key cannot be created the lambda gives up with false and dialogs
    // stay managed, only slower to hide.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\ui_dialog_tests.exe\\X11 Driver", 0,
                        nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // sizeof counts the terminating null as well, two wide characters or 4 bytes, so the stored
    // REG_SZ data carries its terminator.
    const wchar_t value[] = L"N";
    RegSetValueExW(key, L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof(value));
    RegCloseKey(key);
    return true;
}();

// Expected texts of the files-in-use dialog; the tests compare whole composed strings, so any
// change in the application's wording has to be made here too.
const std::wstring kHead = L"Güncel dosya kurulamıyor çünkü başka bir program tarafından kullanılıyor.";
const std::wstring kQuestion =
    L"Sonlandırılmadan güncel dosya kurulamaz ve oyuna giriş yapılamaz.\nSonlandırılsın mı? Kaydedilmemiş veriler "
    L"kaybolabilir.";
const std::wstring kSystem =
    L"Bu Windows bileşeni patcher tarafından kapatılamaz. Genellikle birkaç saniye içinde dosyayı bırakır; bırakınca "
    L"güncelleme kendiliğinden devam eder.";
const std::wstring kUnknown =
    L"Dosyayı hangi programın kullandığı tespit edilemedi. Oyunu ve açık olabilecek diğer programları kapatıp tekrar "
    L"deneyin.";
// Appended right after "(PID n)" for each program whose closable flag is false, as the expected
// texts below show.
const std::wstring kTag = L" - Windows bileşeni, kapatılamaz";

// Builds a LockingProgram from the four values the test texts depend on; any other field keeps its
// default value.
LockingProgram Program(uint32_t pid, const std::wstring& name, const std::wstring& image, bool closable) {
    LockingProgram program;
    program.pid = pid;
    program.name = name;
    program.image_path = image;
    program.closable = closable;
    return program;
}

// MapWindowPoints with a count of 2 treats the RECT as its top-left and bottom-right POINTs and
// moves both from client to screen coordinates, the coordinates that screenshot pixels are read
// in.
RECT ClientOnScreen(HWND window) {
    RECT rect = {};
    GetClientRect(window, &rect);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child) {
    RECT rect = {};
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The static texts of a dialog, top to bottom.
std::vector<HWND> Statics(HWND dialog) {
    std::vector<HWND> found;
    // Walks only the direct children of the dialog in z-order, not nested windows.
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        // Compared without regard to case, since the class name of a static control may be
        // reported as "Static" or "STATIC"; a name longer than the 32-character buffer is cut
        // short and cannot match anyway.
        if (_wcsicmp(name, L"Static") == 0) found.push_back(child);
    }
    // Sorting by the top edge makes index 0 the heading and index 1 the body in the files-in-use
    // dialog, whatever order the controls were created in.
    std::sort(found.begin(), found.end(), [](HWND a, HWND b) { return ChildRect(a).top < ChildRect(b).top; });
    return found;
}

// GetSysColor returns a COLORREF laid out as 0x00BBGGRR; this moves the channels to 0x00RRGGBB,
// the layout the screenshot pixels are compared in, so a pure red 0x000000FF becomes 0x00FF0000.
uint32_t ScreenColor(int system_colour) {
    const COLORREF c = GetSysColor(system_colour);
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// All three channels must be below 0x60 (96): 0x505050 counts as dark, 0x606060 and 0x205FFF do
// not.
bool IsDark(uint32_t pixel) { return (pixel >> 16 & 0xFF) < 0x60 && (pixel >> 8 & 0xFF) < 0x60 && (pixel & 0xFF) < 0x60; }

// Makes the creation of windows of the given class fail, as when the system is out of window resources.
class RefuseWindowClass {
public:
    // The class list is kept in a static member because the hook procedure is a plain callback
    // with no instance pointer; the list is therefore shared, and only one instance should be
    // alive at a time.
    explicit RefuseWindowClass(std::vector<std::wstring> classes) {
        refused = std::move(classes);
        // The hook is set for the calling thread only, so just windows this test thread creates
        // are refused.
        hook_ = SetWindowsHookExW(WH_CBT, Hook, nullptr, GetCurrentThreadId());
    }
    ~RefuseWindowClass() {
        // Unhooked before the list is cleared, so no creation is judged against a half-emptied
        // list.
        UnhookWindowsHookEx(hook_);
        refused.clear();
    }

private:
    // For a CBT hook, a nonzero return on HCBT_CREATEWND makes the window's creation fail, so
    // CreateWindowEx returns null as it would when the system is out of resources.
    static LRESULT CALLBACK Hook(int code, WPARAM wparam, LPARAM lparam) {
        if (code == HCBT_CREATEWND) {
            wchar_t name[64] = {};
            // Here wparam is the handle of the window being created; its class is already known,
            // though the window does not yet exist for the caller.
            GetClassNameW(reinterpret_cast<HWND>(wparam), name, 64);
            for (const std::wstring& refused_class : refused)
                if (refused_class == name) return 1;
        }
        // Every other hook code, and any class not in the list, passes on unchanged.
        return CallNextHookEx(nullptr, code, wparam, lparam);
    }
    // Shared by the static Hook and every instance; the constructor fills it and the destructor
    // empties it.
    static inline std::vector<std::wstring> refused;
    HHOOK hook_;
};

class DialogTest : public AppFixture {
protected:
    // The changes map is taken by value, so a caller's own entries are merged in, and any caller
    // entry for the url file or the settings file is overwritten by the two fixed ones below.
    void LoadSample(const std::wstring& config, std::map<std::string, std::string> changes = {}) {
        changes["rilvanepatch.url.xml"] = UrlFile(config);
        changes["quenlor.ini"] = "[patcher]\r\ntitle=Rilvane Online\r\n";
        LoadSkin(L"sample", changes);
    }
    // ServeUpToDateGame with the extra attributes `attributes` on the configuration's root.
    std::wstring ServeGameWithConfig(const std::string& attributes) {
        // Called for what it sets up, the served game and the local game folder; its own
        // configuration address is dropped, and the configuration served next under the same name,
        // with the extra attributes, is the one returned.
        ServeUpToDateGame();
        const std::wstring source = servers.nginx_url() + L"/" + folder + L"/src/";
        return Serve(L"rilvane_config.xml", "<rilvane_config run_path=\"game.exe\" " + attributes +
                                                "><foreground_patch crcpatch_url=\"" + U8(source) +
                                                "\"/></rilvane_config>");
    }
    int RunsStarted() const {
        // Used as the number of update runs begun: rfind with a start position of 0 can match only
        // at the front, so this counts messages that start with the prefix.
        int runs = 0;
        for (const std::string& message : log.Messages()) runs += message.rfind("Quenlor basladi.", 0) == 0;
        return runs;
    }
    // Publishes `files` (relative path -> bytes) as the update server holds them: a "crclist" and one ".lz"
    // per file from the real LZO1X-999 compressor. Returns the configuration's address.
    std::wstring PublishGame(const std::map<std::wstring, std::string>& files) {
        // Files are laid out here under their relative paths, such as data\a.bin, before the
        // script turns them into the server's form.
        TempDir staging;
        for (const auto& file : files) {
            const std::wstring path = JoinPath(staging.path(), file.first);
            // Parent folders are created first so nested relative paths can be written.
            EXPECT_TRUE(CreateDirectories(ParentPath(path)) && WriteTestFile(path, file.second));
        }
        // The script writes into the folder's src directory, the same place the crcpatch_url below
        // points at.
        const std::wstring target = JoinPath(JoinPath(servers.www_dir(), folder), L"src");
        EXPECT_TRUE(CreateDirectories(target));
        std::string output;
        // QN_PUBLISH_SCRIPT is pasted into the command as a literal; paths are single-quoted so
        // folders with spaces survive the shell, and the run may take up to 120 s, with its output
        // shown when it fails.
        EXPECT_EQ(RunLinuxShell("/usr/bin/python3 '" QN_PUBLISH_SCRIPT "' game '" + UnixPath(staging.path()) + "' '" +
                                    UnixPath(target) + "'",
                                &output, 120000),
                  0)
            << output;
        const std::wstring source = servers.nginx_url() + L"/" + folder + L"/src/";
        // The configuration lets the engine find the published list and files through
        // crcpatch_url.
        return Serve(L"rilvane_config.xml", "<rilvane_config run_path=\"game.exe\"><foreground_patch crcpatch_url=\"" +
                                                U8(source) + "\"/></rilvane_config>");
    }
    // An engine that skips its pauses (counting the silent steps of the files-in-use wait) and learns the
    // holders of the game files from `holders`: lock detection finds none under Wine, so the test names the
    // processes it started, and the real process queries and ordering describe them.
    void HoldersAreKnown() {
        // Returning true lets the engine skip the actual wait; only pauses of exactly 500 ms are
        // counted, so other pauses pass without adding to silent_steps.
        app->engine_seams.pause_hook = [this](uint32_t ms) {
            silent_steps += ms == 500;
            return true;
        };
        // Paths with no entry in holders are skipped; the ids that are found go through the real
        // collection and description code, so names, image paths and the closable flag come from
        // the live processes.
        app->engine_seams.find_locking_programs = [this](const std::vector<std::wstring>& paths) {
            std::vector<uint32_t> ids;
            for (const std::wstring& path : paths) {
                // Keys and lookups are both lower-cased, which makes the match ignore case as
                // Windows paths do.
                const auto holder = holders.find(ToLowerWide(path));
                if (holder != holders.end()) ids.push_back(holder->second);
            }
            // The empty first argument and this process's id are passed as they stand; each id is
            // described by DescribeProcess, the same describer the engine gets.
            return CollectLockingPrograms({}, ids, GetCurrentProcessId(),
                                          [](LockingProgram* record, const std::wstring& name, uint32_t type,
                                             uint64_t start) { DescribeProcess(record, name, type, start); });
        };
    }
    // Opens the main window with holders known and lets its update run until the files-in-use dialog is up.
    bool RunUntilInUseDialog() {
        // The seams must be set after MakeApp, which creates the app, and before Create, because
        // the run starts with the window and would otherwise use the real pauses and lock
        // detection.
        MakeApp();
        HoldersAreKnown();
        // Pumped with dialog keys routed, for up to 30 s, since the dialog appears only after the
        // run has downloaded, found the holders and gone through its silent steps.
        return app->Create() && PumpDialogsUntil([&] { return InUseWindow() != nullptr; }, 30000);
    }
    void Hold(const std::wstring& relative, const ChildProcess& holder) {
        // The key is the full game path lower-cased, the same form find_locking_programs looks up.
        holders[ToLowerWide(JoinPath(game.path(), relative))] = holder.pid();
    }
    // Waits until the run has ended and its last message has been handled.
    void WaitForRunEnd() {
        // The worker thread's handle becomes signalled when the thread ends; a zero timeout only
        // polls it, so the pump keeps dispatching in between.
        ASSERT_TRUE(PumpDialogsUntil(
            [&] { return WaitForSingleObject(EngineInternals::Worker(*app->engine), 0) == WAIT_OBJECT_0; }, 30000));
        // A second pass with a predicate that is true at once and no time is relied on to dispatch
        // what the worker posted just before it ended.
        PumpDialogsUntil([] { return true; }, 0);
    }
    std::wstring Game(const wchar_t* relative) const { return JoinPath(game.path(), relative); }

    // A main window whose update has finished: its engine is idle and asks nothing by itself.
    void OpenFinishedApp() {
        LoadSample(ServeUpToDateGame());
        MakeApp();
        ASSERT_TRUE(app->Create());
        // After this the engine is idle, so the questions the tests ask come only from the test
        // itself.
        ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    }
    // What the engine keeps for the next files-in-use question, and a fresh question.
    void SetReport(const InUseReport& report) {
        // The report is written under the engine's state lock, the lock that guards it against the
        // worker thread.
        EngineCore& engine = EngineInternals::Core(*app->engine);
        {
            Lock lock(engine.state_lock);
            engine.inuse_report = report;
        }
        // Reset after the report is in place, so an answer left from an earlier question does not
        // count as an answer to this one.
        engine.inuse_question.Reset();
    }
    // The answer the engine got (-1: none).
    int AnswerGiven() const { return EngineInternals::Core(*app->engine).inuse_question.LastAnswer(); }
    // Filled by Hold before the run starts and read by the find_locking_programs seam.
    std::map<std::wstring, uint32_t> holders;  // lower-cased full path -> process id
    // Atomic, since the pause hook may run on a thread other than the test's, which reads the
    // count after the dialog appears.
    std::atomic<int> silent_steps{0};
    // True only when an answer reached the engine; a dialog closed by WM_QN_INUSE_CLEARED leaves
    // it false.
    bool InUseAnswered() const { return EngineInternals::Core(*app->engine).inuse_question.Signalled(); }

    HWND InUseWindow() const { return app->QuestionWindow(UserQuestion::InUse); }
    HWND NoticeWindow() const { return app->QuestionWindow(UserQuestion::Notice); }

    // The message loop's part for the dialogs: keyboard navigation of the open dialog (Enter, Escape).
    bool PumpDialogsUntil(const std::function<bool()>& done, DWORD timeout_ms) {
        // RouteQuestionKeys gets each message first, so Enter and Escape reach the open dialog as
        // they would in the application's own loop.
        return PumpUntil(done, timeout_ms, [this](MSG* message) { return app->RouteQuestionKeys(message); });
    }
    // The main window and its web views take input again.
    void ExpectMainEnabled(bool enabled) {
        // IsWindowEnabled returns a BOOL, so it is compared with FALSE to get a bool; the web
        // views are checked as well, because a question has to take their input too, and the
        // assert requires at least one.
        EXPECT_EQ(IsWindowEnabled(app->window) != FALSE, enabled);
        ASSERT_FALSE(app->web_views.empty());
        for (auto& view : app->web_views) EXPECT_EQ(IsWindowEnabled(view->HostWindow()) != FALSE, enabled);
    }
    static void ClickAt(POINT point) {
        // An ASSERT here ends only ClickAt, not the calling test; the caller goes on and its later
        // expectations report the failure.
        ASSERT_TRUE(MouseMoveTo(point.x, point.y));
        MouseButton(true);
        MouseButton(false);
    }
    static void ClickOnScreen(HWND control) {
        RECT rect = {};
        GetWindowRect(control, &rect);
        // The control's centre in screen coordinates, where the synthetic mouse input lands.
        ClickAt({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    }
    // The real close box in the caption of a dialog.
    static void ClickCloseBox(HWND dialog) {
        RECT rect = {};
        GetWindowRect(dialog, &rect);
        // Scans the top 40 rows, from the right edge leftwards over 59 columns, asking the
        // dialog's own hit test for HTCLOSE, so the box is found wherever the frame is drawn.
        for (int y = rect.top; y < rect.top + 40; ++y) {
            for (int x = rect.right - 1; x > rect.right - 60; --x) {
                if (SendMessageW(dialog, WM_NCHITTEST, 0, MAKELPARAM(x, y)) != HTCLOSE) continue;
                // The first hit is the box's top-right corner; stepping 3 pixels left and down
                // puts the click inside it, so a first hit at (700, 105) clicks at (697, 108).
                ClickAt({x - 3, y + 3});
                return;
            }
        }
        // Reached only if no point in the scanned strip is a close box.
        ADD_FAILURE() << "no close box";
    }
};

TEST_F(DialogTest, InUseTextIsComposedLineByLine) {
    // The address points at port 1 and the window is never created: only ComposeInUseText is
    // called, so no run or server is involved.
    LoadSample(L"http://127.0.0.1:1/none.xml");
    MakeApp();
    // With seven files, four are listed and this line covers the remaining 7 - 4 = 3; programs are
    // cut off at five in the same way, which leaves "ve 2 tane daha" for the seven programs.
    const std::wstring more3 = L"    ve 3 tane daha\n";
    InUseReport seven;
    for (int i = 1; i <= 7; ++i) seven.files.push_back(L"data\\f" + std::to_wstring(i) + L".bin");
    // The expected text keeps this order (4120, 880, 4000, 3000, 2000), so the composer does not
    // sort; an empty image path produces no path line, and a name like "PID 4000" is still
    // followed by "(PID 4000)".
    seven.programs = {Program(4120, L"game.exe", L"C:\\Oyun\\game.exe", true),
                      Program(880, L"MsMpEng.exe", L"C:\\Program Files\\Defender\\MsMpEng.exe", false),
                      Program(4000, L"PID 4000", L"", true),
                      Program(3000, L"editor.exe", L"C:\\Araçlar\\editor.exe", true),
                      Program(2000, L"svchost.exe", L"", false),
                      Program(1000, L"hidden6.exe", L"C:\\h6.exe", true),
                      Program(999, L"hidden7.exe", L"C:\\h7.exe", true)};
    // Exactly four files and five programs, the largest counts that are listed without a "more"
    // line.
    InUseReport four_and_five;
    four_and_five.files = {L"a", L"b", L"c", L"d"};
    for (uint32_t pid = 11; pid <= 15; ++pid) four_and_five.programs.push_back(Program(pid, L"p.exe", L"", true));
    // The note comes after the program list; with no closable program but some programs named, the
    // ending is kSystem instead of kQuestion.
    InUseReport system_only;
    system_only.files = {L"data\\locked & shared.bin"};
    system_only.programs = {Program(2000, L"SearchIndexer.exe", L"C:\\Windows\\System32\\SearchIndexer.exe", false)};
    system_only.note = L"Şu program sonlandırılamadı: game.exe";
    // No programs at all: the program section is left out and kUnknown ends the text.
    InUseReport nobody;
    nobody.files = {L"game.exe", L"data\\a.bin"};

    // The cases hold the reports by reference; all of them are locals declared above, so they
    // outlive the array.
    const struct {
        const char* name;
        const InUseReport& report;
        bool any_closable;
        std::wstring text;
    } cases[] = {
        {"seven files and seven programs", seven, true,
         kHead + L"\n\nDosya:\n    data\\f1.bin\n    data\\f2.bin\n    data\\f3.bin\n    data\\f4.bin\n" + more3 +
             L"\nKullanan program:\n    game.exe (PID 4120)\n    C:\\Oyun\\game.exe\n    MsMpEng.exe (PID 880)" + kTag +
             L"\n    C:\\Program Files\\Defender\\MsMpEng.exe\n    PID 4000 (PID 4000)\n    editor.exe (PID 3000)\n"
             L"    C:\\Araçlar\\editor.exe\n    svchost.exe (PID 2000)" + kTag + L"\n    ve 2 tane daha\n\n" + kQuestion},
        {"four files and five programs need no more line", four_and_five, true,
         kHead + L"\n\nDosya:\n    a\n    b\n    c\n    d\n\nKullanan program:\n    p.exe (PID 11)\n    p.exe (PID 12)\n"
                 L"    p.exe (PID 13)\n    p.exe (PID 14)\n    p.exe (PID 15)\n\n" + kQuestion},
        {"only system components, after a failed close", system_only, false,
         kHead + L"\n\nDosya:\n    data\\locked & shared.bin\n\nKullanan program:\n    SearchIndexer.exe (PID 2000)" +
             kTag + L"\n    C:\\Windows\\System32\\SearchIndexer.exe\n\nŞu program sonlandırılamadı: game.exe\n\n" +
             kSystem},
        {"nobody identified", nobody, false, kHead + L"\n\nDosya:\n    game.exe\n    data\\a.bin\n\n" + kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compared as UTF-8 so that a failure prints readable Turkish text instead of
        // wide-character codes.
        EXPECT_EQ(U8(app->ComposeInUseText(c.report, c.any_closable)), U8(c.text));
    }
}

TEST_F(DialogTest, InUseDialogLayoutAndPixels) {
    OpenFinishedApp();
    InUseReport report;
    report.files = {L"game.exe", L"data\\a.bin"};
    // The engine is idle, so the report set here is the one the dialog shows.
    SetReport(report);
    app->Ask(UserQuestion::InUse);
    const HWND dialog = InUseWindow();
    ASSERT_NE(dialog, nullptr);

    wchar_t class_name[64] = {};
    GetClassNameW(dialog, class_name, 64);
    EXPECT_EQ(std::wstring(class_name), L"QuenlorInUse");
    EXPECT_EQ(WindowText(dialog), L"Rilvane Online");
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), app->window);
    // Styles are 32-bit flags; WS_POPUP is the sign bit of a 32-bit LONG_PTR.
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
    // Each flag must be fully present; WS_CAPTION is two bits (WS_BORDER and WS_DLGFRAME), and
    // both are required.
    for (DWORD bit : {DWORD{WS_POPUP}, DWORD{WS_CAPTION}, DWORD{WS_SYSMENU}, DWORD{WS_CLIPCHILDREN}})
        EXPECT_EQ(style & bit, bit);
    EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    // While the question is up, the main window and its web views take no input.
    ExpectMainEnabled(false);

    // Heading and body measured at 482 pixels, the buttons below them, the client area around it all.
    const std::vector<HWND> statics = Statics(dialog);
    // Exactly two static texts: the heading and the body with the composed report.
    ASSERT_EQ(statics.size(), 2u);
    EXPECT_EQ(U8(WindowText(statics[0])), "Dosya kullanımda");
    // The report names no program, so the text is composed with any_closable false.
    EXPECT_EQ(U8(WindowText(statics[1])), U8(app->ComposeInUseText(report, false)));
    for (HWND text : statics)
        EXPECT_EQ(GetWindowLongPtrW(text, GWL_STYLE) & (SS_EDITCONTROL | SS_NOPREFIX), SS_EDITCONTROL | SS_NOPREFIX);
    const RECT heading = ChildRect(statics[0]);
    const RECT body = ChildRect(statics[1]);
    const int heading_height = heading.bottom - heading.top;
    const int body_height = body.bottom - body.top;
    EXPECT_GT(heading_height, 0);
    // The body, a file list and an ending paragraph, must be taller than three headings: for a
    // heading 16 pixels high, more than 6 * 16 / 2 = 48 pixels.
    EXPECT_GT(body_height, 6 * heading_height / 2);
    EXPECT_EQ(heading.left, 62);
    EXPECT_EQ(heading.top, 16);
    EXPECT_EQ(heading.right - heading.left, 482);
    EXPECT_EQ(body.left, 62);
    // The body starts 8 pixels below the heading: the heading's top is 16, so its bottom is 16 +
    // h, and the body's top is h + 24.
    EXPECT_EQ(body.top, heading_height + 24);
    EXPECT_EQ(body.right - body.left, 482);
    RECT client = {};
    GetClientRect(dialog, &client);
    // 560 is 62 on the left, 482 of text and 16 on the right.
    EXPECT_EQ(client.right, 560);
    // The buttons start 27 pixels below the body's bottom (h + 24 + b), are 30 high and end at h +
    // b + 81, which leaves 11 pixels to the client bottom at h + b + 92.
    EXPECT_EQ(client.bottom, heading_height + body_height + 92);

    const struct {
        int id;
        const char* text;
        int x;
        bool enabled;
        bool is_default;
    } buttons[] = {{103, "Sonlandır", 192, false, false},
                   {104, "Tekrar Dene", 312, true, true},
                   {105, "İptal", 432, true, false}};
    // The x values step by 120, a width of 112 plus a gap of 8; the last button ends at 432 + 112
    // = 544, the same right edge as the texts (62 + 482).
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        const HWND button = GetDlgItem(dialog, b.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(U8(WindowText(button)), b.text);
        const RECT rect = ChildRect(button);
        EXPECT_EQ(rect.left, b.x);
        EXPECT_EQ(rect.top, heading_height + 24 + body_height + 27);
        EXPECT_EQ(rect.right - rect.left, 112);
        EXPECT_EQ(rect.bottom - rect.top, 30);
        // The closing button (103) is disabled because the report names no program that could be
        // closed.
        EXPECT_EQ(IsWindowEnabled(button) != FALSE, b.enabled);
        // The low four bits of a button's style are its type, so only Retry (104) may be
        // BS_DEFPUSHBUTTON.
        EXPECT_EQ((GetWindowLongPtrW(button, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON, b.is_default);
        EXPECT_TRUE(GetWindowLongPtrW(button, GWL_STYLE) & WS_TABSTOP);
    }
    // Focus starts on the default button, so Enter answers Retry.
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 104));

    // Centred on the main window, which leaves it well inside the work area here.
    RECT main = {}, outer = {};
    GetWindowRect(app->window, &main);
    GetWindowRect(dialog, &outer);
    // Integer centring: for a main window 1280 wide and a dialog 576 wide, the dialog's left is
    // main.left + 352.
    EXPECT_EQ(outer.left, main.left + (main.right - main.left - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, main.top + (main.bottom - main.top - (outer.bottom - outer.top)) / 2);

    // A second question while one is open changes nothing.
    app->Ask(UserQuestion::InUse);
    // Asking again while the dialog is open returns the same window instead of opening a second
    // one.
    EXPECT_EQ(InUseWindow(), dialog);

    // White above a button-face strip of 52 pixels, the warning icon at (16, 16), the closing button greyed.
    Settle();
    const SkinImage screen = Screenshot(L"inuse_short");
    const RECT area = ClientOnScreen(dialog);
    const auto at = [&](int x, int y) { return PixelAt(screen, area.left + x, area.top + y); };
    const int height = client.bottom;
    const uint32_t face = ScreenColor(COLOR_BTNFACE);
    // A white button face would make the strip checks below pass on any picture.
    ASSERT_NE(face, 0xFFFFFFu);
    // The sampled columns include both edges and 185, just left of the first button at 192; row
    // height - 53 must be white and height - 52 the face colour, so the strip is exactly 52 pixels
    // tall, starting 16 pixels below the body.
    for (int x : {0, 100, 185, 555}) {
        EXPECT_EQ(at(x, height - 53), 0xFFFFFFu) << x;
        EXPECT_EQ(at(x, height - 52), face) << x;
        EXPECT_EQ(at(x, height - 1), face) << x;
    }
    // Starts as an inverted box so the first non-white pixel sets all four sides; if none is
    // found, right stays -1 and the size checks fail.
    RECT icon = {INT32_MAX, INT32_MAX, -1, -1};
    for (int y = 0; y < height - 52; ++y) {
        // Only the margin left of the texts (x below 62) and above the strip is searched, so text
        // pixels cannot enter the box.
        for (int x = 0; x < 62; ++x) {
            if (at(x, y) == 0xFFFFFFu) continue;
            icon = {std::min<LONG>(icon.left, x), std::min<LONG>(icon.top, y), std::max<LONG>(icon.right, x + 1),
                    std::max<LONG>(icon.bottom, y + 1)};
        }
    }
    // The icon's pixels must lie in the 32-pixel square from (16, 16) to (48, 48) and span at
    // least 24 pixels each way.
    EXPECT_GE(icon.left, 16);
    EXPECT_GE(icon.top, 16);
    EXPECT_LE(icon.right, 48);
    EXPECT_LE(icon.bottom, 48);
    EXPECT_GE(icon.right - icon.left, 24);
    EXPECT_GE(icon.bottom - icon.top, 24);
    // Caption pixels: black on the enabled buttons, none on the disabled one, which is still drawn.
    const auto dark_pixels = [&](int id) {
        const RECT rect = ChildRect(GetDlgItem(dialog, id));
        int dark = 0;
        for (int y = rect.top + 5; y < rect.bottom - 5; ++y)
            for (int x = rect.left + 5; x < rect.right - 5; ++x) dark += IsDark(at(x, y));
        return dark;
    };
    // The disabled button's caption is drawn grey, so it has no dark pixels at all.
    EXPECT_EQ(dark_pixels(103), 0);
    EXPECT_GT(dark_pixels(104), 20);
    EXPECT_GT(dark_pixels(105), 10);
    int greyed = 0;
    const RECT close = ChildRect(GetDlgItem(dialog, 103));
    // Along the middle row, pixels that differ from the face show the disabled button is still
    // drawn.
    for (int x = close.left + 5; x < close.right - 5; ++x) greyed += at(x, (close.top + close.bottom) / 2) != face;
    EXPECT_GT(greyed, 3);
    // The body text reaches its last line.
    int body_ink = 0;
    // Ink in the last 14 rows of the body shows its text is not cut short before its final line.
    for (int y = body.bottom - 14; y < body.bottom; ++y)
        for (int x = body.left; x < body.right; ++x) body_ink += at(x, y) != 0xFFFFFFu;
    EXPECT_GT(body_ink, 20);
}

TEST_F(DialogTest, InUseAnswersByButtonKeyAndCloseBox) {
    OpenFinishedApp();
    InUseReport report;
    report.files = {L"game.exe"};
    report.programs = {Program(4242, L"game.exe", L"C:\\Oyun\\game.exe", true)};
    // The answers are compared as ints because LastAnswer uses -1 for no answer.
    const int kClose = static_cast<int>(InUseAnswer::Close);
    const int kRetry = static_cast<int>(InUseAnswer::Retry);
    const int kStop = static_cast<int>(InUseAnswer::Stop);
    const struct {
        const char* name;
        std::function<void(HWND dialog)> act;
        int answer;  // an InUseAnswer, or -1: closed without an answer
    } cases[] = {
        {"Sonlandır", [](HWND dialog) { SendMessageW(GetDlgItem(dialog, 103), BM_CLICK, 0, 0); }, kClose},
        {"Tekrar Dene", [](HWND dialog) { SendMessageW(GetDlgItem(dialog, 104), BM_CLICK, 0, 0); }, kRetry},
        {"İptal", [](HWND dialog) { SendMessageW(GetDlgItem(dialog, 105), BM_CLICK, 0, 0); }, kStop},
        {"Enter", [](HWND) { PressKey(VK_RETURN); }, kRetry},
        {"Escape", [](HWND) { PressKey(VK_ESCAPE); }, kStop},
        {"close box", [](HWND dialog) { ClickCloseBox(dialog); }, kStop},
        {"files released", [this](HWND) { PostMessageW(app->window, WM_QN_INUSE_CLEARED, 0, 0); }, -1},
    };
    // Each case opens a fresh dialog on the same app; SetReport resets the question, so each
    // answer is judged on its own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetReport(report);
        app->Ask(UserQuestion::InUse);
        const HWND dialog = InUseWindow();
        ASSERT_NE(dialog, nullptr);
        // The report names a closable program, so the closing button is enabled in every case.
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 103)));
        // Keys and clicks go through the system's input queue, so the dialog has to be in the
        // foreground before the case acts.
        ASSERT_TRUE(PumpDialogsUntil([&] { return GetForegroundWindow() == dialog; }, 5000));
        c.act(dialog);
        ASSERT_TRUE(PumpDialogsUntil([&] { return InUseWindow() == nullptr; }, 5000));
        EXPECT_FALSE(IsWindow(dialog));
        ExpectMainEnabled(true);
        // Only the files-released case closes the dialog without signalling an answer.
        EXPECT_EQ(InUseAnswered(), c.answer >= 0);
        EXPECT_EQ(AnswerGiven(), c.answer);
    }
    // Once closed, a late "files released" and another close change nothing.
    app->CloseInUseDialog();
    SendMessageW(app->window, WM_QN_INUSE_CLEARED, 0, 0);
    EXPECT_EQ(AnswerGiven(), -1);
}

TEST_F(DialogTest, LongReportsWrapAndStayInsideTheWorkArea) {
    OpenFinishedApp();
    // A long path with no spaces in its file name, so the wrapping has to break inside a word.
    const std::wstring long_path =
        L"C:\\Program Files (x86)\\Çok Uzun Bir Yayıncı Adı\\Oyun İstemcisi\\bin\\x86\\"
        L"Bir_Dosya_Adi_Ki_Hic_Bitmiyor_Ve_Bosluk_Da_Icermiyor_Bu_Yuzden_Harf_Harf_Bolunmeli.exe";
    InUseReport report;
    for (int i = 1; i <= 7; ++i) report.files.push_back(L"data\\paket_" + std::to_wstring(i) + L".pak");
    // Seven programs, with 4001 the only one that cannot be closed.
    for (uint32_t pid = 4000; pid < 4007; ++pid)
        report.programs.push_back(Program(pid, L"Bir_Dosya.exe", long_path, pid != 4001));
    report.note = L"Şu program sonlandırılamadı: game.exe, editor.exe";

    // Opens the dialog for the given report and leaves it open; the caller closes it before asking
    // again, since asking while it is open changes nothing.
    const auto body_height = [&](const InUseReport& shown) {
        SetReport(shown);
        app->Ask(UserQuestion::InUse);
        const RECT body = ChildRect(Statics(InUseWindow())[1]);
        return static_cast<int>(body.bottom - body.top);
    };
    // The long image paths wrap: each of the five shown adds at least one line.
    InUseReport short_paths = report;
    // The same report with short paths, so the only difference in height comes from wrapping the
    // long ones.
    for (LockingProgram& program : short_paths.programs) program.image_path = L"C:\\a.exe";
    const int short_height = body_height(short_paths);
    app->CloseInUseDialog();
    const int long_height = body_height(report);
    TEXTMETRICW metrics = {};
    {
        // Scoped so the font selection and the screen DC are given back before the comparison.
        WindowDc screen(nullptr);
        SelectGuard select(screen.get(), app->font_normal.get());
        GetTextMetricsW(screen.get(), &metrics);
    }
    // Five programs are listed (the rest fall into a "more" line), and each long path must add at
    // least one extra line of the dialog's normal font.
    EXPECT_GE(long_height - short_height, 5 * metrics.tmHeight);
    Settle();
    Screenshot(L"inuse_long");
    app->CloseInUseDialog();

    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    // The work area of the monitor nearest the main window, which the dialog must keep to.
    GetMonitorInfoW(MonitorFromWindow(app->window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    InUseReport tall = report;
    // Sixty more note lines make the dialog taller than the work area.
    for (int i = 0; i < 60; ++i) tall.note += L"\nsatır " + std::to_wstring(i);
    const struct {
        const char* name;
        POINT main;
        const InUseReport& report;
    } cases[] = {
        {"main window far right and low", {work.right - 200, work.bottom - 100}, report},
        {"main window far left and high", {work.left - 1200, work.top - 700}, report},
        {"taller than the work area", {work.left + 100, work.top + 50}, tall},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Moves the main window only, keeping its size, its z-order and the active window as they
        // are.
        SetWindowPos(app->window, nullptr, c.main.x, c.main.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetReport(c.report);
        app->Ask(UserQuestion::InUse);
        RECT outer = {};
        GetWindowRect(InUseWindow(), &outer);
        EXPECT_GE(outer.left, work.left);
        EXPECT_GE(outer.top, work.top);
        // When the dialog fits, it lies inside the work area and touches an edge on each axis;
        // with the main window far right and low, the centred dialog would overflow, so its right
        // and bottom equal the work area's.
        if (outer.bottom - outer.top <= work.bottom - work.top) {
            EXPECT_LE(outer.right, work.right);
            EXPECT_LE(outer.bottom, work.bottom);
            EXPECT_TRUE(outer.right == work.right || outer.left == work.left);
            EXPECT_TRUE(outer.bottom == work.bottom || outer.top == work.top);
        } else {
            EXPECT_EQ(outer.top, work.top);  // the caption stays reachable
        }
        // Closed so the next case's Ask opens a new window at the new place.
        app->CloseInUseDialog();
    }
}

TEST_F(DialogTest, QuestionsWaitTheirTurn) {
    OpenFinishedApp();
    InUseReport report;
    report.files = {L"game.exe"};
    SetReport(report);
    app->Ask(UserQuestion::InUse);
    const HWND dialog = InUseWindow();
    ASSERT_NE(dialog, nullptr);
    // A run failing meanwhile: its retry question waits for the dialog on screen, once however often asked.
    app->Ask(UserQuestion::Retry);
    app->Ask(UserQuestion::Retry);
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(app->QuestionWaiting(UserQuestion::Retry));
    // The waiting retry box is shown before the click returns, so it is already recorded on the
    // next line.
    SendMessageW(GetDlgItem(dialog, 104), BM_CLICK, 0, 0);
    EXPECT_TRUE(InUseAnswered());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_ICONWARNING | MB_RETRYCANCEL));
    EXPECT_FALSE(app->QuestionWaiting(UserQuestion::Retry));

    // A question arriving inside a message box's loop does not open there: it comes after the box.
    bool opened_inside = true;
    // This box asks whether to elevate; while it is shown, a files-in-use question arrives, and it
    // must be queued, not opened inside the box. IDNO declines the elevation.
    app->message_box = [&](const std::wstring& text, const std::wstring& caption, UINT type) {
        boxes.push_back({text, caption, type});
        SetReport(report);
        SendMessageW(app->window, WM_QN_INUSE, 0, 0);
        opened_inside = InUseWindow() != nullptr;
        EXPECT_TRUE(app->QuestionWaiting(UserQuestion::InUse));
        return IDNO;
    };
    // Sent, so the whole box, with the question inside it, has run when this returns.
    SendMessageW(app->window, WM_QN_ASK_ELEVATION, 0, 0);
    EXPECT_FALSE(opened_inside);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].type, static_cast<UINT>(MB_ICONQUESTION | MB_YESNO));
    // Once the box is gone, the queued question opens its dialog, which disables the main window.
    EXPECT_NE(InUseWindow(), nullptr);
    ExpectMainEnabled(false);
    // The files became free: the dialog goes, and a question still waiting would go with it.
    SendMessageW(app->window, WM_QN_INUSE_CLEARED, 0, 0);
    EXPECT_EQ(InUseWindow(), nullptr);
    ExpectMainEnabled(true);
    EXPECT_FALSE(InUseAnswered());
}

TEST_F(DialogTest, AMinimisedMainWindowIsRestoredForTheQuestion) {
    OpenFinishedApp();
    ShowWindow(app->window, SW_MINIMIZE);
    // Waits until the minimise has taken effect, so the question is asked of a window that is
    // really iconic.
    ASSERT_TRUE(PumpUntil([&] { return IsIconic(app->window) != FALSE; }, 5000));
    InUseReport report;
    report.files = {L"game.exe"};
    SetReport(report);
    app->Ask(UserQuestion::InUse);
    ASSERT_NE(InUseWindow(), nullptr);
    EXPECT_FALSE(IsIconic(app->window));
    EXPECT_TRUE(IsWindowVisible(InUseWindow()));
}

TEST_F(DialogTest, ANoticeForAMinimisedOrFarWindowIsShownInsideTheWorkArea) {
    const std::wstring page = Serve(L"notice.html", "<html><body>Duyuru</body></html>");
    // Notice version 3 with its page and a 640 by 360 size in the served configuration.
    LoadSample(ServeGameWithConfig("notice_ver='3' notice_url='" + U8(page) +
                                   "' notice_width='640' notice_height='360'"));
    MakeApp();
    ASSERT_TRUE(app->Create());
    // The player minimises the window before the notice arrives (nothing posted is handled before the pump).
    ShowWindow(app->window, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(app->window));
    // Up to 20 s for the run to reach its notice.
    ASSERT_TRUE(PumpUntil([&] { return NoticeWindow() != nullptr; }, 20000));
    HWND dialog = NoticeWindow();
    EXPECT_FALSE(IsIconic(app->window));
    EXPECT_TRUE(IsWindowVisible(dialog));
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(app->window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT work = monitor.rcWork;
    RECT main = {}, outer = {};
    GetWindowRect(app->window, &main);
    GetWindowRect(dialog, &outer);
    // Centred on the restored window, not on its minimised place.
    EXPECT_EQ(outer.left, main.left + (main.right - main.left - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, main.top + (main.bottom - main.top - (outer.bottom - outer.top)) / 2);
    EXPECT_GE(outer.left, work.left);
    EXPECT_GE(outer.top, work.top);
    // Button 101 accepts; the run then goes on to finish.
    SendMessageW(GetDlgItem(dialog, 101), BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));

    // A main window pushed to a corner: the notice stays whole inside the work area.
    const POINT corners[] = {{work.right - 200, work.bottom - 100}, {work.left - 1200, work.top - 700}};
    for (const POINT& corner : corners) {
        SCOPED_TRACE(corner.x);
        SetWindowPos(app->window, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        // Asked directly, with no run, once per corner; each dialog is closed before the next
        // corner.
        app->Ask(UserQuestion::Notice);
        dialog = NoticeWindow();
        ASSERT_NE(dialog, nullptr);
        GetWindowRect(dialog, &outer);
        EXPECT_GE(outer.left, work.left);
        EXPECT_GE(outer.top, work.top);
        EXPECT_LE(outer.right, work.right);
        EXPECT_LE(outer.bottom, work.bottom);
        app->CloseNoticeDialog(true);
    }
}

TEST_F(DialogTest, NoticeIsShownOverTheWindowAndAcceptedWithTheMouse) {
    const std::wstring page = Serve(L"notice.html", "<html><body>Duyuru</body></html>");
    LoadSample(ServeGameWithConfig("notice_ver='3' notice_url='" + U8(page) +
                                   "' notice_width='640' notice_height='360'"));
    MakeApp();
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(PumpUntil([&] { return NoticeWindow() != nullptr; }, 20000));
    const HWND dialog = NoticeWindow();

    wchar_t class_name[64] = {};
    GetClassNameW(dialog, class_name, 64);
    EXPECT_EQ(std::wstring(class_name), L"QuenlorNotice");
    EXPECT_EQ(WindowText(dialog), L"Duyuru");
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), app->window);
    EXPECT_TRUE(GetWindowLongPtrW(dialog, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    RECT client = {}, main = {}, outer = {};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client.right, 640);
    // The page's 360 pixels plus the same 52-pixel button strip as the files-in-use dialog.
    EXPECT_EQ(client.bottom, 360 + 52);
    GetWindowRect(app->window, &main);
    GetWindowRect(dialog, &outer);
    EXPECT_EQ(outer.left, main.left + (main.right - main.left - (outer.right - outer.left)) / 2);
    EXPECT_EQ(outer.top, main.top + (main.bottom - main.top - (outer.bottom - outer.top)) / 2);

    // The page fills the area above the buttons.
    ASSERT_NE(app->shown_question.view, nullptr);
    const HWND host = app->shown_question.view->HostWindow();
    EXPECT_EQ(GetParent(host), dialog);
    // The page's host is a child of the dialog filling (0, 0) to (640, 360), everything above the
    // strip.
    const RECT page_rect = ChildRect(host);
    EXPECT_EQ(page_rect.left, 0);
    EXPECT_EQ(page_rect.top, 0);
    EXPECT_EQ(page_rect.right, 640);
    EXPECT_EQ(page_rect.bottom, 360);

    const struct {
        int id;
        const char* text;
        int x;
        bool is_default;
    } buttons[] = {{101, "Kabul et", 640 - 264, true}, {102, "İptal et", 640 - 132, false}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.id);
        const HWND button = GetDlgItem(dialog, b.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(U8(WindowText(button)), b.text);
        const RECT rect = ChildRect(button);
        EXPECT_EQ(rect.left, b.x);
        EXPECT_EQ(rect.top, 360 + 11);
        EXPECT_EQ(rect.right - rect.left, 120);
        EXPECT_EQ(rect.bottom - rect.top, 30);
        EXPECT_EQ((GetWindowLongPtrW(button, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON, b.is_default);
    }
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 101));
    ExpectMainEnabled(false);
    // The run waits for the answer.
    EXPECT_FALSE(PumpUntil([&] { return app->status.phase == EnginePhase::Finished; }, 300));
    Settle();
    Screenshot(L"notice");

    ClickOnScreen(GetDlgItem(dialog, 101));
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    EXPECT_EQ(NoticeWindow(), nullptr);
    EXPECT_EQ(app->shown_question.view, nullptr);
    EXPECT_FALSE(IsWindow(dialog));
    ExpectMainEnabled(true);
    // Accepting stores the version of the accepted notice in the game folder.
    EXPECT_EQ(ReadTestFile(JoinPath(game.path(), L"notice.xml")), "<rilvane_config notice_ver='3'/>");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DialogTest, RefusedNoticeWithoutItsPageClosesThePatcher) {
    std::string locale = ReadSkinEntry(L"sample", L"rilvanepatch.locale.xml");
    // The custom strings go in just before the closing tag of the locale file, so the notice's
    // title and buttons come from them.
    locale.insert(locale.find("</rilvane_locale>"),
                  "<string key='RILVANE_NOTICE_TITLE'>Önemli</string><string key='RILVANE_NOTICE_ACCEPT'>Okudum"
                  "</string><string key='RILVANE_NOTICE_REFUSE'>Vazgeç</string>");
    // Port 1 is not served and the browser factory fails, so the dialog opens with no page view at
    // all.
    LoadSample(ServeGameWithConfig("notice_ver='1' notice_url='http://127.0.0.1:1/page.html'"),
               {{"rilvanepatch.locale.xml", locale}});
    MakeApp();
    app->browser_factory = [](IOleObject** object) -> HRESULT {
        *object = nullptr;
        return E_FAIL;
    };
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(PumpUntil([&] { return NoticeWindow() != nullptr; }, 20000));
    const HWND dialog = NoticeWindow();
    EXPECT_EQ(app->shown_question.view, nullptr);
    EXPECT_EQ(U8(WindowText(dialog)), "Önemli");
    EXPECT_EQ(U8(WindowText(GetDlgItem(dialog, 101))), "Okudum");
    EXPECT_EQ(U8(WindowText(GetDlgItem(dialog, 102))), "Vazgeç");
    RECT client = {};
    GetClientRect(dialog, &client);
    // Without notice_width and notice_height in the configuration, the page area is 680 by 500,
    // plus the strip.
    EXPECT_EQ(client.right, 680);  // the configuration's defaults
    EXPECT_EQ(client.bottom, 500 + 52);

    // The close box refuses; the engine then closes the patcher without a retry question.
    ClickCloseBox(dialog);
    ASSERT_TRUE(PumpUntil([&] { return app->window == nullptr; }, 10000));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_TRUE(log.Contains("Duyuru reddedildi."));
    // A refused notice stores no version, so it is shown again next time.
    EXPECT_FALSE(FileExists(JoinPath(game.path(), L"notice.xml")));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DialogTest, DialogsThatCannotBeCreatedAnswerForTheUser) {
    // In force for the whole test; both dialog classes fail to be created on this thread.
    RefuseWindowClass refuse({L"QuenlorNotice", L"QuenlorInUse"});
    LoadSample(ServeGameWithConfig("notice_ver='2' notice_url='http://127.0.0.1:1/page.html'"));
    MakeApp();
    ASSERT_TRUE(app->Create());
    // The notice counts as accepted: the run goes on to the end and remembers it.
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    // The notice is shown because version 2 is above the stored 0.
    EXPECT_TRUE(log.Contains("Duyuru gosteriliyor (surum 2 > 0)"));
    EXPECT_EQ(ReadTestFile(JoinPath(game.path(), L"notice.xml")), "<rilvane_config notice_ver='2'/>");
    EXPECT_EQ(NoticeWindow(), nullptr);
    EXPECT_EQ(app->shown_question.view, nullptr);
    // The files-in-use question counts as retry.
    InUseReport report;
    report.files = {L"game.exe"};
    SetReport(report);
    // Without a window the question is answered Retry at once, and the main window is never
    // disabled.
    app->Ask(UserQuestion::InUse);
    EXPECT_EQ(InUseWindow(), nullptr);
    EXPECT_TRUE(InUseAnswered());
    EXPECT_EQ(AnswerGiven(), static_cast<int>(InUseAnswer::Retry));
    ExpectMainEnabled(true);
}

TEST_F(DialogTest, ElevationQuestionComesBeforeTheRetryQuestion) {
    // A folder in the way of the write test makes the game folder unwritable; the process counts as not
    // elevated, so every run asks for elevation and then fails.
    LoadSample(ServeUpToDateGame());
    // Creating the folder first keeps the engine's write test from succeeding.
    ASSERT_TRUE(CreateDirectories(JoinPath(game.path(), L"Quenlor.wtest")));
    MakeApp();
    // The process counts as not elevated, so the engine asks to restart elevated.
    app->engine_seams.is_elevated = [] { return false; };
    struct Restart {
        HWND owner;
        std::wstring verb, file, parameters, directory;
    };
    std::vector<Restart> restarts;
    // The first restart reports error 1223 and fails; the second reports 0 and succeeds.
    std::vector<uint32_t> restart_errors = {1223, 0};
    app->launch_calls.shell_run = [&](HWND owner, const wchar_t* verb, const std::wstring& file,
                                      const std::wstring& parameters, const std::wstring& directory,
                                      uint32_t* error) {
        restarts.push_back({owner, verb, file, parameters, directory});
        *error = restart_errors[restarts.size() - 1];
        return *error == 0;
    };
    // The answers in turn: the elevation question waits until the failure of its run has arrived.
    const int answers[] = {IDNO, IDRETRY, IDYES, IDRETRY, IDYES};
    app->message_box = [&](const std::wstring& text, const std::wstring& caption, UINT type) {
        boxes.push_back({text, caption, type});
        // Before answering a yes/no box, waits up to 20 s until the run's retry question is
        // waiting too, so the order is tested with both pending.
        if ((type & MB_TYPEMASK) == MB_YESNO) {
            EXPECT_TRUE(PumpUntil([&] { return app->QuestionWaiting(UserQuestion::Retry); }, 20000));
        }
        // Any box after the fifth is cancelled.
        return boxes.size() <= 5 ? answers[boxes.size() - 1] : IDCANCEL;
    };
    ASSERT_TRUE(app->Create());
    // The window ends after the successful restart; 60 s covers all three runs.
    ASSERT_TRUE(PumpUntil([&] { return app->window == nullptr; }, 60000));

    const std::wstring question =
        L"Oyun klasörüne yazma izni yok.\n\nPatcher yönetici olarak yeniden başlatılsın mı?";
    const std::wstring retry =
        L"Güncelleme tamamlanamadı.\n\nYamayı yönetici olarak çalıştır.\n\nTekrar denemek ister misiniz?";
    ASSERT_EQ(boxes.size(), 5u);
    for (size_t i = 0; i < boxes.size(); ++i) {
        SCOPED_TRACE(i);
        // The boxes alternate: even indexes are elevation questions, odd ones retry questions.
        const bool elevation = i % 2 == 0;
        EXPECT_EQ(U8(boxes[i].text), U8(elevation ? question : retry));
        EXPECT_EQ(U8(boxes[i].caption), "Rilvane Online");
        EXPECT_EQ(boxes[i].type, elevation ? static_cast<UINT>(MB_ICONQUESTION | MB_YESNO)
                                           : static_cast<UINT>(MB_ICONWARNING | MB_RETRYCANCEL));
    }
    // A refused restart is only logged and the retry question follows; a started one closes the patcher
    // and the failure that was waiting asks nothing more.
    ASSERT_EQ(restarts.size(), 2u);
    for (const Restart& r : restarts) {
        EXPECT_EQ(r.verb, L"runas");
        EXPECT_EQ(U8(r.file), U8(ExePath()));
        EXPECT_EQ(r.parameters, L"--qn-elevated");
        EXPECT_EQ(U8(r.directory), U8(game.path()));
        // The restart is always given an owner window.
        EXPECT_NE(r.owner, nullptr);
    }
    EXPECT_TRUE(log.Contains("Yonetici olarak yeniden baslatilamadi (1223)"));
    // Three runs: the first, and one after each Retry answer.
    EXPECT_EQ(RunsStarted(), 3);
}

TEST_F(DialogTest, RetryQuestionByFailure) {
    OpenFinishedApp();
    EngineCore& engine = EngineInternals::Core(*app->engine);
    // Cancel, so none of the listed failures starts a new run.
    int answer = IDCANCEL;
    app->message_box = [&](const std::wstring& text, const std::wstring& caption, UINT type) {
        boxes.push_back({text, caption, type});
        return answer;
    };
    const struct {
        const char* name;
        std::wstring error;
        bool stopped_by_user;
        bool closing;
        std::wstring box;  // empty: no question
    } cases[] = {
        {"failure with details", L"Dosya listesi okunamadı\nHTTP 404", false, false,
         L"Güncelleme tamamlanamadı.\n\nDosya listesi okunamadı\nHTTP 404\n\nTekrar denemek ister misiniz?"},
        {"failure without a text", L"", false, false,
         L"Güncelleme tamamlanamadı.\n\nDosyanın indirilmesi başarısız oldu.\n\nTekrar denemek ister misiniz?"},
        {"stopped in the files-in-use dialog", L"Güncelleme durduruldu: dosya kullanımda.\ngame.exe", true, false,
         L""},
        {"window closing", L"HTTP 500", false, true, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.clear();
        // A fresh run's status, stopped by the user or not, then its failure.
        engine.status.ClearForStart();
        if (c.stopped_by_user) engine.status.StopByUser();
        engine.Fail(c.error);
        app->closing = c.closing;
        // Handles the run's end as a failure, copying the engine's status into the app's.
        app->OnUpdateDone(false);
        EXPECT_EQ(app->status.error_text, c.error);
        // Stopping by the user in the dialog, or a closing window, asks nothing.
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(U8(boxes[0].text), U8(c.box));
        }
    }
    // Retry starts a new run.
    app->closing = false;
    // A fresh failure answered Retry starts a run that finishes, the second run logged.
    engine.status.ClearForStart();
    engine.Fail(L"HTTP 500");
    answer = IDRETRY;
    app->OnUpdateDone(false);
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    EXPECT_EQ(RunsStarted(), 2);
}

TEST_F(DialogTest, CloseButtonEndsTheHoldersAndTheUpdateFinishes) {
    // Large new contents of different sizes, so each file's update is told apart from its old
    // text.
    const std::string new_a = std::string(20000, 'a') + "yeni";
    const std::string new_b = std::string(30000, 'b') + "yeni";
    ASSERT_TRUE(CreateDirectories(Game(L"data")));
    ASSERT_TRUE(WriteTestFile(Game(L"data\\a.bin"), "eski a"));
    ASSERT_TRUE(WriteTestFile(Game(L"data\\b.bin"), "eski b"));
    LoadSample(PublishGame({{L"data\\a.bin", new_a}, {L"data\\b.bin", new_b}}));
    // One holder closes its window when asked to, the other ignores WM_CLOSE and is terminated.
    ChildProcess polite, stubborn;
    // The polite child closes its window on WM_CLOSE; the stubborn one ignores it and has to be
    // terminated.
    ASSERT_TRUE(polite.Start(L"window %EVENT% \"" + Game(L"data\\a.bin") + L"\""));
    ASSERT_TRUE(stubborn.Start(L"stubborn %EVENT% \"" + Game(L"data\\b.bin") + L"\""));
    Hold(L"data\\a.bin", polite);
    Hold(L"data\\b.bin", stubborn);

    // The question comes after the five silent steps.
    ASSERT_TRUE(RunUntilInUseDialog());
    const HWND dialog = InUseWindow();
    // The engine waited five 500 ms pauses before asking.
    EXPECT_EQ(silent_steps.load(), 5);
    EXPECT_TRUE(log.Contains("Guncellenecek 2 dosya kullanimda."));
    // The report lists paths relative to the game folder and both children, each described from
    // the live process and closable.
    const InUseReport report = app->engine->GetInUseReport();
    EXPECT_EQ(report.files, (std::vector<std::wstring>{L"data\\a.bin", L"data\\b.bin"}));
    ASSERT_EQ(report.programs.size(), 2u);
    const std::wstring child_image = TestChildPath();
    for (const LockingProgram& program : report.programs) {
        EXPECT_TRUE(program.pid == polite.pid() || program.pid == stubborn.pid());
        EXPECT_EQ(program.name, L"qn_test_child.exe");
        EXPECT_EQ(ToLowerWide(program.image_path), ToLowerWide(child_image));
        EXPECT_TRUE(program.closable);
    }
    const std::wstring body = WindowText(Statics(dialog)[1]);
    EXPECT_EQ(U8(body), U8(app->ComposeInUseText(report, true)));
    // The body names a child with its pid.
    EXPECT_NE(body.find(L"qn_test_child.exe (PID " + std::to_wstring(polite.pid()) + L")"), std::wstring::npos);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 103)));
    // Tick applies the engine's current status, whose detail names the first file being waited on.
    app->Tick();
    EXPECT_EQ(U8(app->status.detail_text), "Dosya kullanımda, bekleniyor: data\\a.bin");
    Settle();
    Screenshot(L"inuse_holders");

    // The enabled closing button ends both holders and the run continues.
    ClickOnScreen(GetDlgItem(dialog, 103));
    ASSERT_TRUE(PumpDialogsUntil([&] { return InUseWindow() == nullptr; }, 5000));
    ExpectMainEnabled(true);
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    EXPECT_EQ(polite.ExitCode(5000), 0);    // its window closed
    EXPECT_EQ(stubborn.ExitCode(5000), 1);  // terminated
    EXPECT_EQ(ReadTestFile(Game(L"data\\a.bin")), new_a);
    EXPECT_EQ(ReadTestFile(Game(L"data\\b.bin")), new_b);
    for (const ChildProcess* holder : {&polite, &stubborn})
        EXPECT_TRUE(log.Contains("Program kapatiliyor: qn_test_child.exe (PID " + std::to_string(holder->pid()) + ") " +
                                 U8(child_image)));
    // The run's end is waited for before boxes are checked, so a late retry question would still
    // be caught.
    WaitForRunEnd();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DialogTest, ReleasedFileClosesTheDialogByItself) {
    const std::string new_a = std::string(20000, 'a') + "yeni";
    ASSERT_TRUE(CreateDirectories(Game(L"data")));
    ASSERT_TRUE(WriteTestFile(Game(L"data\\a.bin"), "eski a"));
    LoadSample(PublishGame({{L"data\\a.bin", new_a}}));
    // A manual-reset event, initially unset, named with this process's id so that parallel test
    // processes do not share it.
    const std::wstring release_name = L"QnDialogRelease_" + std::to_wstring(GetCurrentProcessId());
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
    ChildProcess holder;
    // The child holds the file until the event is set.
    ASSERT_TRUE(holder.Start(L"hold \"" + Game(L"data\\a.bin") + L"\" %EVENT% " + release_name));
    Hold(L"data\\a.bin", holder);
    ASSERT_TRUE(RunUntilInUseDialog());
    const HWND dialog = InUseWindow();

    // Setting the event lets the holder release the file and exit with 0; the engine notices and
    // closes the dialog with no answer.
    SetEvent(release.get());
    EXPECT_EQ(holder.ExitCode(10000), 0);
    ASSERT_TRUE(PumpDialogsUntil([&] { return InUseWindow() == nullptr; }, 10000));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(InUseAnswered());
    ExpectMainEnabled(true);
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    EXPECT_TRUE(log.Contains("Dosya serbest kaldi, devam ediliyor."));
    EXPECT_EQ(ReadTestFile(Game(L"data\\a.bin")), new_a);
    WaitForRunEnd();
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DialogTest, StoppingInTheDialogEndsWithoutTheRetryQuestion) {
    ASSERT_TRUE(CreateDirectories(Game(L"data")));
    ASSERT_TRUE(WriteTestFile(Game(L"data\\a.bin"), "eski a"));
    LoadSample(PublishGame({{L"data\\a.bin", "yeni a"}}));
    ChildProcess holder;
    ASSERT_TRUE(holder.Start(L"window %EVENT% \"" + Game(L"data\\a.bin") + L"\""));
    Hold(L"data\\a.bin", holder);
    ASSERT_TRUE(RunUntilInUseDialog());
    const HWND dialog = InUseWindow();
    ASSERT_TRUE(PumpDialogsUntil([&] { return GetForegroundWindow() == dialog; }, 5000));

    // Escape answers Stop.
    PressKey(VK_ESCAPE);
    ASSERT_TRUE(PumpDialogsUntil([&] { return InUseWindow() == nullptr; }, 5000));
    ASSERT_TRUE(WaitForPhase(EnginePhase::Failed));
    EXPECT_EQ(U8(app->status.error_text), "Güncelleme durduruldu: dosya kullanımda.");
    EXPECT_TRUE(app->status.stopped_by_user);
    EXPECT_TRUE(log.Contains("Kullanici guncellemeyi durdurdu (dosya kullanimda)."));
    WaitForRunEnd();
    EXPECT_TRUE(boxes.empty());
    // The holder was left alone and the old file stays.
    EXPECT_TRUE(holder.Running());
    TerminateProcess(holder.handle(), 0);
    EXPECT_EQ(holder.ExitCode(5000), 0);
    // The update was not applied, so the old contents remain.
    EXPECT_EQ(ReadTestFile(Game(L"data\\a.bin")), "eski a");
}

// Steps run from a timer inside the real message loop (App::Run), one at a time: each returns true when
// its work is done and the next may begin. A loop that never ended would hang the test: after a minute the
// window gets WM_CLOSE.
class LoopScript {
public:
    // The deadline is one minute from now; this instance becomes the one Tick serves, since a
    // timer procedure has no context of its own. A timer with no window and id 0 gets a system id
    // and fires through WM_TIMER in the thread's message loop, every 30 ms.
    LoopScript(HWND window, std::vector<std::function<bool()>> steps)
        : window_(window), steps_(std::move(steps)), deadline_(GetTickCount64() + 60000) {
        current = this;
        timer_ = SetTimer(nullptr, 0, 30, Tick);
    }
    ~LoopScript() {
        // The timer is killed before current is cleared, so no later tick finds a dangling
        // pointer.
        KillTimer(nullptr, timer_);
        current = nullptr;
    }
    // The number of steps that have returned true.
    size_t done() const { return next_; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        LoopScript* self = current;
        // A step that pumps messages, such as one whose key opens or closes a dialog, can start
        // another timer tick inside it; running_ makes that nested tick do nothing.
        if (!self || self->running_) return;
        // Past the deadline, WM_CLOSE is posted once, so Run ends and the test fails on the count
        // of steps done instead of hanging.
        if (GetTickCount64() > self->deadline_ && !self->closed_) {
            self->closed_ = true;
            PostMessageW(self->window_, WM_CLOSE, 0, 0);
        }
        // With every step done, later ticks only wait for the loop to end.
        if (self->next_ >= self->steps_.size()) return;
        self->running_ = true;  // a step may run a loop of its own
        // A step that returns false is tried again on the next tick, 30 ms later.
        if (self->steps_[self->next_]()) ++self->next_;
        self->running_ = false;
    }
    static inline LoopScript* current = nullptr;
    HWND window_;
    std::vector<std::function<bool()>> steps_;
    ULONGLONG deadline_;
    bool closed_ = false;
    size_t next_ = 0;
    bool running_ = false;
    UINT_PTR timer_ = 0;
};

TEST_F(DialogTest, TheRealMessageLoopCarriesEnterAndEscape) {
    // Keys through the system's input queue into App::Run: Escape and Enter answer the files-in-use dialog,
    // then Enter on the main window starts the game, which (close_on_start) ends the window and the loop.
    LoadSkin(L"sample", {{"rilvanepatch.url.xml", UrlFile(ServeUpToDateGame())},
                         {"quenlor.ini", "[patcher]\r\ntitle=Rilvane Online\r\nclose_on_start=1\r\n"}});
    MakeApp();
    int launches = 0;
    // Counts starts and reports success without starting anything.
    app->launch_calls.start_direct = [&](const std::wstring&, const std::wstring&, const std::wstring&, uint32_t*) {
        ++launches;
        return true;
    };
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    InUseReport report;
    report.files = {L"game.exe"};
    std::vector<int> answers;
    // Succeeds once the dialog is open for a fresh report.
    const auto ask = [&] {
        SetReport(report);
        app->Ask(UserQuestion::InUse);
        return InUseWindow() != nullptr;
    };
    const auto press_in_dialog = [&](WORD key) {
        // The key is captured by value, since the step outlives the call that made it; the step
        // waits until the dialog is in the foreground, where the queued key lands.
        return [&, key] {
            if (!InUseWindow() || GetForegroundWindow() != InUseWindow()) return false;
            PressKey(key);
            return true;
        };
    };
    // Waits until the dialog has gone, then records the engine's answer.
    const auto answered = [&] {
        if (InUseWindow()) return false;
        answers.push_back(AnswerGiven());
        return true;
    };
    // Kept because app->window becomes null once the window has closed.
    const HWND main_window = app->window;
    // Seven steps: ask, Escape, record; ask, Enter, record; and Enter on the main window, which
    // starts the game and, with close_on_start, ends the window.
    LoopScript script(main_window, {ask, press_in_dialog(VK_ESCAPE), answered, ask, press_in_dialog(VK_RETURN), answered,
                       [&] {
                           if (GetForegroundWindow() != main_window) return false;
                           PressKey(VK_RETURN);
                           return true;
                       }});
    // Returns when the main window has ended, after the start or after the deadline's WM_CLOSE.
    app->Run();
    EXPECT_EQ(script.done(), 7u);
    EXPECT_EQ(answers, (std::vector<int>{static_cast<int>(InUseAnswer::Stop), static_cast<int>(InUseAnswer::Retry)}));
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(app->window, nullptr);
}

}  // namespace
}  // namespace qn::test
