#pragma once
// What the HTTP tests share: an open session against the shared loopback servers, and a sink that keeps
// everything it is given.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "net/http.h"
#include "support/test_servers.h"

namespace qn::test {

struct CollectSink {
    std::string bytes;
    size_t calls = 0;
    size_t largest_block = 0;

    static bool Append(void* context, const uint8_t* data, size_t size) {
        auto* sink = static_cast<CollectSink*>(context);
        sink->bytes.append(reinterpret_cast<const char*>(data), size);
        sink->calls++;
        sink->largest_block = std::max(sink->largest_block, size);
        return true;
    }
};

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(servers().ok()) << servers().error_utf8();
        ASSERT_TRUE(session.Open(L"Quenlor/1.0"));
    }
    static TestServers& servers() { return SharedTestServers(); }

    // GET into `sink`; the result is kept in `result`.
    bool Get(const std::wstring& url, int64_t first, int64_t last, CollectSink* sink, bool require_partial = false,
             const std::atomic<int32_t>* cancel = nullptr) {
        return HttpGet(session, url, first, last, &result, &CollectSink::Append, sink, cancel, require_partial);
    }

    HttpSession session;
    HttpResult result;
};

inline std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }

}  // namespace qn::test
