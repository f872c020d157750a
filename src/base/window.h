#pragma once
// Window classes of the patcher's own windows. UI thread. Windows build only.

#include <windows.h>

namespace qn {

// A window class of this executable: the arrow cursor, and what is given here.
struct WindowClassOptions {
    const wchar_t* name = nullptr;
    WNDPROC procedure = nullptr;
    UINT style = 0;
    HBRUSH background = nullptr;  // null: the window paints its whole area itself
    HICON icon = nullptr;
    HICON small_icon = nullptr;
};

// Registers the class once; true when it exists afterwards (also when it was registered before).
bool RegisterWindowClass(const WindowClassOptions& options);

}  // namespace qn
