// A headless patcher for the tests that must end a run the hard way: one update run of GAME_DIR from the
// configuration at CONFIG_URL, with CONNECTIONS connections and 1 MiB segments. The test starts it as a
// process of its own and may kill it at any moment.
//
//   qn_engine_runner GAME_DIR CONFIG_URL CONNECTIONS     exit code 0 success, 1 failure, 2 usage

#include <windows.h>

#include <memory>

#include "engine/engine.h"

namespace {

UINT done_result = 1;
qn::UpdateEngine* engine = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == qn::WM_QN_DONE) {
        done_result = wparam ? 0 : 1;
        PostQuitMessage(0);
        return 0;
    }
    // Questions get plain answers: the notice is accepted, files in use stop the update.
    if (message == qn::WM_QN_NOTICE) engine->AnswerNotice(true);
    if (message == qn::WM_QN_INUSE) engine->AnswerInUse(qn::InUseAnswer::Stop);
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuenlorEngineRunner";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!window) return 2;

    qn::EngineSettings settings;
    settings.game_dir = argv[1];
    settings.remote_config_path = argv[2];
    settings.connections = _wtoi(argv[3]);
    settings.segment_mb = 1;
    auto owner = std::make_unique<qn::UpdateEngine>(settings, window);
    engine = owner.get();
    engine->Start();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    owner.reset();
    return static_cast<int>(done_result);
}
