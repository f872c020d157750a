/*
 * Implements the web control's site: one reference-counted object answering for the client site,
 * in-place site, frame, UI handler and event sink. QueryInterface hands out the matching base
 * pointer and AddRef/Release share one count, deleting the object at zero. Most callbacks are
 * fixed answers that accept quietly, refuse, or leave the default to the control. The in-place
 * methods place the control over the host window's client area, and Invoke handles two browser
 * events: new-window requests, sent to the user's browser only for a click's first window with an
 * http(s) address, and navigation errors, which it cancels.
 */
#include "webview/site.h"

#include <exdispid.h>
#include <shobjidl.h>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

// Event arguments arrive in reverse order: the last parameter of the event is rgvarg[0].
constexpr UINT kEventMinArguments = 5;
// Reversed, NewWindow3's arguments are bstrUrl at 0, bstrUrlContext 1, dwFlags 2, Cancel 3 and
// ppDisp 4; NavigateError's Cancel, its last parameter, lands at 0.
constexpr UINT kNewWindow3CancelIndex = 3;  // (ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
constexpr UINT kNewWindow3FlagsIndex = 2;
constexpr UINT kNewWindow3UrlIndex = 0;
constexpr UINT kNavigateErrorCancelIndex = 0;  // (pDisp, URL, Frame, StatusCode, Cancel)

// Cancel may come as a VT_BOOL reference or as a variant reference holding a VT_BOOL; any other
// form is left as it is.
void SetCancel(VARIANT& argument) {
    if (argument.vt == (VT_BYREF | VT_BOOL) && argument.pboolVal) {
        *argument.pboolVal = VARIANT_TRUE;
    } else if (argument.vt == (VT_BYREF | VT_VARIANT) && argument.pvarVal &&
               argument.pvarVal->vt == VT_BOOL) {
        argument.pvarVal->boolVal = VARIANT_TRUE;
    }
}

// The string of a BSTR argument, also when it is passed by reference; empty for anything else.
std::wstring StringArgument(const VARIANT& argument) {
    const VARIANT* value = &argument;
    // One level of variant reference is unwrapped before the type is checked.
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
    // The length comes from the BSTR itself, so embedded nulls are kept.
    if (value->vt == VT_BSTR && value->bstrVal) return std::wstring(value->bstrVal, SysStringLen(value->bstrVal));
    if (value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal && *value->pbstrVal)
        return std::wstring(*value->pbstrVal, SysStringLen(*value->pbstrVal));
    return std::wstring();
}

// The value of an integer argument, also when it is passed by reference; 0 for anything else.
DWORD FlagsArgument(const VARIANT& argument) {
    const VARIANT* value = &argument;
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
    switch (value->vt) {
        // Signed values are reinterpreted bit for bit: -1 becomes 0xFFFFFFFF.
        case VT_I4: return static_cast<DWORD>(value->lVal);
        case VT_UI4: return value->ulVal;
        case VT_INT: return static_cast<DWORD>(value->intVal);
        case VT_UINT: return value->uintVal;
        case VT_BYREF | VT_I4: return value->plVal ? static_cast<DWORD>(*value->plVal) : 0;
        case VT_BYREF | VT_UI4: return value->pulVal ? *value->pulVal : 0;
        default: return 0;
    }
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && ToLowerWide(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

void SetControlRects(IOleObject* ole_object, const RECT& rect) {
    if (!ole_object) return;
    ComPtr<IOleInPlaceObject> in_place;
    // The same rectangle serves as position and clip, so the control is never clipped inside its
    // own area.
    if (SUCCEEDED(ole_object->QueryInterface(IID_IOleInPlaceObject, in_place.put_void())) && in_place)
        in_place->SetObjectRects(&rect, &rect);
}

void OpenInUserBrowser(const std::wstring& url) {
    ShellOpenAddress(nullptr, url);
}

WebView::Site::Site(HWND host, UrlOpener open_url) : host(host), open_url(open_url) {}

WebView::Site::~Site() = default;

STDMETHODIMP WebView::Site::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // IUnknown always resolves to the IOleClientSite base, so identity comparisons of this object
    // hold whichever interface was asked for.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite))
        *object = static_cast<IOleClientSite*>(this);
    else if (IsEqualIID(iid, IID_IOleWindow) || IsEqualIID(iid, IID_IOleInPlaceSite))
        *object = static_cast<IOleInPlaceSite*>(this);
    else if (IsEqualIID(iid, IID_IOleInPlaceUIWindow) || IsEqualIID(iid, IID_IOleInPlaceFrame))
        *object = static_cast<IOleInPlaceFrame*>(this);
    else if (IsEqualIID(iid, IID_IDocHostUIHandler))
        *object = static_cast<IDocHostUIHandler*>(this);
    else if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_DWebBrowserEvents2))
        *object = static_cast<IDispatch*>(this);
    else
        return E_NOINTERFACE;
    // A successful query hands out a new reference that the caller must release.
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) WebView::Site::AddRef() { return static_cast<ULONG>(++reference_count); }

