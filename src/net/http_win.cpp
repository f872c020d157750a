#include "net/http.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "base/format.h"
#include "base/text.h"
#include "base/workbuffer.h"

namespace qn {
namespace {

constexpr DWORD kReceiveBufferBytes = 65536;
constexpr int kResolveTimeoutMs = 15000;
constexpr int kConnectTimeoutMs = 15000;
constexpr int kSendTimeoutMs = 30000;
constexpr int kReceiveTimeoutMs = 30000;
constexpr DWORD kConnectionsPerServer = 16;

const wchar_t kCancelledText[] = L"İptal edildi";

// Strings handed out by WinHttpGetIEProxyConfigForCurrentUser are ours to free, on every path.
struct IeProxyConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    ~IeProxyConfig() {
        if (config.lpszAutoConfigUrl) GlobalFree(config.lpszAutoConfigUrl);
        if (config.lpszProxy) GlobalFree(config.lpszProxy);
        if (config.lpszProxyBypass) GlobalFree(config.lpszProxyBypass);
    }
};

bool IsCancelled(const std::atomic<int32_t>* cancel_flag) {
    return cancel_flag != nullptr && cancel_flag->load(std::memory_order_relaxed) != 0;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The first run of decimal digits in text[begin, end). A run too long for 64 bits saturates, so a
// nonsense length can never look like a small one.
bool FirstDigitRun(const std::wstring& text, size_t begin, size_t end, uint64_t* value) {
    size_t i = begin;
    while (i < end && !IsDigit(text[i])) ++i;
    if (i >= end) return false;
    uint64_t result = 0;
    for (; i < end && IsDigit(text[i]); ++i) {
        uint64_t digit = static_cast<uint64_t>(text[i] - L'0');
        result = result > (UINT64_MAX - digit) / 10 ? UINT64_MAX : result * 10 + digit;
    }
    *value = result;
    return true;
}

// A response header as text; false when it is absent or cannot be read.
bool QueryHeaderText(HINTERNET request, DWORD query, std::wstring* text) {
    DWORD size_bytes = 0;
    if (WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size_bytes,
                            WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size_bytes == 0)
        return false;
    std::wstring buffer(size_bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD buffer_bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, &buffer[0], &buffer_bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    buffer.resize(buffer_bytes / sizeof(wchar_t));
    *text = std::move(buffer);
    return true;
}

// "bytes first-last/total": the word before the first number is skipped, all three numbers must be there.
void ParseContentRange(const std::wstring& text, HttpResult* result) {
    size_t dash = text.find(L'-');
    size_t slash = text.find(L'/');
    if (dash == std::wstring::npos || slash == std::wstring::npos || dash > slash) return;
    uint64_t first = 0, last = 0, total = 0;
    if (!FirstDigitRun(text, 0, dash, &first) || !FirstDigitRun(text, dash + 1, slash, &last) ||
        !FirstDigitRun(text, slash + 1, text.size(), &total))
        return;
    result->rangeFirst = first;
    result->rangeLast = last;
    result->rangeTotal = total;
    result->hasRange = 1;
}

void ReadResponseHeaders(HINTERNET request, HttpResult* result) {
    DWORD status = 0;
    DWORD status_bytes = sizeof(status);
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_bytes, WINHTTP_NO_HEADER_INDEX))
        result->status = status;

    std::wstring text;
    if (QueryHeaderText(request, WINHTTP_QUERY_CONTENT_LENGTH, &text)) {
        uint64_t length = 0;
        if (FirstDigitRun(text, 0, text.size(), &length)) {
            result->hasLength = 1;
            result->contentLength = length;
        }
    }
    if (QueryHeaderText(request, WINHTTP_QUERY_CONTENT_RANGE, &text)) ParseContentRange(text, result);
}

void FailWithSystemError(HttpResult* result, DWORD code, const std::atomic<int32_t>* cancel_flag) {
    // A blocked call returns only when the server answers or the timeout ends it: set meanwhile, the flag
    // is the reason the caller must see, as for a cancel noticed between two reads.
    if (IsCancelled(cancel_flag)) {
        result->errorCode = 0;
        result->message = kCancelledText;
        return;
    }
    result->errorCode = code;
    result->message = WinHttpErrorText(code);
}

// Windows names the problem of a refused server certificate only through the status callback; the call itself
// fails with the general 12175. The flags land in the DWORD that the request's context points to.
void CALLBACK SecureFailureCallback(HINTERNET, DWORD_PTR context, DWORD status, void* information, DWORD length) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 && information != nullptr &&
        length >= sizeof(DWORD))
        *reinterpret_cast<DWORD*>(context) = *static_cast<const DWORD*>(information);
}

