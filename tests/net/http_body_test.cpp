// How a body ends: complete, cut short, reset, stopped by the sink or the cancel flag, or too large.

#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <thread>

#include "http_test_util.h"

namespace qn::test {
namespace {

TEST_F(HttpTest, BodyCutShortIsIncompleteOnlyWithContentLength) {
    {
        SCOPED_TRACE("Content-Length 1000, clean close after 600");
        CollectSink sink;
        EXPECT_FALSE(Get(servers().fault_url() + L"/o/size=1000;cut=600/short.bin", -1, -1, &sink));
        EXPECT_EQ(result.status, 200u);
        EXPECT_TRUE(result.hasLength);
        EXPECT_EQ(result.contentLength, 1000u);
        EXPECT_EQ(result.message, L"Eksik veri alındı (bağlantı koptu)");
        EXPECT_EQ(result.errorCode, 0u);
        // What arrived stays with the caller (a resumed download keeps it).
        EXPECT_TRUE(sink.bytes == PatternBytes(0, 600));
    }
    {
        SCOPED_TRACE("no Content-Length, clean close after 600");
        CollectSink sink;
        EXPECT_TRUE(Get(servers().fault_url() + L"/o/size=1000;cut=600;length=none/short.bin", -1, -1, &sink))
            << Narrow(result.message);
        EXPECT_FALSE(result.hasLength);
        EXPECT_TRUE(result.message.empty());
        EXPECT_TRUE(sink.bytes == PatternBytes(0, 600));
    }
    {
        SCOPED_TRACE("a range cut short");
        CollectSink sink;
        EXPECT_FALSE(Get(servers().fault_url() + L"/o/size=100000;cut=70000/short.bin", 1000, 90999, &sink, true));
        EXPECT_EQ(result.status, 206u);
        EXPECT_EQ(result.message, L"Eksik veri alındı (bağlantı koptu)");
        EXPECT_TRUE(sink.bytes == PatternBytes(1000, 70000));
    }
}

TEST_F(HttpTest, ConnectionResetMidBodyFails) {
    // Wine's WinHTTP reports a reset either as an early end of the body or as the socket error; both must
    // fail, with a message that matches the code. The pauses let the client read the first blocks before
    // the reset (a reset throws away whatever the receiver has not read yet, headers included). Without a
    // Content-Length an early end cannot be told from a complete body: the callers' size and CRC checks
    // catch that.
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        CollectSink sink;
        EXPECT_FALSE(Get(servers().fault_url() + L"/o/size=300000;chunk=50000;pause_ms=30;reset=150000/reset.bin",
                         -1, -1, &sink));
        if (result.errorCode == 0)
            EXPECT_EQ(result.message, L"Eksik veri alındı (bağlantı koptu)");
        else
            EXPECT_EQ(result.message, WinHttpErrorText(result.errorCode));
        EXPECT_LE(sink.bytes.size(), 150000u);
        EXPECT_TRUE(sink.bytes == PatternBytes(0, sink.bytes.size()));
    }
}

struct StoppingSink {
    HttpResult* result;
    const wchar_t* message;  // set into the result before refusing, or null
    size_t calls = 0;
    static bool Refuse(void* context, const uint8_t*, size_t) {
        auto* sink = static_cast<StoppingSink*>(context);
        sink->calls++;
        if (sink->message) sink->result->message = sink->message;
        return false;
    }
};

TEST_F(HttpTest, SinkRefusalStopsTheTransfer) {
    const std::wstring url = servers().fault_url() + L"/o/size=200000/sink.bin";
    for (const wchar_t* own_message : {static_cast<const wchar_t*>(nullptr), L"Disk dolu"}) {
        StoppingSink sink{&result, own_message};
        EXPECT_FALSE(HttpGet(session, url, -1, -1, &result, &StoppingSink::Refuse, &sink, nullptr, false));
        EXPECT_EQ(sink.calls, 1u);
        // The sink's own reason wins over the generic one; nobody cancelled.
        EXPECT_EQ(result.message, own_message ? own_message : L"İptal edildi");
        EXPECT_FALSE(result.cancelled);
    }
}

struct SignallingSink {
    Event* first_block;  // set when the first bytes arrived
    size_t bytes = 0;
    static bool Append(void* context, const uint8_t*, size_t size) {
        auto* sink = static_cast<SignallingSink*>(context);
        sink->bytes += size;
        sink->first_block->Set();
        return true;
    }
};

TEST_F(HttpTest, CancelFlagStopsASlowBody) {
    // 1 MB in 4 KB blocks every 20 ms would take five seconds: the flag must end it long before.
    const std::wstring url = servers().fault_url() + L"/o/size=1000000;chunk=4096;pause_ms=20/slow.bin";
    Event first_block;
    ASSERT_TRUE(first_block);
    SignallingSink sink{&first_block};
    std::atomic<int32_t> cancel{0};
    bool ok = true;
    std::thread transfer(
        [&] { ok = HttpGet(session, url, -1, -1, &result, &SignallingSink::Append, &sink, &cancel, false); });
    bool started = first_block.Wait(20000);
    cancel.store(1);
    transfer.join();
    ASSERT_TRUE(started);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result.message, L"İptal edildi");
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.errorCode, 0u);
    EXPECT_LT(sink.bytes, 1000000u);

    // A flag already set stops before the first byte reaches the sink.
    CollectSink collected;
    EXPECT_FALSE(Get(servers().fault_url() + L"/o/size=1000/pre.bin", -1, -1, &collected, false, &cancel));
    EXPECT_EQ(result.message, L"İptal edildi");
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(collected.calls, 0u);
}

