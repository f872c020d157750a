// The feed thread against real loopback servers: a feed that changes while the fetcher runs, failures and
// recoveries in the log, the size limit, and stopping during the wait and during a slow download.

#include "feed/feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"

namespace qn {
namespace {

constexpr DWORD kMessageTimeoutMs = 20000;

std::string Feed(int players, const char* title) {
    return std::string("<patcher_feed status=\"online\" online=\"") + std::to_string(players) +
           "\" link=\"https://operator.example/\"><item type=\"duyuru\" title=\"" + title + "\"/></patcher_feed>";
}

// Replaces the served file in one step, so the server never hands out half a document.
void PutFeed(const test::TestServers& servers, const std::wstring& name, const std::string& bytes) {
    ASSERT_TRUE(servers.PutFile(name + L".tmp", bytes));
    ASSERT_TRUE(MoveFileExW(JoinPath(servers.www_dir(), name + L".tmp").c_str(),
                            JoinPath(servers.www_dir(), name).c_str(), MOVEFILE_REPLACE_EXISTING));
}

// Log lines without their time stamps.
std::vector<std::string> LogLines(const std::wstring& path) {
    std::vector<std::string> lines;
    for (const std::string& line : SplitLines(test::ReadTestFile(path)))
        if (line.size() > 14) lines.push_back(line.substr(14));
    return lines;
}

class FeedFetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(servers.ok()) << servers.error_utf8();
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, window);
        log_path = temp.File(L"feed.log");
        LogOpen(log_path);
    }
    void TearDown() override {
        LogClose();
        DestroyWindow(window);
    }

    // The next WM_QN_FEED: true with its wParam in `ok`, false when none came within `timeout_ms`.
    bool NextFeedMessage(WPARAM* ok, DWORD timeout_ms = kMessageTimeoutMs) {
        const DWORD start = GetTickCount();
        for (;;) {
            MSG message;
            if (PeekMessageW(&message, window, WM_QN_FEED, WM_QN_FEED, PM_REMOVE)) {
                EXPECT_EQ(0, message.lParam);
                *ok = message.wParam;
                return true;
            }
            const DWORD spent = GetTickCount() - start;
            if (spent >= timeout_ms) return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, timeout_ms - spent, QS_POSTMESSAGE);
        }
    }
    // Reads messages until one with wParam `wanted` for which `condition` holds.
    template <typename Condition>
    bool WaitFor(WPARAM wanted, Condition condition) {
        for (int i = 0; i < 200; ++i) {
            WPARAM ok = 2;
            if (!NextFeedMessage(&ok)) return false;
            if (ok == wanted && condition()) return true;
        }
        return false;
    }

    test::TestServers& servers = test::SharedTestServers();
    test::TempDir temp;
    std::wstring log_path;
    HWND window = nullptr;
};

TEST_F(FeedFetcherTest, FollowsAChangingFeedAndLogsOnlyTheChanges) {
    PutFeed(servers, L"changing.xml", Feed(100, "Bir"));
    FeedFetcher fetcher(servers.nginx_url() + L"/changing.xml", 60, window);
    fetcher.OverrideIntervalMs(20);
    FeedData data;
    fetcher.Snapshot(&data);
    EXPECT_FALSE(data.loaded);
    ASSERT_TRUE(fetcher.Start());

    WPARAM ok = 2;
    ASSERT_TRUE(NextFeedMessage(&ok));
    EXPECT_EQ(1u, ok);
    fetcher.Snapshot(&data);
    EXPECT_TRUE(data.loaded);
    EXPECT_EQ(100, data.players);

    PutFeed(servers, L"changing.xml", Feed(2500, "İki"));
    ASSERT_TRUE(WaitFor(1, [&] {
        fetcher.Snapshot(&data);
        return data.players == 2500;
    }));
    ASSERT_EQ(1u, data.items.size());
    EXPECT_EQ("İki", WideToUtf8(data.items[0].title));

    // The file goes away (404), then comes back with the wrong root: failures keep the last good data.
    ASSERT_TRUE(DeleteFileW(JoinPath(servers.www_dir(), L"changing.xml").c_str()));
    ASSERT_TRUE(WaitFor(0, [] { return true; }));
    ASSERT_TRUE(NextFeedMessage(&ok));
    EXPECT_EQ(0u, ok);
    PutFeed(servers, L"changing.xml", "<other_feed status=\"online\" online=\"1\"/>");
    for (int failures = 0; failures < 3; ++failures) {
        ASSERT_TRUE(NextFeedMessage(&ok));
        EXPECT_EQ(0u, ok);
    }
    fetcher.Snapshot(&data);
    EXPECT_EQ(2500, data.players);

    PutFeed(servers, L"changing.xml", Feed(7, "Üç"));
    ASSERT_TRUE(WaitFor(1, [] { return true; }));
    fetcher.Snapshot(&data);
    EXPECT_EQ(7, data.players);
    EXPECT_TRUE(fetcher.Stop());

    const std::vector<std::string> expected = {
        "Duyuru akisi alinamadi: HTTP 404 (dosya sunucuda yok)",
        "Duyuru akisi yeniden alindi.",
    };
    EXPECT_EQ(expected, LogLines(log_path));
}