// The error code whose text describes the certificate problem in `flags`, or 0 when none is named.
DWORD CertificateErrorCode(DWORD flags) {
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return ERROR_WINHTTP_SECURE_INVALID_CA;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return ERROR_WINHTTP_SECURE_CERT_REVOKED;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED) return ERROR_WINHTTP_SECURE_CERT_REV_FAILED;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE) return ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
    if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return ERROR_WINHTTP_SECURE_INVALID_CERT;
    return 0;
}

struct MemorySink {
    std::vector<uint8_t>* bytes;
    uint64_t max_bytes;
    bool too_large;
    const HttpResult* result;  // the response headers read so far (never null)
};

bool AppendToMemory(void* context, const uint8_t* data, size_t size) {
    auto* sink = static_cast<MemorySink*>(context);
    uint64_t held = sink->bytes->size();
    if (held > sink->max_bytes || size > sink->max_bytes - held) {
        sink->too_large = true;
        return false;
    }
    // A declared length within the bound is held in one block: grown by doubling, a list of tens of MiB
    // would hold its old and new copies at once and keep up to half again as slack.
    if (held == 0 && sink->result->hasLength && sink->result->contentLength <= sink->max_bytes)
        sink->bytes->reserve(static_cast<size_t>(sink->result->contentLength));
    sink->bytes->insert(sink->bytes->end(), data, data + size);
    return true;
}

}  // namespace