STDMETHODIMP_(ULONG) WebView::Site::Release() {
    const LONG count = --reference_count;
    // The count is read into a local first because the object may be gone by the return.
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

// IOleClientSite

STDMETHODIMP WebView::Site::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP WebView::Site::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP WebView::Site::GetContainer(IOleContainer** container) {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP WebView::Site::ShowObject() { return S_OK; }
STDMETHODIMP WebView::Site::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP WebView::Site::RequestNewObjectLayout() { return E_NOTIMPL; }

// IOleWindow

STDMETHODIMP WebView::Site::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = host;
    return S_OK;
}
STDMETHODIMP WebView::Site::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// IOleInPlaceSite

STDMETHODIMP WebView::Site::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP WebView::Site::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP WebView::Site::OnUIActivate() { return S_OK; }

STDMETHODIMP WebView::Site::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                             RECT* position, RECT* clip, OLEINPLACEFRAMEINFO* frame_info) {
    if (!frame || !document || !position || !clip || !frame_info) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame pointer is an out reference the control will release, hence the AddRef.
    AddRef();
    *document = nullptr;
    RECT client = {};
    // Position and clip both cover the host's whole client area.
    GetClientRect(host, &client);
    *position = client;
    *clip = client;
    frame_info->fMDIApp = FALSE;
    frame_info->hwndFrame = host;
    // No accelerator table is offered to the control.
    frame_info->haccel = nullptr;
    frame_info->cAccelEntries = 0;
    return S_OK;
}

STDMETHODIMP WebView::Site::Scroll(SIZE) { return S_OK; }
STDMETHODIMP WebView::Site::OnUIDeactivate(BOOL) { return S_OK; }
STDMETHODIMP WebView::Site::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP WebView::Site::DiscardUndoState() { return S_OK; }
STDMETHODIMP WebView::Site::DeactivateAndUndo() { return S_OK; }

STDMETHODIMP WebView::Site::OnPosRectChange(const RECT* position) {
    // A size change the control asks for is applied to it directly.
    if (position) SetControlRects(ole_object.get(), *position);
    return S_OK;
}

// IOleInPlaceUIWindow / IOleInPlaceFrame

STDMETHODIMP WebView::Site::GetBorder(RECT*) { return E_NOTIMPL; }
STDMETHODIMP WebView::Site::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP WebView::Site::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP WebView::Site::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) { return S_OK; }
STDMETHODIMP WebView::Site::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP WebView::Site::SetMenu(HMENU, HOLEMENU, HWND) { return S_OK; }
STDMETHODIMP WebView::Site::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP WebView::Site::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP WebView::Site::EnableModeless(BOOL) { return S_OK; }
// S_FALSE tells the control the frame did not use the key.
STDMETHODIMP WebView::Site::TranslateAccelerator(MSG*, WORD) { return S_FALSE; }

// IDocHostUIHandler

