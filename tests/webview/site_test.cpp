// The site object's answers to the browser control, called through the interfaces the control sees.

#include "webview/site.h"

#include <exdispid.h>
#include <gtest/gtest.h>
#include <shobjidl.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/log_capture.h"

namespace qn {
namespace {

// This is global because the site is given the plain function RecordUrl as its way of opening an
// address in the user's browser; each test clears it before firing events.
std::vector<std::wstring> opened_urls;
void RecordUrl(const std::wstring& url) { opened_urls.push_back(url); }

// A plain window standing in for the host, with a known client size.
class HostWindow {
public:
    // A borderless popup of 320 by 200; the tests expect the site to report a client rectangle of
    // 0,0,320,200 from this size.
    HostWindow() {
        window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 10, 10, 320, 200, nullptr, nullptr, nullptr, nullptr);
    }
    // TearDown releases the site before the fixture's members are destroyed, so the window
    // outlives the site.
    ~HostWindow() { DestroyWindow(window); }
    HWND window;
};

class SiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        opened_urls.clear();
        // The site starts with one reference, which the test owns through this pointer.
        site = new WebView::Site(host.window, RecordUrl);
    }
    // Releasing the test's reference must bring the count to 0, which checks that the test gave
    // back every reference it took. A test that releases the last reference itself sets site to
    // null so this is skipped.
    void TearDown() override {
        if (site) {
            EXPECT_EQ(0u, site->Release());
        }
    }
    template <typename T>
    ComPtr<T> Get(REFIID iid) {
        ComPtr<T> out;
        EXPECT_EQ(S_OK, site->QueryInterface(iid, out.put_void()));
        return out;
    }

    HostWindow host;
    WebView::Site* site = nullptr;
};

