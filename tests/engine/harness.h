#pragma once
// A headless stand-in for the main window: engine settings set up in code, a game folder, an engine, and a
// message-only window on the test thread that records what the engine posts and answers its questions.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/core.h"
#include "engine/engine.h"
#include "support/temp_dir.h"

namespace qn::test {

class Harness {
public:
    enum class NoticeReply { Accept, Refuse, CloseWindow };

    explicit Harness(bool preview = false) {
        window_ = CreateWindowExW(0, WindowClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        settings_.game_dir = game.path();
        settings_.preview = preview;
        // The engine's seams call the hooks below, so a test may set those whenever it likes.
        seams.pause_hook = [this](uint32_t ms) { return pause_hook && pause_hook(ms); };
        seams.is_elevated = [this] { return is_elevated(); };
        seams.find_locking_programs = [this](const std::vector<std::wstring>& paths) {
            return find_locking_programs(paths);
        };
        seams.close_program = [this](uint32_t pid, uint64_t start_time) { return close_program(pid, start_time); };
        seams.close_programs_elevated = [this](HWND owner, const std::vector<LockingProgram>& programs) {
            return close_programs_elevated(owner, programs);
        };
        // Folder names come back in later runs of a test program: nothing of an earlier one may count here.
        ForgetAcceptedSerial();
    }
    ~Harness() {
        if (engine_) {
            EXPECT_TRUE(engine_->Shutdown());
        }
        engine_.reset();
        DestroyWindow(window_);
        ForgetAcceptedSerial();
    }
    // Removes the registry copy of the accepted serial for this game folder, as on a machine that never ran
    // the patcher.
    void ForgetAcceptedSerial() {
        RegKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSerialRegistryKey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
            RegDeleteValueW(key.get(), ToLowerWide(game.path()).c_str());
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The engine, made from the settings and seams when first used.
    UpdateEngine& engine() {
        if (!engine_) engine_ = std::make_unique<UpdateEngine>(settings_, window_, seams);
        return *engine_;
    }
    EngineCore& core() { return EngineInternals::Core(engine()); }
    // The settings the next engine is made with; changing them once it exists would change nothing.
    EngineSettings& Settings() {
        EXPECT_FALSE(engine_) << "settings changed after the engine was made: call NewEngine first";
        return settings_;
    }
    const EngineSettings& CurrentSettings() const { return settings_; }
    // The next use makes a fresh engine on the same folder, as after a restart of the program.
    void NewEngine() {
        if (engine_) {
            EXPECT_TRUE(engine_->Shutdown());
        }
        engine_.reset();
    }
    // Lets the engine go without waiting for its worker, as a window that closes does.
    void DropEngine() { engine_.reset(); }
    std::wstring temp_dir() const { return JoinPath(game.path(), L"temp"); }

    // Starts a run and pumps the window until the worker has ended, then takes the messages still queued.
    // False when the run did not end within `timeout_ms`.
    bool Run(DWORD timeout_ms = 60000) {
        messages.clear();
        engine().Start();
        return PumpUntilWorkerEnds(timeout_ms);
    }
    // The same for a repair run.
    bool RunRepair(DWORD timeout_ms = 60000) {
        messages.clear();
        engine().Repair();
        return PumpUntilWorkerEnds(timeout_ms);
    }
    bool PumpUntilWorkerEnds(DWORD timeout_ms) { return PumpUntilEnded(EngineInternals::Worker(engine()), timeout_ms); }
    bool PumpUntilEnded(HANDLE thread, DWORD timeout_ms) {
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
            Pump();
            if (r == WAIT_OBJECT_0) {
                Pump();
                return true;
            }
        }
    }
    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, window_, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }

    int Count(UINT message) const {
        int n = 0;
        for (const auto& m : messages) n += m.first == message;
        return n;
    }
    // wParam of the one WM_QN_DONE, or -1 when there was none (or more than one).
    int DoneResult() const {
        int result = -1;
        for (const auto& m : messages)
            if (m.first == WM_QN_DONE) result = result == -1 ? static_cast<int>(m.second) : -2;
        return result < 0 ? -1 : result;
    }

    TempDir game;
    EngineSeams seams;
    // What the seams do; the defaults are the real calls, and pauses really happen.
    std::function<bool(uint32_t ms)> pause_hook;
    std::function<bool()> is_elevated = IsProcessElevated;
    std::function<std::vector<LockingProgram>(const std::vector<std::wstring>& paths)> find_locking_programs =
        FindLockingPrograms;
    std::function<CloseResult(uint32_t pid, uint64_t start_time)> close_program = CloseProgram;
    std::function<int(HWND owner, const std::vector<LockingProgram>& programs)> close_programs_elevated =
        [](HWND owner, const std::vector<LockingProgram>& programs) { return CloseProgramsElevated(owner, programs); };

    NoticeReply notice_reply = NoticeReply::Accept;
    // What the window does on WM_QN_INUSE; by default it answers stop at once. A handler may answer later
    // (or never) by calling engine().AnswerInUse itself.
    std::function<void(Harness*)> on_inuse = [](Harness* h) { h->engine().AnswerInUse(InUseAnswer::Stop); };
    // What the window does on WM_QN_DISK_SPACE; by default it answers cancel at once.
    std::function<void(Harness*)> on_disk_space = [](Harness* h) { h->engine().AnswerDiskSpace(false); };
    std::vector<std::pair<UINT, WPARAM>> messages;  // every WM_QN_* and WM_CLOSE, in order

private:
    static const wchar_t* WindowClass() {
        static const wchar_t* name = [] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = WindowProc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"QuenlorEngineTest";
            RegisterClassW(&wc);
            return L"QuenlorEngineTest";
        }();
        return name;
    }
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<Harness*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && ((message >= WM_QN_NOTICE && message <= WM_QN_INUSE_CLEARED) || message == WM_QN_DISK_SPACE ||
                     message == WM_CLOSE)) {
            self->messages.emplace_back(message, wparam);
            if (message == WM_QN_NOTICE) {
                if (self->notice_reply == NoticeReply::CloseWindow)
                    self->engine().Cancel();  // what the window does on WM_CLOSE
                else
                    self->engine().AnswerNotice(self->notice_reply == NoticeReply::Accept);
            }
            if (message == WM_QN_INUSE && self->on_inuse) self->on_inuse(self);
            if (message == WM_QN_DISK_SPACE && self->on_disk_space) self->on_disk_space(self);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    EngineSettings settings_;
    std::unique_ptr<UpdateEngine> engine_;
};

}  // namespace qn::test
