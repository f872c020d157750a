/*
 * Hosts the WebBrowser control in a window of its own class. Create makes the host window with
 * this WebView as its creation parameter, gets the control from the factory into a new Site, then
 * attaches and in-place activates it. It then fetches IWebBrowser2 and, where the control offers
 * them, subscribes the site to DWebBrowserEvents2. HostWindowProc finds the WebView through the
 * window's user data to keep the control sized with the window. Destroy undoes these steps in
 * reverse and is the single cleanup path for every failure in Create.
 */
#include "webview/webview.h"

#include <exdisp.h>
#include <ocidl.h>

#include "base/window.h"
#include "webview/site.h"

namespace qn {
namespace {

constexpr wchar_t kHostClass[] = L"QuenlorWebHost";

}  // namespace

LRESULT CALLBACK WebView::HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE comes before WM_SIZE, so the pointer passed by Create is in place before any
    // sizing; messages seen earlier find 0 and a null view.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    const auto* view = reinterpret_cast<const WebView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_SIZE:
            if (view && view->site) {
                // LOWORD and HIWORD carry the new client size: a resize to 800 by 600 gives {0, 0,
                // 800, 600}. The WM_SIZE sent while the window is being created finds no site yet,
                // which is why Create passes the client rectangle to DoVerb itself.
                const RECT rect = {0, 0, LOWORD(lparam), HIWORD(lparam)};
                SetControlRects(view->site->ole_object.get(), rect);
            }
            return 0;
        case WM_ERASEBKGND:
            // Reporting the background as erased keeps DefWindowProcW from filling it with the
            // class brush under the control.
            return 1;
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

namespace {

bool RegisterHostClass() {
    WindowClassOptions options;
    options.name = kHostClass;
    options.procedure = WebView::HostWindowProc;
    options.background = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    return RegisterWindowClass(options);
}

}  // namespace

HRESULT CreateWebBrowserControl(IOleObject** object) {
    // The caller owns the reference left in *object; Create keeps it in the site.
    return CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                            reinterpret_cast<void**>(object));
}

bool WebView::Create(HWND parent, bool popup, const RECT& rect) {
    // A second Create replaces the earlier window and control instead of leaking them.
    Destroy();
    if (!RegisterHostClass()) return false;

    // For example {10, 20, 810, 620} gives 800 by 600.
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    const DWORD style = popup ? (WS_POPUP | WS_CLIPCHILDREN) : (WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    const DWORD ex_style = popup ? WS_EX_TOOLWINDOW : 0;
    // `this` is picked up by HostWindowProc at WM_NCCREATE.
    host = CreateWindowExW(ex_style, kHostClass, L"", style, rect.left, rect.top, width, height, parent, nullptr,
                           GetModuleHandleW(nullptr), this);
    if (!host) return false;

    site = new Site(host);
    // A factory that reports success but leaves the pointer null is treated as a failure too.
    if (FAILED(factory(site->ole_object.put())) || !site->ole_object) {
        Destroy();
        return false;
    }
    IOleObject* ole_object = site->ole_object.get();
    // The client site is set before OleSetContainedObject and DoVerb, because in-place activation
    // works through that site.
    ole_object->SetClientSite(static_cast<IOleClientSite*>(site));
    OleSetContainedObject(ole_object, TRUE);
    RECT client = {};
    GetClientRect(host, &client);
    ole_object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, static_cast<IOleClientSite*>(site), 0, host, &client);

    if (FAILED(ole_object->QueryInterface(IID_IWebBrowser2, site->browser.put_void())) || !site->browser) {
        Destroy();
        return false;
    }
    // Silent suppresses the control's dialog boxes; with drop-target registration off, a file
    // dragged onto the page does not navigate it.
    site->browser->put_Silent(VARIANT_TRUE);
    site->browser->put_RegisterAsDropTarget(VARIANT_FALSE);

    ComPtr<IConnectionPointContainer> container;
    // Events are optional: without a container or connection point, events stays null and the view
    // still works.
    if (SUCCEEDED(ole_object->QueryInterface(IID_IConnectionPointContainer, container.put_void())) && container &&
        SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, site->events.put())) && site->events) {
        if (FAILED(site->events->Advise(static_cast<IDispatch*>(site), &site->events_cookie))) {
            // Clearing events and the cookie keeps Destroy from calling Unadvise for a
            // subscription that never took.
            site->events.reset();
            site->events_cookie = 0;
        }
    }

    // SW_SHOWNA shows the window without activating it, so focus stays where it was.
    ShowWindow(host, SW_SHOWNA);
    return true;
}

void WebView::Destroy() {
    if (site) {
        // The control and the site hold each other; break every link before the last release.
        if (site->events) {
            // A cookie of 0 means Advise never succeeded.
            if (site->events_cookie) site->events->Unadvise(site->events_cookie);
            site->events.reset();
            site->events_cookie = 0;
        }
        if (site->browser) {
            site->browser->Stop();
            site->browser.reset();
        }
        if (site->ole_object) {
            site->ole_object->Close(OLECLOSE_NOSAVE);
            // Detaching the client site removes the control's hold on the site before our own
            // reference is released.
            site->ole_object->SetClientSite(nullptr);
            site->ole_object.reset();
        }
        site->host = nullptr;
        site->Release();
        site = nullptr;
    }
    if (host) {
        // Clearing the user data first means messages sent during DestroyWindow find no WebView.
        SetWindowLongPtrW(host, GWLP_USERDATA, 0);
        DestroyWindow(host);
        host = nullptr;
    }
}

void WebView::Navigate(const std::wstring& url) {
    if (!site || !site->browser || url.empty()) return;
    BSTR address = SysAllocStringLen(url.data(), static_cast<UINT>(url.size()));
    if (!address) return;
    // VT_EMPTY variants leave flags, target frame, post data and headers at their defaults.
    VARIANT empty;
    VariantInit(&empty);
    site->browser->Navigate(address, &empty, &empty, &empty, &empty);
    SysFreeString(address);
}

void WebView::Move(const RECT& rect) {
    if (!host) return;
    SetWindowPos(host, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOACTIVATE | SWP_NOZORDER);
}

bool WebView::PreTranslate(const MSG& message) {
    if (!host || !site || !site->browser) return false;
    // Only keyboard messages are offered.
    if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
    if (message.hwnd != host && !IsChild(host, message.hwnd)) return false;
    ComPtr<IOleInPlaceActiveObject> active;
    if (FAILED(site->browser->QueryInterface(IID_IOleInPlaceActiveObject, active.put_void())) || !active)
        return false;
    // TranslateAccelerator takes a non-const MSG, hence the copy; only S_OK counts as consumed, so
    // S_FALSE lets normal dispatch go on.
    MSG copy = message;
    return active->TranslateAccelerator(&copy) == S_OK;
}

}  // namespace qn
