#pragma once
// The floor of a download under WinHTTP, shared by the benchmarks: connect, send, then WinHttpReadData into
// one buffer until it returns nothing. No availability query, no header parsing, no sink.

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/handles.h"
#include "net/http.h"

namespace qn::bench {

// GET of host:port/path (a negative `first` sends no Range header); returns the bytes received.
inline uint64_t BareGet(HttpSession& session, const std::wstring& host, INTERNET_PORT port, const std::wstring& path,
                        int64_t first, int64_t last) {
    WinHttpHandle connection(WinHttpConnect(session.handle(), host.c_str(), port, 0));
    if (!connection) return 0;
    WinHttpHandle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    if (!request) return 0;
    std::wstring headers;
    if (first >= 0)
        headers = L"Range: bytes=" + std::to_wstring(first) + L"-" + std::to_wstring(last) + L"\r\n";
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr))
        return 0;
    std::vector<uint8_t> buffer(65536);
    uint64_t total = 0;
    for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(request.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read) || read == 0)
            break;
        total += read;
    }
    return total;
}

}  // namespace qn::bench
