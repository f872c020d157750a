// START, the Enter key, the automatic start and the buttons that run programs of the game folder.
#include "ui/app.h"

#include "base/format.h"
#include "base/log.h"
#include "base/text.h"
#include "base/values.h"

namespace qn {

void App::StartGame() {
    // One start per press: not while another start is being made (a message box or the elevation prompt runs
    // a message loop of its own), nor once a start is closing the window.
    if (!start_allowed || game_starting || closing) return;
    // Set before any message box can run its own message loop. The guard below clears it on every
    // return path.
    game_starting = true;
    struct EndOfStart {
        bool* starting;
        ~EndOfStart() { *starting = false; }
    } end_of_start{&game_starting};
    const std::wstring title = WindowTitle();
    if (preview) {
        message_box(skin.locale.Text("QN_PREVIEW_NO_START"), title, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // With no engine the path is empty, so the RUN_PATH_EMPTY box is shown.
    const std::wstring run_path = engine ? engine->GetRunPath() : std::wstring();
    std::wstring relative;
    // A path that NormalizeRelativePath refuses gets the same box as an empty one, and nothing is
    // started.
    if (run_path.empty() || !NormalizeRelativePath(WideToUtf8(run_path), &relative)) {
        message_box(skin.locale.Text("RUN_PATH_EMPTY"), title, MB_OK | MB_ICONWARNING);
        return;
    }
    const std::wstring full = JoinPath(game_dir, relative);
    // A missing file is reported here with its full path instead of as a launch error.
    if (!FileExists(full)) {
        message_box(skin.locale.Text("CREATE_PROCESS_ERROR_2") + L"\n" + full, title, MB_OK | MB_ICONWARNING);
        return;
    }
    uint32_t error = 0;
    // The skin's run arguments apply only to the game; button programs get none. launch_calls lets
    // tests replace the system calls.
    switch (LaunchProgram(window, game_dir, relative, skin.settings.run_args, &error, launch_calls)) {
        case LaunchResult::Started:
            Log(L"Oyun baslatildi: %ls", full.c_str());
            if (skin.settings.close_on_start && window) {
                // Set before WM_CLOSE is posted, so a further press while the window closes stops
                // at the guard.
                closing = true;
                PostMessageW(window, WM_CLOSE, 0, 0);
            }
            break;
        // A refused elevation is only logged; the user chose it, so no box is shown.
        case LaunchResult::Cancelled:
            Log(L"Oyun baslatma iptal edildi (yonetici izni verilmedi): %ls", full.c_str());
            break;
        case LaunchResult::Failed:
            Log(L"Oyun baslatilamadi: %ls (%u)", full.c_str(), static_cast<unsigned>(error));
            message_box(skin.locale.Text("ERROR_EXECUTE_PROCESS") + L"\n" + Win32ErrorText(error, skin.locale.Numbers()), title,
                        MB_OK | MB_ICONERROR);
            break;
    }
}

// A button path that fails normalisation is dropped without a message. Started and Cancelled are
// not reported, and unlike StartGame there is no guard against a second press.
void App::RunButtonProgram(const std::wstring& path) {
    std::wstring relative;
    if (!NormalizeRelativePath(WideToUtf8(path), &relative)) return;
    const std::wstring full = JoinPath(game_dir, relative);
    if (!FileExists(full)) {
        message_box(skin.locale.Text("CREATE_PROCESS_ERROR_2") + L"\n" + full, WindowTitle(),
                    MB_OK | MB_ICONWARNING);
        return;
    }
    uint32_t error = 0;
    if (LaunchProgram(window, game_dir, relative, std::wstring(), &error, launch_calls) == LaunchResult::Failed) {
        Log(L"Calistirilamadi: %ls (%u)", full.c_str(), static_cast<unsigned>(error));
        message_box(skin.locale.Text("ERROR_EXECUTE_PROCESS") + L"\n" + Win32ErrorText(error, skin.locale.Numbers()), WindowTitle(),
                    MB_OK | MB_ICONERROR);
    }
}

}  // namespace qn