STDMETHODIMP WebView::Site::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_OK; }

STDMETHODIMP WebView::Site::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) return E_POINTER;
    // DOCHOSTUIDBLCLK_DEFAULT keeps the control's usual double-click handling.
    info->dwFlags = kWebHostUiFlags;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
}

STDMETHODIMP WebView::Site::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                   IOleInPlaceUIWindow*) {
    return S_OK;
}
STDMETHODIMP WebView::Site::HideUI() { return S_OK; }
STDMETHODIMP WebView::Site::UpdateUI() { return S_OK; }
STDMETHODIMP WebView::Site::OnDocWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP WebView::Site::OnFrameWindowActivate(BOOL) { return S_OK; }
STDMETHODIMP WebView::Site::ResizeBorder(const RECT*, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
// S_FALSE leaves keyboard shortcuts to the control.
STDMETHODIMP WebView::Site::TranslateAccelerator(MSG*, const GUID*, DWORD) { return S_FALSE; }

STDMETHODIMP WebView::Site::GetOptionKeyPath(LPOLESTR* key, DWORD) {
    if (key) *key = nullptr;
    // No option key path of the host's own is given.
    return S_FALSE;
}
STDMETHODIMP WebView::Site::GetDropTarget(IDropTarget*, IDropTarget** replacement) {
    if (replacement) *replacement = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP WebView::Site::GetExternal(IDispatch** external) {
    if (external) *external = nullptr;
    // Pages get no window.external object.
    return S_FALSE;
}
STDMETHODIMP WebView::Site::TranslateUrl(DWORD, LPWSTR, LPWSTR* url_out) {
    if (url_out) *url_out = nullptr;
    // Addresses are navigated unchanged.
    return S_FALSE;
}
STDMETHODIMP WebView::Site::FilterDataObject(IDataObject*, IDataObject** replacement) {
    if (replacement) *replacement = nullptr;
    return S_FALSE;
}

// IDispatch

STDMETHODIMP WebView::Site::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}
STDMETHODIMP WebView::Site::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info) *info = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP WebView::Site::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP WebView::Site::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                   UINT*) {
    // Fewer than five arguments could not hold the fixed indexes below, so such calls are ignored.
    if (!parameters || !parameters->rgvarg || parameters->cArgs < kEventMinArguments) return S_OK;
    if (id == DISPID_NEWWINDOW3) {
        // Never a browser window of the control's own: http(s) goes to the user's browser, the rest nowhere.
        SetCancel(parameters->rgvarg[kNewWindow3CancelIndex]);
        // Cancel is set before any check, so every return below leaves the window refused.
        const std::wstring url = StringArgument(parameters->rgvarg[kNewWindow3UrlIndex]);
        // Only the first window of a click: a page that opens windows by itself, in a loop or several at
        // once, would otherwise fill the desktop with browsers. Its attempts are logged once, not each time.
        const DWORD flags = FlagsArgument(parameters->rgvarg[kNewWindow3FlagsIndex]);
        // A window needs both flags, user-initiated and first of its click; anything else is
        // dropped.
        if ((flags & NWMF_USERINITED) == 0 || (flags & NWMF_FIRST) == 0) {
            if (!unrequested_window_logged) {
                unrequested_window_logged = true;
                Log(L"Sayfanin kendiliginden actigi pencere engellendi: %ls", url.c_str());
            }
            return S_OK;
        }
        // Only http and https addresses are passed on, and only when an opener was given; others
        // are dropped silently.
        if ((StartsWithNoCase(url, L"http://") || StartsWithNoCase(url, L"https://")) && open_url)
            open_url(UrlEscapeForShell(url));  // a page's address must not add arguments to the browser's command
    } else if (id == DISPID_NAVIGATEERROR) {
        // An empty area looks better inside the skin than the engine's own error page.
        SetCancel(parameters->rgvarg[kNavigateErrorCancelIndex]);
    }
    return S_OK;
}

}  // namespace qn
