#pragma once
// The news feed: the "patcher_feed" document (status, players online, a banner, up to three news items),
// its parser, and on Windows the background fetcher that polls it for the main window's feed panel.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "base/handles.h"
#endif

namespace qn {

struct XmlElement;

// One news entry or the banner; every field is the trimmed attribute of the same name, empty when missing.
struct FeedItem {
    std::wstring type;  // selects the tag colour in the panel; compared exactly there
    std::wstring tag;
    std::wstring date;
    std::wstring title;
    std::wstring link;
};

struct FeedData {
    bool loaded = false;    // a feed has been parsed successfully at least once
    std::wstring status;    // "offline" when the document has no status attribute
    int64_t players = -1;   // -1: unknown (missing, not a number or negative)
    std::wstring link;      // general address of the feed's site
    bool has_banner = false;
    FeedItem banner;               // the last "banner" element
    std::vector<FeedItem> items;   // the first three "item" elements, in document order
};

// The largest feed document accepted.
constexpr uint64_t kFeedMaxBytes = 262144;
// The shortest pause between two fetches, whatever the skin asks for.
constexpr int kFeedMinRefreshSeconds = 15;

// Reads a feed document (any encoding NormalizeToUtf8 accepts). False for empty input, an XML error or a
// root other than "patcher_feed"; `out` is then untouched. On success `out` is replaced, `loaded` true.
bool ParseFeed(const std::string& bytes, FeedData* out);
// The five attributes of a "banner" or "item" element, converted and trimmed.
FeedItem ParseFeedItem(const XmlElement& element);
// The skin's refresh seconds as the fetcher waits them: at least 15 s, and never past what an int of
// milliseconds holds.
int FeedIntervalMs(int refresh_seconds);

#ifdef _WIN32

// Posted to the owner window after every fetch attempt: wParam 1 when the attempt gave a valid feed, else 0;
// lParam 0. The message carries no pointer; the window pulls the data with Snapshot.
constexpr UINT WM_QN_FEED = WM_APP + 16;

// Polls one feed on a thread of its own and keeps the last good result. Created, started, stopped and
// destroyed on the UI thread; Snapshot may be called from any thread.
class FeedFetcher {
public:
    // `url` is the skin's feed address, `refresh_seconds` its refresh setting (FeedIntervalMs applies).
    FeedFetcher(const std::wstring& url, int refresh_seconds, HWND owner);
    // Stops the thread (bounded, as Stop). A thread that outlives the wait keeps the shared state alive
    // itself, so destroying the fetcher is always safe.
    ~FeedFetcher();
    FeedFetcher(const FeedFetcher&) = delete;
    FeedFetcher& operator=(const FeedFetcher&) = delete;

    // Starts the thread unless one runs already, the url is empty, or the fetcher was stopped.
    // False when no thread runs afterwards.
    bool Start();
    // Asks the thread to end (a running download is cancelled) and waits up to `wait_ms` for it.
    // True when no thread is left running.
    bool Stop(DWORD wait_ms = 1000);
    // A copy of the last successfully parsed feed (`loaded` false before the first success).
    void Snapshot(FeedData* data) const;
    // Tests run the loop faster than any skin may. Only before Start.
    void OverrideIntervalMs(int interval_ms);
    int IntervalMs() const;

    struct State;

private:
    // Shared with the thread: url, interval, owner, stop event and flag, the lock and the data. The thread
    // holds its own reference, so a thread that misses the stop deadline never touches freed memory.
    std::shared_ptr<State> state;
    UniqueHandle thread;  // null until started; closed once the thread ended
};

#endif  // _WIN32

}  // namespace qn
