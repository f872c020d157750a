// Creating, moving and destroying the hosted browser: with the system's control, and with stand-ins that make
// creation fail at each step that can fail, which must leave nothing behind.

#include "webview/webview.h"

#include <exdisp.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/handles.h"
#include "webview/site.h"

namespace qn {
namespace {

constexpr wchar_t kParentClass[] = L"QnWebViewTestParent";

LRESULT CALLBACK ParentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProcW(window, message, wparam, lparam);
}

::testing::AssertionResult RectIs(const RECT& actual, LONG left, LONG top, LONG right, LONG bottom) {
    if (actual.left == left && actual.top == top && actual.right == right && actual.bottom == bottom)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "rect is " << actual.left << "," << actual.top << "," << actual.right
                                         << "," << actual.bottom;
}

// Window enumeration callbacks: `context` is the list the host windows are added to.
BOOL CALLBACK CollectHostWindow(HWND window, LPARAM context) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (wcscmp(name, L"QuenlorWebHost") == 0) reinterpret_cast<std::vector<HWND>*>(context)->push_back(window);
    return TRUE;
}

BOOL CALLBACK CollectHostWindowAndChildren(HWND window, LPARAM context) {
    CollectHostWindow(window, context);
    EnumChildWindows(window, CollectHostWindow, context);
    return TRUE;
}

// Every window of this thread whose class is the host's.
std::vector<HWND> HostWindowsOfThisThread() {
    std::vector<HWND> found;
    EnumThreadWindows(GetCurrentThreadId(), CollectHostWindowAndChildren, reinterpret_cast<LPARAM>(&found));
    return found;
}

class WebViewTest : public ::testing::Test {
protected:
    // OLE is started once, as the patcher does; starting and stopping it per test costs seconds under Wine.
    static void SetUpTestSuite() { ole_started = SUCCEEDED(OleInitialize(nullptr)); }
    static void TearDownTestSuite() {
        if (ole_started) OleUninitialize();
    }
    void SetUp() override {
        ASSERT_TRUE(ole_started);
        WNDCLASSEXW window_class = {};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = ParentProc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = kParentClass;
        RegisterClassExW(&window_class);
        parent = CreateWindowExW(0, kParentClass, L"parent", WS_POPUP | WS_CLIPCHILDREN, 100, 80, 640,
                                 480, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, parent);
    }
    void TearDown() override {
        DestroyWindow(parent);
    }
    static inline bool ole_started = false;
    HWND parent = nullptr;
};

// A stand-in for the control that offers IOleObject only (no IWebBrowser2) and records what the host did.
class StandInControl : public IOleObject {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IOleObject)) return E_NOINTERFACE;
        *object = static_cast<IOleObject*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
    STDMETHODIMP_(ULONG) Release() override { return --references; }  // lives on the test's stack
    STDMETHODIMP SetClientSite(IOleClientSite* site) override {
        if (site) {
            site->AddRef();
            held_site.reset(site);
            // Keep one more reference of the test's own to see whether the host released its reference.
            site->AddRef();
            seen_site.reset(site);
        } else {
            held_site.reset();
            site_cleared = true;
        }
        return S_OK;
    }
    STDMETHODIMP GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
    STDMETHODIMP SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    STDMETHODIMP Close(DWORD option) override {
        closed_without_saving = option == OLECLOSE_NOSAVE;
        return S_OK;
    }
    STDMETHODIMP SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
    STDMETHODIMP DoVerb(LONG verb, LPMSG, IOleClientSite*, LONG, HWND window, LPCRECT) override {
        activated_verb = verb;
        activated_in = window;
        return S_OK;
    }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
    STDMETHODIMP Update() override { return S_OK; }
    STDMETHODIMP IsUpToDate() override { return S_OK; }
    STDMETHODIMP GetUserClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
    STDMETHODIMP SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
    STDMETHODIMP Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
    STDMETHODIMP GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

    ULONG references = 0;
    ComPtr<IOleClientSite> held_site;
    ComPtr<IOleClientSite> seen_site;
    bool site_cleared = false;
    bool closed_without_saving = false;
    LONG activated_verb = 0;
    HWND activated_in = nullptr;
};

StandInControl* stand_in = nullptr;

HRESULT MissingControl(IOleObject** object) {
    *object = nullptr;
    return REGDB_E_CLASSNOTREG;
}

HRESULT StandInFactory(IOleObject** object) {
    stand_in->AddRef();
    *object = stand_in;
    return S_OK;
}

