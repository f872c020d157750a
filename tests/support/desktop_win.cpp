/*
 * Test helpers that drive the Wine desktop. A screenshot is taken with ImageMagick on the host
 * side and decoded into a SkinImage, and the file adds pixel lookups and comparisons on such
 * pictures. It sends synthetic pointer and key input through SendInput, runs a message pump with a
 * time limit, and looks up another process's top-level windows and their text. The functions share
 * no state; ProcessWindows passes a WindowSearch to the enumeration callback through the LPARAM,
 * and the callback fills it in place.
 */
#include "support/desktop_win.h"

#include <algorithm>
#include <vector>

#include "base/crc32.h"
#include "base/text.h"
#include "support/wine_host.h"

namespace qn::test {
namespace {

// Time limit handed to RunLinuxShell for the `import` command.
constexpr DWORD kScreenshotTimeoutMs = 20000;
// Longest time PumpUntil dispatches queued messages before it looks at its condition and deadline
// again.
constexpr ULONGLONG kDispatchSliceMs = 50;
// The static control that carries a message box's text.
constexpr int kMessageBoxTextId = 0xFFFF;

// Queues one synthetic mouse event; MouseButton passes no coordinates, so only MouseMoveTo's
// absolute move carries dx and dy.
void SendMouse(DWORD flags, LONG dx = 0, LONG dy = 0) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.dwFlags = flags;
    SendInput(1, &input, sizeof(input));
}

// Carries the filter into CollectProcessWindow and the matching windows back out of it.
struct WindowSearch {
    DWORD pid;
    const wchar_t* class_name;  // null: any class
    std::vector<HWND> found;
};

// EnumWindows calls back with the system's calling convention, which a lambda does not have on 32-bit x86.
BOOL CALLBACK CollectProcessWindow(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Returning TRUE keeps the enumeration going, so every top-level window is looked at.
    if (owner != search->pid) return TRUE;
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    if (!search->class_name || std::wstring(name) == search->class_name) search->found.push_back(window);
    return TRUE;
}

}  // namespace

bool TakeScreenshot(const std::wstring& png_path, SkinImage* picture, std::string* error) {
    const std::string target = UnixPath(png_path);
    if (target.empty()) {
        *error = "screenshots need Wine";
        return false;
    }
    // Deleted first, so a picture left by an earlier call cannot be read as this one when import
    // writes nothing.
    DeleteFileW(png_path.c_str());
    std::string output;
    if (RunLinuxShell("import -window root '" + target + "'", &output, kScreenshotTimeoutMs) != 0) {
        *error = "import failed (is DISPLAY set and ImageMagick installed?): " + output;
        return false;
    }
    std::vector<uint8_t> bytes;
    std::wstring decode_error;
    // The screenshot file may be up to 256 MiB (256 << 20 bytes).
    if (!ReadWholeFile(png_path, &bytes, 256u << 20) || !DecodeImage(bytes, picture, &decode_error)) {
        *error = "cannot read the screenshot: " + WideToUtf8(decode_error);
        return false;
    }
    return true;
}

uint32_t PixelAt(const SkinImage& picture, int x, int y) {
    // Outside the picture the result has the alpha byte set, which no inside result can have
    // because the mask clears it; PixelAt(p, -1, 0) is 0xFF000000.
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return 0xFF000000u;
    return picture.pixels[static_cast<size_t>(y) * picture.width + x] & 0x00FFFFFFu;
}

RECT DifferenceBox(const SkinImage& a, const SkinImage& b) {
    const int width = std::min(a.width, b.width);
    const int height = std::min(a.height, b.height);
    // Starts inverted (left = width, right = -1), so the first differing pixel sets all four edges
    // and an unchanged area leaves right < left; a single difference at (3, 5) gives {3, 5, 4, 6}.
    RECT box = {width, height, -1, -1};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Whole 32-bit values are compared, alpha included, and each picture is indexed with
            // its own width.
            if (a.pixels[static_cast<size_t>(y) * a.width + x] == b.pixels[static_cast<size_t>(y) * b.width + x])
                continue;
            box.left = std::min<LONG>(box.left, x);
            box.top = std::min<LONG>(box.top, y);
            box.right = std::max<LONG>(box.right, x + 1);
            box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    }
    return box;
}

bool MouseMoveTo(int x, int y) {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    // Normalised coordinates: the system maps 0..65535 onto the screen; round up so the division lands on x.
    const LONG dx = static_cast<LONG>((static_cast<int64_t>(x) * 65536 + width - 1) / width);
    const LONG dy = static_cast<LONG>((static_cast<int64_t>(y) * 65536 + height - 1) / height);
    SendMouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, dx, dy);
    POINT at = {};
    GetCursorPos(&at);
    // Reading the cursor back shows whether the move was clipped or lost.
    return at.x == x && at.y == y;
}

void MouseButton(bool down) { SendMouse(down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP); }

void PressKey(WORD virtual_key) {
    INPUT keys[2] = {};
    keys[0].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = virtual_key;
    keys[1] = keys[0];
    // The second event is the same key released; both go in one SendInput call so they are queued
    // together.
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, keys, sizeof(INPUT));
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms, const std::function<bool(MSG*)>& route) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        // The queue may never run dry: a window tick that takes longer than its period on a slow machine is
        // due again before it returns. The condition and the deadline are looked at between slices, so the
        // wait ends on time instead of dispatching for ever.
        const ULONGLONG slice_end = GetTickCount64() + kDispatchSliceMs;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            // WM_QUIT is taken off the queue but is neither routed nor dispatched.
            if (message.message != WM_QUIT && !(route && route(&message))) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (GetTickCount64() >= slice_end) break;
        }
        // The condition is checked only after a slice, so a `done` that is already true still
        // costs one pass over the queue.
        if (done()) return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return false;
        // Waits at most 20 ms, or less when the deadline is nearer, and wakes early when any
        // message arrives.
        const DWORD slice = deadline - now < 20 ? static_cast<DWORD>(deadline - now) : 20;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, slice, QS_ALLINPUT);
    }
}

std::vector<HWND> ProcessWindows(DWORD pid, const wchar_t* class_name) {
    WindowSearch search{pid, class_name, {}};
    EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::wstring WindowText(HWND window) {
    wchar_t text[4096] = {};
    GetWindowTextW(window, text, 4096);
    return text;
}

std::wstring MessageBoxText(HWND box) {
    wchar_t text[4096] = {};
    GetDlgItemTextW(box, kMessageBoxTextId, text, 4096);
    return text;
}

}  // namespace qn::test
