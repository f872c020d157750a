// The main window for screen readers: one accessibility object (MSAA's IAccessible, which UI Automation
// also reads through its bridge) whose children are the skin's buttons, gauges and texts. The buttons are
// drawn pictures, not windows, so nothing else could name them.
#include "ui/app.h"

#include <oleacc.h>

#include "ui/accessible.h"

namespace qn {
namespace {

// A client that holds the object after the window is gone gets this for every question.
constexpr HRESULT kGone = RPC_E_DISCONNECTED;

// Given an explicit length, SysAllocStringLen copies the text as it is, and empty text gives an
// empty BSTR; the client frees it.
BSTR MakeBstr(const std::wstring& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

}  // namespace

// The object App hands to clients, counted by COM. Its child ids are 1-based positions in the
// AccessibleControls list, cached on first use. Each method tests app_ first, so a client holding
// the object after Disconnect gets kGone.
class WindowAccessible final : public IAccessible {
public:
    explicit WindowAccessible(App* app) : app_(app) {}

    // The App is going: every later question is answered with kGone.
    void Disconnect() { app_ = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        // IAccessible derives from IDispatch and IUnknown, so one pointer serves all three
        // interfaces.
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAccessible) {
            *object = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        // The destructor is private, so only the last Release deletes the object.
        if (left == 0) delete this;
        return left;
    }

