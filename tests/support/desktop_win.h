#pragma once
// Driving and watching Windows programs on the test display under Wine: screenshots of the X display, input
// through the system's input queue as if from the devices, and the windows of other processes (message boxes
// included).

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "skin/image.h"
#include "support/wine_host.h"

namespace qn::test {

// The whole X display, taken with ImageMagick's `import` into `png_path` and decoded into `picture`
// (opaque pixels). GDI+ must be started. False with a reason when no picture arrived within 20 s.
bool TakeScreenshot(const std::wstring& png_path, SkinImage* picture, std::string* error);
// The pixel at (x, y) as 0xRRGGBB, or 0xFF000000 outside the picture.
uint32_t PixelAt(const SkinImage& picture, int x, int y);
// The smallest rectangle (right and bottom exclusive) holding every pixel, alpha included, where `a` and `b`
// differ within the area both cover; right < left when there is none.
RECT DifferenceBox(const SkinImage& a, const SkinImage& b);

// Moves the pointer to the screen point (x, y) through SendInput; false when it did not arrive there.
bool MouseMoveTo(int x, int y);
void MouseButton(bool down);
void PressKey(WORD virtual_key);

// Dispatches this thread's messages until `done` returns true; false after `timeout_ms`. A quit message
// met on the way is dropped (the window that posted it is gone; the test goes on). `route`, when given, sees
// each message first and takes it by returning true (a dialog's keyboard navigation).
bool PumpUntil(const std::function<bool()>& done, DWORD timeout_ms,
               const std::function<bool(MSG*)>& route = nullptr);

// Top-level windows of process `pid` with window class `class_name` (any class when null).
std::vector<HWND> ProcessWindows(DWORD pid, const wchar_t* class_name);
std::wstring WindowText(HWND window);
// The text of a message box (its static text control).
std::wstring MessageBoxText(HWND box);

}  // namespace qn::test
