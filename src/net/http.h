#pragma once
// HTTP(S) GET (and one small POST) over WinHTTP: one session for many requests (also from several threads at once), an
// optional single "Range: bytes=" header, the body streamed to a sink, Turkish error texts. Nothing here
// logs, retries or throws. Windows build only.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/handles.h"

namespace qn {

struct HttpResult {
    uint32_t status = 0;         // 0 when no response was read
    uint8_t hasLength = 0;       // a Content-Length with at least one digit
    uint64_t contentLength = 0;
    uint8_t hasRange = 0;        // a Content-Range with all three numbers
    uint64_t rangeFirst = 0;
    uint64_t rangeLast = 0;
    uint64_t rangeTotal = 0;
    uint32_t errorCode = 0;      // system error of the failing call; 0 when not a system call
    bool cancelled = false;      // the cancel flag stopped the transfer
    std::wstring message;        // empty on success
};

// Receives the body in blocks of at most 65536 bytes; the bytes are valid only during the call.
// Returning false stops the transfer.
using HttpSink = bool (*)(void* context, const uint8_t* data, size_t size);

class HttpSession {
public:
    HttpSession() = default;
    ~HttpSession() { Close(); }
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Opens (re-opens) the session: the user's proxy, timeouts, TLS 1.0-1.2, 16 connections per server.
    bool Open(const std::wstring& user_agent);
    void Close();
    bool IsOpen() const { return static_cast<bool>(handle_); }
    HINTERNET handle() const { return handle_.get(); }

private:
    WinHttpHandle handle_;
};

// One GET. `range_first` < 0 sends no Range header; `range_last` < 0 asks for an open-ended range.
// `sink` and `cancel_flag` may be null; a nonzero flag stops the transfer with "İptal edildi" and
// `result->cancelled` set, also when it was set while a call was blocked (a stalled body then ends with the
// receive timeout).
// `require_partial` makes a 200 answer to a range request an error. On failure `result->message` says
// why; bytes already given to the sink stay with the caller.
bool HttpGet(HttpSession& session, const std::wstring& url, int64_t range_first, int64_t range_last,
             HttpResult* result, HttpSink sink, void* context, const std::atomic<int32_t>* cancel_flag,
             bool require_partial);
// One POST of `body` with the header "Content-Type: `content_type`"; every step of it gives up after
// `timeout_ms`. Any 2xx answer is success; its body is read and dropped, more than `max_answer_bytes` of it
// fails. Not retried.
bool HttpPost(HttpSession& session, const std::wstring& url, const std::string& body, const wchar_t* content_type,
              DWORD timeout_ms, uint64_t max_answer_bytes, HttpResult* result, const std::atomic<int32_t>* cancel_flag);
// A whole body into `bytes` (cleared first); more than `max_bytes` fails with "Yanıt çok büyük".
bool HttpGetToMemory(HttpSession& session, const std::wstring& url, std::vector<uint8_t>* bytes,
                     HttpResult* result, const std::atomic<int32_t>* cancel_flag, uint64_t max_bytes);
// Turkish text for a WinHTTP (or other system) error code.
std::wstring WinHttpErrorText(uint32_t code);

}  // namespace qn