// The session's receive timeout, shortened for the stall tests: the body below stops after 1000 bytes and
// would stay silent for ten minutes.
constexpr DWORD kShortReceiveTimeoutMs = 1500;

bool ShortenReceiveTimeout(HttpSession& session) {
    return WinHttpSetTimeouts(session.handle(), 15000, 15000, 30000, kShortReceiveTimeoutMs) != FALSE;
}

TEST_F(HttpTest, StalledBodyEndsWithTheReceiveTimeout) {
    // What the patcher runs with: a server that stops sending is given up after 30 s.
    DWORD receive_ms = 0;
    DWORD size = sizeof(receive_ms);
    ASSERT_TRUE(WinHttpQueryOption(session.handle(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receive_ms, &size));
    EXPECT_EQ(receive_ms, 30000u);

    ASSERT_TRUE(ShortenReceiveTimeout(session));
    CollectSink sink;
    const ULONGLONG started = GetTickCount64();
    EXPECT_FALSE(Get(servers().fault_url() + L"/o/size=100000;stall=1000/stalled.bin", -1, -1, &sink));
    const ULONGLONG took = GetTickCount64() - started;
    std::printf("stalled body given up after %llu ms (receive timeout %lu ms)\n", took,
                static_cast<unsigned long>(kShortReceiveTimeoutMs));
    EXPECT_EQ(result.status, 200u);
    // WinHTTP's timeout code, or the socket's under Wine; the same text either way.
    EXPECT_TRUE(result.errorCode == 12002u || result.errorCode == 10060u) << result.errorCode;
    EXPECT_EQ(result.message, L"Zaman aşımı (sunucu yanıt vermiyor)");
    EXPECT_TRUE(sink.bytes == PatternBytes(0, 1000));
}

TEST_F(HttpTest, CancelDuringAStallIsACancel) {
    // The flag is set while the transfer waits for bytes that never come. The wait itself ends only with
    // the receive timeout; what the caller is told is that it was cancelled, not that the server timed out.
    ASSERT_TRUE(ShortenReceiveTimeout(session));
    Event first_block;
    ASSERT_TRUE(first_block);
    SignallingSink sink{&first_block};
    std::atomic<int32_t> cancel{0};
    bool ok = true;
    const ULONGLONG started = GetTickCount64();
    std::thread transfer([&] {
        ok = HttpGet(session, servers().fault_url() + L"/o/size=100000;stall=1000/stalled.bin", -1, -1, &result,
                     &SignallingSink::Append, &sink, &cancel, false);
    });
    const bool stalled = first_block.Wait(20000);
    // Give the transfer time to reach its wait for the next bytes, so the flag comes during the stall. Were it
    // noticed before that wait, the outcome would be the same: the pause places the case, it decides nothing.
    Sleep(300);
    cancel.store(1);
    transfer.join();
    std::printf("cancel during a stall took effect after %llu ms\n", GetTickCount64() - started);
    ASSERT_TRUE(stalled);
    EXPECT_FALSE(ok);
    EXPECT_EQ(result.message, L"İptal edildi");
    EXPECT_EQ(sink.bytes, 1000u);
}

TEST_F(HttpTest, GetToMemoryLimit) {
    struct Case {
        const char* name;
        uint64_t size, limit;
        bool ok;
    };
    const Case cases[] = {
        {"exactly the limit", 10, 10, true},
        {"one over the limit", 11, 10, false},
        {"empty body, zero limit", 0, 0, true},
        {"several blocks, exactly", 200000, 200000, true},
        {"several blocks, one over", 200000, 199999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = {1, 2, 3};  // must be cleared first
        bool ok = HttpGetToMemory(session, servers().fault_url() + L"/x?size=" + std::to_wstring(c.size), &bytes,
                                  &result, nullptr, c.limit);
        EXPECT_EQ(ok, c.ok) << Narrow(result.message);
        if (c.ok) {
            EXPECT_TRUE(result.message.empty());
            EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == PatternBytes(0, c.size));
            // Held in one block of the declared length: no second copy while growing, no slack after.
            if (c.size > 0) EXPECT_EQ(bytes.capacity(), c.size);
        } else {
            EXPECT_EQ(result.message, L"Yanıt çok büyük");
            EXPECT_LE(bytes.size(), c.limit);
        }
    }
}

TEST_F(HttpTest, GetToMemoryPassesOtherFailuresThrough) {
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(HttpGetToMemory(session, servers().nginx_url() + L"/missing.xml", &bytes, &result, nullptr, 100));
    EXPECT_EQ(result.message, L"HTTP 404 (dosya sunucuda yok)");
    EXPECT_FALSE(
        HttpGetToMemory(session, servers().fault_url() + L"/o/size=50;cut=20/x", &bytes, &result, nullptr, 100));
    EXPECT_EQ(result.message, L"Eksik veri alındı (bağlantı koptu)");
    // Retried by a caller: a "fail twice, then serve" resource answers the third time.
    const std::wstring flaky = servers().fault_url() + L"/o/fail=2;size=30/flaky.xml";
    EXPECT_FALSE(HttpGetToMemory(session, flaky, &bytes, &result, nullptr, 100));
    EXPECT_EQ(result.message, L"HTTP 500");
    EXPECT_FALSE(HttpGetToMemory(session, flaky, &bytes, &result, nullptr, 100));
    EXPECT_TRUE(HttpGetToMemory(session, flaky, &bytes, &result, nullptr, 100)) << Narrow(result.message);
    EXPECT_EQ(bytes.size(), 30u);
}

}  // namespace
}  // namespace qn::test