    // IDispatch: screen readers call the interface directly; there is no type library to offer.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        if (!app_) return kGone;
        // The parent is the window's standard object, from OBJID_WINDOW.
        return AccessibleObjectFromWindow(app_->window, static_cast<DWORD>(OBJID_WINDOW), IID_IDispatch,
                                          reinterpret_cast<void**>(parent));
    }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override {
        if (!count) return E_POINTER;
        if (!app_) return kGone;
        *count = static_cast<long>(Children().size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** dispatch) override {
        if (!dispatch) return E_POINTER;
        *dispatch = nullptr;
        if (!app_) return kGone;
        // The children are simple elements of this object, not objects of their own.
        return ControlOf(child) >= 0 ? S_FALSE : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!name) return E_POINTER;
        *name = nullptr;
        if (!app_) return kGone;
        if (IsSelf(child)) {
            *name = MakeBstr(app_->WindowTitle());
            return S_OK;
        }
        const int index = ControlOf(child);
        if (index < 0) return E_INVALIDARG;
        *name = MakeBstr(AccessibleName(app_->skin, index, StateOf(index)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        if (!value) return E_POINTER;
        *value = nullptr;
        if (!app_) return kGone;
        if (IsSelf(child)) return S_FALSE;
        const int index = ControlOf(child);
        if (index < 0) return E_INVALIDARG;
        const std::wstring text = AccessibleValue(app_->skin, index, StateOf(index));
        // A button returns S_FALSE with no value, even though its text was computed.
        if (app_->skin.controls[index].kind == ControlKind::Button) return S_FALSE;
        *value = MakeBstr(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT, BSTR* text) override { return NoText(text); }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT, BSTR* text) override { return NoText(text); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT, long* topic) override {
        if (topic) *topic = 0;
        return NoText(file);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT, BSTR* text) override { return NoText(text); }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!role) return E_POINTER;
        VariantInit(role);
        if (!app_) return kGone;
        role->vt = VT_I4;
        if (IsSelf(child)) {
            role->lVal = ROLE_SYSTEM_CLIENT;
            return S_OK;
        }
        const int index = ControlOf(child);
        if (index < 0) return E_INVALIDARG;
        // The list holds only buttons, gauges and texts, so the default case covers texts.
        switch (app_->skin.controls[index].kind) {
            case ControlKind::Button: role->lVal = ROLE_SYSTEM_PUSHBUTTON; break;
            case ControlKind::Gauge: role->lVal = ROLE_SYSTEM_PROGRESSBAR; break;
            default: role->lVal = ROLE_SYSTEM_STATICTEXT; break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (!state) return E_POINTER;
        VariantInit(state);
        if (!app_) return kGone;
        state->vt = VT_I4;
        long bits = 0;
        if (IsSelf(child)) {
            // The object itself is focusable, and it is focused whenever the window has the
            // keyboard focus.
            bits = STATE_SYSTEM_FOCUSABLE | (GetFocus() == app_->window ? STATE_SYSTEM_FOCUSED : 0);
        } else {
            const int index = ControlOf(child);
            if (index < 0) return E_INVALIDARG;
            const ControlState s = StateOf(index);
            const SkinControl& control = app_->skin.controls[index];
            // Invisibility applies to every kind; the focus, press and hover bits apply only to
            // buttons, and the rest are read-only.
            if (!s.visible) bits |= STATE_SYSTEM_INVISIBLE;
            if (control.kind == ControlKind::Button) {
                if (!s.enabled) bits |= STATE_SYSTEM_UNAVAILABLE;
                if (Focusable(control, s)) bits |= STATE_SYSTEM_FOCUSABLE;
                if (s.focused) bits |= STATE_SYSTEM_FOCUSED;
                if (s.pressed) bits |= STATE_SYSTEM_PRESSED;
                if (s.hover) bits |= STATE_SYSTEM_HOTTRACKED;
            } else {
                bits |= STATE_SYSTEM_READONLY;
            }
        }
        state->lVal = bits;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override {
        if (!focus) return E_POINTER;
        VariantInit(focus);
        if (!app_) return kGone;
        // While another window has the focus, nothing in this object does.
        if (GetFocus() != app_->window) return S_FALSE;
        focus->vt = VT_I4;
        // A focus_index that is not in the list comes back from ChildOf as CHILDID_SELF.
        focus->lVal = app_->focus_index >= 0 ? ChildOf(app_->focus_index) : CHILDID_SELF;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override {
        if (selection) VariantInit(selection);
        return app_ ? S_FALSE : kGone;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        if (!action) return E_POINTER;
        *action = nullptr;
        if (!app_) return kGone;
        const int index = ControlOf(child);
        // ControlOf gives -1 for CHILDID_SELF, so the object itself and non-buttons have no
        // default action.
        if (index < 0 || app_->skin.controls[index].kind != ControlKind::Button) return S_FALSE;
        *action = MakeBstr(app_->skin.locale.Text("QN_ACC_PRESS"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override {
        if (!app_) return kGone;
        const int index = ControlOf(child);
        // Only SELFLAG_TAKEFOCUS is acted on; any other selection request gets S_FALSE.
        if (index < 0 || !(flags & SELFLAG_TAKEFOCUS)) return S_FALSE;
        if (!Focusable(app_->skin.controls[index], StateOf(index))) return S_FALSE;
        // The window takes the keyboard focus first, so the chosen button is focused inside a
        // window that holds the focus.
        SetFocus(app_->window);
        app_->SetFocusIndex(index);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        if (!left || !top || !width || !height) return E_POINTER;
        *left = *top = *width = *height = 0;
        if (!app_) return kGone;
        RECT client = {};
        GetClientRect(app_->window, &client);
        POINT origin = {0, 0};
        ClientToScreen(app_->window, &origin);
        if (IsSelf(child)) {
            *left = origin.x;
            *top = origin.y;
            *width = client.right;
            *height = client.bottom;
            return S_OK;
        }
        const int index = ControlOf(child);
        if (index < 0) return E_INVALIDARG;
        // The frame rect is in client coordinates; adding the client origin gives screen
        // coordinates. Example: origin (100, 50) and rect x=20, y=30 give left 120, top 80.
        const FrameRect r = app_->ControlFrameRect(index);
        *left = origin.x + r.x;
        *top = origin.y + r.y;
        *width = r.width;
        *height = r.height;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        if (!end) return E_POINTER;
        VariantInit(end);
        if (!app_) return kGone;
        const long count = static_cast<long>(Children().size());
        long target = 0;
        // Navigation runs over child ids in list order, not by position on screen; up, down, left
        // and right act like previous and next. Example with 4 children: next from 4 gives 0,
        // which answers S_FALSE; first and last child work only from the object itself.
        const long from = IsSelf(start) ? CHILDID_SELF : start.lVal;
        switch (direction) {
            case NAVDIR_FIRSTCHILD: target = from == CHILDID_SELF && count > 0 ? 1 : 0; break;
            case NAVDIR_LASTCHILD: target = from == CHILDID_SELF && count > 0 ? count : 0; break;
            case NAVDIR_NEXT: case NAVDIR_DOWN: case NAVDIR_RIGHT:
                target = from != CHILDID_SELF && from < count ? from + 1 : 0;
                break;
            case NAVDIR_PREVIOUS: case NAVDIR_UP: case NAVDIR_LEFT:
                target = from != CHILDID_SELF && from > 1 ? from - 1 : 0;
                break;
            default: return E_INVALIDARG;
        }
        if (target == 0) return S_FALSE;
        end->vt = VT_I4;
        end->lVal = target;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
        if (!child) return E_POINTER;
        VariantInit(child);
        if (!app_) return kGone;
        POINT point = {x, y};
        // Outside the client area the answer is S_FALSE with an empty VARIANT; inside, it is the
        // object itself unless a visible child's rect holds the point.
        ScreenToClient(app_->window, &point);
        RECT client = {};
        GetClientRect(app_->window, &client);
        if (!PtInRect(&client, point)) return S_FALSE;
        child->vt = VT_I4;
        child->lVal = CHILDID_SELF;
        // The last one drawn is on top, as for the mouse.
        const std::vector<int>& list = Children();
        for (size_t k = list.size(); k-- > 0;) {
            if (!StateOf(list[k]).visible) continue;
            const FrameRect r = app_->ControlFrameRect(list[k]);
            if (point.x >= r.x && point.y >= r.y && point.x < r.x + r.width && point.y < r.y + r.height) {
                // The child id is the list position plus one.
                child->lVal = static_cast<long>(k + 1);
                break;
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override {
        if (!app_) return kGone;
        const int index = ControlOf(child);
        // Non-buttons, and the object itself, have no action; a disabled button answers S_FALSE.
        if (index < 0 || app_->skin.controls[index].kind != ControlKind::Button) return DISP_E_MEMBERNOTFOUND;
        if (!StateOf(index).enabled) return S_FALSE;
        // Posted, so the screen reader's call returns before a message box or the game's start.
        PostMessageW(app_->window, WM_QN_PRESS, static_cast<WPARAM>(index), 0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

    // The child id of control `index`, or CHILDID_SELF when it has none.
    long ChildOf(int index) const {
        const std::vector<int>& list = Children();
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k] == index) return static_cast<long>(k + 1);
        return CHILDID_SELF;
    }

private:
    ~WindowAccessible() = default;

    const std::vector<int>& Children() const {
        // Filled on the first call made while app_ is set; an empty list is computed again on each
        // call.
        if (children_cache.empty() && app_) children_cache = AccessibleControls(app_->skin);
        return children_cache;
    }
    static bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }
    // The control index of a child id, or -1.
    int ControlOf(const VARIANT& child) const {
        // CHILDID_SELF (0), any id below it, ids past the list end and any VARIANT that is not
        // VT_I4 all give -1.
        if (child.vt != VT_I4 || child.lVal < 1) return -1;
        const std::vector<int>& list = Children();
        return static_cast<size_t>(child.lVal) <= list.size() ? list[child.lVal - 1] : -1;
    }
    ControlState StateOf(int index) const {
        // Callers test app_ first. An index past control_states reads as a default ControlState.
        return static_cast<size_t>(index) < app_->control_states.size() ? app_->control_states[index] : ControlState();
    }
    HRESULT NoText(BSTR* text) const {
        if (!text) return E_POINTER;
        *text = nullptr;
        return app_ ? S_FALSE : kGone;
    }

    // The starting reference is the one App keeps in `accessible`, and ReleaseAccessible drops it.
    LONG refs_ = 1;
    App* app_;
    mutable std::vector<int> children_cache;
};

LRESULT App::AnswerGetObject(WPARAM wparam, LPARAM lparam) {
    // Compared as long because OBJID_CLIENT is a negative 32-bit value carried in a wider LPARAM
    // on 64-bit builds; other object ids get the default handling.
    if (static_cast<long>(lparam) != static_cast<long>(OBJID_CLIENT))
        return DefWindowProcW(window, WM_GETOBJECT, wparam, lparam);
    // Created on the first request and reused afterwards; LresultFromObject takes its own
    // reference for the client.
    if (!accessible) accessible = new WindowAccessible(this);
    return LresultFromObject(IID_IAccessible, wparam, accessible);
}

void App::ReleaseAccessible() {
    if (!accessible) return;
    // Disconnect comes first, so clients still holding the object get kGone; Release drops only
    // App's reference, and the object lives until the clients release theirs.
    accessible->Disconnect();
    accessible->Release();
    accessible = nullptr;
}

void App::NotifyAccessible(DWORD event, int control_index) {
    if (!window) return;
    // Without the object, the same mapping is computed from AccessibleControls, so the event's
    // child id matches what the object will report.
    const long child = accessible ? accessible->ChildOf(control_index) : [&] {
        const std::vector<int> list = AccessibleControls(skin);
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k] == control_index) return static_cast<long>(k + 1);
        return static_cast<long>(CHILDID_SELF);
    }();
    // A control_index below 0 reports the event on the object itself.
    NotifyWinEvent(event, window, OBJID_CLIENT, control_index < 0 ? CHILDID_SELF : child);
}

}  // namespace qn