bool HttpSession::Open(const std::wstring& user_agent) {
    Close();

    IeProxyConfig ie;
    std::wstring proxy, bypass;
    if (WinHttpGetIEProxyConfigForCurrentUser(&ie.config)) {
        if (ie.config.lpszProxy) proxy = ie.config.lpszProxy;
        if (ie.config.lpszProxyBypass) bypass = ie.config.lpszProxyBypass;
    }
    if (!proxy.empty()) {
        handle_.reset(WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.c_str(),
                                  bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
    }
    if (!handle_) {
        handle_.reset(WinHttpOpen(user_agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
    }
    if (!handle_) return false;

    WinHttpSetTimeouts(handle_.get(), kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs);

    DWORD protocols =
        WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols))) {
        // Windows 7 without its TLS 1.1/1.2 update refuses the newer flags; TLS 1.0 still gets us through.
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1;
        WinHttpSetOption(handle_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
    }

    // The download runs up to eight connections to one server; the default of two would serialise them.
    DWORD connections = kConnectionsPerServer;
    WinHttpSetOption(handle_.get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &connections, sizeof(connections));
    WinHttpSetOption(handle_.get(), WINHTTP_OPTION_MAX_CONNS_PER_1_0_SERVER, &connections, sizeof(connections));
    return true;
}

void HttpSession::Close() { handle_.reset(); }

namespace {

// What differs between a GET and the one small POST.
struct RequestShape {
    const wchar_t* verb = L"GET";
    const std::string* body = nullptr;  // sent as it is, with `content_type`
    const wchar_t* content_type = nullptr;
    DWORD timeout_ms = 0;  // 0: the session's timeouts
};

bool Exchange(HttpSession& session, const RequestShape& shape, const std::wstring& url, int64_t range_first,
              int64_t range_last, HttpResult* result, HttpSink sink, void* context,
              const std::atomic<int32_t>* cancel_flag, bool require_partial) {
    *result = HttpResult();
    if (!session.IsOpen()) {
        result->message = L"Ağ başlatılamadı";
        return false;
    }

    // Lengths of -1 make the cracker point into `url` instead of copying; user name and password stay
    // unrequested (length 0).
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        result->errorCode = GetLastError();
        result->message = L"Geçersiz adres: " + url;
        return false;
    }
    if (parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
        result->message = L"Geçersiz adres: " + url;
        return false;
    }
    std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path;
    if (parts.lpszUrlPath != nullptr && parts.dwUrlPathLength > 0) path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (path.empty()) path = L"/";
    if (parts.lpszExtraInfo != nullptr && parts.dwExtraInfoLength > 0)
        path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

    // Declared before the request: the request's status callback may write here until it is closed.
    DWORD certificate_flags = 0;
    // Declared before the request so the request is closed first.
    WinHttpHandle connection(WinHttpConnect(session.handle(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        FailWithSystemError(result, GetLastError(), cancel_flag);
        return false;
    }
    WinHttpHandle request(WinHttpOpenRequest(connection.get(), shape.verb, path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
        FailWithSystemError(result, GetLastError(), cancel_flag);
        return false;
    }

    std::wstring headers;
    if (range_first >= 0) {
        headers = L"Range: bytes=" + FormatInt64(range_first) + L"-";
        if (range_last >= 0) headers += FormatInt64(range_last);
        headers += L"\r\n";
    }
    if (shape.content_type) headers += std::wstring(L"Content-Type: ") + shape.content_type + L"\r\n";
    if (shape.timeout_ms > 0) {
        const int t = static_cast<int>(shape.timeout_ms);
        WinHttpSetTimeouts(request.get(), t, t, t, t);
    }
    void* body = shape.body && !shape.body->empty() ? const_cast<char*>(shape.body->data()) : WINHTTP_NO_REQUEST_DATA;
    const DWORD body_bytes = shape.body ? static_cast<DWORD>(shape.body->size()) : 0;

    // A work buffer (base/workbuffer.h): one per request, so not among the caller's records.
    WorkBuffer buffer(kReceiveBufferBytes);
    if (buffer.capacity() == 0) {
        result->message = L"Bellek yetersiz";
        return false;
    }

    // A secure request never follows a redirect to plain http (the platform's default, made explicit): such
    // a redirect fails with 12156 instead.
    DWORD redirect_policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
    WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirect_policy, sizeof(redirect_policy));
    WinHttpSetStatusCallback(request.get(), SecureFailureCallback, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(-1), body, body_bytes, body_bytes,
                            reinterpret_cast<DWORD_PTR>(&certificate_flags)) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        FailWithSystemError(result, GetLastError(), cancel_flag);
        const DWORD certificate_code = CertificateErrorCode(certificate_flags);
        if (result->errorCode == ERROR_WINHTTP_SECURE_FAILURE && certificate_code != 0)
            result->message = WinHttpErrorText(certificate_code);
        return false;
    }

    ReadResponseHeaders(request.get(), result);

    if (range_first >= 0 && require_partial && result->status == 200) {
        result->message = L"Sunucu parçalı indirmeye tüm dosyayı gönderdi (HTTP 200)";
        return false;
    }
    const bool accepted = shape.body ? result->status >= 200 && result->status < 300
                                     : result->status == 200 || result->status == 206;
    if (!accepted) {
        result->message = L"HTTP " + FormatInt64(result->status);
        if (result->status == 404) result->message += L" (dosya sunucuda yok)";
        if (result->status == 403) result->message += L" (erişim reddedildi)";
        return false;
    }

    uint64_t received = 0;
    for (;;) {
        if (IsCancelled(cancel_flag)) {
            result->cancelled = true;
            result->message = kCancelledText;
            return false;
        }
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request.get(), &available)) {
            FailWithSystemError(result, GetLastError(), cancel_flag);
            return false;
        }
        if (available == 0) {
            if (result->hasLength && received != result->contentLength) {
                result->message = L"Eksik veri alındı (bağlantı koptu)";
                return false;
            }
            return true;
        }
        while (available > 0) {
            DWORD read = 0;
            if (!WinHttpReadData(request.get(), buffer.data(), available < kReceiveBufferBytes ? available
                                                                                               : kReceiveBufferBytes,
                                 &read)) {
                FailWithSystemError(result, GetLastError(), cancel_flag);
                return false;
            }
            if (read == 0) break;
            received += read;
            if (sink != nullptr && !sink(context, buffer.data(), read)) {
                if (result->message.empty()) result->message = kCancelledText;
                return false;
            }
            available = read < available ? available - read : 0;
            if (IsCancelled(cancel_flag)) {
                result->cancelled = true;
                result->message = kCancelledText;
                return false;
            }
        }
    }
}

}  // namespace