TEST_F(WebViewTest, MissingControlLeavesNothingBehind) {
    const RECT rect = {10, 20, 210, 170};
    for (bool popup : {false, true}) {
        SCOPED_TRACE(popup ? "popup" : "child");
        WebView view(MissingControl);
        EXPECT_FALSE(view.Create(parent, popup, rect));
        EXPECT_EQ(nullptr, view.HostWindow());
        EXPECT_TRUE(HostWindowsOfThisThread().empty());
        // A view that failed is inert.
        view.Navigate(L"https://operator.example/");
        view.Move(rect);
        MSG key = {parent, WM_KEYDOWN, VK_TAB, 0, 0, {}};
        EXPECT_FALSE(view.PreTranslate(key));
    }
}

TEST_F(WebViewTest, ControlWithoutBrowserInterfaceIsReleasedWithItsSite) {
    StandInControl control;
    stand_in = &control;
    {
        WebView view(StandInFactory);
        EXPECT_FALSE(view.Create(parent, false, RECT{0, 0, 300, 200}));
        EXPECT_EQ(nullptr, view.HostWindow());
        EXPECT_TRUE(HostWindowsOfThisThread().empty());
    }
    EXPECT_EQ(OLEIVERB_INPLACEACTIVATE, control.activated_verb);
    EXPECT_NE(nullptr, control.activated_in);
    EXPECT_TRUE(control.closed_without_saving);
    EXPECT_TRUE(control.site_cleared);
    EXPECT_EQ(0u, control.references);
    // Only the test's own reference to the site is left: releasing it frees the site.
    ASSERT_TRUE(control.seen_site);
    EXPECT_EQ(0u, control.seen_site.release()->Release());
    stand_in = nullptr;
}

// What the page was offered through the control's in-place active object, and what it answers.
struct KeyOffers {
    std::vector<MSG> offered;
    HRESULT answer = S_FALSE;
};
KeyOffers* key_offers = nullptr;

// The system's control aggregated in an object of the test's: every interface is the control's own except
// IOleInPlaceActiveObject, which records the keys offered to the page and answers with key_offers->answer.
class KeyRecordingBrowser : public IUnknown {
public:
    static HRESULT Create(IOleObject** object) {
        *object = nullptr;
        auto* outer = new KeyRecordingBrowser();
        HRESULT hr = CoCreateInstance(CLSID_WebBrowser, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      outer->inner_.put_void());
        if (SUCCEEDED(hr)) hr = outer->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(object));
        outer->Release();
        return hr;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *object = static_cast<IUnknown*>(this);
        } else if (IsEqualIID(iid, IID_IOleInPlaceActiveObject)) {
            *object = static_cast<IOleInPlaceActiveObject*>(&active_);
        } else {
            return inner_ ? inner_->QueryInterface(iid, object) : E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            references_ = 1;  // the inner control may call back while it goes
            inner_.reset();
            delete this;
        }
        return left;
    }

private:
    class ActiveObject : public IOleInPlaceActiveObject {
    public:
        explicit ActiveObject(KeyRecordingBrowser* outer) : outer_(outer) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return outer_->QueryInterface(iid, object); }
        STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }
        STDMETHODIMP GetWindow(HWND*) override { return E_NOTIMPL; }
        STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
        STDMETHODIMP TranslateAccelerator(LPMSG message) override {
            if (!key_offers) return S_FALSE;
            key_offers->offered.push_back(*message);
            return key_offers->answer;
        }
        STDMETHODIMP OnFrameWindowActivate(BOOL) override { return S_OK; }
        STDMETHODIMP OnDocWindowActivate(BOOL) override { return S_OK; }
        STDMETHODIMP ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
        STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }

    private:
        KeyRecordingBrowser* outer_;
    };

    KeyRecordingBrowser() : active_(this) {}
    ~KeyRecordingBrowser() = default;

    ULONG references_ = 1;
    ComPtr<IUnknown> inner_;
    ActiveObject active_;
};