TEST_F(SiteTest, QueryInterfaceAnswersEveryHostInterfaceAndNothingElse) {
    // Each pointer is the site converted to one of its base interfaces, so the table can check
    // which base each QueryInterface answer points at.
    IUnknown* primary = static_cast<IOleClientSite*>(site);
    IUnknown* in_place = static_cast<IOleInPlaceSite*>(site);
    IUnknown* frame = static_cast<IOleInPlaceFrame*>(site);
    IUnknown* ui_handler = static_cast<IDocHostUIHandler*>(site);
    IUnknown* dispatch = static_cast<IDispatch*>(site);
    // An arbitrary IID, which the site must refuse.
    const GUID kUnrelated = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    const IID kDocHostUIHandler2 = {0x3050f6d0, 0x98b5, 0x11cf, {0xbb, 0x82, 0x00, 0xaa, 0x00, 0xbd, 0xce, 0x0b}};
    struct Case {
        const char* name;
        const IID* iid;
        IUnknown* expected;  // null: not offered
    };
    // IUnknown and IOleClientSite share one pointer. IOleWindow resolves to the in-place site
    // base, IOleInPlaceUIWindow to the frame base, and the browser events interface to the
    // IDispatch base.
    const Case cases[] = {
        {"IUnknown", &IID_IUnknown, primary},
        {"IOleClientSite", &IID_IOleClientSite, primary},
        {"IOleWindow", &IID_IOleWindow, in_place},
        {"IOleInPlaceSite", &IID_IOleInPlaceSite, in_place},
        {"IOleInPlaceUIWindow", &IID_IOleInPlaceUIWindow, frame},
        {"IOleInPlaceFrame", &IID_IOleInPlaceFrame, frame},
        {"IDocHostUIHandler", &IID_IDocHostUIHandler, ui_handler},
        {"IDispatch", &IID_IDispatch, dispatch},
        {"DWebBrowserEvents2", &DIID_DWebBrowserEvents2, dispatch},
        {"IOleObject", &IID_IOleObject, nullptr},
        {"IOleInPlaceSiteEx", &IID_IOleInPlaceSiteEx, nullptr},
        {"IDocHostUIHandler2", &kDocHostUIHandler2, nullptr},
        {"IOleCommandTarget", &IID_IOleCommandTarget, nullptr},
        {"IServiceProvider", &IID_IServiceProvider, nullptr},
        {"unrelated", &kUnrelated, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ask through each of the five interfaces: COM requires the same answer from all of them.
        for (IUnknown* via : {primary, in_place, frame, ui_handler, dispatch}) {
            // Filled in advance with a non-null value, so a refusal that does not clear the output
            // is caught.
            void* out = reinterpret_cast<void*>(1);
            const HRESULT hr = via->QueryInterface(*c.iid, &out);
            if (c.expected) {
                EXPECT_EQ(S_OK, hr);
                EXPECT_EQ(static_cast<void*>(c.expected), out);
                // Each successful answer added a reference; releasing it keeps the count that
                // TearDown checks.
                if (out) static_cast<IUnknown*>(out)->Release();
            } else {
                EXPECT_EQ(E_NOINTERFACE, hr);
                EXPECT_EQ(nullptr, out);
            }
        }
    }
    // A null output pointer gives E_POINTER, even for IUnknown.
    EXPECT_EQ(E_POINTER, site->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(SiteTest, ReferencesAreSharedByAllInterfacesAndTheLastReleaseDeletes) {
    ComPtr<IDispatch> dispatch = Get<IDispatch>(IID_IDispatch);
    ComPtr<IOleInPlaceFrame> frame = Get<IOleInPlaceFrame>(IID_IOleInPlaceFrame);
    // The count so far is 1 from SetUp, plus 1 for each of the two Get calls, and this AddRef
    // makes 4.
    EXPECT_EQ(4u, site->AddRef());  // the creator's, two answers, this one
    EXPECT_EQ(3u, static_cast<IDispatch*>(site)->Release());
    // Dropping both ComPtrs takes the count from 3 to 1.
    dispatch.reset();
    frame.reset();
    // AddRef and Release through different bases act on one shared counter, which goes from 1 to 2
    // and back to 1.
    EXPECT_EQ(2u, static_cast<IDocHostUIHandler*>(site)->AddRef());
    EXPECT_EQ(1u, static_cast<IOleInPlaceSite*>(site)->Release());
    // The creator's reference is the last one: releasing it through a secondary interface deletes the object.
    IDocHostUIHandler* handler = static_cast<IDocHostUIHandler*>(site);
    // Cleared before the last release so that TearDown does not release a deleted object.
    site = nullptr;
    EXPECT_EQ(0u, handler->Release());
}

TEST_F(SiteTest, FixedAnswersKeepTheBrowserChromeAway) {
    ComPtr<IOleClientSite> client = Get<IOleClientSite>(IID_IOleClientSite);
    ComPtr<IOleInPlaceSite> in_place = Get<IOleInPlaceSite>(IID_IOleInPlaceSite);
    ComPtr<IOleInPlaceFrame> frame = Get<IOleInPlaceFrame>(IID_IOleInPlaceFrame);
    ComPtr<IDocHostUIHandler> ui = Get<IDocHostUIHandler>(IID_IDocHostUIHandler);
    ComPtr<IDispatch> dispatch = Get<IDispatch>(IID_IDispatch);
    // Every output pointer is filled in advance with this non-null value, so the checks at the end
    // show which calls cleared them.
    void* const kJunk = reinterpret_cast<void*>(0x1234);
    IOleContainer* container = static_cast<IOleContainer*>(kJunk);
    LPOLESTR key = static_cast<LPOLESTR>(kJunk);
    IDispatch* external = static_cast<IDispatch*>(kJunk);
    LPWSTR translated = static_cast<LPWSTR>(kJunk);
    IDataObject* filtered = static_cast<IDataObject*>(kJunk);
    // Filled in advance with 7, so the final check proves that GetTypeInfoCount wrote 0.
    UINT type_info_count = 7;
    RECT rect = {0, 0, 10, 10};
    MSG message = {};
    POINT point = {};
    SIZE extent = {};
    struct Case {
        const char* name;
        // Each lambda captures the interfaces and output variables above by reference, so each
        // call writes into them.
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    // Each call returns a fixed code; S_FALSE from the two TranslateAccelerator methods reports
    // the key as not handled.
    const Case cases[] = {
        {"SaveObject", [&] { return client->SaveObject(); }, E_NOTIMPL},
        {"GetMoniker", [&] { IMoniker* m = nullptr; return client->GetMoniker(0, 0, &m); }, E_NOTIMPL},
        {"GetContainer", [&] { return client->GetContainer(&container); }, E_NOINTERFACE},
        {"ShowObject", [&] { return client->ShowObject(); }, S_OK},
        {"OnShowWindow", [&] { return client->OnShowWindow(TRUE); }, S_OK},
        {"RequestNewObjectLayout", [&] { return client->RequestNewObjectLayout(); }, E_NOTIMPL},
        {"site ContextSensitiveHelp", [&] { return in_place->ContextSensitiveHelp(TRUE); }, E_NOTIMPL},
        {"CanInPlaceActivate", [&] { return in_place->CanInPlaceActivate(); }, S_OK},
        {"OnInPlaceActivate", [&] { return in_place->OnInPlaceActivate(); }, S_OK},
        {"OnUIActivate", [&] { return in_place->OnUIActivate(); }, S_OK},
        {"Scroll", [&] { return in_place->Scroll(extent); }, S_OK},
        {"OnUIDeactivate", [&] { return in_place->OnUIDeactivate(FALSE); }, S_OK},
        {"OnInPlaceDeactivate", [&] { return in_place->OnInPlaceDeactivate(); }, S_OK},
        {"DiscardUndoState", [&] { return in_place->DiscardUndoState(); }, S_OK},
        {"DeactivateAndUndo", [&] { return in_place->DeactivateAndUndo(); }, S_OK},
        {"OnPosRectChange without a control", [&] { return in_place->OnPosRectChange(&rect); }, S_OK},
        {"frame ContextSensitiveHelp", [&] { return frame->ContextSensitiveHelp(TRUE); }, E_NOTIMPL},
        {"GetBorder", [&] { return frame->GetBorder(&rect); }, E_NOTIMPL},
        {"RequestBorderSpace", [&] { return frame->RequestBorderSpace(&rect); }, E_NOTIMPL},
        {"SetBorderSpace", [&] { return frame->SetBorderSpace(&rect); }, E_NOTIMPL},
        {"SetActiveObject", [&] { return frame->SetActiveObject(nullptr, nullptr); }, S_OK},
        {"InsertMenus", [&] { return frame->InsertMenus(nullptr, nullptr); }, E_NOTIMPL},
        {"SetMenu", [&] { return frame->SetMenu(nullptr, nullptr, nullptr); }, S_OK},
        {"RemoveMenus", [&] { return frame->RemoveMenus(nullptr); }, E_NOTIMPL},
        {"SetStatusText", [&] { return frame->SetStatusText(L"x"); }, S_OK},
        {"frame EnableModeless", [&] { return frame->EnableModeless(TRUE); }, S_OK},
        {"frame TranslateAccelerator", [&] { return frame->TranslateAccelerator(&message, 0); }, S_FALSE},
        {"ShowContextMenu", [&] { return ui->ShowContextMenu(0, &point, nullptr, nullptr); }, S_OK},
        {"ShowUI", [&] { return ui->ShowUI(0, nullptr, nullptr, nullptr, nullptr); }, S_OK},
        {"HideUI", [&] { return ui->HideUI(); }, S_OK},
        {"UpdateUI", [&] { return ui->UpdateUI(); }, S_OK},
        {"handler EnableModeless", [&] { return ui->EnableModeless(FALSE); }, S_OK},
        {"OnDocWindowActivate", [&] { return ui->OnDocWindowActivate(TRUE); }, S_OK},
        {"OnFrameWindowActivate", [&] { return ui->OnFrameWindowActivate(TRUE); }, S_OK},
        {"ResizeBorder", [&] { return ui->ResizeBorder(&rect, nullptr, TRUE); }, S_OK},
        {"handler TranslateAccelerator", [&] { return ui->TranslateAccelerator(&message, nullptr, 0); }, S_FALSE},
        {"GetOptionKeyPath", [&] { return ui->GetOptionKeyPath(&key, 0); }, S_FALSE},
        {"GetDropTarget", [&] { IDropTarget* t = nullptr; return ui->GetDropTarget(nullptr, &t); }, E_NOTIMPL},
        {"GetExternal", [&] { return ui->GetExternal(&external); }, S_FALSE},
        {"TranslateUrl", [&] { return ui->TranslateUrl(0, const_cast<LPWSTR>(L"http://a/"), &translated); }, S_FALSE},
        {"FilterDataObject", [&] { return ui->FilterDataObject(nullptr, &filtered); }, S_FALSE},
        {"GetTypeInfoCount", [&] { return dispatch->GetTypeInfoCount(&type_info_count); }, S_OK},
        {"GetTypeInfo", [&] { ITypeInfo* i = nullptr; return dispatch->GetTypeInfo(0, 0, &i); }, E_NOTIMPL},
        {"GetIDsOfNames",
         [&] {
             LPOLESTR name = const_cast<LPOLESTR>(L"x");
             DISPID id = 0;
             return dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id);
         },
         E_NOTIMPL},
    };
    // The case name is streamed into the failure message, so a failing row identifies itself.
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.call()) << c.name;
    // Outputs that the answers leave empty.
    EXPECT_EQ(nullptr, container);
    EXPECT_EQ(nullptr, key);
    EXPECT_EQ(nullptr, external);
    EXPECT_EQ(nullptr, translated);
    EXPECT_EQ(nullptr, filtered);
    // GetTypeInfoCount reports no type information.
    EXPECT_EQ(0u, type_info_count);
}

TEST_F(SiteTest, WindowHostInfoAndWindowContextDescribeTheHost) {
    ComPtr<IOleInPlaceSite> in_place = Get<IOleInPlaceSite>(IID_IOleInPlaceSite);
    ComPtr<IOleInPlaceFrame> frame = Get<IOleInPlaceFrame>(IID_IOleInPlaceFrame);
    HWND window = nullptr;
    // The in-place site and the frame both report the host window, and both reject a null output
    // with E_POINTER.
    EXPECT_EQ(S_OK, in_place->GetWindow(&window));
    EXPECT_EQ(host.window, window);
    window = nullptr;
    EXPECT_EQ(S_OK, frame->GetWindow(&window));
    EXPECT_EQ(host.window, window);
    EXPECT_EQ(E_POINTER, in_place->GetWindow(nullptr));
    EXPECT_EQ(E_POINTER, frame->GetWindow(nullptr));

    ComPtr<IDocHostUIHandler> ui = Get<IDocHostUIHandler>(IID_IDocHostUIHandler);
    DOCHOSTUIINFO info = {};
    info.cbSize = sizeof(info);
    // Filled in advance with 99, so the check below proves that GetHostInfo writes the default
    // double-click behaviour.
    info.dwDoubleClick = 99;
    EXPECT_EQ(S_OK, ui->GetHostInfo(&info));
    EXPECT_EQ(0x240006u, info.dwFlags);  // no help menu, no 3D border, themed, no outer 3D border
    EXPECT_EQ(static_cast<DWORD>(DOCHOSTUIDBLCLK_DEFAULT), info.dwDoubleClick);
    EXPECT_EQ(E_POINTER, ui->GetHostInfo(nullptr));

    IOleInPlaceFrame* context_frame = nullptr;
    // Non-null so that the check below proves GetWindowContext clears the document window output.
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT position = {};
    RECT clip = {};
    OLEINPLACEFRAMEINFO frame_info = {};
    frame_info.cb = sizeof(frame_info);
    // fMDIApp and cAccelEntries are filled in advance with nonzero values, so the checks prove
    // they are overwritten.
    frame_info.fMDIApp = TRUE;
    frame_info.cAccelEntries = 5;
    // Reads the current count: AddRef returns it plus one, and the Release right after puts it
    // back. Here it is 4, from SetUp and the three Get calls.
    const ULONG references_before = site->AddRef() - 1;
    site->Release();
    ASSERT_EQ(S_OK, in_place->GetWindowContext(&context_frame, &document, &position, &clip, &frame_info));
    // The frame handed back is the same pointer as the frame interface obtained through Get.
    EXPECT_EQ(frame.get(), context_frame);
    EXPECT_EQ(nullptr, document);
    const RECT client = {0, 0, 320, 200};
    // Both position and clip equal the host's client rectangle, 0,0,320,200, which comes from
    // HostWindow's size.
    EXPECT_TRUE(EqualRect(&client, &position));
    EXPECT_TRUE(EqualRect(&client, &clip));
    EXPECT_FALSE(frame_info.fMDIApp);
    EXPECT_EQ(host.window, frame_info.hwndFrame);
    EXPECT_EQ(nullptr, frame_info.haccel);
    EXPECT_EQ(0u, frame_info.cAccelEntries);
    // The frame was handed out with a reference of its own.
    EXPECT_EQ(references_before, context_frame->Release());
}

// The five arguments of a browser event, last parameter first as IDispatch::Invoke passes them.
class EventArguments {
public:
    // rgvarg points at this array, so arguments[0] holds the event's last parameter and
    // arguments[4] its first.
    EventArguments() {
        for (VARIANT& v : arguments) VariantInit(&v);
        parameters.rgvarg = arguments;
        // Every event helper fills all five slots; tests lower cArgs to check how the site handles
        // too few arguments.
        parameters.cArgs = 5;
    }
    // Only BSTRs are cleared in the array, because the by-reference slots point into this object's
    // own members, which those variants do not own. by_reference holds the URL BSTR that
    // NavigateError allocates.
    ~EventArguments() {
        for (VARIANT& v : arguments)
            if (v.vt == VT_BSTR) VariantClear(&v);
        VariantClear(&by_reference);
    }
    // NewWindow3(ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl); by default the first window of a click.
    void NewWindow3(const wchar_t* url, LONG flags = NWMF_USERINITED | NWMF_FIRST) {
        // ppDisp and Cancel point at members, so after Invoke the test can read what the site
        // wrote into them.
        arguments[4].vt = VT_BYREF | VT_DISPATCH;
        arguments[4].ppdispVal = &new_window;
        arguments[3].vt = VT_BYREF | VT_BOOL;
        arguments[3].pboolVal = &cancel;
        arguments[2].vt = VT_I4;
        arguments[2].lVal = flags;
        arguments[1].vt = VT_BSTR;
        // A fixed referring page; only bstrUrl in arguments[0] differs between cases.
        arguments[1].bstrVal = SysAllocString(L"http://operator.example/news");
        arguments[0].vt = VT_BSTR;
        arguments[0].bstrVal = SysAllocString(url);
    }
    // NavigateError(pDisp, URL, TargetFrameName, StatusCode, Cancel)
    void NavigateError(const wchar_t* url) {
        arguments[4].vt = VT_DISPATCH;
        arguments[4].pdispVal = nullptr;
        // NavigateError passes URL, TargetFrameName and StatusCode as VARIANT references, so their
        // values live in members; frame_name stays VT_EMPTY.
        by_reference.vt = VT_BSTR;
        by_reference.bstrVal = SysAllocString(url);
        arguments[3].vt = VT_BYREF | VT_VARIANT;
        arguments[3].pvarVal = &by_reference;
        arguments[2].vt = VT_BYREF | VT_VARIANT;
        arguments[2].pvarVal = &frame_name;
        status.vt = VT_I4;
        status.lVal = 404;
        arguments[1].vt = VT_BYREF | VT_VARIANT;
        arguments[1].pvarVal = &status;
        arguments[0].vt = VT_BYREF | VT_BOOL;
        arguments[0].pboolVal = &cancel;
    }

    VARIANT arguments[5];
    DISPPARAMS parameters = {};
    // Starts false, so a check for VARIANT_TRUE proves the site set it.
    VARIANT_BOOL cancel = VARIANT_FALSE;
    IDispatch* new_window = nullptr;
    VARIANT by_reference = {};
    VARIANT frame_name = {};
    VARIANT status = {};
};

// Gets the interface through the browser events IID and invokes the event as a method, with no
// result, exception or argument-error outputs.
HRESULT Fire(WebView::Site* site, DISPID id, DISPPARAMS* parameters) {
    ComPtr<IDispatch> dispatch;
    site->QueryInterface(DIID_DWebBrowserEvents2, dispatch.put_void());
    return dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, parameters, nullptr, nullptr,
                            nullptr);
}

TEST_F(SiteTest, NewWindowIsAlwaysCancelledAndOnlyWebAddressesReachTheUsersBrowser) {
    struct Case {
        const wchar_t* url;
        const wchar_t* opened;  // what the user's browser gets; null: nothing opens
    };
    const Case cases[] = {
        {L"https://operator.example/forum", L"https://operator.example/forum"},
        {L"http://operator.example/a?b=c", L"http://operator.example/a?b=c"},
        {L"HTTPS://Operator.Example/", L"HTTPS://Operator.Example/"},
        // A quote cannot end the address in the browser's command line and add arguments.
        {L"https://operator.example/a\" --new-window file:///C:/x",
         L"https://operator.example/a%22%20--new-window%20file:///C:/x"},
        {L"mailto:support@operator.example", nullptr},
        {L"javascript:alert(1)", nullptr},
        {L"file:///C:/Windows/win.ini", nullptr},
        {L"http:/operator.example", nullptr},
        {L" https://operator.example/", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        // Narrows each wide character to char for the trace; every address here is ASCII.
        SCOPED_TRACE(testing::Message() << std::string(c.url, c.url + wcslen(c.url)));
        opened_urls.clear();
        EventArguments event;
        event.NewWindow3(c.url);
        EXPECT_EQ(S_OK, Fire(site, DISPID_NEWWINDOW3, &event.parameters));
        // Cancel is set for every address and ppDisp stays null, so no window opens inside the
        // control whatever the address.
        EXPECT_EQ(VARIANT_TRUE, event.cancel);
        EXPECT_EQ(nullptr, event.new_window);
        if (c.opened) {
            ASSERT_EQ(1u, opened_urls.size());
            EXPECT_EQ(std::wstring(c.opened), opened_urls[0]);
        } else {
            EXPECT_TRUE(opened_urls.empty());
        }
    }
}

TEST_F(SiteTest, WindowsThePageOpensByItselfNeverReachTheUsersBrowser) {
    struct Case {
        const char* name;
        LONG flags;
        bool opened;
    };
    // Only flags that include both NWMF_USERINITED and NWMF_FIRST open the address; an extra
    // NWMF_SUGGESTTAB does not stop it. Either flag alone, no flags, or NWMF_UNLOADING opens
    // nothing.
    const Case cases[] = {
        {"script without a click", 0, false},
        {"script while the page unloads", NWMF_UNLOADING, false},
        {"second window of one click", NWMF_USERINITED, false},
        {"first mark without a click", NWMF_FIRST, false},
        {"first window of a click, shown as a tab", NWMF_USERINITED | NWMF_FIRST | NWMF_SUGGESTTAB, true},
    };
    // Captures log messages from here on, so the count at the end covers only these events.
    test::LogCapture log;
    // Three rounds of the four refused cases fire twelve refusals for the same address.
    for (int round = 0; round < 3; ++round) {  // a page that keeps trying
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            opened_urls.clear();
            EventArguments event;
            event.NewWindow3(L"https://ads.example/popup", c.flags);
            EXPECT_EQ(S_OK, Fire(site, DISPID_NEWWINDOW3, &event.parameters));
            EXPECT_EQ(VARIANT_TRUE, event.cancel);
            EXPECT_EQ(opened_urls.size(), c.opened ? 1u : 0u);
        }
    }
    // The flags may also come by reference.
    EventArguments by_reference;
    by_reference.NewWindow3(L"https://operator.example/");
    LONG flags = NWMF_USERINITED | NWMF_FIRST;
    // Replaces the VT_I4 flags with VT_BYREF|VT_I4 pointing at a local that holds the same click
    // flags; the site must read through the pointer and open the address.
    by_reference.arguments[2].vt = VT_BYREF | VT_I4;
    by_reference.arguments[2].plVal = &flags;
    opened_urls.clear();
    Fire(site, DISPID_NEWWINDOW3, &by_reference.parameters);
    EXPECT_EQ(opened_urls.size(), 1u);
    // Refused windows are logged once, not once per attempt.
    int refusals = 0;
    // Exactly one message may match the full text for this address, despite the twelve refusals.
    for (const std::string& message : log.Messages())
        refusals += message == "Sayfanin kendiliginden actigi pencere engellendi: https://ads.example/popup";
    EXPECT_EQ(refusals, 1);
}

TEST_F(SiteTest, NavigationErrorsAreCancelledAndOtherEventsIgnored) {
    EventArguments error;
    error.NavigateError(L"http://unreachable.example/");
    // A navigation error is answered by setting Cancel, and nothing is opened.
    EXPECT_EQ(S_OK, Fire(site, DISPID_NAVIGATEERROR, &error.parameters));
    EXPECT_EQ(VARIANT_TRUE, error.cancel);
    EXPECT_TRUE(opened_urls.empty());

    // The same argument shapes under other ids, or too few arguments, change nothing.
    EventArguments other;
    other.NewWindow3(L"https://operator.example/");
    // Under these ids the NewWindow3 shape leaves cancel at VARIANT_FALSE, as checked below.
    EXPECT_EQ(S_OK, Fire(site, DISPID_BEFORENAVIGATE2, &other.parameters));
    EXPECT_EQ(S_OK, Fire(site, DISPID_NAVIGATECOMPLETE2, &other.parameters));
    other.parameters.cArgs = 4;
    // Shifting rgvarg by one drops arguments[0], so four slots remain; the checks below expect the
    // shortened NewWindow3 to leave cancel false and open nothing.
    other.parameters.rgvarg = other.arguments + 1;  // the last argument (the URL) missing
    EXPECT_EQ(S_OK, Fire(site, DISPID_NEWWINDOW3, &other.parameters));
    EXPECT_EQ(VARIANT_FALSE, other.cancel);
    EXPECT_TRUE(opened_urls.empty());

    EventArguments short_error;
    short_error.NavigateError(L"http://unreachable.example/");
    // One argument is too few for NavigateError, so cancel must stay false.
    short_error.parameters.cArgs = 1;
    EXPECT_EQ(S_OK, Fire(site, DISPID_NAVIGATEERROR, &short_error.parameters));
    EXPECT_EQ(VARIANT_FALSE, short_error.cancel);
    // A null DISPPARAMS still gets S_OK.
    EXPECT_EQ(S_OK, Fire(site, DISPID_NEWWINDOW3, nullptr));
}

}  // namespace
}  // namespace qn
