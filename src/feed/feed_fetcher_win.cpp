#include "feed/feed.h"

#include <process.h>

#include <atomic>

#include "base/log.h"
#include "net/http.h"

namespace qn {

struct FeedFetcher::State {
    std::wstring url;
    int interval_ms = 0;
    HWND owner = nullptr;
    Event stop_event{true, false};
    std::atomic<int32_t> stop_requested{0};  // also the download's cancel flag
    CriticalSection lock;
    FeedData data;  // guarded by lock
};

namespace {

void RunFeedLoop(FeedFetcher::State& state) {
    HttpSession session;
    if (!session.Open(L"Quenlor/1.0")) {
        const DWORD error = GetLastError();
        Log(L"Duyuru akisi baslatilamadi (%u)", static_cast<unsigned>(error));
        return;
    }
    // A good first fetch logs nothing; after that only the changes between success and failure are logged.
    bool last_ok = true;
    for (;;) {
        std::vector<uint8_t> bytes;
        HttpResult result;
        FeedData parsed;
        const bool fetched =
            HttpGetToMemory(session, state.url, &bytes, &result, &state.stop_requested, kFeedMaxBytes);
        const bool ok = fetched && ParseFeed(std::string(bytes.begin(), bytes.end()), &parsed);
        if (state.stop_requested.load() != 0) break;
        if (ok) {
            Lock hold(state.lock);
            state.data = std::move(parsed);
        }
        if (ok != last_ok) {
            if (ok)
                Log(L"Duyuru akisi yeniden alindi.");
            else
                Log(L"Duyuru akisi alinamadi: %ls", result.message.c_str());
        }
        last_ok = ok;
        PostMessageW(state.owner, WM_QN_FEED, ok ? 1 : 0, 0);
        // Anything but a timeout (the stop event, or a wait that failed) ends the loop rather than spinning.
        if (WaitForSingleObject(state.stop_event.get(), static_cast<DWORD>(state.interval_ms)) != WAIT_TIMEOUT)
            break;
    }
    session.Close();
}

unsigned __stdcall FeedThreadMain(void* parameter) {
    std::unique_ptr<std::shared_ptr<FeedFetcher::State>> state(
        static_cast<std::shared_ptr<FeedFetcher::State>*>(parameter));
    RunFeedLoop(**state);
    return 0;
}

}  // namespace

FeedFetcher::FeedFetcher(const std::wstring& url, int refresh_seconds, HWND owner)
    : state(std::make_shared<State>()) {
    state->url = url;
    state->interval_ms = FeedIntervalMs(refresh_seconds);
    state->owner = owner;
}

FeedFetcher::~FeedFetcher() {
    // After a Stop that timed out, do not wait a second time: the thread keeps its own reference.
    if (state->stop_requested.load() == 0) Stop();
    thread.reset();
}

bool FeedFetcher::Start() {
    if (thread) return true;
    if (state->url.empty() || state->stop_requested.load() != 0) return false;
    auto* reference = new std::shared_ptr<State>(state);
    const uintptr_t handle = _beginthreadex(nullptr, 0, FeedThreadMain, reference, 0, nullptr);
    if (handle == 0) {
        delete reference;
        return false;
    }
    thread.reset(reinterpret_cast<HANDLE>(handle));
    return true;
}

bool FeedFetcher::Stop(DWORD wait_ms) {
    state->stop_requested.exchange(1);
    state->stop_event.Set();
    if (!thread) return true;
    if (WaitForSingleObject(thread.get(), wait_ms) != WAIT_OBJECT_0) return false;
    thread.reset();
    return true;
}

void FeedFetcher::Snapshot(FeedData* data) const {
    Lock hold(state->lock);
    *data = state->data;
}

void FeedFetcher::OverrideIntervalMs(int interval_ms) { state->interval_ms = interval_ms; }

int FeedFetcher::IntervalMs() const { return state->interval_ms; }

}  // namespace qn