TEST_F(WebViewTest, KeysForThePageReachTheControlAndItsAnswerDecides) {
    KeyOffers offers;
    key_offers = &offers;
    {
        WebView view(KeyRecordingBrowser::Create);
        ASSERT_TRUE(view.Create(parent, false, RECT{10, 20, 210, 170}));
        const HWND host = view.HostWindow();
        // A window inside the page, as the control's own document window would be.
        const HWND inside = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 10, 10, host, nullptr, nullptr,
                                            nullptr);
        ASSERT_NE(nullptr, inside);
        const MSG tab = {host, WM_KEYDOWN, VK_TAB, 0, 0, {}};
        const MSG enter_inside = {inside, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
        const MSG character = {inside, WM_CHAR, L'a', 0, 0, {}};

        // The page consumes them: the loop must skip them.
        offers.answer = S_OK;
        EXPECT_TRUE(view.PreTranslate(tab));
        EXPECT_TRUE(view.PreTranslate(enter_inside));
        EXPECT_TRUE(view.PreTranslate(character));
        // The page leaves them: the loop handles them itself.
        offers.answer = S_FALSE;
        EXPECT_FALSE(view.PreTranslate(tab));
        // Never offered: keys for other windows, and anything that is not a key.
        const MSG elsewhere = {parent, WM_KEYDOWN, VK_TAB, 0, 0, {}};
        const MSG click = {host, WM_LBUTTONDOWN, 0, 0, 0, {}};
        offers.answer = S_OK;
        EXPECT_FALSE(view.PreTranslate(elsewhere));
        EXPECT_FALSE(view.PreTranslate(click));

        ASSERT_EQ(offers.offered.size(), 4u);
        const MSG* expected[] = {&tab, &enter_inside, &character, &tab};
        for (size_t i = 0; i < offers.offered.size(); ++i) {
            EXPECT_EQ(offers.offered[i].hwnd, expected[i]->hwnd) << i;
            EXPECT_EQ(offers.offered[i].message, expected[i]->message) << i;
            EXPECT_EQ(offers.offered[i].wParam, expected[i]->wParam) << i;
        }
    }
    key_offers = nullptr;
}

TEST_F(WebViewTest, SystemControlIsHostedInAChildWindowThatMovesAndGoes) {
    WebView view;
    ASSERT_TRUE(view.Create(parent, false, RECT{10, 20, 210, 170}));
    HWND host = view.HostWindow();
    ASSERT_NE(nullptr, host);
    EXPECT_EQ(parent, GetParent(host));
    // The parent stays hidden (showing top-level windows costs seconds under Wine), so look at the style.
    const LONG_PTR style = GetWindowLongPtrW(host, GWL_STYLE);
    EXPECT_TRUE(style & WS_VISIBLE);
    EXPECT_TRUE(style & WS_CHILD);
    EXPECT_TRUE(style & WS_CLIPSIBLINGS);
    EXPECT_TRUE(style & WS_CLIPCHILDREN);
    RECT placed = {};
    GetWindowRect(host, &placed);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_TRUE(RectIs(placed, 10, 20, 210, 170));

    view.Navigate(L"about:blank");
    view.Navigate(L"");

    HWND other = GetForegroundWindow();
    view.Move(RECT{50, 60, 450, 360});
    GetWindowRect(host, &placed);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
    EXPECT_TRUE(RectIs(placed, 50, 60, 450, 360));
    EXPECT_EQ(other, GetForegroundWindow());

    // Only keyboard messages for the host or its descendants are offered to the page.
    MSG mouse = {host, WM_LBUTTONDOWN, 0, 0, 0, {}};
    EXPECT_FALSE(view.PreTranslate(mouse));
    MSG elsewhere = {parent, WM_KEYDOWN, VK_TAB, 0, 0, {}};
    EXPECT_FALSE(view.PreTranslate(elsewhere));

    // Creating again replaces the first host; destroying removes it.
    ASSERT_TRUE(view.Create(parent, false, RECT{0, 0, 100, 100}));
    EXPECT_FALSE(IsWindow(host));
    host = view.HostWindow();
    EXPECT_EQ(1u, HostWindowsOfThisThread().size());
    view.Destroy();
    EXPECT_FALSE(IsWindow(host));
    EXPECT_EQ(nullptr, view.HostWindow());
    EXPECT_TRUE(HostWindowsOfThisThread().empty());
    view.Destroy();
}

TEST_F(WebViewTest, PopupHostIsAnOwnedToolWindowInScreenCoordinates) {
    WebView view;
    ASSERT_TRUE(view.Create(parent, true, RECT{300, 200, 500, 350}));
    HWND host = view.HostWindow();
    EXPECT_EQ(parent, GetWindow(host, GW_OWNER));
    EXPECT_TRUE(GetWindowLongPtrW(host, GWL_STYLE) & WS_POPUP);
    EXPECT_TRUE(GetWindowLongPtrW(host, GWL_STYLE) & WS_VISIBLE);
    EXPECT_TRUE(GetWindowLongPtrW(host, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    RECT placed = {};
    GetWindowRect(host, &placed);
    EXPECT_TRUE(RectIs(placed, 300, 200, 500, 350));
    view.Destroy();
    EXPECT_FALSE(IsWindow(host));
}

}  // namespace
}  // namespace qn
