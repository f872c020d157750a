#pragma once
// A headless stand-in for the main window: a skin set up in code, a game folder, an engine, and a
// message-only window on the test thread that records what the engine posts and answers its questions.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/text.h"
#include "engine/engine.h"
#include "skin/skin.h"
#include "support/temp_dir.h"

namespace qn::test {

class Harness {
public:
    enum class NoticeReply { Accept, Refuse, CloseWindow };

    explicit Harness(bool preview = false) : preview_(preview) {
        window_ = CreateWindowExW(0, WindowClass(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        NewEngine();
    }
    ~Harness() {
        if (engine) {
            EXPECT_TRUE(engine->Shutdown());
        }
        DestroyWindow(window_);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // A fresh engine on the same folder and skin, as after a restart of the program.
    void NewEngine() {
        if (engine) {
            EXPECT_TRUE(engine->Shutdown());
        }
        engine = new UpdateEngine(skin, game.path(), window_, preview_);
    }

    // Starts a run and pumps the window until the worker has ended, then takes the messages still queued.
    // False when the run did not end within `timeout_ms`.
    bool Run(DWORD timeout_ms = 60000) {
        messages.clear();
        engine->Start();
        return PumpUntilWorkerEnds(timeout_ms);
    }
    bool PumpUntilWorkerEnds(DWORD timeout_ms) {
        HANDLE worker = engine->worker_thread.get();
        const ULONGLONG deadline = GetTickCount64() + timeout_ms;
        for (;;) {
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline) return false;
            const DWORD r = MsgWaitForMultipleObjects(1, &worker, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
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
    Skin skin;
    UpdateEngine* engine = nullptr;
    NoticeReply notice_reply = NoticeReply::Accept;
    // What the window does on WM_QN_INUSE; by default it answers stop at once. A handler may answer later
    // (or never) by calling engine->AnswerInUse itself.
    std::function<void(Harness*)> on_inuse = [](Harness* h) { h->engine->AnswerInUse(kInUseStop); };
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
        if (self && ((message >= WM_QN_NOTICE && message <= WM_QN_INUSE_CLEARED) || message == WM_CLOSE)) {
            self->messages.emplace_back(message, wparam);
            if (message == WM_QN_NOTICE) {
                if (self->notice_reply == NoticeReply::CloseWindow)
                    self->engine->Cancel();  // what the window does on WM_CLOSE
                else
                    self->engine->AnswerNotice(self->notice_reply == NoticeReply::Accept);
            }
            if (message == WM_QN_INUSE && self->on_inuse) self->on_inuse(self);
            return 0;
        }
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }

    bool preview_;
    HWND window_ = nullptr;
};

}  // namespace qn::test
