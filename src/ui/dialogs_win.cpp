// Stand-ins for the questions to the user until the dialog windows exist: the notice counts as accepted,
// files in use are waited for again (retry), the elevation question is not asked, and a finished update
// starts the game when the skin asks for it. The close operations already do what the real dialogs need.
#include "ui/app.h"

#include "base/text.h"

namespace qn {

void App::ShowNoticeDialog() {
    if (notice_window || !engine) return;
    engine->AnswerNotice(true);
}

void App::CloseNoticeDialog(bool accepted) {
    if (!notice_window) return;
    EnableWindow(window, TRUE);
    for (auto& view : web_views) EnableWindow(view->HostWindow(), TRUE);
    notice_view.reset();
    DestroyWindow(notice_window);
    notice_window = nullptr;
    SetForegroundWindow(window);
    if (engine) engine->AnswerNotice(accepted);
}

void App::ShowInUseDialog() {
    if (inuse_window || !engine) return;
    engine->AnswerInUse(kInUseRetry);
}

void App::CloseInUseDialog() {
    if (!inuse_window) return;
    EnableWindow(window, TRUE);
    for (auto& view : web_views) EnableWindow(view->HostWindow(), TRUE);
    DestroyWindow(inuse_window);
    inuse_window = nullptr;
    SetForegroundWindow(window);
}

std::wstring App::ComposeInUseText(const InUseReport& report, bool any_closable) const { return std::wstring(); }

void App::AskElevation() {}

void App::OnUpdateDone(bool success) {
    Tick();
    if (success && skin.settings.auto_start && !preview) StartGame();
}

}  // namespace qn
