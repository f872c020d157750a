// The request a GET sends and how the answer's status and headers are judged.

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "http_test_util.h"

namespace qn::test {
namespace {

// The needle must already be lower case, since only the text is lowered. The search restarts one
// byte past each hit, so overlapping matches count too: "aaa" holds "aa" twice.
size_t CountNoCase(const std::string& text, const std::string& needle) {
    std::string lower = ToLowerAscii(text);
    size_t count = 0;
    for (size_t at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) ++count;
    return count;
}

// Both a session never opened and one opened then closed must fail the same way, before any
// connection is tried.
TEST(HttpSessionTest, GetOnClosedSessionFails) {
    HttpSession never_opened;
    HttpSession closed;
    ASSERT_TRUE(closed.Open(L"Quenlor/1.0"));
    closed.Close();
    EXPECT_FALSE(closed.IsOpen());
    for (HttpSession* session : {&never_opened, &closed}) {
        HttpResult result;
        // The stale status and message are set first, so the checks below prove that HttpGet
        // overwrites them (status back to 0) rather than leaving them as they were.
        result.status = 99;
        result.message = L"old";
        EXPECT_FALSE(HttpGet(*session, L"http://127.0.0.1:1/x", -1, -1, &result, nullptr, nullptr, nullptr, false));
        EXPECT_EQ(result.message, L"Ağ başlatılamadı");
        EXPECT_EQ(result.errorCode, 0u);
        EXPECT_EQ(result.status, 0u);
    }
}

// Relative paths, a scheme with an empty host and the empty string are all refused; the message
// repeats the URL exactly as it was given.
TEST_F(HttpTest, UrlWithoutHostIsRefused) {
    for (const wchar_t* url : {L"/crclist", L"patch/crclist", L"http:///crclist", L""}) {
        CollectSink sink;
        EXPECT_FALSE(Get(url, -1, -1, &sink)) << Narrow(url);
        EXPECT_EQ(result.message, std::wstring(L"Geçersiz adres: ") + url);
        EXPECT_EQ(result.status, 0u);
    }
}

// Each case tags its request with its own id, so the fault server's record for "range_<id>" holds
// only that request. Exactly one head there means one GET was sent, with no retry.
TEST_F(HttpTest, SendsOneGetWithTheRangeHeaderAsked) {
    struct Case {
        const char* id;
        int64_t first, last;
        const char* range_line;  // null: no Range header at all
    };
    // "none_last_ignored" shows that a last byte with no first byte sends no Range header at all,
    // rather than a suffix range.
    const Case cases[] = {
        {"closed", 100, 199, "\r\nRange: bytes=100-199\r\n"},
        {"open", 100, -1, "\r\nRange: bytes=100-\r\n"},
        {"zero", 0, 0, "\r\nRange: bytes=0-0\r\n"},
        {"large", 5000000000LL, 5000000099LL, "\r\nRange: bytes=5000000000-5000000099\r\n"},
        {"none", -1, -1, nullptr},
        {"none_last_ignored", -1, 50, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CollectSink sink;
        std::wstring id = Utf8ToWide(c.id);
        // The outcome is not checked here; only the request head that reached the server matters.
        Get(servers().fault_url() + L"/o/size=100/x.bin?id=range_" + id, c.first, c.last, &sink);
        std::vector<std::string> heads = servers().RequestHeads(std::string("range_") + c.id);
        ASSERT_EQ(heads.size(), 1u);
        const std::string& head = heads[0];
        // rfind with position 0 can only match at the start, so this checks that the request line
        // opens the head.
        EXPECT_EQ(head.rfind("GET /o/size=100/x.bin?id=range_" + std::string(c.id) + " HTTP/1.1\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("\r\nUser-Agent: Quenlor/1.0\r\n"), std::string::npos) << head;
        if (c.range_line) {
            EXPECT_NE(head.find(c.range_line), std::string::npos) << head;
            // The count is case-insensitive, so a second Range header spelled differently would
            // still be caught.
            EXPECT_EQ(CountNoCase(head, "range:"), 1u) << head;
        } else {
            EXPECT_EQ(CountNoCase(head, "range:"), 0u) << head;
        }
    }
}

TEST_F(HttpTest, EmptyPathBecomesSlash) {
    CollectSink sink;
    // "_all" records every request the fault server saw. The last one must ask for "/" when the
    // URL has no path.
    EXPECT_FALSE(Get(servers().fault_url(), -1, -1, &sink));  // the fault server has no file "/"
    EXPECT_EQ(result.status, 404u);
    std::vector<std::string> heads = servers().RequestHeads("_all");
    ASSERT_FALSE(heads.empty());
    EXPECT_EQ(heads.back().rfind("GET / HTTP/1.1\r\n", 0), 0u) << heads.back();
}

TEST_F(HttpTest, RangesFromNginx) {
    const std::string file = PatternBytes(0, 300000);
    ASSERT_TRUE(servers().PutFile(L"ranges\\file.bin", file));
    const std::wstring url = servers().nginx_url() + L"/ranges/file.bin";
    struct Case {
        const char* name;
        int64_t first, last;
        uint32_t status;
        uint64_t offset, count;
    };
    // Each case gives the expected status, the offset into the file and the byte count. "past the
    // end is cut" asks for 299000-400000 of a 300000-byte file; nginx answers 206 with bytes
    // 299000-299999, which is 1000 bytes.
    const Case cases[] = {
        {"middle", 100, 199, 206, 100, 100},
        {"open-ended", 299990, -1, 206, 299990, 10},
        {"last byte", 299999, 299999, 206, 299999, 1},
        {"past the end is cut", 299000, 400000, 206, 299000, 1000},
        {"whole", -1, -1, 200, 0, 300000},
        {"whole as a range", 0, 299999, 206, 0, 300000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectSink sink;
        // requirePartial is set only when a range is asked for. The "whole" case, with no range,
        // must still accept its 200.
        ASSERT_TRUE(Get(url, c.first, c.last, &sink, c.first >= 0)) << Narrow(result.message);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(result.message.empty());
        EXPECT_EQ(result.errorCode, 0u);
        EXPECT_TRUE(result.hasLength);
        EXPECT_EQ(result.contentLength, c.count);
        EXPECT_EQ(result.hasRange, c.status == 206);
        if (c.status == 206) {
            EXPECT_EQ(result.rangeFirst, c.offset);
            EXPECT_EQ(result.rangeLast, c.offset + c.count - 1);
            EXPECT_EQ(result.rangeTotal, 300000u);
        }
        EXPECT_TRUE(sink.bytes == file.substr(c.offset, c.count));
        // No single sink call may carry more than 64 KiB.
        EXPECT_LE(sink.largest_block, 65536u);
    }
}

TEST_F(HttpTest, WholeFileAnswerToARangeRequest) {
    // With range=ignore, the fault server answers any range request with 200 and the whole
    // 5000-byte body.
    const std::wstring url = servers().fault_url() + L"/o/size=5000;range=ignore/whole.bin";
    {
        SCOPED_TRACE("accepted without requirePartial");
        CollectSink sink;
        EXPECT_TRUE(Get(url, 1000, 1999, &sink, false)) << Narrow(result.message);
        EXPECT_EQ(result.status, 200u);
        EXPECT_FALSE(result.hasRange);
        EXPECT_TRUE(sink.bytes == PatternBytes(0, 5000));
    }
    {
        SCOPED_TRACE("refused with requirePartial");
        CollectSink sink;
        EXPECT_FALSE(Get(url, 1000, 1999, &sink, true));
        EXPECT_EQ(result.status, 200u);
        EXPECT_EQ(result.message, L"Sunucu parçalı indirmeye tüm dosyayı gönderdi (HTTP 200)");
        EXPECT_EQ(result.errorCode, 0u);
        // The refusal comes after the status is read and before any body byte reaches the sink.
        EXPECT_EQ(sink.calls, 0u);
    }
    {
        SCOPED_TRACE("requirePartial means nothing without a range");
        CollectSink sink;
        // A first byte of -1 means no Range header, so the 200 is acceptable and all 5000 bytes
        // arrive.
        EXPECT_TRUE(Get(url, -1, 1999, &sink, true)) << Narrow(result.message);
        EXPECT_EQ(sink.bytes.size(), 5000u);
    }
}

TEST_F(HttpTest, StatusOtherThan200Or206Fails) {
    struct Case {
        std::wstring url;
        int64_t first;
        uint32_t status;
        const wchar_t* message;
    };
    // The last case asks for bytes from 50 of a 10-byte body and gets 416. Every status here fails
    // with errorCode 0, because the failure comes from the HTTP status and not from a WinHTTP
    // call.
    const Case cases[] = {
        {servers().fault_url() + L"/o/status=404/a", -1, 404, L"HTTP 404 (dosya sunucuda yok)"},
        {servers().nginx_url() + L"/no/such/file.bin", -1, 404, L"HTTP 404 (dosya sunucuda yok)"},
        {servers().fault_url() + L"/o/status=403/a", -1, 403, L"HTTP 403 (erişim reddedildi)"},
        {servers().fault_url() + L"/o/status=500/a", 0, 500, L"HTTP 500"},
        {servers().fault_url() + L"/o/status=503/a", -1, 503, L"HTTP 503"},
        {servers().fault_url() + L"/o/size=10/a", 50, 416, L"HTTP 416"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.url));
        CollectSink sink;
        EXPECT_FALSE(Get(c.url, c.first, -1, &sink));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.errorCode, 0u);
        EXPECT_EQ(sink.calls, 0u);
    }
}

TEST_F(HttpTest, ContentRangeIsReadAsTheServerSentIt) {
    struct Case {
        const char* name;
        const wchar_t* header;  // URL-encoded Content-Range the fault server sends
        bool has_range;
        uint64_t first, last, total;
    };
    // The values are URL-encoded, with %20 for a space. Forms that lack a first byte, a last byte
    // or a total leave hasRange false. The GET still succeeds, because the 206 status is enough
    // for requirePartial. A total too large for 64 bits is reported as UINT64_MAX.
    const Case cases[] = {
        {"plain", L"bytes%200-99/1000", true, 0, 99, 1000},
        {"without unit", L"0-99/1000", true, 0, 99, 1000},
        {"spaces inside", L"bytes%20%200%20-%2099%20/%201000", true, 0, 99, 1000},
        // A range other than the one asked for is still reported as sent; the caller compares.
        {"wrong range", L"bytes%20500-599/1000", true, 500, 599, 1000},
        {"unknown first and last", L"bytes%20*/1000", false, 0, 0, 0},
        {"unknown total", L"bytes%200-99/*", false, 0, 0, 0},
        {"slash before dash", L"bytes%2099/0-1000", false, 0, 0, 0},
        {"no numbers", L"garbage", false, 0, 0, 0},
        {"absent", L"none", false, 0, 0, 0},
        {"total beyond 64 bits", L"bytes%200-99/123456789012345678901234567890", true, 0, 99, UINT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectSink sink;
        EXPECT_TRUE(Get(servers().fault_url() + L"/o/size=1000/cr.bin?crange=" + c.header, 0, 99, &sink, true))
            << Narrow(result.message);
        EXPECT_EQ(result.status, 206u);
        // hasRange is compared through != 0 so that it can be matched against the bool in the case
        // table.
        EXPECT_EQ(result.hasRange != 0, c.has_range);
        if (c.has_range) {
            EXPECT_EQ(result.rangeFirst, c.first);
            EXPECT_EQ(result.rangeLast, c.last);
            EXPECT_EQ(result.rangeTotal, c.total);
        }
        EXPECT_TRUE(sink.bytes == PatternBytes(0, 100));
    }
}

// The id in the path tags every hop, so the number of requests the loop made can be counted
// afterwards.
TEST_F(HttpTest, RedirectLoopFails) {
    // Every answer sends the client back to the same address.
    CollectSink sink;
    EXPECT_FALSE(Get(servers().fault_url() + L"/o/size=700;id=redirect_loop/loop.bin?redirect=self", -1, -1, &sink));
    EXPECT_FALSE(result.message.empty());
    EXPECT_TRUE(sink.bytes.empty());
    // The platform gives up after a handful of hops instead of asking for ever.
    const size_t hops = servers().RequestHeads("redirect_loop").size();
    std::printf("redirect loop: %u requests, then \"%s\"\n", static_cast<unsigned>(hops),
                Narrow(result.message).c_str());
    // The bounds are loose on purpose: the test checks only that the platform stops, not its exact
    // hop limit.
    EXPECT_GE(hops, 2u);
    EXPECT_LE(hops, 50u);
}

// This test uses its own session and the shared HTTPS servers, not the HttpTest fixture. The
// /to-fault/ prefix makes the HTTPS server redirect to the plain fault server.
TEST(HttpsTest, RedirectFromHttpsToHttpIsNotFollowed) {
    TestServers& servers = SharedHttpsTestServers();
    ASSERT_TRUE(servers.ok()) << servers.error_utf8();
    ASSERT_TRUE(servers.PutFile(L"secure.bin", "over TLS"));
    HttpSession session;
    ASSERT_TRUE(session.Open(L"Quenlor/1.0"));
    HttpResult result;
    std::vector<uint8_t> bytes;

    // TLS itself works: the same server hands out a file.
    ASSERT_TRUE(HttpGetToMemory(session, servers.https_url() + L"/secure.bin", &bytes, &result, nullptr, 1000))
        << Narrow(result.message);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "over TLS");

    // A redirect to plain HTTP: the request never reaches the plain server, and the GET fails.
    EXPECT_FALSE(HttpGetToMemory(session, servers.https_url() + L"/to-fault/o/size=10;id=downgraded/file.bin",
                                 &bytes, &result, nullptr, 1000));
    // 12156 is the WinHTTP code the patcher turns into the redirect-refused text below.
    EXPECT_EQ(result.errorCode, 12156u);
    EXPECT_EQ(result.message, L"Yönlendirme reddedildi (https adresinden http adresine ya da çok fazla yönlendirme)");
    EXPECT_TRUE(bytes.empty());
    // An empty record for "downgraded" shows the redirected request never arrived. The direct
    // request below proves that this id does get recorded when it is reached.
    EXPECT_TRUE(servers.RequestHeads("downgraded").empty());
    // The same address asked for directly is recorded: the empty record above means something.
    EXPECT_TRUE(HttpGetToMemory(session, servers.fault_url() + L"/o/size=10;id=downgraded/file.bin", &bytes,
                                &result, nullptr, 1000));
    EXPECT_EQ(servers.RequestHeads("downgraded").size(), 1u);
}

// The redirect stays on the same server. The 206 and the first 100 bytes show that the Range
// header went along to the new path, and the single recorded head shows that the target was asked
// only once.
TEST_F(HttpTest, RedirectToAnotherPathIsFollowed) {
    CollectSink sink;
    ASSERT_TRUE(Get(servers().fault_url() + L"/old.bin?redirect=/o/size=700;id=redirect_target/moved.bin", 0, 99,
                    &sink, true))
        << Narrow(result.message);
    EXPECT_EQ(result.status, 206u);
    EXPECT_TRUE(sink.bytes == PatternBytes(0, 100));
    std::vector<std::string> heads = servers().RequestHeads("redirect_target");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].rfind("GET /o/size=700;id=redirect_target/moved.bin HTTP/1.1\r\n", 0), 0u) << heads[0];
}

}  // namespace
}  // namespace qn::test
