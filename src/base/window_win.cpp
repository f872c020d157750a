/*
 * Registers a window class for this executable, giving the arrow cursor and the options passed in.
 * It first asks whether the class already exists, because registering it again would fail. So a
 * repeated call returns true without changing the class that was registered first.
 */
#include "base/window.h"

namespace qn {

bool RegisterWindowClass(const WindowClassOptions& options) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW existing = {};
    existing.cbSize = sizeof(existing);
    if (GetClassInfoExW(instance, options.name, &existing)) return true;
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof(window_class);
    window_class.style = options.style;
    window_class.lpfnWndProc = options.procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = options.background;
    window_class.hIcon = options.icon;
    window_class.hIconSm = options.small_icon;
    window_class.lpszClassName = options.name;
    return RegisterClassExW(&window_class) != 0;
}

}  // namespace qn
