#pragma once
// A web page inside the patcher: the system's WebBrowser control hosted in a small window of our own
// ("QuenlorWebHost"), without context menu, borders or new browser windows (one that a click asked for goes
// to the user's browser when it is http or https). UI thread only; OLE must be initialised on it. Windows
// build only.

#include <windows.h>
#include <ole2.h>

#include <string>

namespace qn {

// Makes the browser control creating this object. The real one creates the WebBrowser control in-process
// and asks for IOleObject; tests pass one that fails or returns a stand-in.
using BrowserFactory = HRESULT (*)(IOleObject** object);
HRESULT CreateWebBrowserControl(IOleObject** object);

class WebView {
public:
    // The COM site the control talks to; defined in webview/site.h.
    class Site;

    explicit WebView(BrowserFactory factory = CreateWebBrowserControl) : factory(factory) {}
    ~WebView() { Destroy(); }
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // Builds the host window and the control in it. `popup`: an owned top-level tool window at `rect` in
    // screen coordinates (over a layered main window); otherwise a child at `rect` in `parent`'s client
    // coordinates. False leaves nothing behind (no window, no site, no control).
    bool Create(HWND parent, bool popup, const RECT& rect);
    // Releases the control and the site and destroys the host window. Safe to call at any time.
    void Destroy();
    // Nothing without a control or with an empty address.
    void Navigate(const std::wstring& url);
    // Moves and sizes the host window without activating it or changing its z-order.
    void Move(const RECT& rect);
    // Offers a keyboard message addressed to the host window or its descendants to the page (Tab, arrows,
    // Enter). True when the page consumed it and the message loop must skip it.
    bool PreTranslate(const MSG& message);

    HWND HostWindow() const { return host; }

    // The host window's procedure: keeps the WebView pointer, sizes the control with the window.
    static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

private:
    BrowserFactory factory;
    HWND host = nullptr;
    Site* site = nullptr;  // one reference, ours
};

// Makes the WebBrowser control render in the newest installed engine mode by writing this executable's
// value under the current user's FEATURE_BROWSER_EMULATION key (only when it is missing or different;
// nothing for an engine older than 8 or unknown), and switches off navigation sounds for this process.
void ApplyBrowserEmulation();

}  // namespace qn
