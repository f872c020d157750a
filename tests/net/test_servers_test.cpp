// The loopback servers the HTTP tests (and later the engine's) stand on: they answer while they run and
// leave nothing listening once stopped.

#include <winsock2.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "net/http.h"
#include "support/test_servers.h"

namespace qn::test {
namespace {

// True when a plain TCP connect to the port of `base_url` ("http://127.0.0.1:PORT") is refused. A raw
// socket is used on purpose: WinHTTP may hand back a pooled connection to the stopped server and report
// an invalid response instead of a refused connection.
bool ConnectRefused(const std::wstring& base_url) {
    const size_t colon = base_url.rfind(L':');
    const int port = colon == std::wstring::npos ? 0 : _wtoi(base_url.c_str() + colon + 1);
    if (port <= 0) return false;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool refused = s != INVALID_SOCKET &&
                         connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == SOCKET_ERROR &&
                         WSAGetLastError() == WSAECONNREFUSED;
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    return refused;
}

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
    for (const std::wstring& base : {nginx_url, fault_url}) EXPECT_TRUE(ConnectRefused(base)) << WideToUtf8(base);
}

}  // namespace
}  // namespace qn::test
