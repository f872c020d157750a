// The normal run: GDI+, the log, the skin from the executable's resource, the main window and its message
// loop, then the teardown in reverse.
#include "app/startup.h"

#include <memory>

#include "base/log.h"
#include "base/text.h"
#include "base/values.h"
#include "skin/gdiplus_draw.h"
#include "skin/package.h"
#include "skin/skin.h"
#include "ui/app.h"
#include "webview/webview.h"

namespace qn {

int RunApplication(HINSTANCE instance, const std::wstring& exe_dir, const std::wstring& exe_path,
                   const std::wstring& temp_dir, bool preview) {
    StartGdiPlus();
    if (!preview) {
        CreateDirectories(temp_dir);
        // Older versions logged beside the executable. Without a known folder the name would fall on a file
        // of the current directory that is not ours.
        if (!exe_dir.empty()) DeleteFileW(JoinPath(exe_dir, L"Quenlor.log").c_str());
        // The process a self-update started goes on with the log of the one it replaced: recreating it would
        // lose every line of the run that made the swap.
        const bool after_update = HasCommandLineFlag(L"--qn-updated");
        LogOpen(JoinPath(temp_dir, L"Quenlor.log"), after_update ? LogStart::Append : LogStart::Fresh);
        if (after_update) LogSummary(L"Yeni patcher basladi (kendini guncelleme sonrasi); gunluk devam ediyor.");
    }

    auto skin = std::make_unique<Skin>();
    auto package = std::make_unique<SkinPackage>();
    std::wstring load_error;
    int exit_code = 1;
    skin->ui_language = UserInterfaceLanguageTag();
    if (!package->LoadFromResource(instance, &load_error) || !skin->Load(*package, &load_error)) {
        Log(L"Skin yuklenemedi: %ls", load_error.c_str());
        const std::wstring text = skin->locale.Text("ERROR_NO_SKIN") + L"\n\n" + load_error +
                                  L"\n\nBu exe Quenlor Oluşturucu ile hazırlanmalıdır.";
        MessageBoxW(nullptr, text.c_str(), FileStem(exe_path).c_str(), MB_OK | MB_ICONERROR);
        exit_code = 1;
    } else {
        // The skin keeps what it decoded; the raw entries are not needed any more.
        std::vector<SkinPackageEntry>().swap(package->entries);
        for (const std::wstring& warning : skin->warnings) Log(L"Skin uyarisi: %ls", warning.c_str());
        if (skin->settings.browser_emulation) ApplyBrowserEmulation();
        auto app = std::make_unique<App>(*skin, exe_dir, preview);
        app->repair_on_start = !preview && HasCommandLineFlag(L"--repair");
        std::wstring max_kbps;
        if (CommandLineValue(GetCommandLineW(), L"--max-kbps", &max_kbps)) {
            int64_t value = -1;
            if (ParseInt64(WideToUtf8(TrimWide(max_kbps)), &value) && value >= 0 && value <= 100000000)
                app->max_kbps_override = static_cast<int>(value);
            else
                Log(L"Gecersiz --max-kbps degeri yok sayildi: %ls", max_kbps.c_str());
        }
        GlobalAtom instance_mark;  // released only after the window is gone
        exit_code = 1;
        if (app->Create()) {
            // A second start in this folder raises this window (preview runs hold no mutex and stay unmarked).
            if (!preview) instance_mark = MarkInstanceWindow(app->window, InstanceMutexName(exe_dir));
            exit_code = app->Run();
        }
        app.reset();
    }

    // The engine took what it needs from the skin by value: a worker that outlived its shutdown wait reads
    // nothing of it.
    skin.reset();
    package.reset();
    LogClose();
    StopGdiPlus();
    return exit_code;
}

}  // namespace qn
