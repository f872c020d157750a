// The window for keyboard users and screen readers, and on scaled screens: Tab order and the focus ring, the
// names and values read back through the system's accessibility interface (oleacc), the events that
// announce changes, high contrast, and the window at 150 % and 200 % with its hit areas.
#include <gtest/gtest.h>

#include <oleacc.h>

#include "app_fixture.h"
#include "skin_folder.h"

namespace qn::test {
namespace {

struct WinEvent {
    DWORD event;
    HWND window;
    LONG object;
    LONG child;
};
std::vector<WinEvent>* g_events = nullptr;

void CALLBACK RecordWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD, DWORD) {
    if (g_events) g_events->push_back({event, window, object, child});
}

// Records the accessibility events of this process while it lives.
class WinEventRecorder {
public:
    WinEventRecorder() {
        g_events = &events;
        hook_ = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, RecordWinEvent, GetCurrentProcessId(), 0,
                                WINEVENT_OUTOFCONTEXT);
    }
    ~WinEventRecorder() {
        if (hook_) UnhookWinEvent(hook_);
        g_events = nullptr;
    }
    bool Has(HWND window, DWORD event, LONG child) const {
        for (const WinEvent& e : events)
            if (e.window == window && e.event == event && e.object == OBJID_CLIENT && e.child == child) return true;
        return false;
    }
    std::vector<WinEvent> events;

private:
    HWINEVENTHOOK hook_ = nullptr;
};

