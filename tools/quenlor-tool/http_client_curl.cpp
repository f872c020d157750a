// http_client.h on libcurl (the Linux tool).
#include <curl/curl.h>

#include "http_client.h"

namespace qn::tool {
namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kStallSeconds = 60;

struct CurlState {
    CURL* curl = nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {};
};

struct ConsumerCall {
    CURL* curl;
    const Consumer* consume;
};

size_t CallConsumer(char* data, size_t size, size_t count, void* context) {
    const auto* call = static_cast<const ConsumerCall*>(context);
    const size_t bytes = size * count;
    // The body of an error page is skipped here, so consumers see only what a 200 answer brings.
    long status = 0;
    curl_easy_getinfo(call->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return bytes;
    return (*call->consume)(data, bytes) ? bytes : 0;  // 0: curl stops with an error
}

}  // namespace

HttpLibrary::HttpLibrary() : ok_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

HttpLibrary::~HttpLibrary() {
    if (ok_) curl_global_cleanup();
}

Http::Http() : state_(new CurlState) { static_cast<CurlState*>(state_)->curl = curl_easy_init(); }

Http::~Http() {
    auto* state = static_cast<CurlState*>(state_);
    curl_easy_cleanup(state->curl);
    delete state;
}

bool Http::ok() const { return static_cast<const CurlState*>(state_)->curl != nullptr; }

bool Http::GetStream(const std::string& url, const Consumer& consume, std::string* error) {
    auto* state = static_cast<CurlState*>(state_);
    CURL* curl = state->curl;
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "quenlor-tool/1.0");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, state->error_buffer);
    state->error_buffer[0] = '\0';
    ConsumerCall call{curl, &consume};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CallConsumer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call);
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
        *error = state->error_buffer[0] ? state->error_buffer : curl_easy_strerror(code);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        *error = "HTTP " + std::to_string(status);
        return false;
    }
    return true;
}

}  // namespace qn::tool