bool HttpGet(HttpSession& session, const std::wstring& url, int64_t range_first, int64_t range_last,
             HttpResult* result, HttpSink sink, void* context, const std::atomic<int32_t>* cancel_flag,
             bool require_partial) {
    return Exchange(session, RequestShape(), url, range_first, range_last, result, sink, context, cancel_flag,
                    require_partial);
}

bool HttpPost(HttpSession& session, const std::wstring& url, const std::string& body, const wchar_t* content_type,
              DWORD timeout_ms, uint64_t max_answer_bytes, HttpResult* result, const std::atomic<int32_t>* cancel_flag) {
    RequestShape shape;
    shape.verb = L"POST";
    shape.body = &body;
    shape.content_type = content_type;
    shape.timeout_ms = timeout_ms;
    std::vector<uint8_t> answer;
    MemorySink sink{&answer, max_answer_bytes, false, result};
    const bool ok = Exchange(session, shape, url, -1, -1, result, &AppendToMemory, &sink, cancel_flag, false);
    if (sink.too_large) {
        result->message = L"Yanıt çok büyük";
        return false;
    }
    return ok;
}

bool HttpGetToMemory(HttpSession& session, const std::wstring& url, std::vector<uint8_t>* bytes,
                     HttpResult* result, const std::atomic<int32_t>* cancel_flag, uint64_t max_bytes) {
    bytes->clear();
    MemorySink sink{bytes, max_bytes, false, result};
    bool ok = HttpGet(session, url, -1, -1, result, &AppendToMemory, &sink, cancel_flag, false);
    if (sink.too_large) {
        result->message = L"Yanıt çok büyük";
        return false;
    }
    return ok;
}

std::wstring WinHttpErrorText(uint32_t code) {
    switch (code) {
        case 12002:
        // The socket's own timeout (WSAETIMEDOUT): what Wine's WinHTTP reports for a body that stops coming.
        case 10060: return L"Zaman aşımı (sunucu yanıt vermiyor)";
        case 12037: return L"Sunucu sertifikasının süresi geçmiş ya da henüz başlamamış";
        case 12038: return L"Sunucu sertifikası bu sunucunun adına verilmemiş";
        case 12045: return L"Sunucu sertifikası güvenilir değil (tanınmayan sertifika yetkilisi)";
        case 12057: return L"Sunucu sertifikasının iptal durumu denetlenemedi";
        case 12156: return L"Yönlendirme reddedildi (https adresinden http adresine ya da çok fazla yönlendirme)";
        case 12157: return L"Güvenli bağlantı kurulamadı (sunucu sertifikası doğrulanamadı ya da güvenli kanal hatası)";
        case 12169: return L"Sunucu sertifikası geçersiz";
        case 12170: return L"Sunucu sertifikası iptal edilmiş";
        case 12179: return L"Sunucu sertifikası bu kullanım için geçerli değil";
        case 12005:
        case 12006: return L"Geçersiz adres";
        case 12007: return L"Sunucu adı çözülemedi (internet bağlantınızı kontrol edin)";
        case 12017: return kCancelledText;
        case 12029: return L"Sunucuya bağlanılamadı";
        case 12030: return L"Bağlantı koptu";
        case 12032: return L"İstek yeniden gönderilmeli";
        case 12152: return L"Sunucu geçersiz yanıt verdi";
        case 12175:
            return L"Güvenli bağlantı kurulamadı (Windows 7'de TLS 1.2 güncellemesi KB3140245 gerekebilir)";
        default: break;
    }
    // WinHTTP's own codes have their texts in winhttp.dll; anything else comes from the system table.
    wchar_t* text = nullptr;
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
    HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    if (winhttp != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
    DWORD length = FormatMessageW(flags, winhttp, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message;
    if (length > 0 && text != nullptr) message = TrimWide(std::wstring(text, length));
    if (text != nullptr) LocalFree(text);
    if (message.empty()) message = L"Ağ hatası";
    return message + L" (" + FormatInt64(code) + L")";
}

}  // namespace qn
