// The loopback servers the HTTP tests (and later the engine's) stand on: they answer while they run and
// leave nothing listening once stopped.

#include <gtest/gtest.h>

#include "base/text.h"
#include "net/http.h"
#include "support/test_servers.h"

namespace qn::test {
namespace {

TEST(TestServersTest, StopLeavesNothingListening) {
    std::wstring nginx_url, fault_url;
    {
        TestServers servers;
        ASSERT_TRUE(servers.ok()) << servers.error_utf8();
        ASSERT_TRUE(servers.PutFile(L"sub/dir/file.txt", "served"));
        HttpSession session;
        ASSERT_TRUE(session.Open(L"Quenlor/1.0"));
        std::vector<uint8_t> bytes;
        HttpResult result;
        nginx_url = servers.nginx_url();
        fault_url = servers.fault_url();
        for (const std::wstring& base : {nginx_url, fault_url}) {
            EXPECT_TRUE(HttpGetToMemory(session, base + L"/sub/dir/file.txt", &bytes, &result, nullptr, 100))
                << WideToUtf8(result.message);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "served");
        }
        EXPECT_TRUE(servers.Stop());
    }
    HttpSession session;
    ASSERT_TRUE(session.Open(L"Quenlor/1.0"));
    for (const std::wstring& base : {nginx_url, fault_url}) {
        HttpResult result;
        EXPECT_FALSE(HttpGet(session, base + L"/sub/dir/file.txt", -1, -1, &result, nullptr, nullptr, nullptr, false));
        EXPECT_EQ(result.errorCode, 12029u);
        EXPECT_EQ(result.message, L"Sunucuya bağlanılamadı");
    }
}

}  // namespace
}  // namespace qn::test
