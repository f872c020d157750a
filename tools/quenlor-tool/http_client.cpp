// The parts of http_client.h that only build on the transfer itself.
#include "commands/progress.h"
#include "http_client.h"

namespace qn::tool {

bool Http::Get(const std::string& url, uint64_t max_bytes, std::string* body, std::string* error) {
    body->clear();
    bool too_large = false;
    const Consumer append = [&](const char* data, size_t size) {
        too_large = body->size() + size > max_bytes;
        if (!too_large) body->append(data, size);
        return !too_large;
    };
    if (!GetStream(url, append, error)) {
        if (too_large) *error = "larger than the patcher accepts (" + FormatBytes(max_bytes) + ")";
        return false;
    }
    return true;
}

bool Http::GetToFile(const std::string& url, FILE* file, std::string* error) {
    const Consumer write = [file](const char* data, size_t size) { return std::fwrite(data, 1, size, file) == size; };
    return GetStream(url, write, error) && std::fflush(file) == 0;
}

}  // namespace qn::tool