TEST_F(FeedFetcherTest, FirstAttemptOutcomes) {
    std::string at_limit = Feed(5, "Sinirda");
    at_limit.insert(at_limit.size() - std::string("</patcher_feed>").size(),
                    std::string(kFeedMaxBytes - at_limit.size(), ' '));
    ASSERT_EQ(kFeedMaxBytes, at_limit.size());
    std::string over_limit = at_limit;
    over_limit.insert(over_limit.size() - 1, " ");
    struct Case {
        const char* name;
        std::string body;
        WPARAM ok;
        const char* log;  // null: no log line
    };
    const Case cases[] = {
        {"valid", Feed(1, "x"), 1, nullptr},
        {"exactly the size limit", at_limit, 1, nullptr},
        {"over the size limit", over_limit, 0, "Duyuru akisi alinamadi: Yanıt çok büyük"},
        {"wrong root", "<patcher status=\"online\"/>", 0, "Duyuru akisi alinamadi: "},
        {"empty body", "", 0, "Duyuru akisi alinamadi: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogClose();
        LogOpen(log_path);
        const std::wstring name = L"first" + std::to_wstring(++n) + L".xml";
        PutFeed(servers, name, c.body);
        FeedFetcher fetcher(servers.nginx_url() + L"/" + name, 60, window);
        ASSERT_TRUE(fetcher.Start());
        WPARAM ok = 2;
        ASSERT_TRUE(NextFeedMessage(&ok));
        EXPECT_EQ(c.ok, ok);
        EXPECT_TRUE(fetcher.Stop());  // during the 60 s wait
        FeedData data;
        fetcher.Snapshot(&data);
        EXPECT_EQ(c.ok == 1, data.loaded);
        const std::vector<std::string> lines = LogLines(log_path);
        if (c.log) {
            EXPECT_EQ(std::vector<std::string>{c.log}, lines);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(FeedFetcherTest, StopCancelsASlowDownload) {
    // 200 000 bytes in blocks of 500 with 100 ms between them: forty seconds if nobody stops it.
    const std::wstring url = servers.fault_url() + L"/slow?size=200000&chunk=500&pause_ms=100&id=feed_slow";
    FeedFetcher fetcher(url, 60, window);
    ASSERT_TRUE(fetcher.Start());
    // Stop only once the server has the request, so the stop lands inside the transfer.
    for (int i = 0; i < 2000 && servers.RequestHeads("feed_slow").empty(); ++i) {
        WPARAM ignored;
        NextFeedMessage(&ignored, 10);
    }
    ASSERT_FALSE(servers.RequestHeads("feed_slow").empty());
    EXPECT_TRUE(fetcher.Stop());
    // A stopped attempt posts nothing and logs nothing.
    WPARAM ok = 2;
    EXPECT_FALSE(NextFeedMessage(&ok, 0));
    EXPECT_TRUE(LogLines(log_path).empty());
}

TEST_F(FeedFetcherTest, LifecycleWithoutAThread) {
    EXPECT_EQ(15000, FeedFetcher(L"http://127.0.0.1/", 5, window).IntervalMs());
    EXPECT_EQ(60000, FeedFetcher(L"http://127.0.0.1/", 60, window).IntervalMs());

    FeedFetcher no_url(L"", 60, window);
    EXPECT_FALSE(no_url.Start());
    EXPECT_TRUE(no_url.Stop());

    FeedFetcher stopped(servers.nginx_url() + L"/never.xml", 60, window);
    EXPECT_TRUE(stopped.Stop());
    EXPECT_FALSE(stopped.Start());
    WPARAM ok = 2;
    EXPECT_FALSE(NextFeedMessage(&ok, 0));
}

}  // namespace
}  // namespace qn
