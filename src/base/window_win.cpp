#include "base/window.h"

namespace qn {

bool RegisterWindowClass(const WindowClassSpec& spec) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, spec.name, &existing)) return true;
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.style = spec.style;
    window_class.lpfnWndProc = spec.procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = spec.background;
    window_class.hIcon = spec.icon;
    window_class.hIconSm = spec.small_icon;
    window_class.lpszClassName = spec.name;
    return RegisterClassExW(&window_class) != 0;
}

}  // namespace qn