VARIANT Child(long id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

std::string Bstr(BSTR text) {
    const std::string out = text ? WideToUtf8(std::wstring(text, SysStringLen(text))) : std::string();
    SysFreeString(text);
    return out;
}

class AppAccessTest : public AppFixture {
protected:
    void LoadSample(const std::wstring& config, const std::string& settings = "") {
        std::map<std::string, std::string> changes;
        changes["rilvanepatch.url.xml"] =
            "<url remoteConfigPath=\"" + U8(config) + "\" languagePath=\"RilvanePatch.locale.xml\" fallbackLanguage=\"en\" />";
        changes["quenlor.ini"] = "[patcher]\r\ntitle=Rilvane Online\r\nclose_on_start=0\r\n" + settings;
        LoadSkin(L"sample", changes);
    }
    // The accessibility object of the main window's client area, as a screen reader gets it.
    ComPtr<IAccessible> Accessible() {
        ComPtr<IAccessible> object;
        EXPECT_EQ(AccessibleObjectFromWindow(app->window, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                             reinterpret_cast<void**>(object.put())),
                  S_OK);
        return object;
    }
    // The child id whose name is `name`, or 0.
    long ChildNamed(IAccessible* object, const char* name) {
        long count = 0;
        object->get_accChildCount(&count);
        for (long id = 1; id <= count; ++id) {
            BSTR text = nullptr;
            object->get_accName(Child(id), &text);
            if (Bstr(text) == name) return id;
        }
        return 0;
    }
    void PressShiftTab() {
        INPUT keys[4] = {};
        for (INPUT& key : keys) key.type = INPUT_KEYBOARD;
        keys[0].ki.wVk = VK_SHIFT;
        keys[1].ki.wVk = VK_TAB;
        keys[2].ki.wVk = VK_TAB;
        keys[2].ki.dwFlags = KEYEVENTF_KEYUP;
        keys[3].ki.wVk = VK_SHIFT;
        keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(4, keys, sizeof(INPUT));
        PumpUntil([] { return false; }, 100);
    }
    // The id of the control with the keyboard focus, or "" for none.
    std::string Focused() const { return app->focus_index >= 0 ? skin->controls[app->focus_index].id : ""; }
};

TEST_F(AppAccessTest, TabOrderNamesValuesAndAnnouncementsInEnglish) {
    ui_language = "en-US";
    LoadSample(ServeUpToDateGame());
    MakeApp();
    WinEventRecorder recorder;
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(WaitForPhase(EnginePhase::Finished));
    SetForegroundWindow(app->window);
    SetFocus(app->window);

    // The English locale was chosen for the English interface, and it speaks English.
    EXPECT_EQ(skin->locale_file, "rilvanepatch.en.locale.xml");
    EXPECT_EQ(U8(State("TEXT_MAIN").text), "Update complete!");

    ComPtr<IAccessible> object = Accessible();
    ASSERT_TRUE(object);
    long count = 0;
    ASSERT_EQ(object->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 8);  // five buttons, the gauge and two texts; the web frame is a window of its own

    struct Expected {
        const char* id;
        const char* name;
        long role;
        const char* value;  // null: no value
    };
    const Expected expected[] = {
        {"REPAIR", "Repair the game files", ROLE_SYSTEM_PUSHBUTTON, nullptr},
        {"MINIMIZE", "Minimize", ROLE_SYSTEM_PUSHBUTTON, nullptr},
        {"EXIT", "Close", ROLE_SYSTEM_PUSHBUTTON, nullptr},
        {"PROGRESS_MAIN", "Total progress", ROLE_SYSTEM_PROGRESSBAR, "100%"},
        {"TEXT_MAIN", "Status", ROLE_SYSTEM_STATICTEXT, "Update complete!"},
        {"TEXT_SUB", "Details", ROLE_SYSTEM_STATICTEXT, "The game is up to date."},
        {"OPTION", "Settings", ROLE_SYSTEM_PUSHBUTTON, nullptr},
        {"START", "Start the game", ROLE_SYSTEM_PUSHBUTTON, nullptr},
    };
    for (long id = 1; id <= count && id <= 8; ++id) {
        const Expected& e = expected[id - 1];
        BSTR name = nullptr;
        EXPECT_EQ(object->get_accName(Child(id), &name), S_OK) << e.id;
        EXPECT_EQ(Bstr(name), e.name) << e.id;
        VARIANT role;
        EXPECT_EQ(object->get_accRole(Child(id), &role), S_OK) << e.id;
        EXPECT_EQ(role.lVal, e.role) << e.id;
        BSTR value = nullptr;
        const HRESULT got = object->get_accValue(Child(id), &value);
        if (e.value) {
            EXPECT_EQ(got, S_OK) << e.id;
            EXPECT_EQ(Bstr(value), e.value) << e.id;
        } else {
            EXPECT_EQ(got, S_FALSE) << e.id;
            SysFreeString(value);
        }
        // Where a screen reader's finger lands is where the control is drawn.
        long left = 0, top = 0, width = 0, height = 0;
        EXPECT_EQ(object->accLocation(&left, &top, &width, &height, Child(id)), S_OK);
        VARIANT hit;
        if (width > 0 && height > 0 && skin->controls[Index(e.id)].kind == ControlKind::Button) {
            EXPECT_EQ(object->accHitTest(left + width / 2, top + height / 2, &hit), S_OK) << e.id;
            EXPECT_EQ(hit.lVal, id) << e.id;
        }
    }
    BSTR title = nullptr;
    object->get_accName(Child(CHILDID_SELF), &title);
    EXPECT_EQ(Bstr(title), "Rilvane Online");

    // Finishing was announced: the new phase as an alert on the status text.
    EXPECT_TRUE(PumpUntil([&] { return recorder.Has(app->window, EVENT_SYSTEM_ALERT, 5); }, 3000));

    // Tab walks the enabled buttons in skin order and wraps round; Shift+Tab goes back. Every move is an
    // accessibility focus event and the focused state.
    const char* const order[] = {"REPAIR", "MINIMIZE", "EXIT", "OPTION", "START", "REPAIR"};
    for (const char* id : order) {
        PressKey(VK_TAB);
        ASSERT_TRUE(PumpUntil([&] { return Focused() == id; }, 2000)) << "expected " << id << ", got " << Focused();
    }
    EXPECT_EQ(ChildNamed(object.get(), "Repair the game files"), 1);
    PressShiftTab();
    ASSERT_TRUE(PumpUntil([&] { return Focused() == "START"; }, 2000)) << Focused();
    EXPECT_TRUE(PumpUntil([&] { return recorder.Has(app->window, EVENT_OBJECT_FOCUS, 8); }, 2000));
    VARIANT focus;
    ASSERT_EQ(object->get_accFocus(&focus), S_OK);
    EXPECT_EQ(focus.lVal, 8);
    VARIANT state;
    ASSERT_EQ(object->get_accState(Child(8), &state), S_OK);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSED);
    EXPECT_TRUE(state.lVal & STATE_SYSTEM_FOCUSABLE);
    EXPECT_TRUE(State("START").focused);

    // Enter presses the focused button (here MINIMIZE, two steps back), and so does the screen reader's
    // default action.
    PressShiftTab();
    PressShiftTab();
    PressShiftTab();
    ASSERT_TRUE(PumpUntil([&] { return Focused() == "MINIMIZE"; }, 2000)) << Focused();
    PressKey(VK_RETURN);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(app->window) != FALSE; }, 2000));
    ShowWindow(app->window, SW_RESTORE);
    EXPECT_FALSE(GameStarted());
    EXPECT_EQ(object->accDoDefaultAction(Child(2)), S_OK);
    EXPECT_TRUE(PumpUntil([&] { return IsIconic(app->window) != FALSE; }, 2000));
    ShowWindow(app->window, SW_RESTORE);

    // After the window is gone, a screen reader still holding the object gets an error, not a crash.
    app.reset();
    long after = 0;
    EXPECT_EQ(object->get_accChildCount(&after), RPC_E_DISCONNECTED);
}

