// http_client.h on the patcher's own WinHTTP client (net/http.h), with the tool's English messages.
#include "http_client.h"

#include "base/text.h"
#include "net/http.h"

namespace qn::tool {
namespace {

struct SinkCall {
    const Consumer* consume;
};

bool CallConsumer(void* context, const uint8_t* data, size_t size) {
    return (*static_cast<SinkCall*>(context)->consume)(reinterpret_cast<const char*>(data), size);
}

}  // namespace

HttpLibrary::HttpLibrary() : ok_(true) {}

HttpLibrary::~HttpLibrary() = default;

Http::Http() : state_(new HttpSession) { static_cast<HttpSession*>(state_)->Open(L"quenlor-tool/1.0"); }

Http::~Http() { delete static_cast<HttpSession*>(state_); }

bool Http::ok() const { return static_cast<const HttpSession*>(state_)->IsOpen(); }

bool Http::GetStream(const std::string& url, const Consumer& consume, std::string* error) {
    auto* session = static_cast<HttpSession*>(state_);
    SinkCall call{&consume};
    HttpResult result;
    if (HttpGet(*session, Utf8ToWide(url), -1, -1, &result, CallConsumer, &call, nullptr, false)) return true;
    if (result.status != 0 && result.status != 200)
        *error = "HTTP " + std::to_string(result.status);
    else if (result.errorCode != 0)
        *error = "connection failed (WinHTTP error " + std::to_string(result.errorCode) + ")";
    else
        *error = "the transfer stopped";
    return false;
}

}  // namespace qn::tool
