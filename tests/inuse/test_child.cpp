// A stand-in for the programs the patcher meets: one with a window that closes on WM_CLOSE, one that ignores
// it, one without windows, one that holds a file open, the close mode, and a "new patcher" that records how
// it was started. Every mode ends by itself after a minute, so a failed test leaves nothing running.
//
//   qn_test_child window EVENT | stubborn EVENT | quiet EVENT   set EVENT once running
//   qn_test_child hold PATH EVENT RELEASE    holds PATH open without sharing until RELEASE is set
//   qn_test_child ... --qn-close ...         the patcher's close mode; its exit code
//   qn_test_child --qn-updated               writes pid, command line and folder to %QN_TEST_CHILD_OUT%,
//                                            then sets the event named %QN_TEST_CHILD_EVENT%

#include <windows.h>

#include <string>

#include "base/handles.h"
#include "base/text.h"
#include "inuse/close.h"

namespace {

constexpr UINT kLifetimeMs = 60000;
constexpr UINT_PTR kLifetimeTimer = 1;
bool stubborn = false;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            if (stubborn) return 0;
            break;
        case WM_TIMER:
            PostQuitMessage(3);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void SignalNamed(const std::wstring& name) {
    qn::UniqueHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (event) SetEvent(event.get());
}

int RunWindow(const std::wstring& event_name) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuenlorTestChild";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"child", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                  nullptr, wc.hInstance, nullptr);
    if (!window) return 4;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    SetTimer(window, kLifetimeTimer, kLifetimeMs, nullptr);
    SignalNamed(event_name);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return static_cast<int>(msg.wParam);
}

int RecordUpdatedStart() {
    wchar_t out[2048] = {}, event[256] = {}, folder[2048] = {};
    if (!GetEnvironmentVariableW(L"QN_TEST_CHILD_OUT", out, 2048) ||
        !GetEnvironmentVariableW(L"QN_TEST_CHILD_EVENT", event, 256))
        return 3;
    GetCurrentDirectoryW(2048, folder);
    const std::string record = std::to_string(GetCurrentProcessId()) + "\n" + qn::WideToUtf8(GetCommandLineW()) +
                               "\n" + qn::WideToUtf8(folder) + "\n";
    qn::UniqueHandle file(CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr)) return 4;
    file.reset();
    SignalNamed(event);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i)
        if (qn::EqualsNoCaseAscii(qn::WideToUtf8(argv[i]), "--qn-close")) return qn::RunCloseMode();
    if (argc < 2) return 2;
    const std::wstring mode = argv[1];
    if (mode == L"--qn-updated") return RecordUpdatedStart();
    if ((mode == L"window" || mode == L"stubborn") && argc == 3) {
        stubborn = mode == L"stubborn";
        return RunWindow(argv[2]);
    }
    if (mode == L"quiet" && argc == 3) {
        SignalNamed(argv[2]);
        Sleep(kLifetimeMs);
        return 3;
    }
    if (mode == L"hold" && argc == 5) {
        qn::UniqueHandle file(CreateFileW(argv[2], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) return 4;
        qn::UniqueHandle release(OpenEventW(SYNCHRONIZE, FALSE, argv[4]));
        SignalNamed(argv[3]);
        if (release) WaitForSingleObject(release.get(), kLifetimeMs);
        return 0;
    }
    return 2;
}