TEST_F(AppAccessTest, FocusRingAndHighContrastTexts) {
    LoadSample(servers.nginx_url() + L"/" + folder + L"/missing.xml");
    MakeApp();
    // High contrast with yellow text on black, as the system's "High Contrast #1" theme has it.
    app->read_high_contrast = [](uint32_t* text, uint32_t* back) {
        *text = 0xFFFFFF00u;
        *back = 0xFF000000u;
        return true;
    };
    ASSERT_TRUE(app->Create());
    ASSERT_TRUE(WaitForPhase(EnginePhase::Failed));
    EXPECT_TRUE(app->high_contrast);
    Settle();
    // The status text sits on a black plate: the pixel just left of its first letter is black, and some
    // pixel of the text is (nearly) the contrast yellow.
    const SkinControl& text = skin->controls[Index("TEXT_MAIN")];
    EXPECT_EQ(app->surface_bits[static_cast<size_t>(text.y + 2) * app->frame_width + text.x - 1], 0xFF000000u);
    bool yellow = false;
    for (int y = text.y; y < text.y + text.height; ++y)
        for (int x = text.x; x < text.x + 200; ++x) {
            const uint32_t p = app->surface_bits[static_cast<size_t>(y) * app->frame_width + x];
            yellow = yellow || ((p >> 16 & 0xFF) > 0xE0 && (p >> 8 & 0xFF) > 0xE0 && (p & 0xFF) < 0x40);
        }
    EXPECT_TRUE(yellow);

    // The focus ring: the first button Tab reaches is REPAIR; its ring lies outside its picture, in the
    // contrast colour.
    SetForegroundWindow(app->window);
    SetFocus(app->window);
    PressKey(VK_TAB);
    ASSERT_TRUE(PumpUntil([&] { return Focused() == "REPAIR" && !app->dirty; }, 2000)) << Focused();
    const SkinControl& repair = skin->controls[Index("REPAIR")];
    EXPECT_EQ(app->surface_bits[static_cast<size_t>(repair.y - 1) * app->frame_width + repair.x + 5], 0xFFFFFF00u);
    SettledScreenshot(L"focus_high_contrast");
}

// The scale tests' skin in the window at 150 %, then moved to a 200 % monitor (WM_DPICHANGED): the window,
// the surface and the hit areas grow with it, and the sharper @2x picture is drawn.
TEST_F(AppAccessTest, ScalesWithTheMonitor) {
    SkinPackage package;
    std::wstring error;
    ASSERT_TRUE(ReadSkinFolder(Utf8ToWide(QN_SOURCE_DIR "/tests/ui/dpi_skin"), &package, &error)) << U8(error);
    skin = std::make_unique<Skin>();
    ASSERT_TRUE(skin->Load(package, &error)) << U8(error);
    MakeApp();
    app->dpi_override = 144;
    ASSERT_TRUE(app->Create());
    RECT rect = {};
    GetWindowRect(app->window, &rect);
    EXPECT_EQ(rect.right - rect.left, 180);
    EXPECT_EQ(rect.bottom - rect.top, 96);
    // START is drawn at (60, 54) in 60 x 30: (100, 80) is on it at 150 % (it would be below it at 100 %).
    EXPECT_EQ(SendMessageW(app->window, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 100, rect.top + 80)), HTCLIENT);
    EXPECT_EQ(SendMessageW(app->window, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 100, rect.top + 88)), HTCAPTION);
    Settle();
    Screenshot(L"dpi_window_150");

    RECT suggested = {rect.left + 10, rect.top + 10, rect.left + 250, rect.top + 138};
    SendMessageW(app->window, WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(app->window, &rect);
    EXPECT_EQ(rect.left, suggested.left);
    EXPECT_EQ(rect.right - rect.left, 240);
    EXPECT_EQ(rect.bottom - rect.top, 128);
    ASSERT_EQ(app->frame_width, 240);
    EXPECT_EQ(SendMessageW(app->window, WM_NCHITTEST, 0, MAKELPARAM(rect.left + 150, rect.top + 100)), HTCLIENT);
    // The @2x picture's checker at (4, 4) of EXIT (START is disabled until the update ends), now at (200, 8).
    EXPECT_EQ(app->surface_bits[12 * 240 + 204], 0xFFFFFFFFu);
    EXPECT_EQ(app->surface_bits[12 * 240 + 205], 0xFFE68C1Eu);
    Settle();
    Screenshot(L"dpi_window_200");
}

}  // namespace
}  // namespace qn::test
